// A check of a whole clip without playing it, for `--verify`: the trailer,
// every index entry against its data segment, the parameter sets of every
// group, the time order, gaps, and the sizes of sound entries.
//
// The data segments are read once, front to back, in large blocks, so the
// check runs at the speed of the disk; index entries are looked at in the
// order of their offsets against the block that holds them.
//
// Findings are faults (the clip is not sound: something will be missing or
// wrong when it is played or exported) or notes (worth knowing, played as
// recorded). Per recording and kind only the first kMaxLinesPerKind
// findings are kept; the rest are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/stream_time.h"

namespace korvo {

enum class VerifySeverity { Fault, Note };

struct VerifyFinding {
  VerifySeverity severity = VerifySeverity::Fault;
  std::string kind;        // a fixed word: "trailer", "entry_outside_segment", "gap", ...
  int recording = -1;      // ordinal in the trailer; -1 for the clip as a whole
  uint32_t channel = 0;    // 0-based, as stored (valid when recording >= 0)
  bool hasTime = false;
  StreamTime time;         // the entry's recorder time
  int64_t entry = -1;      // entry number in its index segment, -1 when none
  std::string text;        // what is wrong, in words
};

struct VerifyReport {
  bool trailerRead = false;
  int recordings = 0;
  uint64_t entries = 0;
  uint64_t dataBytes = 0;   // bytes of all data segments
  uint64_t bytesRead = 0;   // of those, read
  uint64_t faults = 0;      // every fault found, also those not kept as lines
  uint64_t notes = 0;
  uint64_t omitted = 0;     // findings counted but not kept
  std::vector<VerifyFinding> findings;  // in recording order, then entry order

  bool Sound() const { return trailerRead && faults == 0; }
};

// Reads the parameter sets at the head of a group (H.264: SPS first;
// H.265: VPS then SPS) and their picture size; false when they do not
// parse. The store parses no bitstream itself: the caller hands in
// ProbePictureSize of the codec layer.
using ParameterSetProbe = bool (*)(const uint8_t* bytes, size_t length, bool h265, int* width, int* height);

// Decodes a group's parameter sets followed by its key picture; true with
// the decoded size when a picture comes out. The codec layer's decoder does
// it; the store only hands over the bytes.
using KeyPictureDecode = bool (*)(const uint8_t* bytes, size_t length, bool h265, int* width, int* height);

struct VerifyOptions {
  ParameterSetProbe probe = nullptr;  // without one, parameter sets are not checked
  // Without one, key pictures are not decoded. With one, the key picture of
  // every group whose parameter sets differ from the group before it is
  // decoded once: parameter sets that parse but do not fit the pictures
  // show there.
  KeyPictureDecode decode = nullptr;
  int maxWidth = 8192;                // largest picture the player shows
  int maxHeight = 8192;
  // Called now and then with the data bytes read so far and in all.
  void (*progress)(uint64_t done, uint64_t total, void* context) = nullptr;
  void* progressContext = nullptr;
};

// Findings of one kind per recording kept as lines.
constexpr int kMaxLinesPerKind = 20;

// Checks the clip at `path` (the trailer is read here; the process-wide
// payload table is left alone). Returns the report; Sound() tells the
// outcome.
VerifyReport VerifyClip(const std::string& path, const VerifyOptions& options);

// One line per finding, then a summary line.
std::string FormatVerifyText(const VerifyReport& report);
// One JSON object: sound, counts and the findings.
std::string FormatVerifyJson(const VerifyReport& report);

}  // namespace korvo
