// The H.265 parser on arbitrary payloads.
#include <cstdint>

#include "codec/codec_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvo::CH265Parser parser;
  int width = 0;
  int height = 0;
  const int found = parser.GetPictureSize(data, size, &width, &height);
  if (found != 0 && found != 1) __builtin_trap();
  if (width < 0 || height < 0) __builtin_trap();

  int kind = 0;
  parser.CalcPpsLength(data, size, &kind);
  parser.CalcSeiLength(data, size, 512);
  if (size >= 2) {
    parser.GetNalKind(data);
    int w = -1;
    int h = -1;
    const int parsed = parser.ParseSps(data, static_cast<int>(size - 2), &w, &h);
    if (parsed == 0 ? (w < 0 || h < 0) : (parsed != -1 || w != -1 || h != -1)) __builtin_trap();
  }
  parser.GetSliceStartBits(data, size);
  uint8_t header[2];
  parser.BuildFragmentHeader(data, size, header);
  return 0;
}
