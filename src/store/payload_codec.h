// The codec family of a stored group, told from its first bytes alone: the
// start code and the NAL header byte behind it. No parameter set is read,
// so this needs no bitstream parser; the picture size is left to one.
//
// Inline so that every floor above the store classifies the same way
// without linking it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

enum class PayloadCodec { Unknown, Mpeg4, H264, H265 };

// The names `--info` reports.
inline const char* PayloadCodecName(PayloadCodec codec) {
  switch (codec) {
    case PayloadCodec::Mpeg4: return "mpeg4";
    case PayloadCodec::H264: return "h264";
    case PayloadCodec::H265: return "h265";
    default: return "unknown";
  }
}

// MPEG-4 Part 2 groups open with a three-byte start code of a visual object
// sequence, user data, a group of VOP, a VOP or a video object layer.
// H.264 and H.265 are stored with four-byte start codes; the bytes do not
// tell the two apart, so `h265Flag` (bit 14 of the GopStart's type word)
// does. A NAL header with its forbidden bit set is not a NAL unit.
inline PayloadCodec ClassifyPayloadCodec(const uint8_t* bytes, size_t length, bool h265Flag) {
  if (bytes == nullptr || length < 4 || bytes[0] != 0 || bytes[1] != 0) return PayloadCodec::Unknown;
  if (bytes[2] == 1) {
    const uint8_t code = bytes[3];
    const bool mpeg4 = code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB6 ||
                       (code >= 0x20 && code <= 0x2F);
    return mpeg4 ? PayloadCodec::Mpeg4 : PayloadCodec::Unknown;
  }
  if (bytes[2] != 0 || bytes[3] != 1 || length < 5 || (bytes[4] & 0x80) != 0) return PayloadCodec::Unknown;
  return h265Flag ? PayloadCodec::H265 : PayloadCodec::H264;
}

}  // namespace korvo
