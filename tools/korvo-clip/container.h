// Writing the clip file itself, and its JSON description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip_model.h"

namespace korvo::clip {

// One recording ready to be placed into the clip.
struct DataPiece {
  int fd = -1;  // bytes from offset 0
  uint64_t bytes = 0;
};

struct RecordingSegments {
  std::vector<DataPiece> pieces;  // the data segment, piece after piece
  uint64_t dataBytes = 0;  // bytes of the pieces that go into the clip (after any truncation)
  uint32_t channel = 0;
  DlsRange dls;
  std::vector<IndexEntry>* entries = nullptr;
  int64_t badEntry = -1;  // this entry's offset is set to point past the end of the clip
  // For the description only.
  Codec codec = Codec::Unknown;
  int width = 0, height = 0;
};

struct WrittenClip {
  uint64_t imageSize = 0;  // as written into the trailer
  uint32_t usedEntries = 0, totalEntries = 0;
  uint64_t fileSize = 0;
};

// Copies the player image and appends every recording, the unused extra
// entries, the trailer and the appended junk. Nothing is kept in memory but
// the index entries.
bool WriteClipFile(const ClipOptions& options, std::vector<RecordingSegments>& recordings, WrittenClip& written,
                   std::string& error);

// The description has the field names of the player's "--info --json".
std::string DescribeClip(const WrittenClip& written, const std::vector<RecordingSegments>& recordings);

}  // namespace korvo::clip
