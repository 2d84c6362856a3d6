// The main window's time line, seeking, skip-frame control, capture,
// coverage and go-to-time, with the real engine on clips made by
// korvo-clip (offscreen).
#include <algorithm>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/payload.h"
#include "app/settings.h"
#include "engine/display_ctrl_thread.h"
#include "platform/message_box.h"
#include "ui/korvo_player_dlg.h"
#include "ui/search_slider.h"
#include "ui/skin_button.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

std::mutex g_boxLock;
std::vector<std::string> g_boxes;
void RecordBox(const std::string&, const std::string& text) {
  std::lock_guard<std::mutex> g(g_boxLock);
  g_boxes.push_back(text);
}
std::vector<std::string> Boxes() {
  std::lock_guard<std::mutex> g(g_boxLock);
  return g_boxes;
}

class TimeLineWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    long_ = *dir_ / "long.clip";
    plain_ = *dir_ / "plain.clip";
    dls_ = *dir_ / "dls.clip";
    gaps_ = *dir_ / "gaps.clip";
    // Ten minutes at one picture a second: a slider pixel is about a second.
    ASSERT_EQ(test::MakeClip(long_, {"--synth", "channel=0,duration=600,fps=1,gop=1,size=176x144,audio=0"}).status, 0);
    ASSERT_EQ(test::MakeClip(plain_, {"--synth", "channel=0,duration=8,fps=5,audio=0"}).status, 0);
    ASSERT_EQ(test::MakeClip(dls_, {"--synth",
                                    "channel=0,duration=8,fps=5,audio=0,start=2018-10-28 01:59:57,"
                                    "dls=2018-03-01 00:00:00/2018-10-28 03:00:00"})
                  .status,
              0);
    ASSERT_EQ(test::MakeClip(gaps_, {"--synth", "channel=0,duration=20,fps=5,gap=5/8,audio=0", "--synth",
                                     "channel=1,duration=20,fps=5,gap=12/4,audio=0"})
                  .status,
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    CreateFolderTree(GetWorkFolder());  // where the settings file lives
    // The machine running the tests may be busy: keep the automatic mode
    // from lowering the skip-frame selection the next window starts with.
    WriteSetting(setting::kGeneral, setting::kAutoSkipMode, 0);
    SetMessageBoxObserver(&RecordBox);
    std::lock_guard<std::mutex> g(g_boxLock);
    g_boxes.clear();
  }
  void TearDown() override {
    dlg_.reset();
    SetMessageBoxObserver(nullptr);
    WriteSetting(setting::kCapture, setting::kSavePath, DefaultSavePath());
    WriteSetting(setting::kGeneral, setting::kAutoSkipMode, 1);
    WriteSetting(setting::kGeneral, setting::kSkipFrameCount, 30);
  }

  void Open(const std::string& clip) {
    PayloadCheck check = ReadClipPayload(clip);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
    dlg_ = std::make_unique<CKorvoPlayer2Dlg>(clip, PlayerViewOptions{false, false});
    dlg_->show();
    ASSERT_TRUE(PumpUntil([&] { return engine().GetState() == EngineState::kRunning && dlg_->playing(); }, 10000));
    ASSERT_TRUE(PumpUntil([&] { return seek()->isEnabled() && seek()->maximum() > 0; }, 5000));
  }
  void Pause() {
    Click(ctl::kPlay);
    ASSERT_TRUE(PumpUntil([&] { return !dlg_->playing(); }, 5000));
  }
  // Waits until the selected pane has a decoded picture.
  void WaitForPicture() {
    PictureBuffer picture;
    ASSERT_TRUE(PumpUntil([&] { return dlg_->view()->renderer()->CopyPicture(0, &picture) == 1; }, 10000));
  }
  void Click(int id) { QTest::mouseClick(dlg_->Button(id), Qt::LeftButton, {}, QPoint(4, 4)); }
  void MoveMouse(QWidget* w, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
  }
  CDisplayCtrlThread& engine() { return *dlg_->engine(); }
  CSearchSlider* seek() { return dlg_->Slider(ctl::kSeekSlider); }
  QString TimeLine() { return qobject_cast<QLabel*>(dlg_->Control(ctl::kTimeLine))->text(); }
  bool WaitForBox(const std::string& start) {
    return PumpUntil(
        [&] {
          for (const std::string& b : Boxes())
            if (b.rfind(start, 0) == 0) return true;
          return false;
        },
        5000);
  }

  static test::TempDir* dir_;
  static std::string long_, plain_, dls_, gaps_;
  std::unique_ptr<CKorvoPlayer2Dlg> dlg_;
};

