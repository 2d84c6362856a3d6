// Typed times read the way the time line shows them, on a clip around the
// end of summer time (the hour 02:00..03:00 is recorded twice).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recorder_time.h"

#include "ui/go_to_time.h"

namespace korvo {
namespace {

// Recorder seconds are counted without summer time, so a case written as 01:30 on this night
// appears on the time line as 02:30:00 (DLS). Expected values are given in recorder time, typed
// texts in shown time.
constexpr auto At = test::RecorderTime;

// Builds the request most cases start from: a clip shown as 02:00:00 (DLS) to 04:00:00. Tests
// change single fields afterwards, so a new default here shifts the expectations of all of them.
GoToTimeRequest Request(const std::string& text, int code = 0) {
  GoToTimeRequest r;
  r.text = text;
  // The end of this range is where the clock is back in step. Recorder 01:30 is shown an hour
  // ahead as 02:30:00 (DLS), 02:30 falls in the last hour and is shown as 02':30:00 (DLS), and
  // 03:30 is past the range and has no mark.
  r.range = {At(2018, 3, 1, 0, 0, 0), At(2018, 10, 28, 3, 0, 0)};
  r.dateFormat = code;
  r.shownTime = At(2018, 10, 28, 1, 30, 0);  // shown as 02:30:00 (DLS)
  r.clipBegin = At(2018, 10, 28, 1, 0, 0);
  r.clipEnd = At(2018, 10, 28, 4, 0, 0);
  return r;
}

// The date code selects the typed order, but year-first with dashes is also read under code 5,
// whose own form is day/month/year. Code 9 shows no date, so its text begins with the bare
// separator.
TEST(GoToTimeTest, TypedTimesGoToTheirRecorderSeconds) {
  const struct {
    const char* text;
    int code;
    uint32_t t;
  } cases[] = {
      {"03:30:00", 0, At(2018, 10, 28, 3, 30, 0)},
      {"  3:30:00 ", 0, At(2018, 10, 28, 3, 30, 0)},
      {"02:30:00 (DLS)", 0, At(2018, 10, 28, 1, 30, 0)},
      {"02:30:00(dls)", 0, At(2018, 10, 28, 1, 30, 0)},
      {"02':30:00 (DLS)", 0, At(2018, 10, 28, 2, 30, 0)},
      {"02':30:00", 0, At(2018, 10, 28, 2, 30, 0)},
      {"2018-10-28 03:00:00", 0, At(2018, 10, 28, 3, 0, 0)},
      {"2018-10-28 02:00:00 (DLS)", 0, At(2018, 10, 28, 1, 0, 0)},
      {"2018/10/28 04:00:00", 3, At(2018, 10, 28, 4, 0, 0)},
      {"10/28/2018 03:30:00", 4, At(2018, 10, 28, 3, 30, 0)},
      {"28-10-2018 03:30:00", 2, At(2018, 10, 28, 3, 30, 0)},
      {"2018-10-28 03:30:00", 5, At(2018, 10, 28, 3, 30, 0)},
      // The time line's own text, as it stands, in every date form.
      {"2018-10-28 / 03:30:00", 0, At(2018, 10, 28, 3, 30, 0)},
      {"2018-10-28 / 02:30:00 (DLS)", 0, At(2018, 10, 28, 1, 30, 0)},
      {"2018-10-28 / 02':30:00 (DLS)", 0, At(2018, 10, 28, 2, 30, 0)},
      {"10/28/2018 / 02':30:00 (DLS)", 4, At(2018, 10, 28, 2, 30, 0)},
      {"28/10/2018 / 03:30:00", 5, At(2018, 10, 28, 3, 30, 0)},
      {" / 03:30:00", 9, At(2018, 10, 28, 3, 30, 0)},
      {"2018-10-28/03:30:00", 0, At(2018, 10, 28, 3, 30, 0)},
  };
  // A text without a date must land on 28 October, the day that the shown time and both clip ends
  // share.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t t = 0;
    std::string message;
    EXPECT_TRUE(ParseGoToTime(Request(c.text, c.code), &t, &message)) << message;
    EXPECT_EQ(t, c.t);
  }
}

// The refusals differ in kind: outside the clip, recorded twice, never shown, or not a time.
// 04:00:00 (DLS) is well formed but never shown, since summer time on this clip ends before that
// hour.
TEST(GoToTimeTest, RefusalsSayWhy) {
  const struct {
    const char* text;
    int code;
    const char* says;
  } cases[] = {
      {"05:00:00", 0, "2018-10-28 / 05:00:00 is outside the clip, which runs from 2018-10-28 / 02:00:00 (DLS) to "
                      "2018-10-28 / 04:00:00."},
      {"2018-10-28 00:30:00", 0, "is outside the clip"},
      {"2018-10-29 03:30:00", 0, "is outside the clip"},
      {"02:30:00", 0, "\"02:30:00\" was recorded twice (the clock went back an hour). Type \"2018-10-28 / "
                      "02:30:00 (DLS)\" or \"2018-10-28 / 02':30:00 (DLS)\"."},
      {"04:00:00 (DLS)", 0, "The time line never shows \"04:00:00 (DLS)\" in this clip."},
      {"03':30:00", 0, "never shows"},
      {"25:00:00", 0, "\"25:00:00\" is not a time. Type a time as HH:MM:SS or YYYY-MM-DD HH:MM:SS."},
      {"10:61:00", 0, "is not a time"},
      {"2018-02-30 10:00:00", 0, "is not a time"},
      {"10/28/2018 03:30:00", 0, "is not a time"},
      {"noon", 0, "is not a time"},
      {"", 0, "is not a time"},
      {"2018-10-2803:30:00", 0, "is not a time"},
      {"2018-10-28 / / 03:30:00", 0, "is not a time"},
      {"123:30:00", 0, "is not a time"},
      {"03:30:00 (DLS", 0, "is not a time"},
      {"03:30:00 x", 0, "is not a time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A value no case could produce, to prove that a refused entry leaves the caller's time
    // untouched.
    uint32_t t = 12345;
    std::string message;
    EXPECT_FALSE(ParseGoToTime(Request(c.text, c.code), &t, &message));
    // A substring match, so a case may give the whole sentence or just the part that tells its
    // kind of refusal.
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(t, 12345u);
  }
}

// An entry of any length is refused at once (no recursion over its
// characters), and the message quotes only its start.
TEST(GoToTimeTest, AnOverlongEntryIsNoTime) {
  // Two entries are a good time with far too many blanks. A few leading blanks are accepted
  // elsewhere, so here it is the length that must refuse them.
  const std::string entries[] = {
      std::string(40000, '1'),
      std::string(40000, ' ') + "03:30:00",
      "2018-10-28 " + std::string(40000, ' ') + "03:30:00",
      "03:30:00" + std::string(40000, ')'),
      std::string(20000, '/') + std::string(20000, '('),
  };
  for (const std::string& text : entries) {
    uint32_t t = 12345;
    std::string message;
    EXPECT_FALSE(ParseGoToTime(Request(text), &t, &message));
    EXPECT_NE(message.find("is not a time"), std::string::npos) << message.substr(0, 80);
    EXPECT_LT(message.size(), 200u);
    EXPECT_EQ(t, 12345u);
  }
}

// A time the clock shows twice: ambiguous only when both recordings of it
// lie in the clip, and then both choices offered read back as typed.
TEST(GoToTimeTest, ATimeShownTwiceOffersOnlyChoicesInsideTheClip) {
  // With code 9 the choices offered carry no date, yet they must still read back to the right
  // recording.
  const struct {
    int code;
    uint32_t clipBegin, clipEnd;
    bool ambiguous;
    uint32_t t;  // when not ambiguous
  } cases[] = {
      {0, At(2018, 10, 28, 1, 0, 0), At(2018, 10, 28, 4, 0, 0), true, 0},
      {4, At(2018, 10, 28, 1, 0, 0), At(2018, 10, 28, 4, 0, 0), true, 0},
      {9, At(2018, 10, 28, 1, 0, 0), At(2018, 10, 28, 4, 0, 0), true, 0},
      // Only the second 02:30 was recorded in the clip, only the first.
      {0, At(2018, 10, 28, 2, 0, 0), At(2018, 10, 28, 4, 0, 0), false, At(2018, 10, 28, 2, 30, 0)},
      {0, At(2018, 10, 28, 1, 0, 0), At(2018, 10, 28, 1, 59, 0), false, At(2018, 10, 28, 1, 30, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    GoToTimeRequest r = Request("02:30:00", c.code);
    r.clipBegin = c.clipBegin;
    r.clipEnd = c.clipEnd;
    uint32_t t = 0;
    std::string message;
    const bool went = ParseGoToTime(r, &t, &message);
    if (!c.ambiguous) {
      EXPECT_TRUE(went) << message;
      EXPECT_EQ(t, c.t);
      continue;
    }
    // The loop below reads choices out of the message, so it has no meaning if the entry was
    // accepted.
    ASSERT_FALSE(went);
    // Every quoted choice after "Type" goes to its own recording.
    std::vector<uint32_t> offered;
    // The search starts at "Type" because the message quotes the entry itself earlier, and that
    // quotation is the ambiguous text, not a choice.
    for (size_t at = message.find("Type \""); at != std::string::npos;) {
      const size_t open = message.find('"', at);
      const size_t close = message.find('"', open + 1);
      if (open == std::string::npos || close == std::string::npos) break;
      // The choice is parsed with the same clip and date code as the entry, as if the user had
      // typed it next.
      r.text = message.substr(open + 1, close - open - 1);
      uint32_t back = 0;
      std::string why;
      EXPECT_TRUE(ParseGoToTime(r, &back, &why)) << r.text << ": " << why;
      offered.push_back(back);
      at = message.find(" or \"", close);
      if (at != std::string::npos) at += 3;
    }
    // The order counts: summer time first, then the repeated hour. A message without choices
    // leaves the list empty and fails here too.
    EXPECT_EQ(offered, (std::vector<uint32_t>{At(2018, 10, 28, 1, 30, 0), At(2018, 10, 28, 2, 30, 0)})) << message;
  }
}

// What the field offers to edit reads back as the same second, in every form.
TEST(GoToTimeTest, TheOfferedTextReadsBackAsItsTime) {
  const struct {
    uint32_t t;
    const char* text;
  } cases[] = {
      {At(2018, 10, 28, 1, 30, 0), "2018-10-28 02:30:00 (DLS)"},
      {At(2018, 10, 28, 2, 30, 0), "2018-10-28 02':30:00 (DLS)"},
      {At(2018, 10, 28, 3, 30, 0), "2018-10-28 03:30:00"},
  };
  for (const auto& c : cases) {
    // The request supplies the range and date code 0. Its text is filled in below, once the
    // formatter has been checked against the same literal.
    GoToTimeRequest r = Request("");
    EXPECT_EQ(FormatGoToTimeText(c.t, r.range), c.text);
    r.text = c.text;
    uint32_t t = 0;
    std::string message;
    EXPECT_TRUE(ParseGoToTime(r, &t, &message)) << message;
    EXPECT_EQ(t, c.t) << c.text;
  }
}

}  // namespace
}  // namespace korvo
