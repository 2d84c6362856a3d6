#include "codec/nal.h"

#include <algorithm>

namespace korvo {

size_t DecodeNal(const uint8_t* source, size_t length, uint8_t* destination, size_t capacity) {
  size_t written = 0;
  size_t i = 0;
  while (i < length && written < capacity) {
    // An emulation-prevention 03 is only recognised with a byte after it; a
    // 00 00 03 that ends the input is kept as it is.
    if (i + 3 < length && source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 3) {
      destination[written++] = 0;
      if (written < capacity) destination[written++] = 0;
      i += 3;
      continue;
    }
    destination[written++] = source[i++];
  }
  return written;
}

int CalcNalLength(const uint8_t* buffer, size_t size, int maxLength, int firstType, int nextType,
                  int mask) {
  if (size < 5 || !IsStartCode4(buffer) || (buffer[4] & mask) != firstType) return -1;
  if (maxLength <= 0) return 0;
  const size_t limit = static_cast<size_t>(maxLength);
  // A start code at k needs bytes k .. k + 4 inside the buffer.
  for (size_t k = 1; k < limit && k + 4 < size; ++k) {
    if (IsStartCode4(buffer + k) && (buffer[k + 4] & mask) == nextType) return static_cast<int>(k);
  }
  // The unit runs to the end of the range, or to the end of the buffer when
  // that comes first.
  return static_cast<int>(std::min(limit, size));
}

unsigned ParseCodecType(const uint8_t* payload, size_t size) {
  return (size >= 5 && IsStartCode4(payload) && payload[4] == 0x40) ? 1u : 0u;
}

VideoCodec GetCodecType(const uint8_t* payload, size_t size, int* keyFrame) {
  if (size < 4 || payload[0] != 0 || payload[1] != 0) return VideoCodec::kUnknown;
  if (payload[2] == 0 && payload[3] == 1) {
    if (size < 5) return VideoCodec::kUnknown;
    const uint8_t header = payload[4];
    // The byte is tested with the H.264 rule (SPS 7, SEI 6) and the H.265
    // rule (VPS 0x40, SPS 0x42): the payload does not say which codec it is.
    const bool key = (header & 0x1F) == 7 || (header & 0x1F) == 6 || (header & 0x7E) == 0x40 ||
                     (header & 0x7E) == 0x42;
    if (keyFrame) *keyFrame = key ? 1 : 0;
    return VideoCodec::kH264;
  }
  if (payload[2] == 1) {
    switch (payload[3]) {
      case 0xB0:  // visual object sequence start
        if (keyFrame) *keyFrame = 1;
        return VideoCodec::kMpeg4;
      case 0xB2:  // user data
      case 0xB3:  // group of VOP start
      case 0xB6:  // VOP start
        if (keyFrame) *keyFrame = 0;
        return VideoCodec::kMpeg4;
      default:
        break;
    }
  }
  return VideoCodec::kUnknown;
}

}  // namespace korvo

unsigned int DecodeNal(unsigned char* source, unsigned char* destination, unsigned int length) {
  return static_cast<unsigned int>(korvo::DecodeNal(source, length, destination, length));
}

unsigned int CalcNalLength(unsigned char* buffer, int maxLength, int firstType, int nextType,
                           int mask) {
  const size_t readable = maxLength > 1 ? static_cast<size_t>(maxLength) + 4 : 5;
  return static_cast<unsigned int>(
      korvo::CalcNalLength(buffer, readable, maxLength, firstType, nextType, mask));
}

unsigned int ParseCodecType(unsigned char* payload) { return korvo::ParseCodecType(payload, 5); }

int GetCodecType(char* payload, int* keyFrame) {
  return static_cast<int>(korvo::GetCodecType(reinterpret_cast<const uint8_t*>(payload), 5, keyFrame));
}
