// Frame steps ('.' and ',') and a paused seek in the main window, on clips
// of streams with B pictures packaged by korvo-clip: the pane holds, step
// by step, exactly the picture the ffmpeg program decodes at that place in
// display order. The recorder times frames in decoding order, so the n-th
// time of a group belongs to its n-th picture on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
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
constexpr int kGop = 25;
constexpr int kPictures = 75;
constexpr int kWidth = 176;  // smaller than any pane: the pane keeps the whole picture
constexpr int kHeight = 144;
// How long a shown picture must stay: longer than the worker's idle drain,
// which would show pictures held back behind it.
constexpr int kSettleMs = 400;

struct StepCase {
  const char* name;
  bool h265;
  int bframes;
};

class FrameStepOnBPictures : public ::testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override {
    const StepCase& c = GetParam();
    ASSERT_TRUE(test::EncodeStream(std::string("step_") + c.name, c.h265, kWidth, kHeight, kPictures, kGop, &stream_,
                                   {"yuv420p", "", c.bframes}))
        << "the ffmpeg program failed";
    reference_ = test::ReferenceDecode(stream_.path, kWidth, kHeight);
    ASSERT_EQ(reference_.size(), static_cast<size_t>(kPictures));
    const std::string clip = dir_ / (std::string(c.name) + ".clip");
    const test::ProcessResult made = test::MakeClip(
        clip, {"--annexb", stream_.path + (c.h265 ? ",codec=h265" : ",codec=h264") + ",channel=0,fps=25"});
    ASSERT_EQ(made.status, 0) << made.err;
    PayloadCheck check = ReadClipPayload(clip);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
    host_ = std::make_unique<CKorvoPlayer2Dlg>(clip);
    host_->show();
    ASSERT_NE(host_->view(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return engine().GetState() == EngineState::kRunning && host_->playing(); }, 10000));
    ASSERT_TRUE(engine().PauseAndWait(5000));
  }

  void TearDown() override {
    if (host_) host_->close();
    host_.reset();
  }

  CDisplayCtrlThread& engine() { return *host_->engine(); }

  // The reference picture the pane of channel 0 holds, or -1.
  int PictureShown() {
    PictureBuffer picture;
    if (host_->view()->renderer()->CopyPicture(0, &picture) != 1) return -1;
    if (picture.width != kWidth || picture.height != kHeight || picture.bytesPerPixel != 4) return -1;
    int best = -1;
    double bestPsnr = 40.0;
    for (size_t i = 0; i < reference_.size(); ++i) {
      const double psnr = test::GreyPsnr(picture.Pixels(), reference_[i].data(), kWidth, kHeight);
      if (psnr >= bestPsnr) {
        bestPsnr = psnr;
        best = static_cast<int>(i);
      }
    }
    return best;
  }

  static StreamTime TimeOf(int picture) {
    const int64_t ms = int64_t{picture} * 1000 / kFps;
    return StreamTime{kClipStart + static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
  }

  // The pane comes to show `picture` and stays on it.
  void ExpectShown(int picture, const std::string& what) {
    EXPECT_TRUE(PumpUntil([&] { return PictureShown() == picture; }, 5000))
        << what << ": the pane shows picture " << PictureShown() << ", not " << picture;
    PumpUntil([] { return false; }, kSettleMs);
    EXPECT_EQ(PictureShown(), picture) << what << ": the pane moved on";
  }

  void Step(Qt::Key key, int picture) {
    QTest::keyClick(host_.get(), key);
    const StreamTime want = TimeOf(picture);
    ASSERT_TRUE(PumpUntil([&] { return engine().GetClock() == want; }, 5000))
        << "step to picture " << picture << ": clock " << engine().GetClock().seconds << "."
        << engine().GetClock().microseconds;
    ExpectShown(picture, "step to picture " + std::to_string(picture));
    EXPECT_EQ(engine().ShownPictureTime(0), want);
  }

  test::TempDir dir_;
  test::EncodedStream stream_;
  std::vector<test::Bytes> reference_;
  std::unique_ptr<CKorvoPlayer2Dlg> host_;
};

// A paused seek shows the last picture at or before the time asked for;
// steps forward over a group boundary and back over it again show every
// picture once, in display order.
TEST_P(FrameStepOnBPictures, StepsShowEveryPictureOnceInDisplayOrder) {
  constexpr int kFirst = 20;  // five pictures before the second group
  const StreamTime between{TimeOf(kFirst).seconds, TimeOf(kFirst).microseconds + 30000};
  ASSERT_TRUE(engine().SeekTo(between));
  ASSERT_TRUE(PumpUntil([&] { return engine().PendingSeek() == SeekCommand::kNone; }, 5000));
  ExpectShown(kFirst, "paused seek 30 ms after picture " + std::to_string(kFirst));
  for (int k = kFirst + 1; k <= kGop + 4; ++k) Step(Qt::Key_Period, k);
  for (int k = kGop + 3; k >= kFirst - 2; --k) Step(Qt::Key_Comma, k);
  EXPECT_EQ(engine().GetState(), EngineState::kStopped);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameStepOnBPictures,
                         ::testing::Values(StepCase{"h264_bframes3", false, 3}, StepCase{"h265_bframes4", true, 4},
                                           StepCase{"h264_no_bframes", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo
