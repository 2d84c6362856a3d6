/*
 * Converts between seconds since 1970 and calendar fields with integer arithmetic alone. Both
 * directions go through a day count in 400-year eras; RecorderSecondsFromFields uses the two
 * together, converting there and back to reject dates that do not exist.
 */
#include "app/calendar_time.h"

namespace korvo {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days. For 1970-01-01 the era is 4 and doe is 135080: 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

CalendarTime CalendarFromSeconds(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t secOfDay = seconds % kSecondsPerDay;
  // Division rounds towards zero, so -1 gives day 0 and remainder -1; this makes it day -1, second
  // 86399.
  if (secOfDay < 0) {
    secOfDay += kSecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);

  CalendarTime t;
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(m);
  t.wDay = static_cast<uint16_t>(d);
  // The second % 7 keeps days before 1970 in 0..6.
  t.wDayOfWeek = static_cast<uint16_t>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<uint16_t>(secOfDay / 3600);
  t.wMinute = static_cast<uint16_t>(secOfDay / 60 % 60);
  t.wSecond = static_cast<uint16_t>(secOfDay % 60);
  t.wMilliseconds = 0;
  return t;
}

int64_t SecondsFromCalendar(const CalendarTime& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 +
         t.wSecond;
}

bool RecorderSecondsFromFields(int year, int month, int day, int hour, int minute, int second,
                               uint32_t* seconds) {
  // 2106 passes here because the 32-bit clock ends during that year; the test on s cuts off the
  // rest.
  if (year < 1970 || year > 2106 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  CalendarTime t;
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  const int64_t s = SecondsFromCalendar(t);
  if (s < 0 || s > 0xFFFFFFFFll) return false;
  // A day past the month's end comes back as another date.
  if (CalendarFromSeconds(s).wDay != t.wDay) return false;
  *seconds = static_cast<uint32_t>(s);
  return true;
}

}  // namespace korvo
