// Colour conversion of decoded pictures into the display's pixel format,
// with FFmpeg's libswscale.
//
// Every picture is converted by what it says of itself: its chroma layout
// and bit depth (4:2:0, 4:2:2, 4:4:4, monochrome; 8 to 12 bits), its range
// (limited 16..235 or full 0..255) and its Y'CbCr matrix (BT.601, BT.709,
// BT.2020, ...; BT.601 when the stream does not say). Cameras differ in all
// three, and a picture converted with the wrong ones shows crushed blacks,
// clipped whites or shifted colours.
//
// Each decode worker owns one CPictureConverter. Its scaler context is kept
// while the pictures keep their size and formats, and its output buffer
// grows only when a larger picture arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/video_decoder.h"

struct SwsContext;

namespace korvo {

// Largest picture the conversion takes (the display stores no larger).
constexpr int kMaxDecodedWidth = 3840;
constexpr int kMaxDecodedHeight = 2160;

// The display's output formats, numbered as xvidcore numbers its colour
// spaces (the display publishes these values). kCspVFlip may be added to
// any of them: the rows are then written bottom-up.
constexpr int kCspYuy2 = 1 << 3;
constexpr int kCspUyvy = 1 << 4;
constexpr int kCspYvyu = 1 << 5;
constexpr int kCspBgra = 1 << 6;
constexpr int kCspAbgr = 1 << 7;
constexpr int kCspRgba = 1 << 8;
constexpr int kCspBgr = 1 << 9;
constexpr int kCspRgb555 = 1 << 10;
constexpr int kCspRgb565 = 1 << 11;
constexpr int kCspArgb = 1 << 15;
constexpr int kCspRgb = 1 << 16;
constexpr int kCspVFlip = static_cast<int>(1u << 31);

// Bytes per pixel of an output format: 2 for YUY2, UYVY, YVYU, RGB555 and
// RGB565, 3 for BGR and RGB, 4 for BGRA, ABGR, RGBA and ARGB, 0 for any
// other.
int BytesPerPixelOf(int colorSpace);

class CPictureConverter {
 public:
  CPictureConverter();
  ~CPictureConverter();
  CPictureConverter(const CPictureConverter&) = delete;
  CPictureConverter& operator=(const CPictureConverter&) = delete;

  // Converts the first `height` rows of `picture` (height <= picture's) to
  // `colorSpace`, packed rows of width * bytes-per-pixel. True with
  // Pixels() holding the result; false when the size is zero or larger than
  // kMaxDecodedWidth x kMaxDecodedHeight, a format is unknown or not
  // convertible, or memory runs out.
  bool Convert(const DecodedPicture& picture, int height, int colorSpace);

  const uint8_t* Pixels() const { return output_.get(); }
  size_t OutputCapacity() const { return outputCapacity_; }

 private:
  bool PrepareScaler(const DecodedPicture& picture, int height, int outputFormat);

  SwsContext* scaler_ = nullptr;
  // What scaler_ was last set up for; its colour details are set again
  // only when one of these changes.
  int scalerWidth_ = 0;
  int scalerHeight_ = 0;
  int scalerInput_ = -1;
  int scalerOutput_ = -1;
  int scalerRange_ = -1;
  int scalerMatrix_ = -1;
  std::unique_ptr<uint8_t[]> output_;  // converted rows
  size_t outputCapacity_ = 0;
};

}  // namespace korvo
