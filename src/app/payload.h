// The clip payload: the recordings appended behind the player's own image,
// and the trailer that lists their sizes.
//
//   [player image][data 0][index 0][data 1][index 1]...[trailer]
//   trailer (T = S - 16(E+1)): u64 imageSize, then E pairs {u64 D[k], u64 I[k]},
//   then i32 N (used entries) and i32 E (all entries); little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

struct CLIP_PAYLOAD_TABLE {
  int32_t fileCount = 0;           // N: recordings played (<= 0: none)
  uint64_t imageSize = 0;          // payload base offset
  std::vector<uint64_t> dataSize;  // D[0 .. N-1]
  std::vector<uint64_t> indexSize; // I[0 .. N-1]
};

// The process-wide table; filled once by LoadClipPayload, read-only after.
CLIP_PAYLOAD_TABLE& GetClipPayloadTable();

// Offsets of recording k's segments inside the executable; k < fileCount.
uint64_t GetDataOffset(int k);
uint64_t GetIndexOffset(int k);

// Outcome of reading and checking a trailer, without showing anything.
enum class PayloadStatus {
  Ok,
  NoAccess,        // the file could not be opened in 401 attempts
  ZeroEntry,       // a used entry and the image size are all 0
  SizeMismatch,    // counts do not fit the file, or its size differs
};

struct PayloadCheck {
  PayloadStatus status = PayloadStatus::Ok;
  CLIP_PAYLOAD_TABLE table;
  uint64_t fileSize = 0;      // SizeMismatch: the file's size
  uint64_t expectedSize = 0;  // SizeMismatch: what the trailer adds up to
  uint64_t zeroImage = 0, zeroData = 0, zeroIndex = 0;  // ZeroEntry values
  int openError = 0;          // NoAccess: errno of the last open
  int32_t totalEntries = 0;   // Ok: E, every entry of the trailer
  std::string message;        // the text shown for a failure
};

// Reads and checks the trailer of `path`. `onOpened` runs once the file is
// open (start-up creates the work folder there). `retryDelayMs` is the wait
// between failed opens (10 ms in the player).
PayloadCheck ReadClipPayload(const std::string& path, void (*onOpened)() = nullptr,
                             int retryDelayMs = 10);

// Start-up step: reads and checks the trailer of the executable at `path`
// into the process-wide table. On failure the message has been shown.
bool LoadClipPayload(const std::string& path, void (*onOpened)() = nullptr);

}  // namespace korvo