test::TempDir* TimeLineWindowTest::dir_ = nullptr;
std::string TimeLineWindowTest::long_, TimeLineWindowTest::plain_, TimeLineWindowTest::dls_,
    TimeLineWindowTest::gaps_;

// A drag of two seconds with the pointer moving all the time: one scrub
// request per 100 ms tick with the clock frozen, then one seek on release.
TEST_F(TimeLineWindowTest, DragScrubsEveryTickWithTheClockFrozenThenSeeksOnce) {
  Open(long_);
  CSearchSlider* s = seek();
  const int y = s->height() / 2;
  const int x0 = s->ChannelRect().left() + 20;
  QTest::mousePress(s, Qt::LeftButton, {}, QPoint(x0, y));
  const uint64_t ticksBefore = dlg_->timerTicks();
  std::set<uint32_t> scrubTimes;
  bool everUnfrozen = false;
  QElapsedTimer drag;
  drag.start();
  int x = x0;
  while (drag.elapsed() < 2000) {
    x = x0 + static_cast<int>(drag.elapsed() / 10);  // 100 pixels a second
    MoveMouse(s, QPoint(x, y));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
    if (engine().PendingSeek() == SeekCommand::kScrub || engine().ClockFrozen()) scrubTimes.insert(engine().SeekTime().seconds);
    if (drag.elapsed() > 300 && !engine().ClockFrozen()) everUnfrozen = true;
  }
  const uint64_t ticks = dlg_->timerTicks() - ticksBefore;
  EXPECT_FALSE(everUnfrozen) << "the clock stays frozen while the slider is dragged";
  EXPECT_TRUE(engine().ClockFrozen());
  // One request per tick; each tick saw the pointer somewhere new.
  EXPECT_GE(scrubTimes.size() + 2, ticks);
  EXPECT_LE(scrubTimes.size(), ticks + 1);
  EXPECT_GE(ticks, 10u);

  const uint32_t released = dlg_->clipBeginSeconds() + static_cast<uint32_t>(s->value());
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(x, y));
  ASSERT_TRUE(PumpUntil([&] { return !engine().ClockFrozen(); }, 2000)) << "the release lets the clock run";
  EXPECT_EQ(engine().SeekTime().seconds, released);
  // Playing on from there.
  ASSERT_TRUE(PumpUntil([&] { return engine().GetClock().seconds >= released + 1; }, 5000));
  EXPECT_TRUE(dlg_->playing());
}

TEST_F(TimeLineWindowTest, JumpsStopAtTheSlidersEnds) {
  Open(plain_);
  Pause();
  const uint32_t begin = dlg_->clipBeginSeconds();
  seek()->setValue(2);
  Click(ctl::kJumpBack);
  EXPECT_EQ(seek()->value(), 0);
  EXPECT_EQ(engine().SeekTime().seconds, begin);
  seek()->setValue(seek()->maximum() - 1);
  Click(ctl::kJumpForward);
  EXPECT_EQ(seek()->value(), seek()->maximum());
  EXPECT_EQ(engine().SeekTime().seconds, begin + static_cast<uint32_t>(seek()->maximum()));
  seek()->setValue(3);
  Click(ctl::kJumpForward);
  EXPECT_EQ(seek()->value(), 6);
  EXPECT_EQ(engine().SeekTime().seconds, begin + 6);
  EXPECT_EQ(TimeLine(), QStringLiteral("2018-05-03 / 14:25:36"));
}

// For five ticks after a seek the slider keeps the place it was given,
// then follows the clock again.
TEST_F(TimeLineWindowTest, FiveTicksAfterASeekTheSliderIsNotPulledBack) {
  Open(plain_);
  Pause();
  seek()->setValue(1);
  Click(ctl::kJumpForward);  // a seek to position 4
  const uint64_t seekTick = dlg_->timerTicks();
  seek()->setValue(7);  // not where the clock is
  ASSERT_TRUE(PumpUntil([&] { return seek()->value() != 7; }, 3000));
  // Held for five ticks, pulled on the sixth (a tick later when the
  // engine's clock was not readable yet on a slow machine).
  EXPECT_GE(dlg_->timerTicks() - seekTick, 6u);
  EXPECT_LE(dlg_->timerTicks() - seekTick, 7u);
  EXPECT_EQ(seek()->value(), 4);
}

