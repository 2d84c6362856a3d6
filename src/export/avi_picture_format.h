// What the AVI writer needs to know about the first key picture of a
// channel: the codec family (for the FourCC) and the picture size read from
// its parameter sets (H.264 SPS; H.265 VPS + SPS) or from its MPEG-4 Part 2
// video object layer header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/payload_codec.h"

namespace korvo {

struct PictureFormat {
  VideoCodec codec = VideoCodec::kUnknown;
  int width = 0;
  int height = 0;
};

// Classifies `data` and reads its picture size. Returns false when the codec
// is not recognised or no size can be read (the picture is then unusable
// for opening a file). Looks at a bounded prefix only; never reads past
// `length`. H.264 and H.265 sizes are the coded ones their SPS gives
// (1920 x 1088 for 1080p H.264); interlaced D1 field sizes (720 x 240 /
// 288) are reported as frame sizes.
bool ProbePictureFormat(const uint8_t* data, size_t length, PictureFormat* out);

// FourCC of the video stream and the bitmap header's compression field.
uint32_t FourCcForCodec(VideoCodec codec);

constexpr uint32_t MakeFourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

}  // namespace korvo
