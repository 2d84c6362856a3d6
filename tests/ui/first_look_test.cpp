// What the user sees first, with the real window, engine and view on clips
// made by korvo-clip (offscreen): every recording visible at start, page
// turns that never land on empty panes, the first pane's sound, and one
// recording that stays one picture.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "platform/message_box.h"
#include "ui/korvo_player_dlg.h"
#include "ui/search_slider.h"
#include "ui/setting_dialog.h"
#include "ui/skin_button.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

// 1-based channel numbers of a clip.
using Channels = std::vector<int>;

Channels Range(int first, int last) {
  Channels v;
  for (int ch = first; ch <= last; ++ch) v.push_back(ch);
  return v;
}

std::string Name(const Channels& channels) {
  std::string name = "ch";
  for (int ch : channels) name += "_" + std::to_string(ch);
  return name.size() > 40 ? "ch" + std::to_string(channels.front()) + "to" + std::to_string(channels.back()) : name;
}

void IgnoreBox(const std::string&, const std::string&) {}

class FirstLookTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new test::TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    clips_.clear();
  }
  void SetUp() override { SetMessageBoxObserver(&IgnoreBox); }
  void TearDown() override {
    if (dlg_) dlg_->close();
    dlg_.reset();
    SetMessageBoxObserver(nullptr);
  }

  // A small clip of those channels, made once per test program; sound on
  // every channel when `sound`.
  static std::string Clip(const Channels& channels, bool sound = false) {
    const std::string key = Name(channels) + (sound ? "_sound" : "");
    if (auto it = clips_.find(key); it != clips_.end()) return it->second;
    std::vector<std::string> args;
    for (int ch : channels) {
      args.push_back("--synth");
      args.push_back("channel=" + std::to_string(ch - 1) + ",duration=20,fps=5,size=96x64,audio=" + (sound ? "1" : "0"));
    }
    const std::string path = *dir_ / (key + ".clip");
    const test::ProcessResult r = test::MakeClip(path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    clips_[key] = r.status == 0 ? path : std::string();
    return clips_[key];
  }

  static void UseTable(const std::string& clip) {
    PayloadCheck check = ReadClipPayload(clip);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
  }

  void Open(const std::string& clip, bool sound = false) {
    ASSERT_FALSE(clip.empty());
    UseTable(clip);
    dlg_ = std::make_unique<CKorvoPlayer2Dlg>(clip, PlayerViewOptions{sound, false});
    dlg_->show();
    WaitPlaying();
  }
  // The first clip opens the window; later ones open in it, as Ctrl+O does.
  void OpenInTheWindow(const std::string& clip) {
    if (!dlg_) {
      Open(clip);
      return;
    }
    UseTable(clip);
    ASSERT_TRUE(dlg_->OpenSource(clip));
    WaitPlaying();
  }
  // Playing, and the coverage scan done: the next clip's UseTable writes
  // the table that scan reads.
  void WaitPlaying() {
    ASSERT_TRUE(PumpUntil(
        [&] {
          return dlg_->engine()->GetState() == EngineState::kRunning && dlg_->playing() && dlg_->coverageScanned();
        },
        20000));
  }

  VideoRenderer& renderer() { return *dlg_->view()->renderer(); }

  // 1-based channels whose panes are on screen, in screen order (slot s
  // shows channel s + 1).
  std::vector<int> ShownChannels() {
    std::vector<int> shown;
    for (int i = 0; i < renderer().GetSplitCount(); ++i) shown.push_back(renderer().GetDisplayOrder(i) + 1);
    return shown;
  }
  int SelectedChannel() { return renderer().GetSelectedSlot() + 1; }

  // Clicks a split button and waits until the engine has dealt with it:
  // it takes its messages in order, so a volume posted behind the click
  // arrives after the layout.
  void PressSplit(int id) {
    QTest::mouseClick(dlg_->Button(id), Qt::LeftButton, {}, QPoint(4, 4));
    const int marker = ++marker_ % 2 == 0 ? 7 : 8;
    dlg_->engine()->ChangeVolume(marker);
    ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->volume() == marker; }, 5000));
  }

  static test::TempDir* dir_;
  static std::map<std::string, std::string> clips_;
  std::unique_ptr<CKorvoPlayer2Dlg> dlg_;
  int marker_ = 0;
};

test::TempDir* FirstLookTest::dir_ = nullptr;
std::map<std::string, std::string> FirstLookTest::clips_;

