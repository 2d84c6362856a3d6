// GetCodecType and ParseCodecType on arbitrary payloads.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/nal.h"

// Feeds the same bytes to the length-checked and the pointer-only forms, trapping when a result
// leaves its range or the two disagree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kUntouched = 0x5A5A;
  int flag = kUntouched;
  const int codec = static_cast<int>(korvo::GetCodecType(data, size, &flag));
  if (codec != -1 && codec != 0 && codec != 2) __builtin_trap();
  // Codec -1 must leave the preset 0x5A5A alone; 0 or 2 must replace it with 0 or 1.
  if (codec == -1 ? flag != kUntouched : (flag != 0 && flag != 1)) __builtin_trap();

  const unsigned vps = korvo::ParseCodecType(data, size);
  if (vps > 1 || (vps == 1 && codec != 2)) __builtin_trap();

  // The exported forms look at five bytes; give them at least that many.
  std::vector<uint8_t> padded(data, data + size);
  if (padded.size() < 5) padded.resize(5, 0xFF);
  int exportedFlag = kUntouched;
  const int exported = GetCodecType(reinterpret_cast<char*>(padded.data()), &exportedFlag);
  // Shorter inputs are not compared, because only the exported form sees the 0xFF padding.
  if (size >= 5 && (exported != codec || exportedFlag != flag)) __builtin_trap();
  if (size >= 5 && ParseCodecType(padded.data()) != vps) __builtin_trap();
  return 0;
}
