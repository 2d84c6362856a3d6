// The main window's controls, commands and engine reports, with the real
// engine on clips made by korvo-clip (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/payload.h"
#include "app/settings.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "menus.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/win_message.h"
#include "strings.h"
#include "ui/avi_backup_dialog.h"
#include "ui/dialog_support.h"
#include "ui/print_dlg.h"
#include "ui/setting_dialog.h"
#include "ui/gui_message_boxes.h"
#include "ui/korvo_player_dlg.h"
#include "ui/search_slider.h"
#include "ui/skin_button.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

// The split buttons appear and become enabled as a group, so tests check them in a loop over these
// ids.
constexpr int kSplitIds[] = {ctl::kSplit1, ctl::kSplit4, ctl::kSplit9, ctl::kSplit10, ctl::kSplit16, ctl::kSplit36};

// Every message box shown, for the test to read (GUI thread or not).
struct BoxLog {
  // Boxes may be reported from an engine thread while the test reads on the GUI thread, so each
  // access to the texts takes this lock.
  std::mutex lock;
  std::vector<std::string> texts;
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    texts.clear();
  }
  // Returns a copy made under the lock, so the caller can look through it while more boxes arrive.
  // Two calls may therefore give different lists.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(lock);
    return texts;
  }
};
// Global because RecordBox is a free function with no fixture to write to. SetUp empties it, so
// texts do not leak from one test into the next.
BoxLog g_boxes;
void RecordBox(const std::string&, const std::string& text) {
  std::lock_guard<std::mutex> g(g_boxes.lock);
  g_boxes.texts.push_back(text);
}

// Runs the real window and engine on clips built once for the suite. The engine works on its own
// threads and reports by messages, so tests trigger something and then pump the event loop until
// the effect shows, rather than check at once.
class PlayerDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    two_ = *dir_ / "two.clip";
    one_ = *dir_ / "one.clip";
    // Long enough to be still playing at the end of every test that uses it.
    ASSERT_EQ(test::MakeClip(two_, {"--synth", "channel=0,duration=30,fps=25,size=176x144,audio=0", "--synth",
                                    "channel=1,duration=30,fps=25,size=176x144,audio=0"})
                  .status,
              0);
    // Three seconds, so that tests about the end of play reach it within their waits, even at
    // normal speed.
    ASSERT_EQ(test::MakeClip(one_, {"--synth", "channel=2,duration=3,fps=25,audio=0"}).status, 0);
    wide_ = *dir_ / "wide.clip";
    // Just the width breaks the limit: 8208 against 8192, with a height of 64. At 4 pictures a
    // second for 3 seconds there are about a dozen pictures to drop, enough to show whether the
    // warning repeats.
    ASSERT_EQ(test::MakeClip(wide_, {"--synth", "channel=4,size=8208x64,duration=3,fps=4,audio=0"}).status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override { SetMessageBoxObserver(&RecordBox), g_boxes.Clear(); }
  // The window goes first, while the observer is still set, so a box raised during its shutdown is
  // still recorded.
  void TearDown() override {
    dlg_.reset();
    SetMessageBoxObserver(nullptr);
  }

  // Makes `clip` the one the next window will play, by filling the process-wide payload table. It
  // must run before the window is constructed; a test may alter the table in between.
  void Use(const std::string& clip) {
    PayloadCheck check = ReadClipPayload(clip);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
    current_ = clip;
  }
  // Opens the window on `clip` and waits until it plays.
  void Open(const std::string& clip) {
    Use(clip);
    // On a second Open in one test the new window is built before the assignment destroys the old
    // one, so for a moment both exist.
    dlg_ = std::make_unique<CKorvoPlayer2Dlg>(current_, PlayerViewOptions{false, false});
    dlg_->show();
    // The engine's state and the window's own flag change at different moments, since the window
    // learns of it by message. Waiting for both means the controls have caught up as well.
    ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetState() == EngineState::kRunning && dlg_->playing(); },
                          20000));
  }
  QString LabelText(int id) { return qobject_cast<QLabel*>(dlg_->Control(id))->text(); }
  // The point (4, 4) lies inside even the smallest button, which is 17 by 17. A click is delivered
  // before this returns, but what the engine does with it must be waited for.
  void Click(int id) { QTest::mouseClick(dlg_->Button(id), Qt::LeftButton, {}, QPoint(4, 4)); }

  static test::TempDir* dir_;
  static std::string two_;
  static std::string one_;
  static std::string wide_;  // pictures wider than the player shows
  std::string current_;
  std::unique_ptr<CKorvoPlayer2Dlg> dlg_;
};

test::TempDir* PlayerDlgTest::dir_ = nullptr;
std::string PlayerDlgTest::two_;
std::string PlayerDlgTest::one_;
std::string PlayerDlgTest::wide_;

