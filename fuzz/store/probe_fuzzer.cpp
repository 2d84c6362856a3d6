// Feeds arbitrary bytes to the codec and picture-size probe of --info.
// Input: one byte whose low bit is the type word's H.265 flag, then the
// bytes of a GopStart entry and what follows it.
#include <cstdint>
#include <string>

#include "store/clip_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  std::string codec;
  int width = 0, height = 0;
  korvo::DetectCodecAndSize(bytes + 1, size - 1, (bytes[0] & 1) != 0, &codec, &width, &height);
  if (width < 0 || height < 0 || width > 16384 || height > 32768) __builtin_trap();
  return 0;
}
