// The main window with the real engine, view, decode workers and audio
// players, on clips made by korvo-clip (offscreen), and the player itself
// under Xvfb.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "ui/korvo_player_dlg.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

constexpr EngineState kFinished = EngineState::kFinished;
constexpr EngineState kRunning = EngineState::kRunning;
constexpr EngineState kStopped = EngineState::kStopped;

// A two-channel clip of twenty seconds, long enough to be still playing
// when a slow machine has drawn its first pictures; and a clip with sound;
// made once.
class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    clip_ = *dir_ / "two.clip";
    const test::ProcessResult r = test::MakeClip(
        clip_, {"--synth", "channel=0,duration=20,fps=25", "--synth", "channel=1,duration=20,fps=25"});
    ASSERT_EQ(r.status, 0) << r.err;
    MakeSoundClip();
  }

  // Channel 0 from an H.264 file with sound that never repeats, so that a
  // skipped or repeated block shows; channel 1 synthesised without sound.
  static void MakeSoundClip() {
    const std::string video = *dir_ / "sound.h264";
    const std::string audio = *dir_ / "sound.ulaw";
    const test::ProcessResult encoded = test::RunProcess(
        {"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-t",
         "3", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", video});
    if (encoded.status != 0) return;
    std::ofstream out(audio, std::ios::binary);
    uint32_t x = 12345;
    soundBytes_.clear();
    for (int i = 0; i < 24000; ++i) {
      x = x * 1103515245u + 12345u;
      soundBytes_.push_back(static_cast<uint8_t>(x >> 16));
    }
    out.write(reinterpret_cast<const char*>(soundBytes_.data()), static_cast<std::streamsize>(soundBytes_.size()));
    out.close();
    soundClip_ = *dir_ / "sound.clip";
    const test::ProcessResult r = test::MakeClip(
        soundClip_, {"--annexb", video + ",channel=0,fps=25,audio=" + audio, "--synth", "channel=1,duration=3,audio=0"});
    if (r.status != 0) soundClip_.clear();
  }

  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override { Use(clip_); }

  void Use(const std::string& clip) {
    current_ = clip;
    PayloadCheck check = ReadClipPayload(clip);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
    // Full volume: the captured bytes are then the recorded ones.
    ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kVolume, 15));
  }

  void Open() {
    host_ = std::make_unique<CKorvoPlayer2Dlg>(current_);
    host_->show();
    ASSERT_NE(host_->view(), nullptr);
    // Running, and the window has had the engine's reports (keys act only
    // on a loaded clip).
    ASSERT_TRUE(PumpUntil([&] { return host_->engine()->GetState() == kRunning && host_->playing(); }, 10000));
  }

  void Close() {
    if (host_) host_->close();
    host_.reset();
  }

  void TearDown() override { Close(); }

  CDisplayCtrlThread& engine() { return *host_->engine(); }

  static test::TempDir* dir_;
  static std::string clip_;
  static std::string soundClip_;
  static std::vector<uint8_t> soundBytes_;
  std::string current_;
  std::unique_ptr<CKorvoPlayer2Dlg> host_;
};

test::TempDir* MainWindowTest::dir_ = nullptr;
std::string MainWindowTest::clip_;
std::string MainWindowTest::soundClip_;
std::vector<uint8_t> MainWindowTest::soundBytes_;

// While paused, '.' and ',' step one picture of the selected channel
// (25 a second here) forward and back; the clock shows the picture's time.
TEST_F(MainWindowTest, PeriodAndCommaStepOnePictureWhilePaused) {
  Open();
  ASSERT_TRUE(engine().PauseAndWait(5000));
  const uint32_t start = 1525357530;  // korvo-clip's default start
  ASSERT_TRUE(engine().SeekTo(StreamTime{start + 2, 500000}));
  ASSERT_TRUE(PumpUntil([&] { return engine().PendingSeek() == SeekCommand::kNone; }, 5000));
  QTest::keyClick(host_.get(), Qt::Key_Period);
  EXPECT_TRUE(PumpUntil([&] { return engine().GetClock() == StreamTime{start + 2, 520000}; }, 5000))
      << engine().GetClock().seconds << "." << engine().GetClock().microseconds;
  QTest::keyClick(host_.get(), Qt::Key_Comma);
  QTest::keyClick(host_.get(), Qt::Key_Comma);
  EXPECT_TRUE(PumpUntil([&] { return engine().GetClock() == StreamTime{start + 2, 440000}; }, 5000))
      << engine().GetClock().seconds << "." << engine().GetClock().microseconds;
  EXPECT_EQ(engine().ShownPictureTime(0), (StreamTime{start + 2, 440000}));
  EXPECT_EQ(engine().GetState(), kStopped);
}

