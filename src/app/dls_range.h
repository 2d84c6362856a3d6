// The daylight-saving overlap range of a clip and how a recorder time falls
// in it.
//
// A recorder whose clock is put back one hour at the end of its summer time
// records the hour before that moment twice. The index header of every
// recording carries the overlap range [overlapStart, overlapEnd] in recorder
// seconds; both 0, or equal, when the clip has none. A time inside the range
// is shown one hour later with " (DLS)" (kind 1), a time in the last hour
// before the range's end (and in the end's own hour, before the end second)
// as recorded with an apostrophe after the hour and " (DLS)" (kind 2), every
// other time as recorded (kind 0).
//
// The time line, the picture stamp, snapshot names, `--snapshot` and the
// export's subtitles all take their kind from here, so they agree for every
// second. Calendar fields come from CalendarFromSeconds: plain calendar
// arithmetic, no time zone.
#pragma once

#include <cstdint>

namespace korvo {

// How a recorder time is shown.
enum DlsKind : int {
  kDlsPlain = 0,     // as recorded
  kDlsShifted = 1,   // one hour later, " (DLS)"
  kDlsLastHour = 2,  // as recorded, apostrophe after the hour, " (DLS)"
};

struct OverlapRange {
  uint32_t start = 0;
  uint32_t end = 0;

  bool IsEmpty() const { return start == end; }
  // A start after the end: the southern summer, over a year end.
  bool Wraps() const { return start > end; }
};

// True when `t` lies in the range. A range whose start lies after its end
// wraps over a year end: it holds the times from the start to the last
// second of the start's year and from the first second of the end's year to
// the end. An empty range holds nothing.
bool IsInOverlapRange(uint32_t t, OverlapRange range);

// The kind the time line shows `t` in: 0 outside the range (wrapping ranges
// included); inside it 2 on the end's date in the hour before the end's
// hour or in the end's hour before the end second, 1 otherwise. The end
// second itself is shown as recorded.
DlsKind TimeLineDlsKind(uint32_t t, OverlapRange range);

// The kind of snapshot names and picture stamps: the time line's kind for a
// range with its start before its end; 0 for an empty or wrapping range
// (names compare plain second counts, so a wrapping range never matches).
DlsKind ClassifyDls(uint32_t t, OverlapRange range);

// The seconds shown for `t` in `kind`: one hour later for kind 1.
uint32_t ShownSeconds(uint32_t t, DlsKind kind);

}  // namespace korvo
