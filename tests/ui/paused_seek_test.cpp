// Paused seeks in the main window on clips packaged by korvo-clip from
// streams the ffmpeg program encoded: open groups (x265 as its medium
// preset writes them, x264 with open-gop), sixteen B pictures in a pyramid,
// and a recording with a ten-second gap. After every seek the pane holds
// exactly the picture the ffmpeg program decodes at that place in display
// order from the whole stream (the recorder times frames in decoding order,
// so the n-th time of the recording belongs to its n-th picture on screen),
// and the engine names that picture's time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "codec/decode_fixtures.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "ui/korvo_player_dlg.h"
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

// korvo-player --snapshot at whole seconds of clips with open groups and
// with sixteen B pictures: the bitmap holds the picture the ffmpeg program
// decodes at that place of the whole stream (the rows between the channel
// label and the time stamp are compared).
TEST(SnapshotOnOpenGroups, TheBitmapHoldsThePictureAtTheTargetsPlace) {
  constexpr int kShotWidth = 320;
  constexpr int kShotHeight = 240;
  constexpr int kLabelRows = 40;  // the channel label above, the stamp below
  const SeekCase cases[] = {
      {"shot_h265_medium_open", true, 50, 100, {"yuv420p", "", 4, false, "medium", true, ""}},
      {"shot_h264_open", false, 25, 100, {"yuv420p", "", 3, false, "ultrafast", true, ""}},
      {"shot_h264_b16_pyramid", false, 50, 100,
       {"yuv420p", "", 16, false, "ultrafast", false, ":b-pyramid=normal:b-adapt=0"}},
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

}  // namespace
}  // namespace korvo
