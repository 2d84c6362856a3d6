// The scan of an index segment's records into the index reader's tables.
//
// For every 20-byte record the scan writes its time (microseconds cut to
// whole milliseconds) to the time table; for every video record (type word
// not audio) it appends the kind bits and the entry number to the video
// list; and it notes whether the video times stay in order (equal times do).
//
// Opening a clip spends most of its index time here, so the scan comes in
// two versions with the same results: a portable one, and one that handles
// four records a step with 256-bit vector instructions (x86-64 with AVX2,
// chosen at run time).
// ScanIndexRecords picks the one the processor supports; the two are
// exposed so that tests can hold them against each other.
//
// Contract for all three: `p` holds `records` complete records; `times` has
// room for state.times + records entries and `videos` for state.videos +
// records. Only the first state.videos entries of `videos` are meaningful
// afterwards: the vector version may write up to three more slots past them
// (within the room above).
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/frame_index.h"
#include "store/stream_time.h"

namespace korvo {

// What the scan has found so far; a new scan starts from the default.
struct IndexScanState {
  uint32_t times = 0;   // records written to the time table
  uint32_t videos = 0;  // records written to the video list
  // seconds << 32 | cut microseconds of the greatest video time, which while
  // `sorted` holds is also the last one; not used once `sorted` is false.
  uint64_t greatestVideo = 0;
  bool sorted = true;
};

void ScanIndexRecords(const uint8_t* p, size_t records, StreamTime* times, VideoEntryRef* videos,
                      IndexScanState& state);

void ScanIndexRecordsPortable(const uint8_t* p, size_t records, StreamTime* times, VideoEntryRef* videos,
                              IndexScanState& state);
// False, with nothing written, where this processor (or build) has no AVX2.
bool ScanIndexRecordsVector(const uint8_t* p, size_t records, StreamTime* times, VideoEntryRef* videos,
                            IndexScanState& state);

}  // namespace korvo
