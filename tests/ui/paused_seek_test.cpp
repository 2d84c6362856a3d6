// Paused seeks in the main window on clips packaged by korvo-clip from
// streams the ffmpeg program encoded: open groups (x265 as its medium
// preset writes them, x264 with open-gop), sixteen B pictures in a pyramid,
// and a recording with a ten-second gap. After every seek the pane holds
// exactly the picture the ffmpeg program decodes at that place in display
// order from the whole stream (the recorder times frames in decoding order,
// so the n-th time of the recording belongs to its n-th picture on screen),
// and the engine names that picture's time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "codec/decode_fixtures.h"
#include "display/player_view.h"
#include "display/video_renderer.h"
#include "engine/display_ctrl_thread.h"
#include "ui/korvo_player_dlg.h"
#include "ui/skin_button.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

constexpr uint32_t kClipStart = 1525357530;  // korvo-clip's default start
constexpr int kFps = 25;
constexpr int kWidth = 176;  // smaller than any pane: the pane keeps the whole picture
constexpr int kHeight = 144;
// How long a shown picture must stay: longer than the worker's idle drain,
// which would show pictures held back behind it.
constexpr int kSettleMs = 400;
// A picture matches a reference picture this closely (dB) or not at all.
constexpr double kSamePicture = 40.0;

// The time of picture `n` of a stream recorded from kClipStart on, pictures
// from `gapAt` on delayed by `gapMs`.
StreamTime TimeOf(int n, int gapAt = -1, int64_t gapMs = 0) {
  int64_t ms = int64_t{n} * 1000 / kFps;
  if (gapAt >= 0 && n >= gapAt) ms += gapMs;
  return StreamTime{kClipStart + static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
}

StreamTime Later(StreamTime t, int64_t ms) { return CDisplayCtrlThread::AdvanceClockBy(t, ms); }

struct SeekCase {
  const char* name;
  bool h265;
  int gop;
  int pictures;
  test::EncodeExtras extras;
};

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }

// Opens a clip of one recording (or of `channels` recordings of the same
// stream) in the main window and pauses it.
class PausedSeekFixture {
 protected:
  bool Open(const SeekCase& c, const std::string& clipOptions = "", int channels = 1) {
    if (!test::EncodeStream(std::string("seek_") + c.name, c.h265, kWidth, kHeight, c.pictures, c.gop, &stream_,
                            c.extras)) {
      ADD_FAILURE() << "the ffmpeg program failed";
      return false;
    }
    reference_ = test::ReferenceDecode(stream_.path, kWidth, kHeight);
    if (reference_.size() != static_cast<size_t>(c.pictures)) {
      ADD_FAILURE() << "the reference decode has " << reference_.size() << " pictures";
      return false;
    }
    const std::string clip = dir_ / (std::string(c.name) + ".clip");
    std::vector<std::string> args;
    for (int ch = 0; ch < channels; ++ch) {
      args.push_back("--annexb");
      args.push_back(stream_.path + (c.h265 ? ",codec=h265" : ",codec=h264") + ",channel=" + std::to_string(ch) +
                     ",fps=" + std::to_string(kFps) + clipOptions);
    }
    const test::ProcessResult made = test::MakeClip(clip, args);
    if (made.status != 0) {
      ADD_FAILURE() << made.err;
      return false;
    }
    PayloadCheck check = ReadClipPayload(clip);
    if (check.status != PayloadStatus::Ok) {
      ADD_FAILURE() << check.message;
      return false;
    }
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
    host_ = std::make_unique<CKorvoPlayer2Dlg>(clip);
    host_->show();
    if (!host_->view() ||
        !PumpUntil([&] { return engine().GetState() == EngineState::kRunning && host_->playing(); }, 10000)) {
      ADD_FAILURE() << "the clip does not play";
      return false;
    }
    if (!engine().PauseAndWait(5000)) {
      ADD_FAILURE() << "the clip does not pause";
      return false;
    }
    return true;
  }

  void Close() {
    if (host_) host_->close();
    host_.reset();
  }

  CDisplayCtrlThread& engine() { return *host_->engine(); }