// Alt+S in single view writes the picture at its own size, named from the
// shown time: one case per daylight-saving kind.
TEST_F(TimeLineWindowTest, CaptureWritesTheShownPictureNamedFromItsTime) {
  test::TempDir folder;
  WriteSetting(setting::kCapture, setting::kSavePath, folder.path());
  const struct {
    const std::string* clip;
    int position;
    const char* name;
  } cases[] = {
      {&plain_, 1, "2018-05-03-142531.bmp"},
      {&dls_, 1, "2018-10-28-025958 (DLS).bmp"},
      {&dls_, 4, "2018-10-28-02'0001 (DLS).bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(*c.clip);
    WaitForPicture();
    Pause();
    seek()->setValue(c.position);
    {
      std::lock_guard<std::mutex> g(g_boxLock);
      g_boxes.clear();
    }
    QTest::keyClick(dlg_.get(), Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(WaitForBox("Capture completed."));
    const std::string path = folder / c.name;
    const std::vector<uint8_t> bmp = test::ReadWholeFile(path);
    ASSERT_GE(bmp.size(), 54u) << path;
    const auto u32 = [&](size_t at) {
      return uint32_t{bmp[at]} | uint32_t{bmp[at + 1]} << 8 | uint32_t{bmp[at + 2]} << 16 | uint32_t{bmp[at + 3]} << 24;
    };
    EXPECT_EQ(u32(18), 352u) << "the picture's own width";
    EXPECT_EQ(u32(22), 288u);
    EXPECT_EQ(bmp.size(), 54u + 352u * 288u * 4u);
    dlg_.reset();
  }
}

// A capture folder longer than 128 characters: each capture is written
// whole under its own full name (a cut path once made both captures one
// file without its time or ".bmp").
TEST_F(TimeLineWindowTest, CapturesIntoAFolderOf200CharactersWriteTwoWholeBitmaps) {
  test::TempDir base;
  std::string folder = base.path() + "/";
  while (folder.size() < 200) folder += folder.size() % 50 == 49 ? '/' : 'c';
  folder.resize(200);
  folder.back() = 'c';
  ASSERT_EQ(folder.size(), 200u);
  WriteSetting(setting::kCapture, setting::kSavePath, folder);
  Open(plain_);
  WaitForPicture();
  Pause();
  const char* names[] = {"2018-05-03-142531.bmp", "2018-05-03-142532.bmp"};
  for (int k = 0; k < 2; ++k) {
    seek()->setValue(1 + k);
    {
      std::lock_guard<std::mutex> g(g_boxLock);
      g_boxes.clear();
    }
    QTest::keyClick(dlg_.get(), Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(WaitForBox("Capture completed."));
  }
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base.path())) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, (std::vector<std::string>{folder + "/" + names[0], folder + "/" + names[1]}));
  for (const auto& f : files) EXPECT_EQ(test::ReadWholeFile(f).size(), 54u + 352u * 288u * 4u) << f;
  EXPECT_NE(test::ReadWholeFile(files[0]), test::ReadWholeFile(files[1])) << "two pictures, not one";
}

TEST_F(TimeLineWindowTest, CaptureIntoAnUnwritableFolderFailsAndLeavesNoFile) {
  test::TempDir folder;
  { std::ofstream(folder / "file") << "not a folder"; }
  WriteSetting(setting::kCapture, setting::kSavePath, folder / "file/Capture");
  Open(plain_);
  WaitForPicture();
  Pause();
  QTest::keyClick(dlg_.get(), Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(WaitForBox("Capture failed."));
  EXPECT_FALSE(WaitForBox("Capture completed.")) << "nothing reported as done";
  const std::vector<std::string> boxes = Boxes();
  EXPECT_NE(boxes.front().find("Not a directory"), std::string::npos) << boxes.front();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<std::string>{folder / "file"});
}

