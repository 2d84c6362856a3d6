// Colour conversion of decoded planar 4:2:0 pictures into the display's
// pixel format with xvidcore's image routines.
//
// Each decode worker owns one CPictureConverter. Its xvidcore image (the
// planes laid out at the edged width) and its output buffer are sized at
// first use for the picture they must hold and grow only when a larger
// picture arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/video_decoder.h"

namespace korvo {

// Largest picture the conversion takes.
constexpr int kMaxDecodedWidth = 3840;
constexpr int kMaxDecodedHeight = 2160;

// xvidcore's global initialisation, done once per process. True when done.
bool InitXvidCore();

// Bytes per pixel of an xvidcore colour space: 2 for YUY2, UYVY, YVYU,
// RGB555 and RGB565, 3 for BGR, 4 for BGRA, ABGR, RGBA and ARGB, 0 for any
// other.
int BytesPerPixelOf(int xvidColorSpace);

// Edged width of the xvidcore image for a picture `width` wide:
// (ceil(width / 16) + 8) * 16.
int EdgedWidth(int width);

class CPictureConverter {
 public:
  // Converts the first `height` rows of `picture` (height <= picture's) to
  // `xvidColorSpace`, packed rows of width * bytes-per-pixel. True with
  // Pixels() holding the result; false when the size is zero or larger than
  // kMaxDecodedWidth x kMaxDecodedHeight, the colour space is unknown,
  // memory runs out or xvidcore refuses.
  bool Convert(const DecodedPicture& picture, int height, int xvidColorSpace);

  const uint8_t* Pixels() const { return output_.get(); }
  size_t ImageCapacity() const { return imageCapacity_; }
  size_t OutputCapacity() const { return outputCapacity_; }

 private:
  static bool Grow(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t needed);

  std::unique_ptr<uint8_t[]> image_;   // Y, then V, then U, at the edged width
  size_t imageCapacity_ = 0;
  std::unique_ptr<uint8_t[]> output_;  // converted rows
  size_t outputCapacity_ = 0;
};

}  // namespace korvo