  // The reference picture the pane of `slot` holds, or -1.
  int PictureShown(int slot = 0) {
    PictureBuffer picture;
    if (host_->view()->renderer()->CopyPicture(slot, &picture) != 1) return -1;
    if (picture.width != kWidth || picture.height != kHeight || picture.bytesPerPixel != 4) return -1;
    int best = -1;
    double bestPsnr = kSamePicture;
    for (size_t i = 0; i < reference_.size(); ++i) {
      const double psnr = test::GreyPsnr(picture.Pixels(), reference_[i].data(), kWidth, kHeight);
      if (psnr >= bestPsnr) {
        bestPsnr = psnr;
        best = static_cast<int>(i);
      }
    }
    return best;
  }

  // A paused seek to `t`, carried out.
  void SeekTo(StreamTime t) {
    ASSERT_TRUE(engine().SeekTo(t));
    ASSERT_TRUE(PumpUntil([&] { return engine().PendingSeek() == SeekCommand::kNone; }, 5000));
  }

  // The pane comes to show `picture` and stays on it.
  void ExpectShown(int picture, const std::string& what, int slot = 0) {
    EXPECT_TRUE(PumpUntil([&] { return PictureShown(slot) == picture; }, 5000))
        << what << ": the pane shows picture " << PictureShown(slot) << ", not " << picture;
    PumpUntil([] { return false; }, kSettleMs);
    EXPECT_EQ(PictureShown(slot), picture) << what << ": the pane moved on";
  }

  test::TempDir dir_;
  test::EncodedStream stream_;
  std::vector<test::Bytes> reference_;
  std::unique_ptr<CKorvoPlayer2Dlg> host_;
};

class PausedSeekTest : public PausedSeekFixture, public ::testing::TestWithParam<SeekCase> {
 protected:
  void TearDown() override { Close(); }
};

