// What the evidence sheet says of the clip an export read: its SHA-256, its
// size and the findings of its own check (VerifyClip without the picture
// decoder: what the index and data say). An export takes it on a thread of
// its own while it writes, so that the sheet need not read the clip again
// at the end.
#pragma once

#include <cstdint>
#include <string>

#include "store/clip_verify.h"

namespace korvo {

struct SourceEvidence {
  bool hashed = false;  // false: `error` names the clip and the reason
  std::string hash;     // 64 hex digits
  std::string error;
  uint64_t size = 0;
  VerifyReport check;
};

// Checks and hashes the clip at `clipPath`.
SourceEvidence ExamineSource(const std::string& clipPath);

}  // namespace korvo
