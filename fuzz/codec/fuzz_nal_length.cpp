// CalcNalLength and DecodeNal on arbitrary buffers. The first three bytes
// choose the maximum length, the types and the mask.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int maxLength = static_cast<int>(data[0]) * 2 - 16;  // -16 .. 494
  const bool h265 = (data[1] & 1) != 0;
  const int mask = h265 ? 0x7E : 0x1F;
  const int first = data[1] & mask;
  const int next = data[2] & mask;
  const uint8_t* buffer = data + 3;
  const size_t length = size - 3;

  const int n = korvo::CalcNalLength(buffer, length, maxLength, first, next, mask);
  if (n < -1 || n > std::max(maxLength, 0) || (n > 0 && static_cast<size_t>(n) > length))
    __builtin_trap();

  // The exported form may look four bytes beyond the maximum length.
  if (maxLength >= 1 && length >= static_cast<size_t>(maxLength) + 4) {
    std::vector<uint8_t> copy(buffer, buffer + length);
    const int exported = static_cast<int>(CalcNalLength(copy.data(), maxLength, first, next, mask));
    if (exported != n) __builtin_trap();
  }

  std::vector<uint8_t> out(length);
  const size_t written = korvo::DecodeNal(buffer, length, out.data(), out.size());
  if (written > length) __builtin_trap();
  const size_t small = length / 2;
  std::vector<uint8_t> shortOut(small);
  if (korvo::DecodeNal(buffer, length, shortOut.data(), small) > small) __builtin_trap();
  if (!std::equal(shortOut.begin(), shortOut.end(), out.begin())) __builtin_trap();
  return 0;
}
