// The time line's text, the daylight-saving kind of snapshot names and the
// snapshot names for every date-format code, from one table of times.
#include <gtest/gtest.h>

#include <string>

#include "support/dls_ranges.h"
#include "support/recorder_time.h"

#include "app/dls_range.h"
#include "ui/capture_name.h"
#include "ui/time_line.h"

namespace korvo {
namespace {

// Checks the text functions directly, without a window or a clip. A recorded time and a range go
// to FormatTimeLineText for the displayed line and to ClassifyDls for a kind; MakeCaptureName then
// gets the time and that kind, not the range. A name can therefore differ from the line shown for
// the same time, and the table holds both expectations side by side. The later tests cover date
// codes, speed text and path joining.
constexpr auto At = test::RecorderTime;

const OverlapRange kNone = test::kNoRange;
const OverlapRange kNorth = test::kNorthRange;
const OverlapRange kHalfHour = test::kHalfHourRange;
// This range runs over the year end: 31 December and 15 January lie in summer, 1 June in winter.
const OverlapRange kSouth = test::kSouthRange;

struct Row {
  const char* what;
  OverlapRange range;
  // The time as recorded, before any shift. The shift can carry into the date: 2018-06-30 23:30:15
  // is shown as 2018-07-01 00:30:15.
  uint32_t t;
  const char* timeLine;  // code 0
  // Kept apart from timeLine because the two may disagree: in the southern summer rows the line is
  // shifted or marked, yet the kind is plain and the file keeps the recorded time, such as
  // 2018-12-31-230000 beside 2019-01-01 / 00:00:00.
  DlsKind nameKind;      // ClassifyDls
  // Snapshot names for codes 0..5.
  const char* names[6];
};

// In the last hour before the end the hour is not shifted but gets an apostrophe. With an end at
// 03:00, a recorded 01:30 reads 02:30 and a recorded 02:30 reads 02':30, so the two stay distinct.
// Names for codes 3 to 5 repeat those for 0 to 2: these codes differ only in the time line's
// slashes, which a file name cannot hold.
const Row kRows[] = {
    {"no range", kNone, At(2018, 7, 1, 10, 0, 0), "2018-07-01 / 10:00:00", kDlsPlain,
     {"2018-07-01-100000", "07-01-2018-100000", "01-07-2018-100000", "2018-07-01-100000", "07-01-2018-100000",
      "01-07-2018-100000"}},
    {"hour before the end", kNorth, At(2018, 10, 28, 2, 30, 0), "2018-10-28 / 02':30:00 (DLS)", kDlsLastHour,
     {"2018-10-28-02'3000 (DLS)", "10-28-2018-02'3000 (DLS)", "28-10-2018-02'3000 (DLS)",
      "2018-10-28-02'3000 (DLS)", "10-28-2018-02'3000 (DLS)", "28-10-2018-02'3000 (DLS)"}},
    {"summer", kNorth, At(2018, 7, 1, 10, 0, 0), "2018-07-01 / 11:00:00 (DLS)", kDlsShifted,
     {"2018-07-01-110000 (DLS)", "07-01-2018-110000 (DLS)", "01-07-2018-110000 (DLS)", "2018-07-01-110000 (DLS)",
      "07-01-2018-110000 (DLS)", "01-07-2018-110000 (DLS)"}},
    {"the end", kNorth, At(2018, 10, 28, 3, 0, 0), "2018-10-28 / 03:00:00", kDlsPlain,
     {"2018-10-28-030000", "10-28-2018-030000", "28-10-2018-030000", "2018-10-28-030000", "10-28-2018-030000",
      "28-10-2018-030000"}},
    {"the end's own hour", kHalfHour, At(2018, 10, 28, 3, 10, 5), "2018-10-28 / 03':10:05 (DLS)", kDlsLastHour,
     {"2018-10-28-03'1005 (DLS)", "10-28-2018-03'1005 (DLS)", "28-10-2018-03'1005 (DLS)",
      "2018-10-28-03'1005 (DLS)", "10-28-2018-03'1005 (DLS)", "28-10-2018-03'1005 (DLS)"}},
    {"hour 24 wraps to 0 of the next day", kNorth, At(2018, 6, 30, 23, 30, 15), "2018-07-01 / 00:30:15 (DLS)",
     kDlsShifted,
     {"2018-07-01-003015 (DLS)", "07-01-2018-003015 (DLS)", "01-07-2018-003015 (DLS)", "2018-07-01-003015 (DLS)",
      "07-01-2018-003015 (DLS)", "01-07-2018-003015 (DLS)"}},
    {"south: summer over the year end", kSouth, At(2018, 12, 31, 23, 0, 0), "2019-01-01 / 00:00:00 (DLS)",
     kDlsPlain,
     {"2018-12-31-230000", "12-31-2018-230000", "31-12-2018-230000", "2018-12-31-230000", "12-31-2018-230000",
      "31-12-2018-230000"}},
    {"south: summer after the year start", kSouth, At(2018, 1, 15, 8, 5, 9), "2018-01-15 / 09:05:09 (DLS)",
     kDlsPlain,
     {"2018-01-15-080509", "01-15-2018-080509", "15-01-2018-080509", "2018-01-15-080509", "01-15-2018-080509",
      "15-01-2018-080509"}},
    {"south: hour before the end", kSouth, At(2018, 4, 1, 2, 15, 0), "2018-04-01 / 02':15:00 (DLS)", kDlsPlain,
     {"2018-04-01-021500", "04-01-2018-021500", "01-04-2018-021500", "2018-04-01-021500", "04-01-2018-021500",
      "01-04-2018-021500"}},
    {"south: winter", kSouth, At(2018, 6, 1, 12, 0, 0), "2018-06-01 / 12:00:00", kDlsPlain,
     {"2018-06-01-120000", "06-01-2018-120000", "01-06-2018-120000", "2018-06-01-120000", "06-01-2018-120000",
      "01-06-2018-120000"}},
};

TEST(TimeLineTest, TextKindAndSnapshotNamesOfOneTable) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(FormatTimeLineText(r.t, r.range, 0), r.timeLine);
    // The computed kind, not the expected one, goes on to MakeCaptureName, so the names test both
    // functions in sequence and a wrong kind shows up there too.
    const DlsKind kind = ClassifyDls(r.t, r.range);
    EXPECT_EQ(kind, r.nameKind);
    for (int code = 0; code < 6; ++code) {
      SCOPED_TRACE(code);
      EXPECT_EQ(MakeCaptureName(r.t, kind, code), r.names[code]);
    }
  }
}