// At the first and the last picture of every group, exactly at its time
// and 20 ms after it (the picture stands until the next one's time).
TEST_P(PausedSeekTest, ShowsThePictureAtTheTargetsPlaceInDisplayOrder) {
  const SeekCase& c = GetParam();
  ASSERT_TRUE(Open(c));
  // The first groups' pictures come late with B pictures, and from a later
  // group back to an earlier one as well.
  std::vector<int> targets = {c.gop + 1, 1};
  for (int key = 0; key < c.pictures; key += c.gop) {
    if (key > 0) targets.push_back(key - 1);
    targets.push_back(key);
  }
  targets.push_back(c.pictures - 1);
  for (const int n : targets) {
    for (const int64_t after : {int64_t{0}, int64_t{20}}) {
      const std::string what = "seek to picture " + std::to_string(n) + " + " + std::to_string(after) + " ms";
      SeekTo(Later(TimeOf(n), after));
      ExpectShown(n, what);
      EXPECT_EQ(engine().ShownPictureTime(0), TimeOf(n)) << what;
      EXPECT_EQ(engine().GetClock(), Later(TimeOf(n), after)) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PausedSeekTest,
    ::testing::Values(
        // x265's medium preset: open groups, B pictures, leading pictures.
        SeekCase{"h265_medium_open", true, 25, 75, {"yuv420p", "", 4, false, "medium", true, ""}},
        SeekCase{"h264_open", false, 25, 75, {"yuv420p", "", 3, false, "ultrafast", true, ""}},
        SeekCase{"h264_b16_pyramid", false, 50, 100,
                 {"yuv420p", "", 16, false, "ultrafast", false, ":b-pyramid=normal:b-adapt=0"}},
        SeekCase{"h265_b16_pyramid_open", true, 50, 100,
                 {"yuv420p", "", 16, false, "ultrafast", true, ":b-pyramid=1:b-adapt=0:rc-lookahead=20"}}),
    [](const auto& info) { return std::string(info.param.name); });

class PausedSeekIntoAGap : public PausedSeekFixture, public ::testing::Test {
 protected:
  void TearDown() override { Close(); }
};

// Pictures 0..49 at 0 to 1.96 s, then 50..99 from 12 s on. Within a second
// of a picture the pane shows the one that stands for the time (the last
// at or before it, else the first after it); deeper into the gap it keeps
// its picture, dimmed, and says "No recording".
TEST_F(PausedSeekIntoAGap, ShowsThePictureThatStandsForTheTimeOrSaysNoRecording) {
  constexpr int kGapAt = 50;
  constexpr int64_t kGapMs = 10000;
  const SeekCase c{"gap", true, 25, 100, {"yuv420p", "", 4, false, "medium", true, ""}};
  ASSERT_TRUE(Open(c, ",gap=2/10"));
  VideoRenderer* renderer = host_->view()->renderer();
  struct Target {
    int64_t atMs;  // after kClipStart
    int shown;     // -1: none stands for it
  };
  const Target targets[] = {{1960, 49}, {2460, 49}, {2970, -1}, {7000, -1}, {11000, 50},
                            {11500, 50}, {12000, 50}, {12500, 62}, {5000, -1}, {1000, 25}};
  int last = -1;
  for (const Target& t : targets) {
    const StreamTime at = Later(TimeOf(0), t.atMs);
    const std::string what = "seek to " + std::to_string(t.atMs) + " ms";
    SeekTo(at);
    EXPECT_EQ(engine().GetClock(), at) << what;
    if (t.shown < 0) {
      EXPECT_TRUE(PumpUntil([&] { return renderer->SlotSaysNoRecording(0); }, 5000)) << what;
      EXPECT_EQ(engine().ShownPictureTime(0), StreamTime{}) << what;
      // The picture stays, under the cue.
      EXPECT_EQ(PictureShown(), last) << what;
      continue;
    }
    ExpectShown(t.shown, what);
    EXPECT_FALSE(renderer->SlotSaysNoRecording(0)) << what;
    EXPECT_EQ(engine().ShownPictureTime(0), TimeOf(t.shown, kGapAt, kGapMs)) << what;
    last = t.shown;
  }
}

class LayoutWhilePaused : public PausedSeekFixture, public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  VideoRenderer& renderer() { return *host_->view()->renderer(); }

  void DoubleClickFirstPane() {
    const int before = renderer().GetSplitCount();
    QTest::mouseDClick(host_->view(), Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_TRUE(PumpUntil([&] { return renderer().GetSplitCount() != before; }, 5000)) << "no layout change";
  }

  void Jump(Qt::Key key, int times) {
    for (int i = 0; i < times; ++i) {
      const StreamTime before = engine().GetClock();
      QTest::keyClick(host_.get(), key);
      ASSERT_TRUE(PumpUntil([&] { return engine().GetClock() != before; }, 5000)) << "no jump";
      ASSERT_TRUE(PumpUntil([&] { return engine().PendingSeek() == SeekCommand::kNone; }, 5000));
    }
  }

  void ClickSplit(int id) {
    QTest::mouseClick(host_->Button(id), Qt::LeftButton, {}, QPoint(4, 4));
  }

  static constexpr int kChannels = 16;

  // Every pane of the layout holds the picture that stands for the clock,
  // and the engine names its time.
  void ExpectEveryPaneAtTheClock(const std::string& what) {
    PumpUntil([] { return false; }, 100);  // the layout command reaches the engine
    const StreamTime clock = engine().GetClock();
    const int64_t ms = (int64_t{clock.seconds} - kClipStart) * 1000 + clock.microseconds / 1000;
    const int want = static_cast<int>(ms * kFps / 1000);
    const int panes = renderer().GetSplitCount();
    ASSERT_GT(panes, 0);
    for (int pane = 0; pane < panes; ++pane) {
      const int slot = renderer().GetDisplayOrder(pane);
      if (slot >= kChannels) continue;  // a pane of no recording
      EXPECT_TRUE(PumpUntil([&] { return PictureShown(slot) == want; }, 5000))
          << what << ": the pane of CH-" << slot + 1 << " shows picture " << PictureShown(slot) << ", not " << want;
      EXPECT_EQ(engine().ShownPictureTime(slot), TimeOf(want)) << what << ", CH-" << slot + 1;
    }
  }
};

// Sixteen channels of one stream, paused: a jump in single view moves one
// channel's picture, and every pane that the next layout shows (double-click
// back, a split button, paging with the same button) then holds the
// picture of the clock's time, not one of the time before the jump.
TEST_F(LayoutWhilePaused, EveryPaneShownHoldsThePictureOfTheClocksTime) {
  const SeekCase c{"layout", false, 25, 300, {"yuv420p", "", 2}};
  ASSERT_TRUE(Open(c, "", kChannels));
  ASSERT_EQ(renderer().GetSplitCount(), 16);
  SeekTo(TimeOf(25));
  ExpectEveryPaneAtTheClock("a paused seek");

  DoubleClickFirstPane();
  ASSERT_EQ(renderer().GetSplitCount(), 1);
  Jump(Qt::Key_Right, 3);
  ExpectEveryPaneAtTheClock("three jumps in single view");
  DoubleClickFirstPane();
  ASSERT_EQ(renderer().GetSplitCount(), 16);
  ExpectEveryPaneAtTheClock("back to sixteen panes");

  DoubleClickFirstPane();
  Jump(Qt::Key_Left, 2);
  ClickSplit(ctl::kSplit4);
  ASSERT_TRUE(PumpUntil([&] { return renderer().GetSplitCount() == 4; }, 5000));
  ExpectEveryPaneAtTheClock("four panes after two jumps back");
  ClickSplit(ctl::kSplit4);  // the next page of four
  ASSERT_TRUE(PumpUntil([&] { return renderer().GetDisplayOrder(0) == 4; }, 5000));
  ExpectEveryPaneAtTheClock("the next page");
  ClickSplit(ctl::kSplit9);
  ASSERT_TRUE(PumpUntil([&] { return renderer().GetSplitCount() == 9; }, 5000));
  ExpectEveryPaneAtTheClock("nine panes");
  ClickSplit(ctl::kSplit16);
  ASSERT_TRUE(PumpUntil([&] { return renderer().GetSplitCount() == 16; }, 5000));
  ExpectEveryPaneAtTheClock("sixteen panes");
}

// korvo-player --snapshot at whole seconds of clips with open groups and
// with sixteen B pictures: the bitmap holds the picture the ffmpeg program
// decodes at that place of the whole stream (the rows between the channel
// label and the time stamp are compared). The seconds fall on the first
// pictures of groups, and with groups of 26 also on a group's last.
TEST(SnapshotOnOpenGroups, TheBitmapHoldsThePictureAtTheTargetsPlace) {
  constexpr int kShotWidth = 320;
  constexpr int kShotHeight = 240;
  constexpr int kLabelRows = 40;  // the channel label above, the stamp below
  const SeekCase cases[] = {
      {"shot_h265_medium_open", true, 50, 100, {"yuv420p", "", 4, false, "medium", true, ""}},
      {"shot_h264_open", false, 25, 100, {"yuv420p", "", 3, false, "ultrafast", true, ""}},
      {"shot_h264_b16_pyramid", false, 50, 100,
       {"yuv420p", "", 16, false, "ultrafast", false, ":b-pyramid=normal:b-adapt=0"}},
      {"shot_h265_b16_pyramid_open", true, 50, 100,
       {"yuv420p", "", 16, false, "ultrafast", true, ":b-pyramid=1:b-adapt=0:rc-lookahead=20"}},
      // Groups of 26: S+1 is the last picture of the first group.
      {"shot_h265_medium_open_26", true, 26, 100, {"yuv420p", "", 4, false, "medium", true, ""}},
  };
  test::TempDir dir;
  const std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::EncodedStream stream;
    ASSERT_TRUE(test::EncodeStream(c.name, c.h265, kShotWidth, kShotHeight, c.pictures, c.gop, &stream, c.extras));
    const std::vector<test::Bytes> reference = test::ReferenceDecode(stream.path, kShotWidth, kShotHeight);
    ASSERT_EQ(reference.size(), static_cast<size_t>(c.pictures));
    const std::string clip = dir / (std::string(c.name) + ".clip");
    const test::ProcessResult made = test::MakeClip(
        clip, {"--annexb", stream.path + (c.h265 ? ",codec=h265" : ",codec=h264") + ",channel=0,fps=25"});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const int second : {1, 2, 3}) {
      const std::string out = dir / (std::string(c.name) + std::to_string(second) + ".bmp");
      const test::ProcessResult shot = test::RunProcess(
          {clip, "--snapshot", out, "--channel", "1", "--at", std::to_string(kClipStart + second)}, env, 30000);
      ASSERT_EQ(shot.status, 0) << shot.err;
      const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(image.size(), QSize(kShotWidth, kShotHeight));
      const size_t rowBytes = static_cast<size_t>(kShotWidth) * 4;
      int best = -1;
      double bestPsnr = 0;
      for (size_t i = 0; i < reference.size(); ++i) {
        const double psnr = test::GreyPsnr(image.constScanLine(kLabelRows), reference[i].data() + kLabelRows * rowBytes,
                                           kShotWidth, kShotHeight - 2 * kLabelRows);
        if (psnr > bestPsnr) {
          bestPsnr = psnr;
          best = static_cast<int>(i);
        }
      }
      EXPECT_EQ(best, second * kFps) << "at S+" << second;
      EXPECT_GE(bestPsnr, kSamePicture) << "at S+" << second;
    }
  }
}

// --snapshot around a ten-second gap (pictures 0..49 at 0 to 1.96 s, 50..99
// from 12 s on): the picture that stands for the second asked for, and a
// clear failure, at once, where none does.
TEST(SnapshotAroundAGap, TakesThePictureThatStandsForTheSecondOrSaysThereIsNone) {
  constexpr int kSize = 176;
  constexpr int kRows = 144;
  test::TempDir dir;
  const std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()};
  test::EncodedStream stream;
  ASSERT_TRUE(test::EncodeStream("shot_gap", false, kSize, kRows, 100, 25, &stream, {"yuv420p", "", 3}));
  const std::vector<test::Bytes> reference = test::ReferenceDecode(stream.path, kSize, kRows);
  ASSERT_EQ(reference.size(), 100u);
  const std::string clip = dir / "gap.clip";
  const test::ProcessResult made =
      test::MakeClip(clip, {"--annexb", stream.path + ",codec=h264,channel=0,fps=25,gap=2/10"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::pair<int, int> cases[] = {{1, 25}, {2, 49}, {3, -1}, {7, -1}, {11, 50}, {12, 50}, {13, 75}};
  for (const auto& [second, picture] : cases) {
    const std::string out = dir / ("gap" + std::to_string(second) + ".bmp");
    const auto start = std::chrono::steady_clock::now();
    const test::ProcessResult shot = test::RunProcess(
        {clip, "--snapshot", out, "--channel", "1", "--at", std::to_string(kClipStart + second)}, env, 30000);
    if (picture < 0) {
      EXPECT_NE(shot.status, 0) << "at S+" << second;
      EXPECT_NE(shot.err.find("no recording within a second"), std::string::npos) << shot.err;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "at S+" << second;
      EXPECT_TRUE(QImage(QString::fromStdString(out)).isNull());
      continue;
    }
    ASSERT_EQ(shot.status, 0) << shot.err;
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(kSize, kRows));
    // The rows between the channel label and the time stamp.
    constexpr int kLabelRows = 30;
    const size_t rowBytes = static_cast<size_t>(kSize) * 4;
    int best = -1;
    double bestPsnr = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      const double psnr = test::GreyPsnr(image.constScanLine(kLabelRows), reference[i].data() + kLabelRows * rowBytes,
                                         kSize, kRows - 2 * kLabelRows);
      if (psnr > bestPsnr) {
        bestPsnr = psnr;
        best = static_cast<int>(i);
      }
    }
    EXPECT_EQ(best, picture) << "at S+" << second;
    EXPECT_GE(bestPsnr, kSamePicture) << "at S+" << second;
  }
}

}  // namespace
}  // namespace korvo
