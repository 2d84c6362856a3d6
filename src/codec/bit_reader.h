// MSB-first bit reader over a work buffer of RBSP bytes. Reads at the end of
// the buffer yield 0 bits, so a truncated parameter set gives small or zero
// values instead of a read past the buffer; the cursor never moves beyond
// the end pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

struct BitReader {
  const uint8_t* start = nullptr;   // first byte of the work buffer
  const uint8_t* cursor = nullptr;  // current byte
  const uint8_t* end = nullptr;     // one past the last valid byte
  int bitsLeft = 8;                 // bits of *cursor not yet consumed (8 on a fresh byte)

  BitReader(const uint8_t* data, size_t size) : start(data), cursor(data), end(data + size) {}

  bool AtEnd() const { return cursor >= end; }

  // n = 0..32 bits, MSB first; returns the bits gathered so far when the
  // end of the buffer comes first.
  uint32_t ReadBits(int n);
  uint32_t ReadBit() { return ReadBits(1); }
  void SkipBits(uint32_t n);

  // Unsigned Exp-Golomb code. The value can reach 2^33 - 2 for a code of 32
  // leading zeros, hence 64 bits.
  uint64_t ReadUe();
  // Signed Exp-Golomb code: odd k → (k + 1) / 2, even k → -k / 2.
  int64_t ReadSe();
};

}  // namespace korvo
