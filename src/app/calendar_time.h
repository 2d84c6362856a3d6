// Calendar fields of a recorder time, laid out as the 16-byte SYSTEMTIME
// record the AVI writer queues. Recorder times are seconds since
// 1970-01-01 00:00:00 of the recorder's wall clock: plain calendar
// arithmetic, no time zone and no daylight-saving rule.
#pragma once

#include <cstdint>

namespace korvo {

struct CalendarTime {
  uint16_t wYear = 1970;
  uint16_t wMonth = 1;       // 1..12
  uint16_t wDayOfWeek = 4;   // 0 Sunday .. 6 Saturday
  uint16_t wDay = 1;         // 1..31
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};
static_assert(sizeof(CalendarTime) == 16, "the queued record keeps 16 bytes for it");

CalendarTime CalendarFromSeconds(uint32_t seconds);
// The seconds of `t` (milliseconds ignored); fields are not range-checked.
int64_t SecondsFromCalendar(const CalendarTime& t);

}  // namespace korvo