TEST_F(PlayerDlgTest, ControlsAreNamedByIdAndLaidOutFromTheTemplate) {
  Open(two_);
  // The ids are written as numbers on purpose: object names are the decimal ids, and a changed
  // constant would otherwise change both sides of the check.
  for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1011, 1012, 1013, 1019, 1025, 1030, 1031,
                 1037, 1038, 1039, 1055, 1056}) {
    QWidget* w = dlg_->Control(id);
    ASSERT_NE(w, nullptr) << id;
    EXPECT_EQ(w->objectName(), QString::number(id));
    EXPECT_TRUE(w->isVisible()) << id;
    EXPECT_TRUE(dlg_->rect().contains(w->geometry())) << id << " lies outside the window";
  }
  EXPECT_FALSE(dlg_->Control(ctl::kOpenFile)->isVisible());
  EXPECT_FALSE(dlg_->Control(ctl::kOpenFolder)->isVisible());
  EXPECT_EQ(dlg_->Button(ctl::kExit)->size(), QSize(17, 17)) << "sized by its bitmap";
  EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("two.clip \u2014 Korvo Player"));
  EXPECT_EQ(LabelText(ctl::kTitle), dlg_->windowTitle());
  EXPECT_EQ(LabelText(ctl::kSpeed), QStringLiteral("X1"));
  // The view between the window buttons and the seek slider.
  const QRect view = dlg_->view()->geometry();
  EXPECT_EQ(view, dlg_->ViewRect());
  EXPECT_EQ(view.left(), dlg_->Control(ctl::kSeekSlider)->x());
  // QRect::bottom() is the last row inside the rectangle, so + 2 leaves one free row. A button on
  // rows 0 to 16 puts the top of the view at row 18. The - 2 at the slider below leaves the same
  // gap.
  EXPECT_EQ(view.top(), dlg_->Button(ctl::kExit)->geometry().bottom() + 2);
  EXPECT_EQ(view.right(), dlg_->Button(ctl::kExit)->geometry().right());
  EXPECT_EQ(view.bottom(), dlg_->Control(ctl::kSeekSlider)->y() - 2);
  auto* selector = qobject_cast<QComboBox*>(dlg_->Control(ctl::kSkipFrames));
  ASSERT_EQ(selector->count(), 30);
  EXPECT_EQ(selector->itemText(0), QStringLiteral("1 IPS"));
  // Entry n stands for n + 1 pictures a second, so index 29 is the last entry, 30 IPS.
  EXPECT_EQ(selector->currentIndex(), 29);
}

TEST_F(PlayerDlgTest, OneRecordingNeverShowsTheSplitButtons) {
  Open(one_);
  EXPECT_TRUE(dlg_->singleRecording());
  // Once the span is known, a clip with two recordings would have its buttons shown and enabled.
  // Checking earlier would pass for the wrong reason.
  ASSERT_TRUE(PumpUntil([&] { return dlg_->clipEndSeconds() != 0; }, 5000));
  for (int id : kSplitIds) EXPECT_FALSE(dlg_->Control(id)->isVisible()) << id;
  // Leaving full screen shows the hidden controls again, and that must not bring up buttons that
  // were hidden before it.
  QTest::keyClick(dlg_.get(), Qt::Key_Return);
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  for (int id : kSplitIds) EXPECT_FALSE(dlg_->Control(id)->isVisible()) << id << " after full screen";
  // The pane toggle asks nothing of a single recording.
  PostWinMessage(dlg_.get(), kMsgViewPaneDoubleClick);
  // Nothing is expected to happen, so there is no condition to wait for; the fixed wait gives the
  // posted message time to be handled.
  QTest::qWait(100);
  EXPECT_EQ(dlg_->engine()->RequestedPaneCount(), 1);
}

TEST_F(PlayerDlgTest, TwoRecordingsShowTheSplitButtonsEnabledOnceTheSpanIsKnown) {
  // Open is not used here because it returns when the clip is already playing, too late to see the
  // buttons hidden and disabled.
  Use(two_);
  dlg_ = std::make_unique<CKorvoPlayer2Dlg>(current_, PlayerViewOptions{false, false});
  dlg_->show();
  // No events have been pumped since show(), so this is the state the constructor and show() leave
  // behind.
  for (int id : kSplitIds) {
    EXPECT_FALSE(dlg_->Control(id)->isVisible()) << id;
    EXPECT_FALSE(dlg_->Control(id)->isEnabled()) << id;
  }
  ASSERT_TRUE(PumpUntil([&] { return dlg_->Control(ctl::kSplit4)->isVisible(); }, 5000));
  // The buttons become visible when the recordings are known and enabled when the span is. Either
  // may be seen first here, so the check ties the two facts together instead of fixing a moment.
  for (int id : kSplitIds)
    EXPECT_EQ(dlg_->Control(id)->isEnabled(), dlg_->clipEndSeconds() != 0) << id << ": enabled only by 1037";
  ASSERT_TRUE(PumpUntil([&] { return dlg_->clipEndSeconds() != 0; }, 5000));
  for (int id : kSplitIds) EXPECT_TRUE(dlg_->Control(id)->isEnabled()) << id;
  // The list has one entry for each recording, and both recordings lie in the same clip file.
  EXPECT_EQ(dlg_->pathList(), std::vector<std::string>(2, current_));

  Click(ctl::kSplit1);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->view()->PaneCount() == 1; }, 5000));
  // A double click returns to the remembered count. If 1 were remembered, the toggle could not get
  // back to a split view.
  EXPECT_EQ(dlg_->lastPaneCount(), 0) << "the single view is not remembered";
  Click(ctl::kSplit9);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->view()->PaneCount() == 9; }, 5000));
  EXPECT_EQ(dlg_->lastPaneCount(), 9);
  // The pane toggle of a double click: single view, then back to nine.
  PostWinMessage(dlg_.get(), kMsgViewPaneDoubleClick);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->RequestedPaneCount() == 1; }, 5000));
  PostWinMessage(dlg_.get(), kMsgViewPaneDoubleClick);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->RequestedPaneCount() == 9; }, 5000));
}