// Button 1055 once the load counter is made (message 1056): 229 with 228
// pressed while automatic, the other way round when toggled off, and the
// tooltip; the mode is saved on close.
TEST_F(TimeLineWindowTest, AutoSkipButtonShowsItsModeOnceTheCounterIsMade) {
  WriteSetting(setting::kGeneral, setting::kAutoSkipMode, 1);
  Open(plain_);
  CxSkinButton* button = dlg_->Button(ctl::kAutoSkip);
  ASSERT_TRUE(PumpUntil([&] { return !button->toolTip().isEmpty(); }, 5000));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Autodetect optimal skip frame"));
  EXPECT_TRUE(button->isEnabled()) << "/proc/stat is readable here";
  EXPECT_EQ(button->SlotBitmap(CxSkinButton::kNormal).id(), 229);
  EXPECT_EQ(button->SlotBitmap(CxSkinButton::kDown).id(), 228);
  EXPECT_TRUE(button->SlotBitmap(CxSkinButton::kOver).isNull());
  EXPECT_TRUE(button->SlotBitmap(CxSkinButton::kDisabled).isNull());
  Click(ctl::kAutoSkip);
  EXPECT_FALSE(dlg_->autoSkip());
  EXPECT_EQ(button->SlotBitmap(CxSkinButton::kNormal).id(), 228);
  EXPECT_EQ(button->SlotBitmap(CxSkinButton::kDown).id(), 229);
  dlg_.reset();
  EXPECT_EQ(ReadSettingInt(1, setting::kGeneral, setting::kAutoSkipMode), 0);
}

// The seek slider's channel shows the selected channel's recording, and
// follows the selection.
TEST_F(TimeLineWindowTest, SliderShowsWhereTheSelectedChannelHasRecording) {
  Open(gaps_);
  using Spans = std::vector<std::pair<int64_t, int64_t>>;
  const auto shown = [&] {
    Spans spans;
    for (const auto& s : seek()->coverage()) spans.push_back({s.from, s.to});
    return spans;
  };
  // Channel 0 has no pictures from 5 s to 13 s; channel 1 none from 12 s to 16 s.
  const Spans channel0 = {{0, 4}, {13, 19}};
  const Spans channel1 = {{0, 11}, {16, 19}};
  ASSERT_TRUE(PumpUntil([&] { return seek()->hasCoverage() && shown() == channel0; }, 5000)) << shown().size();
  CDlgPlayerCtrl* view = dlg_->view();
  // The top-right pane of the four shows channel 1.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() * 3 / 4, view->height() / 4));
  ASSERT_TRUE(PumpUntil([&] { return view->SelectedChannel() == 1; }, 3000));
  EXPECT_TRUE(PumpUntil([&] { return shown() == channel1; }, 3000)) << "follows the selection";
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 4, view->height() / 4));
  EXPECT_TRUE(PumpUntil([&] { return shown() == channel0; }, 3000));
  // The bottom-left pane stands for channel 2, which recorded nothing: the
  // strip keeps channel 0's coverage.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 4, view->height() * 3 / 4));
  ASSERT_TRUE(PumpUntil([&] { return view->SelectedChannel() == 2 && dlg_->coverageChannel() == 2; }, 3000))
      << view->SelectedChannel() << " " << dlg_->coverageChannel();
  EXPECT_TRUE(seek()->hasCoverage());
  EXPECT_EQ(shown(), channel0);
}

// Ctrl+G and a click on the time line open the field; a typed time is
// sought, one outside the clip refused with the reason.
TEST_F(TimeLineWindowTest, GoToTimeSeeksToATypedTimeAndRefusesOneOutsideTheClip) {
  Open(plain_);
  Pause();
  const uint32_t begin = dlg_->clipBeginSeconds();
  auto* field = dlg_->findChild<QLineEdit*>(QStringLiteral("GoToTime"));
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->isVisible());
  QTest::keyClick(dlg_.get(), Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(field->isVisible());
  field->setText(QStringLiteral("14:25:35"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(field->isVisible());
  EXPECT_EQ(engine().SeekTime().seconds, begin + 5);
  EXPECT_EQ(seek()->value(), 5);
  EXPECT_EQ(TimeLine(), QStringLiteral("2018-05-03 / 14:25:35"));
  EXPECT_TRUE(Boxes().empty());

  QTest::mouseClick(dlg_->Control(ctl::kTimeLine), Qt::LeftButton);
  ASSERT_TRUE(field->isVisible());
  field->setText(QStringLiteral("2018-05-03 15:00:00"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find("is outside the clip"), std::string::npos) << Boxes()[0];
  EXPECT_EQ(engine().SeekTime().seconds, begin + 5) << "no seek";
  EXPECT_TRUE(field->isVisible()) << "the field stays for a correction";

  // Pasted text is cut to the field's length and refused as no time.
  field->setText(QString(28000, QLatin1Char('1')));
  EXPECT_LE(field->text().size(), 40);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_NE(Boxes()[1].find("is not a time"), std::string::npos) << Boxes()[1];
  EXPECT_EQ(engine().SeekTime().seconds, begin + 5) << "no seek";
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(field->isVisible());
}

}  // namespace
}  // namespace korvo
