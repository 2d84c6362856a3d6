/*
 * Consumes bits from the buffer through two shared fields, cursor and bitsLeft, which ReadBits and
 * SkipBits advance together; ReadUe is built on ReadBits, and ReadSe maps ReadUe's result to a
 * signed value.
 */
#include "codec/bit_reader.h"

namespace korvo {

uint32_t BitReader::ReadBits(int n) {
  uint64_t value = 0;
  while (n > 0 && cursor < end) {
    const int take = n < bitsLeft ? n : bitsLeft;
    const uint32_t mask = (1u << take) - 1;  // take <= 8
    value = (value << take) | ((static_cast<uint32_t>(*cursor) >> (bitsLeft - take)) & mask);
    bitsLeft -= take;
    n -= take;
    if (bitsLeft == 0) {
      ++cursor;
      bitsLeft = 8;
    }
  }
  return static_cast<uint32_t>(value);
}

void BitReader::SkipBits(uint32_t n) {
  // Whole bytes first, so a huge skip cannot loop for long.
  const uint64_t bits = static_cast<uint64_t>(n);
  const uint64_t remainingBits =
      cursor < end ? static_cast<uint64_t>(end - cursor) * 8 - (8 - bitsLeft) : 0;
  if (bits >= remainingBits) {
    cursor = end;
    bitsLeft = 8;
    return;
  }
  uint64_t left = static_cast<uint64_t>(bitsLeft);
  if (bits < left) {
    bitsLeft = static_cast<int>(left - bits);
    return;
  }
  // With 5 bits left, a skip of 14 gives past = 9: the cursor moves 2 bytes and 7 bits stay
  // unread.
  const uint64_t past = bits - left;  // bits consumed after the current byte
  cursor += 1 + past / 8;
  bitsLeft = 8 - static_cast<int>(past % 8);
}

uint64_t BitReader::ReadUe() {
  int zeros = 0;
  while (zeros < 32 && cursor < end) {
    if (ReadBit() != 0) break;
    ++zeros;
  }
  // Bits 00101 give zeros = 2 and a suffix of 1, so 1 + 3 = 4; the 64-bit shift keeps 32 zeros in
  // range.
  return static_cast<uint64_t>(ReadBits(zeros)) + ((uint64_t{1} << zeros) - 1);
}

int64_t BitReader::ReadSe() {
  const uint64_t k = ReadUe();
  return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
}

}  // namespace korvo