TEST_F(PlayerDlgTest, FastForwardAndRewindStepThroughTheSpeeds) {
  Open(two_);
  const struct {
    int button;
    int speed;
    const char* text;
  } steps[] = {{ctl::kFastForward, 2, "FF X2"}, {ctl::kFastForward, 4, "FF X4"}, {ctl::kFastForward, 8, "FF X8"},
               {ctl::kFastForward, 1, "X1"},    {ctl::kFastForward, 2, "FF X2"}, {ctl::kFastForward, 4, "FF X4"},
               {ctl::kRewind, -1, "REW X1"},    {ctl::kRewind, -2, "REW X2"}};
  // Fast forward goes 1, 2, 4, 8 and wraps to 1. Rewind pressed at 4 does not slow down first but
  // goes straight to -1, then to -2.
  for (const auto& s : steps) {
    Click(s.button);
    // Each press works from the current speed, so the next click has to wait until the engine has
    // taken this one.
    ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetSpeed() == s.speed; }, 3000))
        << "expected " << s.speed << ", engine at " << dlg_->engine()->GetSpeed();
    EXPECT_EQ(LabelText(ctl::kSpeed), QString::fromLatin1(s.text));
  }
}

// Fast play to the end: the display then names the speed play goes on at,
// and the disabled FF and REW show their greyed images.
TEST_F(PlayerDlgTest, AfterTheEndTheSpeedDisplayReadsX1AndFastButtonsLookDisabled) {
  Open(one_);
  // Taken while the button is enabled, to compare with its look after the end.
  const QImage enabledLook = dlg_->Button(ctl::kFastForward)->grab().toImage();
  for (int speed : {2, 4, 8}) {
    Click(ctl::kFastForward);
    // The clip is short and may end before the last speed is reached. Having stopped playing is
    // accepted too, because the test is about what follows the end.
    ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetSpeed() == speed || !dlg_->playing(); }, 3000));
  }
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetState() == EngineState::kFinished && !dlg_->playing(); },
                        15000));
  EXPECT_EQ(LabelText(ctl::kSpeed), QStringLiteral("X1"));
  for (int id : {ctl::kFastForward, ctl::kRewind}) {
    CxSkinButton* button = dlg_->Button(id);
    EXPECT_FALSE(button->isEnabled()) << id;
    EXPECT_EQ(button->CurrentSlot(), CxSkinButton::kDisabled) << id;
  }
  // The slot check above shows which image is selected; this one shows that the pixels drawn
  // really differ.
  EXPECT_NE(dlg_->Button(ctl::kFastForward)->grab().toImage(), enabledLook);
}

// Every picture of the clip is too wide: the window names the channel and
// the size once, however many pictures are dropped.
TEST_F(PlayerDlgTest, PicturesTooLargeToShowAreNamedOnce) {
  Open(wide_);
  ASSERT_TRUE(PumpUntil([&] { return !g_boxes.Texts().empty(); }, 10000)) << "no word of the dropped pictures";
  // Channels count from 0 in the clip and from 1 on screen, so channel 4 is named CH05.
  EXPECT_EQ(g_boxes.Texts().front(),
            "CH05: pictures of 8208x64 are larger than the player shows (8192x8192); they are not shown.");
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetState() == EngineState::kFinished && !dlg_->playing(); },
                        15000));
  // Checked after the end of play, when all the pictures have gone through and a repeated warning
  // would be in the log.
  EXPECT_EQ(g_boxes.Texts().size(), 1u) << "said once, not for every picture";
  // A new opening says it again.
  Open(wide_);
  // The log is not cleared between the openings, so the second warning brings the count to 2.
  ASSERT_TRUE(PumpUntil([&] { return g_boxes.Texts().size() == 2; }, 10000));
}

