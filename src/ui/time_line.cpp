/*
 * Formats the time line's texts: a recorder second as date and clock, with its daylight-saving
 * kind either given or worked out from the overlap range, and the playback speed.
 */
#include "ui/time_line.h"

#include <cstdio>
#include <cstdlib>

#include "app/calendar_time.h"
#include "app/settings.h"

namespace korvo {

std::string FormatTimeLineText(uint32_t t, OverlapRange range, int dateFormat) {
  return FormatTimeLineText(t, TimeLineDlsKind(t, range), dateFormat);
}

std::string FormatTimeLineText(uint32_t t, DlsKind kind, int dateFormat) {
  const CalendarTime c = CalendarFromSeconds(ShownSeconds(t, kind));
  const std::string date = FormatDisplayDate(dateFormat, c.wYear, c.wMonth, c.wDay);
  char clock[32];
  if (kind == kDlsPlain) {
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", c.wHour, c.wMinute, c.wSecond);
  } else if (kind == kDlsLastHour) {
    // The mark after the hour is the only difference from the other daylight-saving form:
    // 01':30:00 (DLS) against 01:30:00 (DLS).
    std::snprintf(clock, sizeof clock, "%02d':%02d:%02d (DLS)", c.wHour, c.wMinute, c.wSecond);
  } else {
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d (DLS)", c.wHour, c.wMinute, c.wSecond);
  }
  return date + " / " + clock;
}

std::string FormatSpeedText(int speed) {
  // The prefix alone carries the direction: 4 gives "FF X4", -2 gives "REW X2".
  const char* prefix = speed == 1 ? "" : speed > 1 ? "FF " : "REW ";
  char text[32];
  std::snprintf(text, sizeof text, "%sX%d", prefix, std::abs(speed));
  return text;
}

}  // namespace korvo
