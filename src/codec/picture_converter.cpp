#include "codec/picture_converter.h"

#include <xvid.h>

#include <cstring>
#include <mutex>
#include <new>

namespace korvo {

namespace {

// xvidcore's interlaced converters work on groups of four rows and pairs of
// pixels; the image and the output get this many spare rows so that the
// last group never leaves them.
constexpr int kRowGroup = 4;

int RoundUp(int value, int step) { return (value + step - 1) / step * step; }

}  // namespace

bool InitXvidCore() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    ready = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
  });
  return ready;
}

int BytesPerPixelOf(int xvidColorSpace) {
  switch (xvidColorSpace & ~XVID_CSP_VFLIP) {
    case XVID_CSP_YUY2:
    case XVID_CSP_UYVY:
    case XVID_CSP_YVYU:
    case XVID_CSP_RGB555:
    case XVID_CSP_RGB565:
      return 2;
    case XVID_CSP_BGR:
      return 3;
    case XVID_CSP_BGRA:
    case XVID_CSP_ABGR:
    case XVID_CSP_RGBA:
    case XVID_CSP_ARGB:
      return 4;
    default:
      return 0;
  }
}

int EdgedWidth(int width) { return ((width + 15) / 16 + 8) * 16; }

bool CPictureConverter::Grow(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t needed) {
  if (needed <= *capacity && *buffer) return true;
  std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[needed]);
  if (!larger) return false;
  *buffer = std::move(larger);
  *capacity = needed;
  return true;
}

bool CPictureConverter::Convert(const DecodedPicture& picture, int height, int xvidColorSpace) {
  const int width = picture.width;
  const int bytesPerPixel = BytesPerPixelOf(xvidColorSpace);
  // 4:2:0 pictures have even widths; an odd one would skew the chroma rows.
  if (width <= 0 || height <= 0 || height > picture.height || (width & 1) != 0) return false;
  if (width > kMaxDecodedWidth || height > kMaxDecodedHeight || bytesPerPixel == 0) return false;
  if (!picture.y || !picture.u || !picture.v || picture.lumaStride < width ||
      picture.chromaStride < width / 2) {
    return false;
  }
  if (!InitXvidCore()) return false;

  // xvidcore's conversion reads a YV12 image: Y rows `width` apart, V at
  // stride * height, U a quarter of that further on, chroma rows width / 2
  // apart. With the edged width as stride the planes sit where an edged
  // image keeps them.
  const int edged = EdgedWidth(width);
  const int paddedRows = RoundUp(height, kRowGroup);
  const size_t lumaBytes = static_cast<size_t>(edged) * static_cast<size_t>(paddedRows);
  if (!Grow(&image_, &imageCapacity_, lumaBytes * 2)) return false;
  const size_t outputBytes = static_cast<size_t>(width) * bytesPerPixel * paddedRows;
  if (!Grow(&output_, &outputCapacity_, outputBytes)) return false;

  uint8_t* y = image_.get();
  uint8_t* v = y + static_cast<size_t>(edged) * height;
  uint8_t* u = v + static_cast<size_t>(edged / 2) * (height / 2);
  const int chromaWidth = width / 2;
  const int chromaRows = (height + 1) / 2;
  for (int row = 0; row < height; ++row) {
    std::memcpy(y + static_cast<size_t>(row) * width,
                picture.y + static_cast<size_t>(row) * picture.lumaStride, width);
  }
  for (int row = 0; row < chromaRows; ++row) {
    std::memcpy(v + static_cast<size_t>(row) * chromaWidth,
                picture.v + static_cast<size_t>(row) * picture.chromaStride, chromaWidth);
    std::memcpy(u + static_cast<size_t>(row) * chromaWidth,
                picture.u + static_cast<size_t>(row) * picture.chromaStride, chromaWidth);
  }

  xvid_gbl_convert_t convert;
  std::memset(&convert, 0, sizeof(convert));
  convert.version = XVID_VERSION;
  convert.input.csp = XVID_CSP_YV12;
  convert.input.plane[0] = y;
  convert.input.stride[0] = edged;
  convert.output.csp = xvidColorSpace;
  convert.output.plane[0] = output_.get();
  convert.output.stride[0] = width * bytesPerPixel;
  convert.width = width;
  convert.height = height;
  convert.interlacing = 1;
  return xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr) >= 0;
}

}  // namespace korvo