struct StartCase {
  Channels channels;
  int panes;
  int selected;  // 1-based channel
};

// Each clip opened in turn in one window: the layout and the selection
// follow every load, not only the first.
TEST_F(FirstLookTest, EveryRecordingIsVisibleAtStartAndTheFirstIsSelected) {
  const std::vector<StartCase> cases = {
      {{1, 5}, 9, 1},         {{3, 8}, 9, 3},           {Range(1, 16), 16, 1},
      {Range(1, 32), 36, 1},  {{6, 21, 32}, 36, 6},     {{2, 3}, 4, 2},
  };
  for (const StartCase& c : cases) {
    const std::string clip = Clip(c.channels);
    ASSERT_FALSE(clip.empty());
    ASSERT_NO_FATAL_FAILURE(OpenInTheWindow(clip));
    SCOPED_TRACE(Name(c.channels));
    EXPECT_EQ(renderer().GetSplitCount(), c.panes);
    const std::vector<int> shown = ShownChannels();
    for (int ch : c.channels) EXPECT_NE(std::find(shown.begin(), shown.end(), ch), shown.end()) << "CH-" << ch;
    EXPECT_EQ(SelectedChannel(), c.selected);
    EXPECT_EQ(dlg_->engine()->selectedChannel() + 1, c.selected);
    // The channel list reads from its first channel to its last, inside its box.
    auto* list = qobject_cast<QLineEdit*>(dlg_->Control(ctl::kChannels));
    // The list follows the engine's channel report, which may come after
    // the first pictures.
    const QString first = QString::asprintf("CH%02d", c.channels.front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->text().trimmed().startsWith(first); }, 5000));
    const QString text = list->text().trimmed();
    EXPECT_TRUE(text.startsWith(QString::asprintf("CH%02d", c.channels.front()))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString::asprintf("CH%02d", c.channels.back()))) << text.toStdString();
    EXPECT_LE(list->fontMetrics().horizontalAdvance(text), list->contentsRect().width()) << text.toStdString();
    EXPECT_EQ(list->cursorPosition(), 0);
  }
}

TEST_F(FirstLookTest, OneRecordingStartsInOnePaneAndADoubleClickKeepsIt) {
  Open(Clip({3}));
  CDlgPlayerCtrl* view = dlg_->view();
  EXPECT_EQ(renderer().GetSplitCount(), 1);
  EXPECT_EQ(SelectedChannel(), 3);
  EXPECT_TRUE(view->inputLock());
  const QPoint centre = view->rect().center();
  QTest::mouseDClick(view, Qt::LeftButton, {}, centre);
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(renderer().GetSplitCount(), 1) << "a double click made a grid";
  EXPECT_EQ(dlg_->engine()->RequestedPaneCount(), 1);
  // The wheel still zooms the one picture.
  QWheelEvent wheel(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  EXPECT_GT(renderer().GetZoomLevel(), 0);

  // A clip of several recordings opened afterwards takes double clicks again.
  const std::string two = Clip({1, 2});
  UseTable(two);
  ASSERT_TRUE(dlg_->OpenSource(two));
  WaitPlaying();
  EXPECT_FALSE(view->inputLock());
}

struct PagingCase {
  Channels channels;
  int button;
};

// Pressing one split button again and again: every page holds a recording,
// the selection is on one, and every recording comes up.
TEST_F(FirstLookTest, PagingNeverShowsAPageWithoutARecording) {
  const std::vector<PagingCase> cases = {
      {Range(1, 4), ctl::kSplit1},  {Range(1, 4), ctl::kSplit4},    {Range(1, 16), ctl::kSplit4},
      {Range(1, 16), ctl::kSplit16}, {Range(1, 16), ctl::kSplit9},  {Range(1, 32), ctl::kSplit16},
      {Range(1, 32), ctl::kSplit10}, {{6, 21, 32}, ctl::kSplit4},
  };
  for (const PagingCase& c : cases) {
    const std::string clip = Clip(c.channels);
    ASSERT_FALSE(clip.empty());
    ASSERT_NO_FATAL_FAILURE(OpenInTheWindow(clip));
    SCOPED_TRACE(Name(c.channels) + " button " + std::to_string(c.button));
    ASSERT_TRUE(PumpUntil([&] { return dlg_->Button(c.button)->isEnabled(); }, 5000));
    const std::set<int> recorded(c.channels.begin(), c.channels.end());
    std::set<int> seen;
    for (int press = 0; press < 8; ++press) {
      PressSplit(c.button);
      std::set<int> shown;
      for (int ch : ShownChannels())
        if (recorded.count(ch)) shown.insert(ch);
      ASSERT_FALSE(shown.empty()) << "press " << press << " shows no recording from CH-" << ShownChannels().front();
      EXPECT_TRUE(shown.count(SelectedChannel())) << "press " << press << " selects CH-" << SelectedChannel();
      seen.insert(shown.begin(), shown.end());
    }
    EXPECT_EQ(seen, recorded);
  }
}

// A sixteen-channel clip: with CH-6 selected the 16 button keeps the page of
// all sixteen, and CH-6 stays selected.
TEST_F(FirstLookTest, TheButtonOfAPageThatHoldsEveryRecordingKeepsIt) {
  Open(Clip(Range(1, 16)));
  const QRect pane = [&] {
    const PixelRect r = renderer().GetPaneRect(dlg_->view()->width(), dlg_->view()->height(), 5, 16);
    return QRect(r.left, r.top, r.Width(), r.Height());
  }();
  QTest::mouseClick(dlg_->view(), Qt::LeftButton, {}, pane.center());
  ASSERT_EQ(SelectedChannel(), 6);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->Button(ctl::kSplit16)->isEnabled(); }, 5000));
  PressSplit(ctl::kSplit16);
  EXPECT_EQ(ShownChannels(), Range(1, 16));
  EXPECT_EQ(SelectedChannel(), 6);
}

