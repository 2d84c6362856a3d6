// Where a recording has pictures: the runs of pictures without a gap.
//
// A gap is a stretch between two consecutive pictures (in time order) that
// is longer than the recording's gap limit; the runs between gaps are the
// recorded spans. Used to show a channel's coverage over the clip and by
// reports of what a recording holds.
#pragma once

#include <cstdint>
#include <vector>

#include "store/stream_time.h"

namespace korvo {

class CIndexFile;

struct RecordedSpan {
  StreamTime first;  // time of the run's first picture
  StreamTime last;   // time of its last picture
};

// Milliseconds of every video entry of `index` (GopStart, key and other
// pictures), in time order.
std::vector<uint64_t> PictureTimesMs(const CIndexFile& index);

// The median spacing of consecutive distinct picture times (ms); 0 with
// fewer than two distinct times.
uint32_t TypicalPictureIntervalMs(const std::vector<uint64_t>& timesMs);

// Runs of `timesMs` (sorted) in which no two neighbours are more than
// `maxGapMs` apart.
std::vector<RecordedSpan> RecordedSpans(const std::vector<uint64_t>& timesMs, uint64_t maxGapMs);

// The gap limit of a recording: two picture intervals, and never less than
// one second (so the jitter of a fast camera makes no gaps).
uint64_t DefaultGapLimitMs(uint32_t typicalIntervalMs);

}  // namespace korvo