TEST_F(PlayerDlgTest, PlayAtTheEndOfTheSliderPlaysAgainFromTheStart) {
  Open(one_);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetState() == EngineState::kFinished && !dlg_->playing(); },
                        15000));
  CSearchSlider* seek = dlg_->Slider(ctl::kSeekSlider);
  // The slider follows the clock by its own updates and can reach its end a little after the
  // engine reports that it has finished.
  ASSERT_TRUE(PumpUntil([&] { return seek->value() == seek->maximum(); }, 3000))
      << seek->value() << " of " << seek->maximum() << " clock " << dlg_->engine()->GetClock().seconds - dlg_->clipBeginSeconds();
  EXPECT_FALSE(dlg_->Control(ctl::kFastForward)->isEnabled()) << "stopped: no speed change";
  EXPECT_EQ(dlg_->Button(ctl::kPlay)->text(), QStringLiteral("Play"));
  Click(ctl::kPlay);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->playing(); }, 5000));
  EXPECT_EQ(dlg_->Button(ctl::kPlay)->text(), QStringLiteral("Pause"));
  EXPECT_EQ(dlg_->Button(ctl::kPlay)->toolTip(), QStringLiteral("Pause"));
  // Had play merely resumed, the clock would still stand at the end of the clip.
  EXPECT_LT(dlg_->engine()->GetClock().seconds, dlg_->clipEndSeconds()) << "restarted from the beginning";
}

TEST_F(PlayerDlgTest, ChannelMaskListsEveryChannelWithTwoBlanks) {
  Open(two_);
  // The two blanks follow each name, the last one included, so they are a suffix and not a
  // separator.
  EXPECT_EQ(qobject_cast<QLineEdit*>(dlg_->Control(ctl::kChannels))->text(), QStringLiteral("CH01  CH02  "));
  // Bit n stands for channel n + 1 on screen: bits 0 and 2 give CH01 and CH03. The clip has no
  // third channel, so the text must come from the mask in the message alone.
  PostWinMessage(dlg_.get(), kMsgChannels, 0b101, 0);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->channelMask() == 0b101; }, 2000));
  EXPECT_EQ(qobject_cast<QLineEdit*>(dlg_->Control(ctl::kChannels))->text(), QStringLiteral("CH01  CH03  "));
}

TEST_F(PlayerDlgTest, EnterFillsTheScreenWithTheViewAndEscRestores) {
  Open(two_);
  const QRect before = dlg_->geometry();
  // The key goes to the view and not to the window, because Enter has to work when a child has the
  // focus.
  QTest::keyClick(dlg_->view(), Qt::Key_Return);
  EXPECT_TRUE(dlg_->fullScreen());
  EXPECT_EQ(dlg_->geometry(), dlg_->screen()->geometry());
  EXPECT_EQ(dlg_->view()->geometry(), dlg_->rect());
  for (int id : {ctl::kExit, ctl::kSeekSlider, ctl::kPlay, ctl::kChannels, ctl::kSplit4, ctl::kTimeLine})
    EXPECT_FALSE(dlg_->Control(id)->isVisible()) << id;
  // Sent to the Play button, which is hidden now. Enter must neither press it nor leave full
  // screen; Esc and F11 do the leaving.
  QTest::keyClick(dlg_->Button(ctl::kPlay), Qt::Key_Return);
  EXPECT_TRUE(dlg_->fullScreen()) << "Enter only switches on";
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg_->fullScreen());
  EXPECT_EQ(dlg_->size(), before.size());
  EXPECT_EQ(dlg_->view()->geometry(), dlg_->ViewRect());
  for (int id : {ctl::kExit, ctl::kSeekSlider, ctl::kPlay, ctl::kChannels, ctl::kSplit4, ctl::kTimeLine})
    EXPECT_TRUE(dlg_->Control(id)->isVisible()) << id;
  EXPECT_TRUE(dlg_->isVisible()) << "Esc never closes the window";
  QTest::keyClick(dlg_.get(), Qt::Key_F11);
  EXPECT_TRUE(dlg_->fullScreen());
  QTest::keyClick(dlg_.get(), Qt::Key_F11);
  EXPECT_FALSE(dlg_->fullScreen());
}

TEST_F(PlayerDlgTest, MaxToggleAndDraggingByThePanelMoveTheWindow) {
  Open(one_);
  const QRect normal = dlg_->geometry();
  Click(ctl::kMax);
  EXPECT_TRUE(dlg_->maximised());
  // Maximised uses the available area, which leaves out task bars and the like, while full screen
  // covers the whole screen.
  EXPECT_EQ(dlg_->geometry(), dlg_->screen()->availableGeometry());
  EXPECT_EQ(dlg_->view()->geometry(), dlg_->ViewRect()) << "the layout follows";
  QTest::mouseDClick(dlg_.get(), Qt::LeftButton, {}, QPoint(200, 5));
  EXPECT_FALSE(dlg_->maximised()) << "a double click on the title strip restores";
  EXPECT_EQ(dlg_->geometry(), normal);
  // A press on the light panel, away from every control, drags the window.
  const QPoint grab(dlg_->width() / 2, dlg_->Control(ctl::kChannels)->y() - 3);
  // Makes sure that the press lands on the window itself. With a control under the point, the
  // control would get the press and the drag would test nothing.
  ASSERT_EQ(dlg_->childAt(grab), nullptr);
  QTest::mousePress(dlg_.get(), Qt::LeftButton, {}, grab);
  QTest::mouseMove(dlg_.get(), grab + QPoint(30, 20));
  QTest::mouseRelease(dlg_.get(), Qt::LeftButton, {}, grab + QPoint(30, 20));
  // The window moves by exactly the distance of the mouse, 30 across and 20 down.
  EXPECT_EQ(dlg_->pos(), normal.topLeft() + QPoint(30, 20));
}

