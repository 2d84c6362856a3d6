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

// The one conversion between recorder seconds and calendar fields, used by
// the on-screen time stamps, the time line, the export, --info and the
// command-line parser. Seconds before 1970 count backwards (a time one hour
// later than the last 32-bit second is still a date).
CalendarTime CalendarFromSeconds(int64_t seconds);
// The seconds of `t` (milliseconds ignored); fields are not range-checked.
int64_t SecondsFromCalendar(const CalendarTime& t);
// Seconds of a calendar date and time given as numbers, when it is a real
// date (no 30 February, hour 0..23, minute and second 0..59) and lies
// within the 32-bit recorder clock.
bool RecorderSecondsFromFields(int year, int month, int day, int hour, int minute, int second,
                               uint32_t* seconds);

}  // namespace korvo