// Home and End show the clip's first and last picture (five a second for
// twenty seconds from korvo-clip's default start).
TEST_F(FirstLookTest, HomeAndEndGoToTheFirstAndLastPicture) {
  Open(Clip({1, 2}));
  ASSERT_TRUE(dlg_->engine()->PauseAndWait(5000));
  constexpr uint32_t kStart = 1525357530;
  const struct {
    Qt::Key key;
    StreamTime picture;
    bool sliderAtEnd;
  } cases[] = {{Qt::Key_End, {kStart + 19, 800000}, true}, {Qt::Key_Home, {kStart, 0}, false}};
  for (const auto& c : cases) {
    QTest::keyClick(dlg_.get(), c.key);
    EXPECT_TRUE(PumpUntil([&] { return dlg_->engine()->ShownPictureTime(0) == c.picture; }, 5000))
        << "key " << c.key << " shows " << dlg_->engine()->ShownPictureTime(0).seconds << "."
        << dlg_->engine()->ShownPictureTime(0).microseconds;
    const CSearchSlider* seek = dlg_->Slider(ctl::kSeekSlider);
    EXPECT_EQ(seek->value(), c.sliderAtEnd ? seek->maximum() : seek->minimum());
  }
}

// Sound on CH-3 and CH-8 only: the first pane with a recording is selected
// and its sound reaches the device (the ALSA file plugin captures it).
TEST_F(FirstLookTest, TheFirstRecordingIsHeardFromTheStart) {
  const std::string clip = Clip({3, 8}, true);
  ASSERT_FALSE(clip.empty());
  const std::string out = *dir_ / "first-pane.raw";
  const std::string device = "file:'" + out + "',raw";
  setenv("KORVO_AUDIO_DEVICE", device.c_str(), 1);
  // Full volume: the captured bytes are then the recorded ones.
  UseTable(clip);
  ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kVolume, 15));
  Open(clip, true);
  unsetenv("KORVO_AUDIO_DEVICE");
  EXPECT_EQ(dlg_->view()->SelectedChannel(), 2);
  if (!dlg_->view()->audioPlayer(2).opened()) GTEST_SKIP() << "ALSA file device cannot be opened";
  EXPECT_TRUE(PumpUntil([&] { return dlg_->view()->heardAudioBytes() >= 2 * kAudioBufferBytes; }, 10000))
      << "heard " << dlg_->view()->heardAudioBytes() << " bytes";
  ASSERT_TRUE(dlg_->engine()->PauseAndWait(5000));
  EXPECT_TRUE(dlg_->view()->audioPlayer(2).WaitForDone(5000));
  dlg_->close();
  dlg_.reset();
  const std::vector<uint8_t> written = test::ReadWholeFile(out);
  ASSERT_GE(written.size(), kAudioBufferBytes);
  const std::vector<uint8_t> recorded = test::AudioOfChannel(clip, 2);
  EXPECT_NE(std::search(recorded.begin(), recorded.end(), written.begin(), written.begin() + kAudioBufferBytes),
            recorded.end())
      << "the device got sound that is not CH-3's";
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// The window on screens people have, at the scales they use: a child run
// of this test program under Xvfb checks from inside that the window, every
// control it shows and its dialogs lie inside the screen's area.
struct FitCase {
  const char* name;
  const char* screen;
  const char* scale;
};

