/*
 * Tells whether a time lies in an overlap range and how it is to be shown there. ClassifyDls
 * relies on TimeLineDlsKind, but treats every time as plain when the range wraps.
 */
#include "app/dls_range.h"

#include "app/calendar_time.h"

namespace korvo {
namespace {

constexpr uint32_t kHour = 3600;

int64_t FirstSecondOfYear(int year) {
  CalendarTime t;
  // The other fields keep their defaults, 1 January 00:00:00.
  t.wYear = static_cast<uint16_t>(year);
  return SecondsFromCalendar(t);
}

int64_t LastSecondOfYear(int year) { return FirstSecondOfYear(year + 1) - 1; }

bool SameDate(const CalendarTime& a, const CalendarTime& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

}  // namespace

bool IsInOverlapRange(uint32_t t, OverlapRange range) {
  if (range.IsEmpty()) return false;
  if (!range.Wraps()) return range.start <= t && t <= range.end;
  const int64_t s = t;
  const int startYear = CalendarFromSeconds(range.start).wYear;
  const int endYear = CalendarFromSeconds(range.end).wYear;
  // A wrapped range has two parts: start to the end of its year, and the beginning of the end's
  // year to end.
  return (range.start <= s && s <= LastSecondOfYear(startYear)) ||
         (FirstSecondOfYear(endYear) <= s && s <= range.end);
}

DlsKind TimeLineDlsKind(uint32_t t, OverlapRange range) {
  if (!IsInOverlapRange(t, range) || t == range.end) return kDlsPlain;
  const CalendarTime ct = CalendarFromSeconds(t);
  const CalendarTime ce = CalendarFromSeconds(range.end);
  // Compares clock hours, not 60 minutes: with an end of 02:30, 01:00 counts as last hour and
  // 00:59 as shifted.
  if (SameDate(ct, ce) && (ct.wHour == ce.wHour || ct.wHour + 1 == ce.wHour)) return kDlsLastHour;
  return kDlsShifted;
}

DlsKind ClassifyDls(uint32_t t, OverlapRange range) {
  if (range.Wraps()) return kDlsPlain;
  return TimeLineDlsKind(t, range);
}

uint32_t ShownSeconds(uint32_t t, DlsKind kind) { return kind == kDlsShifted ? t + kHour : t; }

}  // namespace korvo
