// Recorder seconds of a calendar date and time, for tables of test cases.
#pragma once

#include <cstdint>

#include "app/calendar_time.h"

namespace korvo::test {

inline uint32_t RecorderTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t seconds = 0;
  RecorderSecondsFromFields(year, month, day, hour, minute, second, &seconds);
  return seconds;
}

}  // namespace korvo::test
