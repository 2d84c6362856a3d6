#include "export/backup_dls.h"

#include "app/calendar_time.h"
#include "app/dls_range.h"

namespace korvo {
namespace {

constexpr uint32_t kHour = 3600;

bool SameDate(const CalendarTime& x, const CalendarTime& y) {
  return x.wYear == y.wYear && x.wMonth == y.wMonth && x.wDay == y.wDay;
}

}  // namespace

BackupTimeDls ClassifyBackupTime(uint32_t t, uint32_t overlapBegin, uint32_t overlapEnd) {
  // The kind the time line, the picture stamp and snapshot names show for
  // t, so that an export's names agree with them for the same second (the
  // end second itself is shown as recorded).
  const DlsKind kind = ClassifyDls(t, OverlapRange{overlapBegin, overlapEnd});
  BackupTimeDls r;
  r.shifted = kind == kDlsShifted;
  r.marked = kind == kDlsLastHour;
  return r;
}

int BackupNamingMode(const BackupTimeDls& begin) {
  if (begin.marked) return 2;
  if (begin.shifted) return 1;
  return 0;
}

int ChannelDlsFlag(uint32_t x, int flag, int mark, uint32_t a, uint32_t b) {
  if (x < a || x > b) return flag;
  const CalendarTime cx = CalendarFromSeconds(x);
  const CalendarTime cb = CalendarFromSeconds(b);
  if (SameDate(cx, cb) && (cx.wHour >= cb.wHour || mark != 0)) return 0;
  return 1;
}

DlsModeChoice ChooseDlsMode(int beginFlag, int endFlag, uint32_t begin, uint32_t a, uint32_t b) {
  if (beginFlag != 0 && endFlag != 0) return {1, 0};
  if (beginFlag != 0) return {3, b};
  if (endFlag != 0) {
    if (CalendarFromSeconds(begin).wHour == CalendarFromSeconds(a).wHour) return {1, a};
    return {4, a};
  }
  // Unsigned arithmetic as the recorder's own: a begin near the top of the
  // 32-bit range wraps.
  if ((begin + kHour) / kHour == b / kHour) return {2, b};
  return {0, 0};
}

}  // namespace korvo
