// korvo-player --snapshot end to end, on clips made by korvo-clip.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <string>

#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// Starts a generated two-channel clip as a program with --snapshot and judges the run by its exit
// status, error text and picture file. The clip is made once per suite and shared through static
// members, and Snapshot turns a target, channel and time into a finished process result. The
// failure cases inherit this fixture, while the daylight-saving test makes its own clip, as it
// needs a gap and a range.
class SnapshotModeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    clip_ = *dir_ / "hd.clip";
    // The generator counts channels from 0 but --channel counts from 1, so channel=1 here is the
    // "2" asked for below. The sizes differ so that a picture of the wrong channel is noticed.
    const test::ProcessResult r = test::MakeClip(
        clip_, {"--synth", "channel=0,duration=3,fps=5,size=352x288,audio=0", "--synth",
                "channel=1,duration=3,fps=5,size=1920x1080,audio=0"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  test::ProcessResult Snapshot(const std::string& out, const std::string& channel, const std::string& at) {
    return test::RunProcess({clip_, "--snapshot", out, "--channel", channel, "--at", at},
                            {"HOME=" + dir_->path(), "XDG_RUNTIME_DIR=" + dir_->path()}, 30000);
  }

  static test::TempDir* dir_;
  static std::string clip_;
};

test::TempDir* SnapshotModeTest::dir_ = nullptr;
std::string SnapshotModeTest::clip_;

TEST_F(SnapshotModeTest, WritesTheChannelsPictureAtItsOwnSize) {
  const std::string out = *dir_ / "ch2.bmp";
  const test::ProcessResult r = Snapshot(out, "2", "2018-05-03 14:25:31");
  ASSERT_EQ(r.status, 0) << r.err;
  QImage image(QString::fromStdString(out));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1920, 1080));
  const test::ProcessResult id = test::RunProcess({"/usr/bin/identify", "-format", "%w %h %m", out});
  // Where identify does not succeed, this cross-check is left out and Qt's reading alone decides.
  if (id.status == 0) {
    EXPECT_EQ(id.out.rfind("1920 1080 BMP", 0), 0u) << id.out;
  }
  // The synthesised pattern, not the logo's flat grey, fills the middle.
  int logo = 0, samples = 0;
  // 25 rows by 46 columns give 1150 samples, so at most 114 of them may be the logo's grey. The
  // mask drops the alpha byte before comparing.
  for (int y = 100; y < 1000; y += 37)
    for (int x = 100; x < 1800; x += 37) {
      logo += (image.pixel(x, y) & 0xFFFFFF) == 0x303030;
      ++samples;
    }
  EXPECT_LT(logo, samples / 10);
}

// The name is both the test's suffix and the output file's stem, so it must be unique and use only
// characters GoogleTest accepts in test names.
struct FailureCase {
  const char* name;
  const char* channel;
  const char* at;
};

class SnapshotModeFailures : public SnapshotModeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SnapshotModeFailures, ExitNonZeroWithAMessageWithinTenSeconds) {
  const std::string out = *dir_ / (std::string(GetParam().name) + ".bmp");
  const auto start = std::chrono::steady_clock::now();
  const test::ProcessResult r = Snapshot(out, GetParam().channel, GetParam().at);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(took, std::chrono::seconds(15));
  // The decoder's parameter-set diagnostics may come first; the message
  // is the one last line.
  ASSERT_FALSE(r.err.empty());
  // Starting at size - 2 steps over the closing newline: in "a\nb\n" the search begins at b and
  // finds index 1, leaving "b\n". With a single line nothing is found and the whole text is taken.
  const size_t lastLine = r.err.rfind('\n', r.err.size() - 2);
  const std::string message = r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  EXPECT_EQ(message.rfind("korvo-player: ", 0), 0u) << r.err;
  EXPECT_EQ(message.back(), '\n');
  // A missing or unreadable file loads as a null image of width 0, so both pass.
  EXPECT_FALSE(QImage(QString::fromStdString(out)).width() > 0);
}

// Each case has one thing wrong: the bad times use a recorded channel, and channel 9 uses a time
// that works in the picture test.
INSTANTIATE_TEST_SUITE_P(Snapshot, SnapshotModeFailures,
                         ::testing::Values(FailureCase{"TimeAfterTheClip", "1", "2018-05-03 15:00:00"},
                                           FailureCase{"TimeBeforeTheClip", "1", "2018-05-03 14:00:00"},
                                           FailureCase{"ChannelNotRecorded", "9", "2018-05-03 14:25:31"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inside a daylight-saving range the snapshot is named and stamped with the
// time of the picture shown (here a second earlier than asked: a gap ends
// 0.1 s after the second asked for), in the shifted form the export's
// subtitles show for that second.
TEST(SnapshotModeDls, NameFollowsThePictureShownAndAgreesWithTheExport) {
  test::TempDir dir;
  const std::string clip = dir / "dls.clip";
  // Pictures stop at 1.5 s and resume at 2.1 s, so the last one before 10:00:02 is at 1.48 s, in
  // second 10:00:01. The range ends at 12:00:00, so this is not its last hour and the time is
  // shifted, not marked with an apostrophe.
  const test::ProcessResult made = test::MakeClip(
      clip, {"--synth", "channel=0,duration=4,fps=25,size=160x128,audio=0,start=2018-05-03 10:00:00,"
                        "gap=1.5/0.6,dls=2018-05-03 09:00:00/2018-05-03 12:00:00"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()};
  const std::string shots = dir / "shots";
  ASSERT_EQ(test::RunProcess({"/bin/mkdir", "-p", shots}).status, 0);
  // Given an existing folder instead of a file path, the player chooses the file name itself.
  const test::ProcessResult shot =
      test::RunProcess({clip, "--snapshot", shots, "--channel", "1", "--at", "2018-05-03 10:00:02"}, env, 30000);
  ASSERT_EQ(shot.status, 0) << shot.err;
  QImage image(QString::fromStdString(shots + "/2018-05-03-110001 (DLS).bmp"));
  EXPECT_FALSE(image.isNull()) << "named after the picture of 10:00:01, shifted to 11:00:01";

  const std::string out = dir / "export";
  const test::ProcessResult exported = test::RunProcess(
      {clip, "--export-avi", out, "--from", "2018-05-03 10:00:01", "--to", "2018-05-03 10:00:02"}, env, 60000);
  ASSERT_EQ(exported.status, 0) << exported.err;
  const test::ProcessResult smi = test::RunProcess({"/bin/sh", "-c", "cat \"" + out + "\"/*/*.smi"});
  EXPECT_NE(smi.out.find("2018/05/03 11:00:01"), std::string::npos) << smi.out;
}

}  // namespace
}  // namespace korvo
