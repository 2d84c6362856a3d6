/*
 * Checks how command-line text becomes numbers and options. The time tests call ParseRecorderTime
 * directly, while the option tests go through the Parse helper, which builds an argument vector,
 * runs ParseCliOptions and hands back the filled options, the result flag and the error text.
 * Accepted lines are checked field by field; refused ones must fail and give an error.
 */
#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace korvo {
namespace {

// Calendar text is converted as if it were UTC: 2018-05-03 is day 17654 since 1970, and 17654 *
// 86400 + 50530 seconds for 14:02:10 gives 1525356130. Results must fit 32 unsigned bits, so
// 4294967296 is refused instead of wrapping to 0.
TEST(RecorderTime, ParsesCalendarAndSeconds) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t seconds;
  } cases[] = {
      {"2018-05-03 14:02:10", true, 1525356130},  // recorder clock, no time zone
      {"1525356130", true, 1525356130},
      {"1970-01-01 00:00:00", true, 0},
      {"2018-02-30 00:00:00", false, 0},
      {"2020-02-29 12:00:00", true, 1582977600},  // leap day
      {"2019-02-29 12:00:00", false, 0},
      {"2106-02-07 06:28:15", true, 0xFFFFFFFFu},  // the clock's last second
      {"2106-02-07 06:28:16", false, 0},
      {"2018-05-03 24:00:00", false, 0},
      {"2018-05-03", false, 0},
      {"2018-05-03 14:02:10x", false, 0},
      {"4294967296", false, 0},
      {"", false, 0},
      {"-5", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 7, so a parser that reports success without storing a result is caught, even
    // in the row whose answer is 0.
    uint32_t s = 7;
    EXPECT_EQ(ParseRecorderTime(c.text, &s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
}

// The vector points into args, which is gone once the caller looks at the result, so the options
// must not keep those pointers. No null pointer closes the vector; the count is the parser's only
// bound.
CliOptions Parse(std::vector<std::string> args, bool* ok, std::string* error) {
  std::vector<char*> argv;
  static std::string program = "korvo-player";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  CliOptions o;
  *ok = ParseCliOptions(static_cast<int>(argv.size()), argv.data(), &o, error);
  return o;
}

TEST(CliOptions, ModesAndTheirArguments) {
  bool ok = false;
  std::string error;
  CliOptions o = Parse({"--export-avi", "/out", "--channels", "1,3,32", "--from", "1525356130", "--to",
                        "2018-05-03 14:05:00", "--overwrite"},
                       &ok, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(o.mode, CliMode::ExportAvi);
  EXPECT_EQ(o.exportDir, "/out");
  // Channels 1, 3 and 32 become bits 0, 2 and 31. The mask has 32 bits, so 32 is the highest
  // channel it can hold.
  EXPECT_EQ(o.channels, (1u << 0) | (1u << 2) | (1u << 31)) << "the user counts channels from 1";
  EXPECT_TRUE(o.hasFrom && o.hasTo && o.overwrite && !o.paced);
  // 14:05:00 is 170 seconds after the start time of 1525356130.
  EXPECT_EQ(o.to, 1525356300u);

  EXPECT_EQ(o.exportFormat, "avi");

  // Both export options give the mode ExportAvi, whatever the container, so code that needs the
  // container has to look at exportFormat.
  for (const char* format : {"avi", "mkv", "mp4"}) {
    o = Parse({"--export", "/out", "--format", format, "--channels", "2"}, &ok, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(o.mode, CliMode::ExportAvi);
    EXPECT_EQ(o.exportDir, "/out");
    EXPECT_EQ(o.exportFormat, format);
    EXPECT_EQ(o.channels, 1u << 1);
  }

  o = Parse({"--snapshot", "a.bmp", "--channel", "2", "--at", "2018-05-03 14:02:10"}, &ok, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(o.mode, CliMode::Snapshot);
  // A single channel is stored as an index from 0, not as a bit: the user's 2 becomes 1.
  EXPECT_EQ(o.channel, 1);

  o = Parse({"--verify", "--json"}, &ok, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(o.mode, CliMode::Verify);
  EXPECT_TRUE(o.json);

  o = Parse({"--motion", "--channel", "3", "--region", "8,16,64,32", "--from", "5", "--to", "9", "--sensitivity",
             "high", "--threads", "4", "--json"},
            &ok, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(o.mode, CliMode::Motion);
  EXPECT_EQ(o.channel, 2);
  EXPECT_EQ(o.region.x, 8);
  EXPECT_EQ(o.region.y, 16);
  EXPECT_EQ(o.region.w, 64);
  EXPECT_EQ(o.region.h, 32);
  EXPECT_TRUE(o.hasFrom && o.hasTo && o.json);
  EXPECT_EQ(o.sensitivity, MotionSensitivity::High);
  EXPECT_EQ(o.threads, 4);

  o = Parse({}, &ok, &error);
  EXPECT_TRUE(ok);
  EXPECT_EQ(o.mode, CliMode::Gui);
}

// Values that belong to an option, such as a.bmp, 2 and 5 after the snapshot options, must not be
// taken for the clip. After "--" even a name with leading dashes is a clip, and a lone "-" is one
// too. The path given to --self is kept apart and never fills clipPath.
TEST(CliOptions, TheClipIsAnyArgumentThatIsNoOption) {
  const struct Case {
    std::vector<std::string> args;
    CliMode mode;
    std::string clip, self;
  } cases[] = {
      {{"win-clip.exe"}, CliMode::Gui, "win-clip.exe", ""},
      {{"--info", "/media/usb/backup"}, CliMode::Info, "/media/usb/backup", ""},
      {{"/x/c", "--verify", "--json"}, CliMode::Verify, "/x/c", ""},
      {{"--snapshot", "a.bmp", "--channel", "2", "--at", "5", "clip"}, CliMode::Snapshot, "clip", ""},
      {{"--export-avi", "/out", "--paced", "cam1.h264"}, CliMode::ExportAvi, "cam1.h264", ""},
      {{"--info", "--", "--odd-name"}, CliMode::Info, "--odd-name", ""},
      {{"--self", "/home/u/clip", "--info"}, CliMode::Info, "", "/home/u/clip"},
      {{"--self", "/home/u/clip", "other"}, CliMode::Gui, "other", "/home/u/clip"},
      {{"-"}, CliMode::Gui, "-", ""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    std::string error;
    const CliOptions o = Parse(c.args, &ok, &error);
    ASSERT_TRUE(ok) << c.args[0] << ": " << error;
    EXPECT_EQ(o.mode, c.mode) << c.args[0];
    EXPECT_EQ(o.clipPath, c.clip) << c.args[0];
    EXPECT_EQ(o.selfPath, c.self) << c.args[0];
  }
}

// The rows cover clashing modes, options used without the mode they belong to, missing or
// malformed values, and a second clip. Some are refused only for the combination: --format goes
// with --export but not with --export-avi, a snapshot needs --at, and a motion range from 9 to 5
// runs backwards.
TEST(CliOptions, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--info", "--export-avi", "/x"},
      {"--verify", "--info"},
      {"--verify", "--channels", "1"},
      {"--json"},
      {"--snapshot", "a.bmp", "--channel", "1"},
      {"--snapshot", "a.bmp", "--at", "5", "--channel", "0"},
      {"--snapshot", "a.bmp", "--at", "5", "--channel", "33"},
      {"--export-avi", "/x", "--channels", "1,,2"},
      {"--export-avi", "/x", "--from", "yesterday"},
      {"--export-avi"},
      {"--export"},
      {"--export", "/x", "--format", "webm"},
      {"--export", "/x", "--format"},
      {"--export-avi", "/x", "--format", "mkv"},
      {"--info", "--format", "mkv"},
      {"--paced"},
      {"one.exe", "two.exe"},
      {"--info", "a", "--", "b"},
      {"--self"},
      {""},
      {"--motion"},
      {"--motion", "--channel", "1", "--region", "1,2,0,4"},
      {"--motion", "--channel", "1", "--region", "1,2,3"},
      {"--motion", "--channel", "1", "--sensitivity", "extreme"},
      {"--motion", "--channel", "1", "--from", "9", "--to", "5"},
      {"--motion", "--channel", "1", "--at", "5"},
      {"--info", "--region", "1,2,3,4"},
  };
  for (const auto& args : bad) {
    bool ok = true;
    std::string error;
    Parse(args, &ok, &error);
    EXPECT_FALSE(ok) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace korvo
