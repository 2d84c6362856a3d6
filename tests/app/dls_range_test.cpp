// How recorder times fall in a clip's daylight-saving overlap range: one
// table of times against ranges, read by both kinds of classification.
#include <gtest/gtest.h>

#include <string>

#include "support/dls_ranges.h"
#include "support/recorder_time.h"

#include "app/dls_range.h"

namespace korvo {
namespace {

// Short name for building the table's recorder times from calendar fields.
constexpr auto At = test::RecorderTime;

const OverlapRange kNone = test::kNoRange;
const OverlapRange kNorth = test::kNorthRange;
const OverlapRange kHalfHour = test::kHalfHourRange;
const OverlapRange kSouth = test::kSouthRange;

// One time against one range. The two kinds have separate columns because TimeLineDlsKind and
// ClassifyDls disagree on the southern range: 25 December 2018, 12:00 is shifted on the time line
// and plain for names.
struct Case {
  const char* what;
  OverlapRange range;
  uint32_t t;
  bool inRange;
  DlsKind timeLine;
  DlsKind names;
};

// The end is part of the range yet plain, and the hour before it is the last hour. For the
// northern range, which ends on 28 October 2018 at 03:00:00, 01:59:59 is shifted, 02:30:00 is last
// hour, 03:00:00 is inside but plain, and 03:00:01 is outside. The southern range starts later in
// the year than it ends, so it covers both ends of 2018 but neither the middle of that year nor
// 2019.
const Case kCases[] = {
    {"no range", kNone, At(2018, 7, 1, 10, 0, 0), false, kDlsPlain, kDlsPlain},
    {"no range, time 0", kNone, 0, false, kDlsPlain, kDlsPlain},
    {"equal ends", {At(2018, 7, 1, 10, 0, 0), At(2018, 7, 1, 10, 0, 0)}, At(2018, 7, 1, 10, 0, 0), false,
     kDlsPlain, kDlsPlain},
    {"before the start", kNorth, At(2018, 2, 28, 23, 59, 59), false, kDlsPlain, kDlsPlain},
    {"the start", kNorth, At(2018, 3, 1, 0, 0, 0), true, kDlsShifted, kDlsShifted},
    {"summer", kNorth, At(2018, 7, 1, 10, 0, 0), true, kDlsShifted, kDlsShifted},
    {"late evening", kNorth, At(2018, 7, 1, 23, 30, 0), true, kDlsShifted, kDlsShifted},
    {"end date, two hours before", kNorth, At(2018, 10, 28, 1, 59, 59), true, kDlsShifted, kDlsShifted},
    {"end date, hour before the end", kNorth, At(2018, 10, 28, 2, 30, 0), true, kDlsLastHour, kDlsLastHour},
    {"the end", kNorth, At(2018, 10, 28, 3, 0, 0), true, kDlsPlain, kDlsPlain},
    {"after the end", kNorth, At(2018, 10, 28, 3, 0, 1), false, kDlsPlain, kDlsPlain},
    {"same hour, day before the end", kNorth, At(2018, 10, 27, 2, 30, 0), true, kDlsShifted, kDlsShifted},
    {"in the end's own hour", kHalfHour, At(2018, 10, 28, 3, 10, 0), true, kDlsLastHour, kDlsLastHour},
    {"end inside its hour", kHalfHour, At(2018, 10, 28, 3, 30, 0), true, kDlsPlain, kDlsPlain},
    {"south: after the start", kSouth, At(2018, 12, 25, 12, 0, 0), true, kDlsShifted, kDlsPlain},
    {"south: last second of the year", kSouth, At(2018, 12, 31, 23, 59, 59), true, kDlsShifted, kDlsPlain},
    {"south: first second of the year", kSouth, At(2018, 1, 1, 0, 0, 0), true, kDlsShifted, kDlsPlain},
    {"south: hour before the end", kSouth, At(2018, 4, 1, 2, 15, 0), true, kDlsLastHour, kDlsPlain},
    {"south: winter", kSouth, At(2018, 6, 1, 12, 0, 0), false, kDlsPlain, kDlsPlain},
    {"south: before the start", kSouth, At(2018, 10, 7, 1, 59, 59), false, kDlsPlain, kDlsPlain},
    {"south: the following year", kSouth, At(2019, 1, 1, 0, 0, 0), false, kDlsPlain, kDlsPlain},
};

TEST(DlsRangeTest, TimesAgainstRanges) {
  for (const Case& c : kCases) {
    // Names the row in a failure message, since all rows run through the same three checks.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsInOverlapRange(c.t, c.range), c.inRange);
    EXPECT_EQ(TimeLineDlsKind(c.t, c.range), c.timeLine);
    EXPECT_EQ(ClassifyDls(c.t, c.range), c.names);
  }
}

TEST(DlsRangeTest, ShiftedTimesShowOneHourLater) {
  // 23:30 plus one hour passes midnight, so the date has to move on too.
  EXPECT_EQ(ShownSeconds(At(2018, 7, 1, 23, 30, 0), kDlsShifted), At(2018, 7, 2, 0, 30, 0));
  // A last-hour time keeps its recorded reading, so the seconds alone do not tell it from a plain
  // one.
  EXPECT_EQ(ShownSeconds(At(2018, 7, 1, 23, 30, 0), kDlsLastHour), At(2018, 7, 1, 23, 30, 0));
  EXPECT_EQ(ShownSeconds(At(2018, 7, 1, 23, 30, 0), kDlsPlain), At(2018, 7, 1, 23, 30, 0));
}

}  // namespace
}  // namespace korvo
