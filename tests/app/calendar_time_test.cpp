// The conversion between recorder seconds and calendar fields.
#include <gtest/gtest.h>

#include "app/calendar_time.h"

namespace korvo {
namespace {

TEST(CalendarTime, FieldsOfRecorderSeconds) {
  struct Case {
    // Signed 64-bit, because the rows reach past both ends of the 32-bit recorder clock, down to
    // -1 and up to 0xFFFFFFFF + 3600.
    int64_t seconds;
    // dayOfWeek counts from Sunday = 0: 1 January 1970 was a Thursday, hence 4 in the first row.
    int year, month, day, dayOfWeek, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0},
      {1525356130, 2018, 5, 3, 4, 14, 2, 10},
      {1582977600, 2020, 2, 29, 6, 12, 0, 0},           // leap day
      {951782400, 2000, 2, 29, 2, 0, 0, 0},             // leap century
      {4107542400, 2100, 3, 1, 1, 0, 0, 0},             // 2100 is not a leap year
      {0xFFFFFFFFll, 2106, 2, 7, 0, 6, 28, 15},         // the last 32-bit second
      {0xFFFFFFFFll + 3600, 2106, 2, 7, 0, 7, 28, 15},  // shown one hour later (DLS)
      {-1, 1969, 12, 31, 3, 23, 59, 59},
  };
  for (const Case& c : cases) {
    const CalendarTime t = CalendarFromSeconds(c.seconds);
    EXPECT_EQ(t.wYear, c.year) << c.seconds;
    EXPECT_EQ(t.wMonth, c.month) << c.seconds;
    EXPECT_EQ(t.wDay, c.day) << c.seconds;
    EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.seconds;
    EXPECT_EQ(t.wHour, c.hour) << c.seconds;
    EXPECT_EQ(t.wMinute, c.minute) << c.seconds;
    EXPECT_EQ(t.wSecond, c.second) << c.seconds;
    EXPECT_EQ(t.wMilliseconds, 0) << c.seconds;
    // The way back must give the same number, also for the second before 1970 and for the hour
    // after the last 32-bit second.
    EXPECT_EQ(SecondsFromCalendar(t), c.seconds);
  }
}

// Fields are refused when they name no real date or time (31 April, hour 24) and when the result
// does not fit the unsigned 32-bit clock: 2106-02-07 06:28:16 is 4294967296, one past the largest
// value, and 1969-12-31 23:59:59 would be -1.
TEST(CalendarTime, FieldsOfTheRecorderClockOnly) {
  struct Case {
    int year, month, day, hour, minute, second;
    bool ok;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, true},      {2018, 4, 31, 0, 0, 0, false}, {2018, 4, 30, 23, 59, 59, true},
      {2018, 13, 1, 0, 0, 0, false},    {2018, 1, 0, 0, 0, 0, false},  {2018, 1, 1, 24, 0, 0, false},
      {2018, 1, 1, 0, 60, 0, false},    {2018, 1, 1, 0, 0, 60, false}, {1969, 12, 31, 23, 59, 59, false},
      {2106, 2, 7, 6, 28, 16, false},
  };
  for (const Case& c : cases) {
    uint32_t s = 0;
    EXPECT_EQ(RecorderSecondsFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second, &s), c.ok)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
    // Only accepted rows have seconds to convert back.
    if (c.ok) {
      const CalendarTime t = CalendarFromSeconds(s);
      EXPECT_EQ(t.wDay, c.day);
      EXPECT_EQ(t.wSecond, c.second);
    }
  }
}

}  // namespace
}  // namespace korvo