TEST_F(PlayerDlgTest, GrowingTheWindowMovesTheControlsByTheChange) {
  Open(two_);
  const QRect exit = dlg_->Control(ctl::kExit)->geometry();
  const QRect play = dlg_->Control(ctl::kPlay)->geometry();
  const QRect seek = dlg_->Control(ctl::kSeekSlider)->geometry();
  const QRect time = dlg_->Control(ctl::kTimeLine)->geometry();
  const QRect view = dlg_->view()->geometry();
  // The different amounts, 40 and 30, show which edge each control follows. Exit keeps to the
  // right edge, Play stays centred and moves by half of 40, the seek slider stretches by the full
  // 40 and the time line keeps to the left.
  dlg_->resize(dlg_->width() + 40, dlg_->height() + 30);
  EXPECT_EQ(dlg_->Control(ctl::kExit)->geometry(), exit.translated(40, 0));
  EXPECT_EQ(dlg_->Control(ctl::kPlay)->geometry(), play.translated(20, 30));
  EXPECT_EQ(dlg_->Control(ctl::kSeekSlider)->geometry(), seek.translated(0, 30).adjusted(0, 0, 40, 0));
  EXPECT_EQ(dlg_->Control(ctl::kTimeLine)->geometry(), time.translated(0, 30));
  EXPECT_EQ(dlg_->view()->geometry(), view.adjusted(0, 0, 40, 30));
  // Asks for less than the smallest size allowed; the window must stop at its minimum.
  dlg_->resize(100, 100);
  EXPECT_EQ(dlg_->size(), dlg_->minimumTrackingSize()) << "never below the start size";
}

TEST_F(PlayerDlgTest, KeysPlayPauseJumpAndChangeTheVolume) {
  Open(two_);
  // A combo box normally uses Space to open its list. Sending it there proves that the window
  // takes the key before the focused control does.
  QTest::keyClick(dlg_->Control(ctl::kSkipFrames), Qt::Key_Space);
  ASSERT_TRUE(PumpUntil([&] { return !dlg_->playing(); }, 5000)) << "Space pauses, whichever control has the focus";
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->playing(); }, 5000));
  CSearchSlider* volume = dlg_->Slider(ctl::kVolumeSlider);
  ASSERT_TRUE(volume->isEnabled());
  const int level = volume->value();
  // Minus and then Plus must be exact opposites, so the level ends where it began.
  QTest::keyClick(dlg_.get(), Qt::Key_Minus);
  EXPECT_EQ(volume->value(), level - 1);
  QTest::keyClick(dlg_.get(), Qt::Key_Plus);
  EXPECT_EQ(volume->value(), level);
  // Right jumps 3 seconds ahead on the slider.
  CSearchSlider* seek = dlg_->Slider(ctl::kSeekSlider);
  // Paused first, so that the clock does not move the slider between the jump and the check.
  QTest::keyClick(dlg_.get(), Qt::Key_Space);
  ASSERT_TRUE(PumpUntil([&] { return !dlg_->playing(); }, 5000));
  seek->setValue(0);
  QTest::keyClick(dlg_.get(), Qt::Key_Right);
  // A jump past the end would stop at the maximum, hence the min. On this 30 second clip the
  // result is 3.
  EXPECT_EQ(seek->value(), std::min(3, seek->maximum()));
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetClock().seconds == dlg_->clipBeginSeconds() + 3; }, 5000))
      << "the engine seeks there";
  QTest::keyClick(dlg_.get(), Qt::Key_Left);
  EXPECT_EQ(seek->value(), 0);
}

TEST_F(PlayerDlgTest, ContextMenuOffersBackupOnceTheSpanIsKnown) {
  Use(two_);
  // Constructed but not shown, so the clip is not loaded yet and its span is unknown.
  dlg_ = std::make_unique<CKorvoPlayer2Dlg>(current_, PlayerViewOptions{false, false});
  // The caller owns the menu. It is built anew on each request, which is why the items enabled
  // later are read from a second menu.
  std::unique_ptr<QMenu> early(dlg_->MakeContextMenu());
  const QList<QAction*> items = early->actions();
  // Menu 198's four items, the open commands, then the motion search and
  // the marks.
  ASSERT_EQ(items.size(), 11);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Capture(&S)"));
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3]->text(), QStringLiteral("About(&A)"));
  EXPECT_TRUE(items[4]->isSeparator());
  EXPECT_EQ(items[5]->objectName(), QString::number(kCmdOpenFile));
  EXPECT_EQ(items[6]->objectName(), QString::number(kCmdOpenFolder));
  EXPECT_TRUE(items[5]->isEnabled() && items[6]->isEnabled()) << "opening works always";
  // Item 1 is the backup, and like the motion search it needs to know the span of the clip.
  EXPECT_FALSE(items[1]->isEnabled()) << "no span yet";
  EXPECT_TRUE(items[7]->isSeparator());
  EXPECT_EQ(items[8]->objectName(), QStringLiteral("searchMotion"));
  EXPECT_FALSE(items[8]->isEnabled()) << "no span yet";
  EXPECT_EQ(items[9]->objectName(), QStringLiteral("markPicture"));
  EXPECT_EQ(items[10]->objectName(), QStringLiteral("marks"));
  dlg_->show();
  ASSERT_TRUE(PumpUntil([&] { return dlg_->playing(); }, 10000));
  std::unique_ptr<QMenu> later(dlg_->MakeContextMenu());
  EXPECT_TRUE(later->actions()[1]->isEnabled());
  EXPECT_TRUE(later->actions()[8]->isEnabled());
}

