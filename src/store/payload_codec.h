// Which codec a recording's pictures are in, and the codec family of a
// stored group told from its first bytes alone: the start code and the NAL
// header byte behind it. No parameter set is read, so this needs no
// bitstream parser; the picture size is left to one.
//
// Inline so that every floor above the store classifies the same way
// without linking it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// The one codec identity of the player. The numbers are the system's own:
// GetCodecType returns them (kH264 there stands for either codec with a
// four-byte start code), the parsers report them and the AVI writer keeps
// them with a backup.
enum class VideoCodec : int {
  kUnknown = -1,
  kMpeg4 = 0,  // MPEG-4 Part 2
  kH264 = 2,
  kH265 = 3,
};

// The names `--info` reports.
inline const char* VideoCodecName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kMpeg4: return "mpeg4";
    case VideoCodec::kH264: return "h264";
    case VideoCodec::kH265: return "h265";
    default: return "unknown";
  }
}

// MPEG-4 Part 2 groups open with a three-byte start code of a visual object
// sequence, user data, a group of VOP, a VOP or a video object layer.
// H.264 and H.265 are stored with four-byte start codes; the bytes do not
// tell the two apart, so `h265Flag` (bit 14 of the GopStart's type word)
// does. A NAL header with its forbidden bit set is not a NAL unit.
inline VideoCodec ClassifyPayloadCodec(const uint8_t* bytes, size_t length, bool h265Flag) {
  if (bytes == nullptr || length < 4 || bytes[0] != 0 || bytes[1] != 0) return VideoCodec::kUnknown;
  if (bytes[2] == 1) {
    const uint8_t code = bytes[3];
    const bool mpeg4 = code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB6 ||
                       (code >= 0x20 && code <= 0x2F);
    return mpeg4 ? VideoCodec::kMpeg4 : VideoCodec::kUnknown;
  }
  if (bytes[2] != 0 || bytes[3] != 1 || length < 5 || (bytes[4] & 0x80) != 0) return VideoCodec::kUnknown;
  return h265Flag ? VideoCodec::kH265 : VideoCodec::kH264;
}

// True when the key picture of a stored group (its first picture NAL unit,
// behind the parameter sets) lets the group open: an H.265 CRA picture, or
// an H.264 key picture that is not an IDR (a recovery point). Such a group
// may begin, on screen, with leading pictures that refer to the group
// before it; decoded from its own key picture they are dropped. False for
// an IDR picture and for bytes with no picture NAL unit.
inline bool KeyPictureMayLead(const uint8_t* bytes, size_t length, bool h265) {
  if (bytes == nullptr) return false;
  for (size_t i = 0; i + 4 < length; ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    const uint8_t header = bytes[i + 3];
    if (h265) {
      const int type = (header >> 1) & 0x3F;
      if (type < 32) return type == 21;  // CRA_NUT
    } else {
      const int type = header & 0x1F;
      if (type == 1 || type == 5) return type == 1;
    }
    i += 2;
  }
  return false;
}

}  // namespace korvo
