#include "codec/picture_converter.h"

#include <new>

#include "codec/ffmpeg_log.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace korvo {

namespace {

// SIMD converters may write a few pixels past the last one of a row; the
// output buffer keeps this many spare bytes behind the last row.
constexpr size_t kOutputSlack = 64;

// Same-size conversion touches the chroma planes only; bicubic is what the
// ffmpeg program uses there, so both show the same picture.
constexpr int kScalerFlags = SWS_BICUBIC;

AVPixelFormat OutputFormatOf(int colorSpace) {
  switch (colorSpace & ~kCspVFlip) {
    case kCspYuy2: return AV_PIX_FMT_YUYV422;
    case kCspUyvy: return AV_PIX_FMT_UYVY422;
    case kCspYvyu: return AV_PIX_FMT_YVYU422;
    case kCspBgra: return AV_PIX_FMT_BGRA;
    case kCspAbgr: return AV_PIX_FMT_ABGR;
    case kCspRgba: return AV_PIX_FMT_RGBA;
    case kCspArgb: return AV_PIX_FMT_ARGB;
    case kCspBgr: return AV_PIX_FMT_BGR24;
    case kCspRgb: return AV_PIX_FMT_RGB24;
    case kCspRgb555: return AV_PIX_FMT_RGB555LE;
    case kCspRgb565: return AV_PIX_FMT_RGB565LE;
    default: return AV_PIX_FMT_NONE;
  }
}

// The JPEG-style formats are the plain ones at full range; the scaler wants
// the plain format and the range told apart.
AVPixelFormat PlainFormatOf(AVPixelFormat format, int* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = 1; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

bool IsRgbOutput(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// True when the picture's planes and strides hold `width` pixels of its
// format on every row.
bool PlanesHold(const DecodedPicture& picture, AVPixelFormat format, int width) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
  if (!picture.y || av_image_get_linesize(format, width, 0) > picture.lumaStride) return false;
  if (av_pix_fmt_count_planes(format) == 1) return true;
  return picture.u && picture.v && av_image_get_linesize(format, width, 1) <= picture.chromaStride;
}

}  // namespace

int BytesPerPixelOf(int colorSpace) {
  switch (colorSpace & ~kCspVFlip) {
    case kCspYuy2:
    case kCspUyvy:
    case kCspYvyu:
    case kCspRgb555:
    case kCspRgb565:
      return 2;
    case kCspBgr:
    case kCspRgb:
      return 3;
    case kCspBgra:
    case kCspAbgr:
    case kCspRgba:
    case kCspArgb:
      return 4;
    default:
      return 0;
  }
}

CPictureConverter::CPictureConverter() { RouteFfmpegLog(); }

CPictureConverter::~CPictureConverter() { sws_freeContext(scaler_); }

bool CPictureConverter::PrepareScaler(const DecodedPicture& picture, int height, int outputFormat) {
  int fullRange = picture.fullRange ? 1 : 0;
  const AVPixelFormat input = PlainFormatOf(static_cast<AVPixelFormat>(picture.pixelFormat), &fullRange);
  const auto output = static_cast<AVPixelFormat>(outputFormat);
  if (!sws_isSupportedInput(input) || !sws_isSupportedOutput(output)) return false;
  const bool sameShape = scaler_ && scalerWidth_ == picture.width && scalerHeight_ == height &&
                         scalerInput_ == input && scalerOutput_ == output;
  if (sameShape && scalerRange_ == fullRange && scalerMatrix_ == picture.matrix) return true;

  scaler_ = sws_getCachedContext(scaler_, picture.width, height, input, picture.width, height, output,
                                 kScalerFlags, nullptr, nullptr, nullptr);
  scalerInput_ = -1;  // set up again next time unless everything below holds
  if (!scaler_) return false;
  // RGB output is full range by nature. YUV output keeps the picture's
  // matrix (the scaler converts no matrix between two YUV formats) at the
  // limited range a YUV surface expects.
  const int* inTable = sws_getCoefficients(picture.matrix);
  const bool rgb = IsRgbOutput(output);
  const int* outTable = rgb ? sws_getCoefficients(SWS_CS_DEFAULT) : inTable;
  if (sws_setColorspaceDetails(scaler_, inTable, fullRange, outTable, rgb ? 1 : 0, 0, 1 << 16, 1 << 16) < 0) {
    return false;
  }
  scalerWidth_ = picture.width;
  scalerHeight_ = height;
  scalerInput_ = input;
  scalerOutput_ = output;
  scalerRange_ = fullRange;
  scalerMatrix_ = picture.matrix;
  return true;
}

bool CPictureConverter::Convert(const DecodedPicture& picture, int height, int colorSpace) {
  const int width = picture.width;
  const int bytesPerPixel = BytesPerPixelOf(colorSpace);
  const AVPixelFormat output = OutputFormatOf(colorSpace);
  if (width <= 0 || height <= 0 || height > picture.height) return false;
  if (width > kMaxDecodedWidth || height > kMaxDecodedHeight || bytesPerPixel == 0) return false;
  if (!PlanesHold(picture, static_cast<AVPixelFormat>(picture.pixelFormat), width)) return false;

  const size_t pitch = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  const size_t needed = pitch * static_cast<size_t>(height) + kOutputSlack;
  if (needed > outputCapacity_ || !output_) {
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[needed]);
    if (!larger) return false;
    output_ = std::move(larger);
    outputCapacity_ = needed;
  }
  if (!PrepareScaler(picture, height, output)) return false;

  const uint8_t* const source[4] = {picture.y, picture.u, picture.v, nullptr};
  const int sourceStride[4] = {picture.lumaStride, picture.chromaStride, picture.chromaStride, 0};
  uint8_t* target[4] = {output_.get(), nullptr, nullptr, nullptr};
  int targetStride[4] = {static_cast<int>(pitch), 0, 0, 0};
  if ((colorSpace & kCspVFlip) != 0) {
    target[0] = output_.get() + pitch * static_cast<size_t>(height - 1);
    targetStride[0] = -targetStride[0];
  }
  return sws_scale(scaler_, source, sourceStride, 0, height, target, targetStride) > 0;
}

}  // namespace korvo