TEST_F(PlayerDlgTest, ClosingSavesTheSettingsAndDeletesTheLeftoverFolder) {
  Use(two_);
  // Stored as on, so that the single click on the button below turns it off and the stored value
  // has to change.
  ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kAutoSkipMode, 1));
  Open(two_);
  // A folder inside the folder, so the deletion on closing has to work through the whole tree.
  CreateFolderTree(GetLeftoverFolder() + "inner/");
  QTest::keyClick(dlg_.get(), Qt::Key_Minus);
  QTest::keyClick(dlg_.get(), Qt::Key_Minus);
  const int volume = dlg_->Slider(ctl::kVolumeSlider)->value();
  // Index 9 is the entry 10 IPS. The renderer takes it at once as 10 pictures for each key frame,
  // and the settings file gets 10 on closing, not the index.
  qobject_cast<QComboBox*>(dlg_->Control(ctl::kSkipFrames))->setCurrentIndex(9);
  EXPECT_EQ(dlg_->view()->renderer()->GetFramesPerKeyFrame(0), 10) << "the selection limits the decoded pictures";
  Click(ctl::kAutoSkip);
  EXPECT_FALSE(dlg_->autoSkip());
  Click(ctl::kExit);
  EXPECT_FALSE(dlg_->isVisible());
  // The fallback of -1 cannot be mistaken for a saved value, so a missing entry fails the check.
  EXPECT_EQ(ReadSettingInt(-1, setting::kGeneral, setting::kVolume), volume);
  EXPECT_EQ(ReadSettingInt(-1, setting::kGeneral, setting::kSkipFrameCount), 10);
  EXPECT_EQ(ReadSettingInt(-1, setting::kGeneral, setting::kAutoSkipMode), 0);
  EXPECT_FALSE(DirectoryExists(GetLeftoverFolder()));
  EXPECT_EQ(dlg_->engine(), nullptr) << "the engine ended with the window";
  // The next start reads them back.
  Open(two_);
  // Reading the file shows that the values were written; a new window shows that they are also
  // applied.
  EXPECT_EQ(dlg_->Slider(ctl::kVolumeSlider)->value(), volume);
  EXPECT_EQ(qobject_cast<QComboBox*>(dlg_->Control(ctl::kSkipFrames))->currentIndex(), 9);
  EXPECT_FALSE(dlg_->autoSkip());
}

TEST_F(PlayerDlgTest, ClipWithoutRecordingsLoadsNothingAndSaysNothing) {
  Use(two_);
  // Has to come after Use, which fills the table, and before the window is constructed, which
  // works from it.
  GetClipPayloadTable().fileCount = 0;
  dlg_ = std::make_unique<CKorvoPlayer2Dlg>(current_, PlayerViewOptions{false, false});
  dlg_->show();
  // A fixed wait, since the test expects that nothing happens. It gives the window half a second
  // to start playing or to show a box.
  QTest::qWait(500);
  EXPECT_TRUE(dlg_->pathList().empty());
  // Neither state may occur: a clip without recordings must not count as played to its end either.
  EXPECT_NE(dlg_->engine()->GetState(), EngineState::kRunning);
  EXPECT_NE(dlg_->engine()->GetState(), EngineState::kFinished);
  EXPECT_TRUE(g_boxes.Texts().empty()) << g_boxes.Texts().front();
  EXPECT_FALSE(dlg_->Control(ctl::kPlay)->isEnabled());
}

