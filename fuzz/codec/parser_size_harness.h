// One harness for the H.264 and H.265 parsers on arbitrary payloads: every
// operation must stay inside the payload and give results in range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::fuzz {

// `headerBytes`: the NAL header length ParseSps skips (1 for H.264, 2 for
// H.265); `minSide`: the smallest side a parsed SPS may report.
template <class Parser>
int FuzzParserSizes(const uint8_t* data, size_t size, size_t headerBytes, int minSide) {
  Parser parser;
  int width = 0;
  int height = 0;
  const int found = parser.GetPictureSize(data, size, &width, &height);
  if (found != 0 && found != 1) __builtin_trap();
  if (width < 0 || height < 0) __builtin_trap();

  int kind = 0;
  parser.CalcPpsLength(data, size, &kind);
  parser.CalcSeiLength(data, size, 512);
  if (size >= headerBytes) {
    parser.GetNalKind(data);
    int w = -1;
    int h = -1;
    const int parsed = parser.ParseSps(data, static_cast<int>(size - headerBytes), &w, &h);
    if (parsed == 0 ? (w < minSide || h < minSide) : (parsed != -1 || w != -1 || h != -1)) __builtin_trap();
  }
  parser.GetSliceStartBits(data, size);
  uint8_t header[2];
  parser.BuildFragmentHeader(data, size, header);
  return 0;
}

}  // namespace korvo::fuzz