TEST(TimeLineTest, DateFormatsOfTheTimeLine) {
  const uint32_t t = At(2018, 5, 3, 14, 25, 30);
  // Codes 9 and -1 are unknown: the date is left out, but the separator and the time remain.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "2018-05-03 / 14:25:30"}, {1, "05-03-2018 / 14:25:30"}, {2, "03-05-2018 / 14:25:30"},
      {3, "2018/05/03 / 14:25:30"}, {4, "05/03/2018 / 14:25:30"}, {5, "03/05/2018 / 14:25:30"},
      {9, " / 14:25:30"},           {-1, " / 14:25:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FormatTimeLineText(t, kNone, c.code), c.text);
  }
  // An unknown code names files day first.
  EXPECT_EQ(MakeCaptureName(t, kDlsPlain, 9), "03-05-2018-142530");
  // Unlike an unknown date code, an unknown kind has no fallback: the name is empty even though
  // code 0 is valid.
  EXPECT_EQ(MakeCaptureName(t, 3, 0), "");
  EXPECT_EQ(MakeCaptureName(t, -1, 0), "");
}

TEST(TimeLineTest, SpeedDisplay) {
  // Only speed 1 goes without a prefix. Larger speeds get FF, while zero and negative ones get REW
  // with the sign dropped, so -1 gives REW X1 and 0 gives REW X0.
  const struct {
    int speed;
    const char* text;
  } cases[] = {{1, "X1"}, {2, "FF X2"}, {4, "FF X4"}, {8, "FF X8"}, {-1, "REW X1"}, {-2, "REW X2"}, {-8, "REW X8"},
               {0, "REW X0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatSpeedText(c.speed), c.text) << c.speed;
}

TEST(TimeLineTest, CapturePathJoinsFolderAndName) {
  // The name comes without an extension, and a slash is added only if the folder does not already
  // end in one.
  EXPECT_EQ(MakeCapturePath("/home/u/Capture", "2018-07-01-100000"), "/home/u/Capture/2018-07-01-100000.bmp");
  EXPECT_EQ(MakeCapturePath("/home/u/Capture/", "x"), "/home/u/Capture/x.bmp");
}

}  // namespace
}  // namespace korvo