// Each command opens its dialog modally on the window; the test closes it.
TEST_F(PlayerDlgTest, DialogCommandsOpenTheirDialogs) {
  Open(two_);
  const struct {
    const char* name;
    std::function<void()> command;
    bool (*expected)(QWidget*);
    int page;  // of the setting dialog
  } cases[] = {
      {"Set Up", [&] { Click(ctl::kSetUp); }, [](QWidget* w) { return dynamic_cast<CSettingDialog*>(w) != nullptr; },
       CSettingDialog::kSetupPageIndex},
      {"F1", [&] { QTest::keyClick(dlg_.get(), Qt::Key_F1); },
       [](QWidget* w) { return dynamic_cast<CSettingDialog*>(w) != nullptr; }, CSettingDialog::kAboutPageIndex},
      {"Alt+A", [&] { QTest::keyClick(dlg_.get(), Qt::Key_A, Qt::AltModifier); },
       [](QWidget* w) { return dynamic_cast<CSettingDialog*>(w) != nullptr; }, CSettingDialog::kAboutPageIndex},
      {"Print", [&] { Click(ctl::kPrint); }, [](QWidget* w) { return dynamic_cast<CPrintDlg*>(w) != nullptr; }, -1},
      {"Ctrl+P", [&] { QTest::keyClick(dlg_.get(), Qt::Key_P, Qt::ControlModifier); },
       [](QWidget* w) { return dynamic_cast<CPrintDlg*>(w) != nullptr; }, -1},
  };
  for (const auto& c : cases) {
    bool opened = false;
    // The command runs the dialog's own event loop and returns when the dialog closes. The timer
    // therefore has to be set beforehand; it fires inside that loop, looks at the dialog and
    // rejects it.
    QTimer::singleShot(300, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      opened = modal != nullptr && c.expected(modal) && modal->parentWidget() == dlg_.get();
      // The setting dialog serves several commands, so its active page tells which was meant. The
      // print dialog has no such page and its cases carry -1.
      if (auto* settings = dynamic_cast<CSettingDialog*>(modal))
        opened = opened && settings->sheet()->ActivePage() == c.page;
      if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
    });
    c.command();
    EXPECT_TRUE(opened) << c.name;
    QTest::qWait(50);
  }
  // The backup suspends playback while its dialog is open.
  bool suspendedWhileOpen = false;
  // Set before the menu item is triggered, for the same reason as above: trigger() does not return
  // while the dialog is open.
  QTimer::singleShot(200, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    suspendedWhileOpen = modal != nullptr && dlg_->engine()->ClockFrozen();
    if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
  });
  std::unique_ptr<QMenu> menu(dlg_->MakeContextMenu());
  // Item 1 is the backup. It is enabled here because Open has waited until the clip plays, when
  // the span is known.
  menu->actions()[1]->trigger();
  EXPECT_TRUE(suspendedWhileOpen);
  EXPECT_FALSE(dlg_->engine()->ClockFrozen()) << "released after the dialog";
}

// Messages 1042..1048 act as the buttons and the sliders.
TEST_F(PlayerDlgTest, ButtonAndScrollMessagesActAsTheControls) {
  Open(two_);
  // Pausing first keeps the clock still, so the slider positions checked below come from the
  // messages alone.
  PostWinMessage(dlg_.get(), kMsgPlayButton);
  ASSERT_TRUE(PumpUntil([&] { return !dlg_->playing(); }, 5000)) << "1042 is the play / pause button";
  // The first parameter is the kind of scroll and the second the new position.
  PostWinMessage(dlg_.get(), kMsgVolumeScroll, CSearchSlider::kThumbTrack, 4);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->Slider(ctl::kVolumeSlider)->value() == 4; }, 2000));
  // The end of a drag is what makes the engine seek. The position is in seconds from the beginning
  // of the clip, so 2 means two seconds in.
  PostWinMessage(dlg_.get(), kMsgSeekScroll, CSearchSlider::kEndTrack, 2);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetClock().seconds == dlg_->clipBeginSeconds() + 2; }, 5000))
      << "1047 with the end-track code seeks";
  EXPECT_EQ(dlg_->Slider(ctl::kSeekSlider)->value(), 2);
  // A jump back covers three seconds. From 2 that would be before the beginning, so the slider
  // stops at 0.
  PostWinMessage(dlg_.get(), kMsgJumpBackButton);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->Slider(ctl::kSeekSlider)->value() == 0; }, 2000)) << "1043 is R";
  PostWinMessage(dlg_.get(), kMsgPlayButton);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->playing(); }, 5000));
  PostWinMessage(dlg_.get(), kMsgFastForwardButton);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->engine()->GetSpeed() == 2; }, 3000)) << "1046 is FF";
}

// Stored values outside their ranges start the window with the defaults and,
// left alone by the user, are still in the file after the close.
TEST_F(PlayerDlgTest, SettingsTheUserLeftAloneStayAsStored) {
  Use(two_);
  ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kVolume, "-3"));
  ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kSkipFrameCount, "0"));
  // The second run starts from the file the first one left, so it would show defaults written over
  // the stored values.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Open(two_);
    // The window falls back to volume 12 and 30 IPS because -3 and 0 are out of range. These are
    // working values and must not reach the file unless the user changes a control.
    EXPECT_EQ(dlg_->Slider(ctl::kVolumeSlider)->value(), 12);
    EXPECT_EQ(qobject_cast<QComboBox*>(dlg_->Control(ctl::kSkipFrames))->currentText(), QStringLiteral("30 IPS"));
    EXPECT_EQ(dlg_->view()->renderer()->GetFramesPerKeyFrame(0), 30);
    Click(ctl::kExit);
    EXPECT_FALSE(dlg_->isVisible());
    // Read as text, so the check is on exactly what was stored and not on a number made from it.
    EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kVolume), "-3");
    EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kSkipFrameCount), "0");
  }
}