TEST_F(MainWindowTest, PlaysTheClipInTheViewAndSpaceTogglesPause) {
  Open();
  CDlgPlayerCtrl* view = host_->view();
  EXPECT_EQ(view->PaneCount(), 4) << "recordings of channels 0 and 1 get the 4-split";
  PictureBuffer picture;
  ASSERT_TRUE(PumpUntil([&] { return view->renderer()->CopyPicture(1, &picture) == 1; }, 10000));
  EXPECT_EQ(picture.width, 352);
  EXPECT_EQ(picture.height, 288);
  ASSERT_TRUE(PumpUntil([&] { return view->paintedFrames() > 0; }, 5000))
      << "the widget paints frames; shown " << view->shownGeneration() << " visible " << view->isVisible()
      << " presents " << view->renderer()->GetPresentGeneration();
  EXPECT_EQ(view->renderer()->GetSlotTitle(0), QStringLiteral("CH-1"));

  QTest::keyClick(host_.get(), Qt::Key_Space);
  ASSERT_TRUE(PumpUntil([&] { return engine().GetState() == kStopped; }, 5000)) << "space pauses";
  // The window learns of the pause from the engine's report (1040); only
  // then does Space mean play.
  ASSERT_TRUE(PumpUntil([&] { return !host_->playing(); }, 5000)) << "the window hears of the pause";
  QTest::keyClick(host_.get(), Qt::Key_Space);
  ASSERT_TRUE(PumpUntil([&] { return engine().GetState() == kRunning; }, 5000))
      << "space plays again; state " << static_cast<int>(engine().GetState());
}

struct SoundCase {
  const char* name;
  int speed;
};

class SoundOfTheSelectedChannel : public MainWindowTest, public ::testing::WithParamInterface<SoundCase> {};

// Speed 1 writes exactly the selected channel's sound entries (up to the
// last full 1024-byte buffer); fast forward adds none.
TEST_P(SoundOfTheSelectedChannel, ReachesTheDeviceOnlyAtNormalSpeed) {
  if (soundClip_.empty()) GTEST_SKIP() << "ffmpeg cannot make the H.264 input";
  Use(soundClip_);
  const std::string out = *dir_ / (std::string(GetParam().name) + ".raw");
  const std::string device = "file:'" + out + "',raw";
  setenv("KORVO_AUDIO_DEVICE", device.c_str(), 1);
  Open();
  unsetenv("KORVO_AUDIO_DEVICE");
  if (!host_->view()->audioPlayer(0).opened()) GTEST_SKIP() << "ALSA file device cannot be opened";
  // Playback starts at the first picture at speed 1, so the sound of the
  // moments before a new speed takes effect is heard; after that, none.
  uint64_t heardBeforeSpeed = 0;
  if (GetParam().speed != 1) {
    engine().ChangeSpeed(GetParam().speed);
    ASSERT_TRUE(PumpUntil([&] { return engine().GetSpeed() == GetParam().speed; }, 5000));
    PumpUntil([] { return false; }, 20);
    heardBeforeSpeed = host_->view()->heardAudioBytes();
  }
  ASSERT_TRUE(PumpUntil([&] { return engine().GetState() == kFinished; }, 20000));
  const int selected = host_->view()->SelectedChannel();
  EXPECT_EQ(selected, 0);
  const uint64_t heard = host_->view()->heardAudioBytes();
  const uint64_t dropped = host_->view()->audioPlayer(selected).dropped();
  EXPECT_EQ(dropped, 0u) << "audio dropped at a lagging device";
  // The device plays in real time: let it finish what was queued before
  // the window closes (closing discards what is still queued).
  EXPECT_TRUE(host_->view()->audioPlayer(selected).WaitForDone(5000));
  Close();

  const std::vector<uint8_t> written = test::ReadWholeFile(out);
  if (GetParam().speed != 1) {
    EXPECT_EQ(heard, heardBeforeSpeed) << "sound pushed at speed " << GetParam().speed;
    EXPECT_LE(written.size(), heardBeforeSpeed);
    return;
  }
  const std::vector<uint8_t> recorded = test::AudioOfChannel(soundClip_, selected);
  EXPECT_EQ(recorded, soundBytes_) << "the clip holds the sound it was made from";
  const std::vector<uint8_t> played = test::AudioPlayedFromStart(soundClip_, selected);
  ASSERT_GT(played.size(), 2048u);
  const size_t whole = played.size() / kAudioBufferBytes * kAudioBufferBytes;
  EXPECT_EQ(heard, played.size()) << "every presented sound entry of the channel was pushed once";
  EXPECT_EQ(written.size(), whole);
  const size_t common = std::min(written.size(), played.size());
  const bool inOrder = std::equal(written.begin(), written.begin() + common, played.begin());
  // Where the first written block sits in the recording, to tell a skipped
  // or repeated block from garbled bytes.
  const auto found = written.size() < kAudioBufferBytes
                         ? recorded.end()
                         : std::search(recorded.begin(), recorded.end(), written.begin(),
                                       written.begin() + kAudioBufferBytes);
  EXPECT_TRUE(inOrder) << "first written block found at byte "
                       << (found == recorded.end() ? -1 : found - recorded.begin()) << " of the recorded sound";
}

INSTANTIATE_TEST_SUITE_P(Window, SoundOfTheSelectedChannel,
                         ::testing::Values(SoundCase{"Normal", 1}, SoundCase{"FastForward", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo
