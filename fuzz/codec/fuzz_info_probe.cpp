// The codec and picture-size probe of --info (ProbeCodecAndSize) on
// arbitrary bytes. Input: one byte whose low bit is the type word's H.265
// flag, then the bytes of a GopStart entry and what follows it.
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/shown_picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  std::string codec;
  int width = -1;
  int height = -1;
  const bool sized = korvo::ProbeCodecAndSize(bytes + 1, size - 1, (bytes[0] & 1) != 0, &codec, &width, &height);
  const bool known = codec == "h264" || codec == "h265" || codec == "mpeg4" || codec == "unknown";
  if (!known) __builtin_trap();
  if (sized && (width <= 0 || height <= 0 || codec == "mpeg4" || codec == "unknown")) __builtin_trap();
  if (!sized && (width != 0 || height != 0)) __builtin_trap();
  return 0;
}