// A signal to end closes an open dialog first, then the window as Exit.
TEST_F(PlayerDlgTest, CloseAsExitEndsOpenDialogsAndSavesTheSettings) {
  Open(one_);
  // Changes one setting, so there is something for the close to save.
  QTest::keyClick(dlg_.get(), Qt::Key_Minus);
  const int volume = dlg_->Slider(ctl::kVolumeSlider)->value();
  bool dialogWasOpen = false;
  QTimer::singleShot(300, [&] {
    dialogWasOpen = QApplication::activeModalWidget() != nullptr;
    // Called from inside the dialog's event loop, as a signal would come. The dialog has to end
    // first so that the click below can return.
    dlg_->CloseAsExit();
  });
  Click(ctl::kSetUp);  // returns when the dialog is cancelled
  EXPECT_TRUE(dialogWasOpen);
  // The window itself may close only after the dialog's loop has unwound, so its closing is waited
  // for.
  ASSERT_TRUE(PumpUntil([&] { return !dlg_->isVisible(); }, 3000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(dlg_->engine(), nullptr);
  EXPECT_EQ(ReadSettingInt(-1, setting::kGeneral, setting::kVolume), volume);
}

// ------------------------------------------------------------ message boxes

std::atomic<int> g_shownOnGui{0};
// Atomic because a box shown by a worker would be counted on that worker's thread.
std::atomic<int> g_shownElsewhere{0};
// Stands in for the function that shows a box: it counts the call under the thread it runs on and
// shows nothing, so no test is held up by a modal box.
void CountThread(const std::string&, const std::string&) {
  (QThread::currentThread() == qApp->thread() ? g_shownOnGui : g_shownElsewhere)++;
}

// Restores the stderr mode of the tests.
struct GuiBoxes {
  // Turns the stderr mode off in both places, the environment variable and the flag, before
  // installing the GUI boxes, so that messages reach `shower`.
  explicit GuiBoxes(GuiBoxShower shower) {
    unsetenv("KORVO_MESSAGES");
    SetHeadlessMessages(false);
    InstallGuiMessageBoxes(shower);
  }
  // Takes the presenter away before stderr mode returns, so no later test can reach this test's
  // counter.
  ~GuiBoxes() {
    SetMessageBoxPresenter(nullptr);
    SetHeadlessMessages(true);
    setenv("KORVO_MESSAGES", "stderr", 1);
  }
};

TEST(GuiMessageBoxes, AWorkerHandsItsBoxToTheGuiThreadWithoutWaiting) {
  GuiBoxes boxes(&CountThread);
  g_shownOnGui = g_shownElsewhere = 0;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ShowMessageBox("caption", "from a worker");
    returned = true;
  });
  // While the GUI thread waits here it handles no events. A worker that waited for its box to be
  // shown would never finish, so coming past this line is itself part of the test.
  worker.join();
  EXPECT_TRUE(returned) << "the worker went on before the box was shown";
  // The box is queued but the event loop has not run since, so neither thread has shown it.
  EXPECT_EQ(g_shownOnGui + g_shownElsewhere, 0);
  ASSERT_TRUE(PumpUntil([] { return g_shownOnGui == 1; }, 2000));
  ShowStringMessage(IDS_CAPTURE_COMPLETED);
  // No pumping in between: a box raised on the GUI thread is shown within the call.
  EXPECT_EQ(g_shownOnGui, 2) << "on the GUI thread at once";
  EXPECT_EQ(g_shownElsewhere, 0);
}

TEST_F(PlayerDlgTest, AnUnsortedClipIsReportedOnTheGuiThread) {
  const std::string bad = *dir_ / "unsorted.clip";
  ASSERT_EQ(test::MakeClip(bad, {"--synth", "channel=0,duration=3,fps=25,audio=0,unsorted=20"}).status, 0);
  GuiBoxes boxes(&CountThread);
  g_shownOnGui = g_shownElsewhere = 0;
  Use(bad);
  // Open cannot be used, as it waits for play to begin and the load of this clip is refused.
  dlg_ = std::make_unique<CKorvoPlayer2Dlg>(current_, PlayerViewOptions{false, false});
  dlg_->show();
  ASSERT_TRUE(PumpUntil([] { return g_shownOnGui == 1; }, 10000));
  EXPECT_EQ(g_shownElsewhere, 0);
  // The observer set in SetUp still records the texts while GuiBoxes counts the threads, so both
  // the place and the wording can be checked.
  ASSERT_FALSE(g_boxes.Texts().empty());
  EXPECT_EQ(g_boxes.Texts().back(), LoadStringById(IDS_NOT_SORTED));
  EXPECT_FALSE(dlg_->Control(ctl::kPlay)->isEnabled()) << "the controls stay as they were";
}

}  // namespace
}  // namespace korvo
