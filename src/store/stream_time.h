// StreamTime: the recorder's wall-clock time of a frame.
//
// `seconds` count from 1970-01-01 00:00:00 of the recorder's own clock and are
// turned into calendar fields without any time-zone or daylight-saving
// conversion. Times are ordered seconds first, microseconds second.
#pragma once

#include <compare>
#include <cstdint>

namespace korvo {

struct StreamTime {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;  // 0..999999

  // Member order gives the seconds-first ordering.
  friend constexpr auto operator<=>(const StreamTime&, const StreamTime&) = default;
  friend constexpr bool operator==(const StreamTime&, const StreamTime&) = default;
};

// The same time with the microseconds cut to whole milliseconds; every
// lookup of the index works on such times.
constexpr StreamTime TruncateToMilliseconds(StreamTime t) {
  return StreamTime{t.seconds, t.microseconds - t.microseconds % 1000};
}

}  // namespace korvo