class WindowFit : public ::testing::TestWithParam<FitCase> {};

bool HaveXvfb() { return system("command -v xvfb-run >/dev/null 2>&1") == 0; }

// This test program's file.
std::string OwnPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

TEST_P(WindowFit, EveryControlLiesInsideTheScreen) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is missing";
  test::TempDir dir;
  const std::string clip = dir / "sixteen.clip";
  std::vector<std::string> args;
  for (int ch = 0; ch < 16; ++ch) {
    args.push_back("--synth");
    args.push_back("channel=" + std::to_string(ch) + ",duration=20,fps=5,size=96x64,audio=0");
  }
  const test::ProcessResult made = test::MakeClip(clip, args);
  ASSERT_EQ(made.status, 0) << made.err;
  const test::ProcessResult r = test::RunProcess(
      {"/usr/bin/xvfb-run", "-a", "-s", std::string("-screen 0 ") + GetParam().screen + "x24", OwnPath(),
       "--gtest_filter=WindowFitChild.InsideTheScreen"},
      {"QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + GetParam().scale, "KORVO_FIT_CLIP=" + clip,
       "KORVO_AUDIO_DEVICE=null"},
      120000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFit,
                         ::testing::Values(FitCase{"laptop_1x", "1366x768", "1"},
                                           FitCase{"laptop_1_5x", "1366x768", "1.5"},
                                           FitCase{"laptop_2x", "1366x768", "2"},
                                           FitCase{"desktop_1x", "1920x1080", "1"},
                                           FitCase{"desktop_1_5x", "1920x1080", "1.5"},
                                           FitCase{"desktop_2x", "1920x1080", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

QRect GlobalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Runs only as the child of WindowFit.
TEST(WindowFitChild, InsideTheScreen) {
  const char* clip = getenv("KORVO_FIT_CLIP");
  if (clip == nullptr) GTEST_SKIP() << "run by WindowFit";
  PayloadCheck check = ReadClipPayload(clip);
  ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
  GetClipPayloadTable() = check.table;
  CreateFolderTree(GetWorkFolder());
  CKorvoPlayer2Dlg dlg(clip, PlayerViewOptions{false, false});
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.playing() && dlg.isVisible() && dlg.Control(ctl::kSplit16)->isVisible(); },
                        20000));
  // The window manager-less X server places the window as asked.
  PumpUntil([&] { return dlg.windowHandle() && dlg.windowHandle()->isExposed(); }, 5000);
  const QRect area = dlg.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(dlg.frameGeometry())) << "window " << dlg.frameGeometry().x() << ","
                                                  << dlg.frameGeometry().y() << " " << dlg.width() << "x"
                                                  << dlg.height() << " on " << area.width() << "x" << area.height();
  EXPECT_LE(dlg.minimumWidth(), area.width());
  EXPECT_LE(dlg.minimumHeight(), area.height());
  int shown = 0;
  for (QWidget* w : dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!w->isVisible()) continue;
    ++shown;
    EXPECT_TRUE(area.contains(GlobalRect(w))) << "control " << w->objectName().toStdString();
    EXPECT_TRUE(dlg.rect().contains(w->geometry())) << "control " << w->objectName().toStdString();
  }
  EXPECT_GT(shown, 20);
  // Controls of the bottom row do not overlap one another.
  const int row[] = {ctl::kTimeLine, ctl::kJumpBack, ctl::kRewind, ctl::kPlay, ctl::kFastForward,
                     ctl::kJumpForward, ctl::kSpeed, ctl::kSplit1};
  for (size_t i = 1; i < std::size(row); ++i) {
    EXPECT_LT(dlg.Control(row[i - 1])->geometry().right(), dlg.Control(row[i])->geometry().left())
        << row[i - 1] << " runs into " << row[i];
  }
  EXPECT_GE(dlg.view()->height(), 100);

  CSettingDialog setup(CSettingDialog::kSetupPageIndex, &dlg);
  setup.show();
  ASSERT_TRUE(PumpUntil([&] { return setup.isVisible(); }, 5000));
  EXPECT_TRUE(area.contains(setup.frameGeometry())) << "setup dialog";
  setup.close();
  dlg.close();
}

}  // namespace
}  // namespace korvo
