// The player view on the offscreen platform: slot assignment, the mouse,
// the keys, sound routing and the snapshot handler.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/player_view.h"
#include "display/display_test_support.h"
#include "display/on_screen_text.h"
#include "engine/engine_messages.h"
#include "export/avi_message_sink.h"
#include "export/bmp_writer.h"
#include "platform/paths.h"
#include "platform/win_message.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

using test::CoordinatePixel;
using test::MakeCoordinatePicture;
using test::PixelAt;

// Drives the player view widget and the renderer behind it the way an application would, then
// reads the outcome back. A fixture places the view inside a parent window that records keys and
// messages, and the tests act through direct calls or synthesized Qt events. Because passes,
// posted messages and snapshot writes finish later, a test has to settle the renderer or run the
// event queue before it checks pane order, zoom rectangles, window pixels, audio bytes or bitmap
// files. Further fixtures add a zoomable picture, a sound device that writes to a file, and a
// folder for snapshots. The closing tests call the bitmap writer directly, without a view.
constexpr uint32_t kWaitMs = 5000;

// The main window's stand-in: keeps the keys and messages it is sent.
class ParentWindow : public QWidget {
 public:
  std::vector<int> keys;
  std::vector<WinMessageEvent> messages;

 protected:
  // A window message is consumed here by returning true, so QWidget does not see it. A key press
  // is noted and still handed on to QWidget, which keeps ordinary event handling intact.
  bool event(QEvent* e) override {
    if (WinMessageEvent* m = WinMessageEvent::Received(e)) {
      messages.emplace_back(m->id, m->wParam, m->lParam);
      return true;
    }
    if (e->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(e)->key());
    return QWidget::event(e);
  }
};

// Tests call the view for what a user or the application does and r() for what the renderer then
// holds. SetUp makes an 800 x 600 view without sound; a derived fixture that needs another size or
// options calls Make from its own SetUp instead.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(800, 600, PlayerViewOptions{false, false}); }

  void Make(int width, int height, const PlayerViewOptions& options) {
    // The old view is released before the parent is replaced, because a Qt parent deletes the
    // children it still has while view_ holds its own claim on the widget.
    view_.reset();
    parent_ = std::make_unique<ParentWindow>();
    parent_->resize(width, height);
    view_ = CDlgPlayerCtrl::Create(parent_.get(), options);
    view_->resize(width, height);
    parent_->show();
    view_->show();
    QApplication::processEvents();
    r().SetChannelCount(kViewSlotCount);
    Settle();
    // A fatal failure during SetUp makes googletest skip the test body, so the tests can rely on
    // the renderer having a device.
    ASSERT_TRUE(r().HasDevice());
  }

  void TearDown() override {
    view_.reset();
    parent_.reset();
  }

  VideoRenderer& r() { return *view_->renderer(); }

  // Every pass requested so far is done and its frame reached the widget.
  void Settle() {
    ASSERT_TRUE(r().WaitForPendingPasses(kWaitMs));
    ASSERT_TRUE(r().WaitForPendingPasses(kWaitMs));
    // The widget takes a finished frame on the UI thread. Waiting for the passes alone would leave
    // shownFrame() behind the renderer until the event queue has run.
    QApplication::processEvents();
  }

  // Gives slot s channel s, so in tests that start this way slot and channel numbers are
  // interchangeable. Slots from count upwards are left as they were.
  void AssignIdentity(int count) {
    for (int s = 0; s < count; ++s) ASSERT_EQ(view_->AssignChannel(s, s, 1), 0);
  }

  // A coordinate picture stored in `slot`, composed once so that the slot
  // knows its picture's size.
  void StorePicture(int slot, int width, int height) {
    const std::vector<uint32_t> pixels = MakeCoordinatePicture(width, height);
    ASSERT_EQ(r().StorePicture(slot, 0, width, height, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 0), 1);
    Settle();
  }

  // Asks the renderer for the pane's rectangle at the view's present size instead of repeating the
  // layout arithmetic. The count has to be the split in force when the click is sent, or the point
  // can fall into another pane.
  QPoint PaneCentre(int pane, int count) {
    const PixelRect p = VideoRenderer::GetPaneRect(view_->width(), view_->height(), pane, count);
    return {(p.left + p.right) / 2, (p.top + p.bottom) / 2};
  }

  // A delta of 120 is one notch of an ordinary wheel, positive when turned away from the user.
  // sendEvent delivers at once, so the zoom level can be read straight after the call.
  void Wheel(int delta, int times) {
    for (int i = 0; i < times; ++i) {
      QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(view_.get(), &e);
    }
  }

  // Presses at `from`, moves to `to` in eight steps (two of them handled)
  // and releases there.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mousePress(view_.get(), Qt::LeftButton, mods, from);
    for (int i = 1; i <= 8; ++i) {
      // Multiplying before dividing makes the last step land exactly on the target: from x = 100
      // to 900 the moves arrive at 200, 300 and so on up to 900.
      const QPoint p = from + (to - from) * i / 8;
      // As in a real drag, the move names no button as its cause but lists the left one as held.
      QMouseEvent move(QEvent::MouseMove, QPointF(p), view_->mapToGlobal(QPointF(p)), Qt::NoButton,
                       Qt::LeftButton, mods);
      QApplication::sendEvent(view_.get(), &move);
    }
    QTest::mouseRelease(view_.get(), Qt::LeftButton, mods, to);
  }

  std::unique_ptr<ParentWindow> parent_;
  // Declared after parent_ so that it is destroyed first even where the members go without
  // TearDown.
  std::shared_ptr<CDlgPlayerCtrl> view_;
};

// --- AssignChannel: one owner per channel, the others mirror it.

struct AssignStep {
  // With assign 0 the slot is freed whatever channel it held: the step {2, 0, 0} empties slot 2
  // although that slot was showing channel 3.
  int slot, channel, assign;
};
struct AssignCase {
  // Becomes the last part of the test's name, so it has to be unique among the cases and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<AssignStep> steps;
  // Expected (slot, channel, sourceSlot, ownsDecoder) afterwards.
  std::vector<std::array<int, 4>> expect;
};

class AssignChannelCases : public ViewTest, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(AssignChannelCases, KeepOneOwnerPerChannel) {
  for (const AssignStep& s : GetParam().steps) ASSERT_EQ(view_->AssignChannel(s.slot, s.channel, s.assign), 0);
  for (const auto& e : GetParam().expect) {
    const SlotAssignment a = r().GetSlotAssignment(e[0]);
    EXPECT_EQ(a.channel, e[1]) << "slot " << e[0];
    EXPECT_EQ(a.sourceSlot, e[2]) << "slot " << e[0];
    EXPECT_EQ(a.ownsDecoder, e[3]) << "slot " << e[0];
    // The stream number follows from the channel: 0 for a slot that shows one, -1 for a freed
    // slot.
    EXPECT_EQ(a.streamId, e[1] < 0 ? -1 : 0) << "slot " << e[0];
  }
}

// The third case shows which mirror is promoted. Slots 2, 7 and 5 take channel 3 in that order;
// when slot 2 is freed, slot 5 becomes the owner although slot 7 mirrored earlier, so the lowest
// slot number wins and slot 7 now draws from slot 5. A freed slot reads as channel -1 with itself
// as source and the owner flag set, as in {2, -1, 2, 1}. Moving an owner to another channel
// promotes a mirror just as freeing it does.
INSTANTIATE_TEST_SUITE_P(
    View, AssignChannelCases,
    ::testing::Values(
        AssignCase{"MirrorOfAnOwner", {{2, 3, 1}, {5, 3, 1}}, {{2, 3, 2, 1}, {5, 3, 2, 0}}},
        AssignCase{"FreeingTheOwnerPromotesTheMirror", {{2, 3, 1}, {5, 3, 1}, {2, 0, 0}},
                   {{2, -1, 2, 1}, {5, 3, 5, 1}}},
        AssignCase{"FreeingPromotesTheFirstOfSeveralMirrors", {{2, 3, 1}, {7, 3, 1}, {5, 3, 1}, {2, 0, 0}},
                   {{5, 3, 5, 1}, {7, 3, 5, 0}}},
        AssignCase{"ReassigningItsOwnChannelKeepsTheOwner", {{2, 3, 1}, {5, 3, 1}, {2, 3, 1}},
                   {{2, 3, 2, 1}, {5, 3, 2, 0}}},
        AssignCase{"MovingTheOwnerToAnotherChannel", {{2, 3, 1}, {5, 3, 1}, {2, 4, 1}},
                   {{2, 4, 2, 1}, {5, 3, 5, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewTest, AssignChannelRefusesBadNumbersAndClearsTheSlot) {
  // Slots run from 0 to 35, so 36 is the first number past the end. The refused channel 64 must
  // also leave slot 1 unassigned, which the check after these calls confirms.
  EXPECT_EQ(view_->AssignChannel(36, 1, 1), -1);
  EXPECT_EQ(view_->AssignChannel(-1, 1, 1), -1);
  EXPECT_EQ(view_->AssignChannel(1, 64, 1), -1);
  EXPECT_EQ(r().GetSlotAssignment(1).channel, -1);
  ASSERT_EQ(view_->SetChannelTitle(1, "CH-2"), 0);
  StorePicture(1, 64, 48);
  // A successful assignment starts the slot afresh. The picture and title given just before are
  // gone, so CopyPicture returns 0 and the title is empty; otherwise the new channel would appear
  // with the old one's picture.
  ASSERT_EQ(view_->AssignChannel(1, 1, 1), 0);
  PictureBuffer copy;
  EXPECT_EQ(r().CopyPicture(1, &copy), 0);
  EXPECT_TRUE(r().GetSlotTitle(1).isEmpty());
}

TEST_F(ViewTest, ChannelOrderRefusesDuplicatesAndIgnoresOutOfRangeEntries) {
  SlotOrder order{};
  // Reverses the slots, position 0 holding slot 35. The two lookups are inverses of one another:
  // position 0 gives slot 35, and slot 35 gives position 0.
  for (int i = 0; i < kViewSlotCount; ++i) order[i] = kViewSlotCount - 1 - i;
  ASSERT_EQ(view_->SetChannelOrder(order), 0);
  EXPECT_EQ(r().GetChannelOrder(0), 35);
  EXPECT_EQ(r().GetDisplayOrder(35), 0);
  EXPECT_EQ(r().GetFirstDisplayedSlot(), 35);

  SlotOrder twice = order;
  // Slot 35 now stands at positions 0 and 1 and slot 34 is missing, so the whole order is refused.
  twice[1] = twice[0];
  EXPECT_EQ(view_->SetChannelOrder(twice), -1);
  SlotOrder outside{};
  for (int i = 0; i < kViewSlotCount; ++i) outside[i] = i;
  // The call reports 0 yet applies nothing. Had the rest of this order been taken, position 0
  // would read 0 afterwards instead of the earlier 35.
  outside[4] = 40;
  EXPECT_EQ(view_->SetChannelOrder(outside), 0);
  EXPECT_EQ(r().GetChannelOrder(0), 35) << "an entry out of range leaves the lists";
}

// --- Mouse.

TEST_F(ViewTest, DraggingOnePaneOntoAnotherSwapsThemAndReleasingOnItselfDoesNothing) {
  AssignIdentity(4);
  ASSERT_EQ(view_->SetSplit(4, 0), 1);
  Settle();
  // Press and release fall into the same pane, so there is nothing to swap even though the mouse
  // moved.
  Drag(PaneCentre(0, 4), PaneCentre(0, 4) + QPoint(20, 10));
  EXPECT_EQ(view_->PaneOrder()[0], 0);
  EXPECT_EQ(view_->PaneOrder()[1], 1);

  // PaneOrder lists the slot shown in each pane. After the swap pane 0 shows slot 3 and pane 3
  // shows slot 0, and the renderer's channel order has to agree. The selection stays with slot 0,
  // which has moved to pane 3, because it follows the slot and not the place on screen.
  Drag(PaneCentre(0, 4), PaneCentre(3, 4));
  EXPECT_EQ(view_->PaneOrder()[0], 3);
  EXPECT_EQ(view_->PaneOrder()[3], 0);
  EXPECT_EQ(r().GetChannelOrder(0), 3);
  EXPECT_EQ(r().GetChannelOrder(3), 0);
  EXPECT_EQ(r().GetFirstDisplayedSlot(), 3);
  EXPECT_EQ(r().GetSelectedSlot(), 0) << "the press selects the dragged pane";
}

TEST_F(ViewTest, DoubleClickShowsThePaneAloneAndReturnsWithTheSameFirstSlot) {
  AssignIdentity(9);
  std::vector<uint32_t> commands;
  view_->SetEngineCommand([&](uint32_t id, uintptr_t w, intptr_t l) {
    if (w == 0 && l == 0) commands.push_back(id);
  });
  ASSERT_EQ(view_->SetSplit(9, 0), 1);
  Settle();
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, PaneCentre(2, 9));
  EXPECT_EQ(view_->PaneCount(), 1);
  EXPECT_EQ(view_->PaneOrder()[0], 2);
  EXPECT_EQ(r().GetSelectedSlot(), 2);

  // The layout now has one pane, so the point is worked out for a count of 1. This second double
  // click has to restore both the nine panes and slot 0 as the first, not slot 2, which was shown
  // alone.
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, PaneCentre(0, 1));
  EXPECT_EQ(view_->PaneCount(), 9);
  EXPECT_EQ(view_->PaneOrder()[0], 0);
  EXPECT_EQ(r().GetFirstDisplayedSlot(), 0);

  // The messages to the parent come through the event queue, so they are counted only after it has
  // run.
  QApplication::processEvents();
  // The hook keeps commands whose two parameters are both zero. It was installed before SetSplit,
  // so a list of exactly two entries also shows that the split itself adds none of that form.
  EXPECT_EQ(commands, (std::vector<uint32_t>{kMsgEnginePanes, kMsgEnginePanes}));
  int doubleClicks = 0;
  for (const WinMessageEvent& m : parent_->messages) doubleClicks += m.id == kMsgViewPaneDoubleClick;
  EXPECT_EQ(doubleClicks, 2);
}

TEST_F(ViewTest, DoubleClickIsIgnoredWhileInputIsLocked) {
  AssignIdentity(9);
  ASSERT_EQ(view_->SetSplit(9, 0), 1);
  view_->SetInputLock(true);
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, PaneCentre(2, 9));
  // The queue is run before the check for silence; a message still waiting in it would otherwise
  // go unnoticed.
  QApplication::processEvents();
  EXPECT_EQ(view_->PaneCount(), 9);
  EXPECT_TRUE(parent_->messages.empty());
}

// The 960 x 540 view has the same proportions as the 1920 x 1080 picture, so one client pixel
// covers exactly two picture pixels each way before zooming. The expected numbers in these tests
// rest on that. StorePicture settles the renderer, after which the full rectangle is known and can
// be checked before a test starts to zoom.
class ZoomTest : public ViewTest {
 protected:
  void SetUp() override {
    Make(960, 540, PlayerViewOptions{false, false});
    AssignIdentity(1);
    ASSERT_EQ(view_->SetSplit(1, 0), 1);
    view_->SelectSlot(0);
    StorePicture(0, 1920, 1080);
    ASSERT_EQ(r().GetFullRect(0), (PixelRect{0, 0, 1920, 1080}));
  }

  // Takes the expected size exactly but lets the centre stray by up to 20 pixels from (960, 540),
  // the middle of the picture, because the edges are kept on even pixels.
  static void ExpectCentred(const PixelRect& z, int width, int height) {
    EXPECT_EQ(z.Width(), width);
    EXPECT_EQ(z.Height(), height);
    EXPECT_EQ(z.left % 2, 0);
    EXPECT_EQ(z.top % 2, 0);
    EXPECT_NEAR((z.left + z.right) / 2, 960, 20);
    EXPECT_NEAR((z.top + z.bottom) / 2, 540, 20);
  }
};

TEST_F(ZoomTest, TenWheelStepsShowTheMiddleHalfAndEighteenReachTheCap) {
  // Each notch adds 5 to the level, and level N leaves 100 - N percent of each side visible. Ten
  // notches give 50 and 960 x 540; eight more give 90 and 192 x 108. The three notches turned at
  // the cap are not remembered: 18 notches back are enough to reach 0 and the whole picture again.
  Wheel(120, 10);
  EXPECT_EQ(r().GetZoomLevel(), 50);
  // The middle half: half the width and height, centred but for the
  // one-pixel moves that keep the edges even.
  ExpectCentred(r().GetZoomRect(0), 960, 540);
  EXPECT_TRUE(r().IsZoomActive());
  Wheel(120, 8);
  EXPECT_EQ(r().GetZoomLevel(), 90);
  Wheel(120, 3);
  EXPECT_EQ(r().GetZoomLevel(), 90);
  ExpectCentred(r().GetZoomRect(0), 192, 108);
  Wheel(-120, 18);
  EXPECT_EQ(r().GetZoomLevel(), 0);
  EXPECT_EQ(r().GetZoomRect(0), (PixelRect{0, 0, 1920, 1080}));
}

TEST_F(ZoomTest, ZoomRectangleIsShiftedBackIntoThePictureAfterPanning) {
  Wheel(120, 10);
  const int top = r().GetZoomRect(0).top;
  // Dragging to the right pans towards the left edge and stops there.
  Drag(QPoint(100, 270), QPoint(900, 270));
  // At level 50 the rectangle starts near 480, half of 1920 - 960. Stopped at the edge it is
  // shifted and not cut, so its width is still 960.
  const PixelRect z = r().GetZoomRect(0);
  EXPECT_EQ(z.left, 0);
  EXPECT_EQ(z.Width(), 960);
  EXPECT_EQ(z.top, top) << "a horizontal drag keeps the rows";
}

TEST_F(ZoomTest, AfterARubberBandZoomToNinetyNineTheWheelCannotZoomFurther) {
  // A band 15 client pixels wide is 30 of the 1920 picture pixels: N = 1.
  Drag(QPoint(400, 200), QPoint(415, 215), Qt::ControlModifier);
  EXPECT_EQ(r().GetZoomLevel(), 99);
  const PixelRect band = r().GetZoomRect(0);
  EXPECT_EQ(band.Width(), 18);
  // Level 99 lies beyond the 90 that the wheel can reach by itself. Turning the wheel further in
  // must neither raise the level nor pull it back to 90.
  Wheel(120, 3);
  EXPECT_EQ(r().GetZoomLevel(), 99);
  EXPECT_LE(r().GetZoomRect(0).Width(), band.Width());
}

TEST_F(ViewTest, EnterAndEscapeReachTheParent) {
  view_->setFocus();
  QTest::keyClick(view_.get(), Qt::Key_Return);
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  QTest::keyClick(view_.get(), Qt::Key_Enter);
  QApplication::processEvents();
  EXPECT_EQ(parent_->keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}));
  EXPECT_TRUE(view_->isVisible());
}

// The view repaints only the panes that changed; the window (its backing
// store, what reaches the screen) must still show the newest frame, also
// after frames came faster than the view took them, after a new layout and
// after a resize.
TEST_F(ViewTest, RepaintingChangedPanesLeavesTheWindowShowingTheNewestFrame) {
  AssignIdentity(16);
  for (int slot = 0; slot < 16; ++slot) StorePicture(slot, 160, 120);
  // White at another size than the stored 160 x 120 coordinate pictures, so a pane that was not
  // repainted shows up as differing pixels.
  const std::vector<uint32_t> white(64 * 48, 0xFFFFFFFFu);
  const auto storeWhite = [&](int slot) {
    ASSERT_EQ(r().StorePicture(slot, 0, 64, 48, 4, reinterpret_cast<const uint8_t*>(white.data()), 0), 1);
  };
  // What the window shows once the view has taken and painted every frame.
  const auto windowShowsNewestFrame = [&]() -> ::testing::AssertionResult {
    Settle();
    QTest::qWait(60);  // past the paint interval
    QApplication::processEvents();
    const QImage shown = view_->shownFrame();
    if (shown.isNull()) return ::testing::AssertionFailure() << "no frame";
    // Grabs the parent's window from the screen at the view's position. Rendering the widget anew
    // would paint all of it and hide a pane that had been left out of a partial repaint.
    const QImage window = parent_->screen()
                              ->grabWindow(parent_->winId(), view_->x(), view_->y(), shown.width(), shown.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    if (window.size() != shown.size()) return ::testing::AssertionFailure() << "grabbed " << window.width();
    const int differences = test::CountDifferences(window, shown, {0, 0, shown.width(), shown.height()});
    if (differences != 0) return ::testing::AssertionFailure() << differences << " pixels differ";
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(windowShowsNewestFrame());
  // Three presents before the UI thread looks: it takes only the last.
  for (int slot : {1, 6, 11}) {
    storeWhite(slot);
    // Waits for the pass without running the event queue, so the frames follow one another while
    // the widget has taken none of them.
    ASSERT_TRUE(r().WaitForPendingPasses(kWaitMs));
  }
  EXPECT_TRUE(windowShowsNewestFrame()) << "frames skipped by the view";
  storeWhite(2);
  EXPECT_TRUE(windowShowsNewestFrame()) << "one new picture";
  // Set on the renderer and not through the view, so the view has to notice the new layout from
  // the frame it receives.
  ASSERT_EQ(r().SetSplit(4, 0), 1);
  EXPECT_TRUE(windowShowsNewestFrame()) << "four panes";
  storeWhite(3);
  EXPECT_TRUE(windowShowsNewestFrame()) << "a new picture in four panes";
  view_->resize(640, 360);
  parent_->resize(640, 360);
  EXPECT_TRUE(windowShowsNewestFrame()) << "after a resize";
  storeWhite(0);
  EXPECT_TRUE(windowShowsNewestFrame()) << "a new picture after a resize";
}

TEST_F(ViewTest, ResizeRecreatesTheDeviceAtTheNewSize) {
  view_->resize(640, 360);
  // The resize is dealt with before Settle, so that the passes waited for include those at the new
  // size.
  QApplication::processEvents();
  Settle();
  EXPECT_EQ(r().GetCompositionWidth(), 640);
  EXPECT_EQ(r().GetCompositionHeight(), 360);
  EXPECT_EQ(view_->shownFrame().size(), QSize(640, 360));
  // With this attribute Qt does not clear the background before painting, which leaves the view
  // responsible for all of its pixels.
  EXPECT_TRUE(view_->testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST_F(ViewTest, PicturesPerSecondMessageIsStored) {
  PostWinMessage(view_.get(), kMsgPicturesPerSecond, 27, 0);
  QApplication::processEvents();
  EXPECT_EQ(view_->picturesPerSecond(), 27);
}

TEST_F(ViewTest, WriterMessagesReachTheBackupTargetOnlyWhileItLives) {
  // The writer threads report from their own threads; the target (the
  // backup dialog) is deleted on this thread while they still may.
  auto target = std::make_unique<ParentWindow>();
  view_->SetAviMessageTarget(target.get());
  std::thread writer([this] {
    for (int k = 1; k <= 50; ++k) view_->OnAviMessage(kMsgAviProgress, 1, k);
  });
  // Joining first means that all 50 reports are made before the UI thread handles any here. They
  // have to arrive complete and in order, the last one carrying 50.
  writer.join();
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_EQ(target->messages.size(), 50u);
  EXPECT_EQ(target->messages.back().id, kMsgAviProgress);
  EXPECT_EQ(target->messages.back().lParam, 50);

  // Reports go on across the deletion: a hundred and more before it, three
  // hundred after.
  std::atomic<int> posted{0};
  std::atomic<bool> gone{false};
  std::thread late([&] {
    // The counter advances only once gone reads true, so the thread keeps reporting for as long as
    // the deletion takes and then goes on to 300. This makes the reports span the deletion however
    // the two threads are scheduled.
    for (int after = 0; after < 300; after += gone.load() ? 1 : 0) {
      view_->OnAviMessage(kMsgAviWriteError, 0, 0);
      posted.fetch_add(1);
    }
  });
  while (posted.load() < 100) QApplication::processEvents();
  target.reset();
  gone.store(true);
  late.join();
  QApplication::processEvents();  // messages to the gone target are dropped
}

// --- Sound: the real players on ALSA's file plugin.

class AudioViewTest : public ViewTest {
 protected:
  void SetUp() override {
    out_ = dir_ / "out.raw";
    const std::string device = "file:'" + out_ + "',raw";
    // The device name is read from the environment while the view is made, so the variable is set
    // just around Make and removed again before other tests create a view.
    setenv("KORVO_AUDIO_DEVICE", device.c_str(), 1);
    Make(320, 240, PlayerViewOptions{true, false});
    unsetenv("KORVO_AUDIO_DEVICE");
    // A machine without ALSA's file plugin skips these tests instead of failing them.
    if (!view_->audioPlayer(0).opened()) GTEST_SKIP() << "ALSA file device cannot be opened";
  }

  std::vector<uint8_t> CloseAndRead() {
    // Destroying the view closes the device, so the file is complete before it is read. view_ is
    // empty from here on and must not be used by the caller.
    view_.reset();
    std::ifstream in(out_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  std::string out_;
};

TEST_F(AudioViewTest, OnlyTheSelectedPanesChannelIsHeard) {
  // Slot and channel differ on purpose: sound is pushed by channel, so channel 5 is heard because
  // the selected slot 3 shows it, while sound pushed for channel 3 is dropped although 3 is the
  // selected slot's number.
  ASSERT_EQ(view_->AssignChannel(3, 5, 1), 0);
  ASSERT_EQ(view_->SelectSlot(3), 0);
  view_->SetVolume(15);
  EXPECT_EQ(view_->audioPlayer(0).volume(), PackAudioVolume(65535, 65535));
  const std::vector<uint8_t> heard(1024, 0x11), dropped(1024, 0x22);
  for (int i = 0; i < 4; ++i) view_->PushAudio(5, heard.data() + 256 * i, 256);
  view_->PushAudio(3, dropped.data(), 1024);
  EXPECT_EQ(view_->audioPlayer(3).filled(), 0u);
  EXPECT_EQ(view_->audioPlayer(3).queued(), 0);
  // A selected slot without a channel: nothing is heard.
  ASSERT_EQ(view_->SelectSlot(4), 0);
  view_->PushAudio(5, dropped.data(), 1024);
  view_->PushAudio(4, dropped.data(), 1024);
  // What was accepted for channel 5 before the selection changed must still play out. The file
  // then has to hold exactly those 1024 bytes of 0x11, and a single 0x22 would betray dropped
  // sound.
  ASSERT_TRUE(view_->audioPlayer(5).WaitForDone(3000));
  const std::vector<uint8_t> out = CloseAndRead();
  EXPECT_EQ(out, heard);
}

TEST_F(AudioViewTest, VolumeLevelsGoToTheDeviceThroughChannelZero) {
  EXPECT_EQ(view_->audioPlayer(0).volume(), PackAudioVolume(kAudioInitialVolume, kAudioInitialVolume));
  // Levels run from 0 to 15 in equal steps of 65535 / 15 = 4369, so level 7 gives 7 * 4369 =
  // 30583. Left and right receive the same value.
  const int levels[][2] = {{15, 65535}, {0, 0}, {7, 30583}};
  for (const auto& l : levels) {
    view_->SetVolume(l[0]);
    EXPECT_EQ(view_->audioPlayer(0).volume(), PackAudioVolume(l[1], l[1])) << "level " << l[0];
    EXPECT_EQ(view_->audioPlayer(9).volume(), PackAudioVolume(l[1], l[1])) << "shared by every channel";
  }
}

// --- Snapshot handler.

struct BmpFile {
  std::vector<uint8_t> bytes;
  uint32_t U32(size_t at) const {
    // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted
    // by 24 would not fit a signed int. The index is not checked, so callers first make sure that
    // the file is long enough.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
};

// A file that cannot be opened gives an empty vector, which the length check in ExpectBmpLayout
// then reports.
BmpFile ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
}

class SnapshotTest : public ViewTest {
 protected:
  std::string Capture(const std::string& name, uint32_t time, int kind) {
    const std::string path = dir_ / name;
    EXPECT_EQ(view_->RequestCapture(path, time, kind), 0);
    // RequestCapture accepts the job and leaves the writing to an event posted to the view.
    // Delivering the view's posted events here means the file has been dealt with when the path is
    // returned.
    QApplication::sendPostedEvents(view_.get());
    return path;
  }

  void ExpectBmpLayout(const std::string& path, int width, int height) {
    const BmpFile f = ReadFile(path);
    ASSERT_GE(f.bytes.size(), 54u);
    // Four bytes per pixel need no row padding. The pixels follow a 14-byte file header and a
    // 40-byte information header, hence the 54; an 800 x 600 snapshot has 1,920,000 bytes of
    // pixels and 1,920,054 in all. The positive height in the header marks rows stored from the
    // bottom up.
    const uint32_t image = static_cast<uint32_t>(width) * height * 4;
    EXPECT_EQ(f.U16(0), 0x4D42);
    EXPECT_EQ(f.U32(2), 54 + image);
    EXPECT_EQ(f.U32(6), 0u);
    EXPECT_EQ(f.U32(10), 54u);
    EXPECT_EQ(f.U32(14), 40u);
    EXPECT_EQ(f.U32(18), static_cast<uint32_t>(width));
    EXPECT_EQ(f.U32(22), static_cast<uint32_t>(height));
    EXPECT_EQ(f.U16(26), 1);
    EXPECT_EQ(f.U16(28), 32);
    EXPECT_EQ(f.U32(30), 0u);
    EXPECT_EQ(f.U32(34), image);
    EXPECT_EQ(f.bytes.size(), 54 + image);
  }

  test::TempDir dir_;
};

TEST_F(SnapshotTest, SingleViewWritesThePictureAtItsOwnSizeWithLabelAndStamp) {
  r().SetTitleSwitch(true);
  AssignIdentity(1);
  ASSERT_EQ(view_->SetSplit(1, 0), 1);
  StorePicture(0, 1920, 1080);
  const std::string path = Capture("single.bmp", 1525356130, 0);
  ExpectBmpLayout(path, 1920, 1080);

  QImage image(QString::fromStdString(path));
  ASSERT_FALSE(image.isNull()) << "Qt reads the bitmap";
  ASSERT_EQ(image.size(), QSize(1920, 1080));
  image = image.convertToFormat(QImage::Format_RGB32);
  const PixelRect label{0, 0, 120, 30};
  const PixelRect stamp{0, 1080 - 15, 1920, 1080};
  int differences = 0, labelDifferences = 0, stampDifferences = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      // The top byte is masked off because only the three colour bytes are compared. Each expected
      // value depends on its position, so a shifted, flipped or scaled picture would differ as
      // well.
      const bool differs = (PixelAt(image, x, y) & 0xFFFFFF) != CoordinatePixel(x, y);
      if (label.Contains(x, y)) {
        labelDifferences += differs;
      } else if (stamp.Contains(x, y)) {
        stampDifferences += differs;
      } else {
        differences += differs;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "the picture is the stored one away from label and stamp";
  // Text depends on the fonts at hand, so for label and stamp it is enough that more than 20
  // pixels changed within their areas.
  EXPECT_GT(labelDifferences, 20) << "the channel label is drawn";
  EXPECT_GT(stampDifferences, 20) << "the time stamp is drawn";

  const test::ProcessResult id = test::RunProcess({"/usr/bin/identify", "-format", "%w %h", path});
  if (id.status == 0) EXPECT_EQ(id.out, "1920 1080") << "ImageMagick reads it";
  else GTEST_LOG_(INFO) << "identify not available";
}

TEST_F(SnapshotTest, WithoutATimeNothingIsStampedAndWithoutAPictureTheScreenIsCopied) {
  AssignIdentity(1);
  ASSERT_EQ(view_->SetSplit(1, 0), 1);
  Settle();
  const std::string path = Capture("logo.bmp", 0, 0);
  // With no picture stored, a single pane falls back to the screen, so the size is the view's 800
  // x 600.
  ExpectBmpLayout(path, 800, 600);
  QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  const QImage back = r().GetBackBuffer();
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(test::CountDifferences(image, back, {0, 0, 800, 600}), 0);
}

TEST_F(SnapshotTest, SplitViewWritesTheScreenAtTheWindowsSize) {
  AssignIdentity(16);
  ASSERT_EQ(view_->SetSplit(16, 0), 1);
  StorePicture(5, 352, 288);
  const std::string path = Capture("split.bmp", 0, 0);
  // In a split view the file takes the window's size, not the 352 x 288 of the one stored picture.
  ExpectBmpLayout(path, 800, 600);
  QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(test::CountDifferences(image, r().GetBackBuffer(), {0, 0, 800, 600}), 0);
}

TEST_F(SnapshotTest, KindTwoStampsTheMarkedHour) {
  AssignIdentity(16);
  ASSERT_EQ(view_->SetSplit(16, 0), 1);
  Settle();
  const QImage marked = QImage(QString::fromStdString(Capture("k2.bmp", 1525356130, 2))).convertToFormat(QImage::Format_RGB32);
  const QImage plain = QImage(QString::fromStdString(Capture("k0.bmp", 1525356130, 0))).convertToFormat(QImage::Format_RGB32);
  // A copy of its own, so that drawing the expected stamp leaves the renderer's image alone.
  QImage expected = r().GetBackBuffer().copy();
  ASSERT_EQ(VideoRenderer::DrawTimeStamp(&expected, 1525356130, 2, 0), 0);
  EXPECT_EQ(test::CountDifferences(marked, expected, {0, 0, 800, 600}), 0);
  // Row 585 is 600 - 15, the top of the stamp strip. Both files carry the same time, so a
  // difference there comes from the kind: kind 2 puts a mark after the hour, as the text checked
  // next shows.
  EXPECT_GT(test::CountDifferences(marked, plain, {0, 585, 800, 600}), 0);
  EXPECT_EQ(FormatTimeStamp(1525356130, 2, 0), "2018-05-03    14':02:10");
}

// The whole path is written, however long; only what the file system
// refuses fails, with its reason (a cut path once lost the name's end).
TEST_F(SnapshotTest, CapturePathIsKeptWholeAndFoldersAreMade) {
  Settle();
  std::string path = dir_.path() + "/deeper/";
  while (path.size() < 150) path += "x";
  path += ".bmp";
  EXPECT_EQ(view_->RequestCapture(path, 0, 0), 0);
  EXPECT_EQ(view_->capturePath(), path);
  QApplication::sendPostedEvents(view_.get());
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(DirectoryExists(DefaultSnapshotFolder()));
  EXPECT_EQ(DefaultSnapshotFolder(), GetDocumentsFolder() + "/Pernel/Capture/");

  // With its extension the name has 304 characters, more than the 255 that Linux file systems
  // usually allow. The request still returns 0, because the failure arises only during the write
  // and is then found in captureError().
  const std::string refused = dir_.path() + "/" + std::string(300, 'y') + ".bmp";
  EXPECT_EQ(view_->RequestCapture(refused, 0, 0), 0);
  QApplication::sendPostedEvents(view_.get());
  EXPECT_FALSE(FileExists(refused));
  EXPECT_NE(view_->captureError().find(std::strerror(ENAMETOOLONG)), std::string::npos) << view_->captureError();
}

TEST_F(SnapshotTest, ASecondCaptureOfTheSameNameOverwritesTheFirst) {
  AssignIdentity(4);
  ASSERT_EQ(view_->SetSplit(4, 0), 1);
  Settle();
  const std::string path = Capture("same.bmp", 0, 0);
  // The second snapshot is the smaller one, 480,054 bytes after 1,920,054. If the old file were
  // merely written over, its tail would remain and the exact length check would fail.
  view_->resize(400, 300);
  QApplication::processEvents();
  Settle();
  Capture("same.bmp", 0, 0);
  ExpectBmpLayout(path, 400, 300);
}

// The capture command learns the outcome only once the write is over.
TEST_F(SnapshotTest, TheReportFollowsTheWriteWithItsResult) {
  Settle();
  struct Report {
    int result;
    std::string path, error;
  };
  std::vector<Report> reports;
  view_->SetCaptureReport([&](int result, const std::string& path, const std::string& error) {
    reports.push_back({result, path, error});
  });
  const std::string good = dir_ / "good.bmp";
  ASSERT_EQ(view_->RequestCapture(good, 1525356130, 0), 0);
  EXPECT_TRUE(reports.empty()) << "nothing is reported before the write";
  QApplication::sendPostedEvents(view_.get());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, 0);
  EXPECT_EQ(reports[0].path, good);
  EXPECT_TRUE(FileExists(good));

  // A folder that cannot be made: a plain file stands where it would go.
  { std::ofstream(dir_ / "file") << "x"; }
  const std::string bad = dir_ / "file/Capture/bad.bmp";
  // Accepted like a good request; only the report carries the -1, together with the path and the
  // system's reason.
  ASSERT_EQ(view_->RequestCapture(bad, 1525356130, 0), 0);
  QApplication::sendPostedEvents(view_.get());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].result, -1);
  EXPECT_NE(reports[1].error.find(bad), std::string::npos) << reports[1].error;
  EXPECT_NE(reports[1].error.find("Not a directory"), std::string::npos) << reports[1].error;
  EXPECT_FALSE(FileExists(bad));
  // The reporter refers to this test's local list, while the view lives on until TearDown, so it
  // is detached before the list goes.
  view_->SetCaptureReport(nullptr);
}

TEST_F(SnapshotTest, CopyViewPictureDeliversTheScreenBottomUp) {
  AssignIdentity(4);
  ASSERT_EQ(view_->SetSplit(4, 0), 1);
  Settle();
  std::vector<uint8_t> buffer;
  int w = 0, h = 0, bits = 0;
  EXPECT_EQ(view_->CopyViewPicture(nullptr, &w, &h, &bits, 0, 0), -1);
  ASSERT_EQ(view_->CopyViewPicture(&buffer, &w, &h, &bits, 0, 0), 0);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(bits, 32);
  ASSERT_EQ(buffer.size(), 800u * 600 * 4);
  const QImage back = r().GetBackBuffer();
  // The buffer begins with screen row 599 and ends with row 0, which starts at byte 599 * 800 * 4
  // = 1,916,800.
  EXPECT_EQ(std::memcmp(buffer.data(), back.constScanLine(599), 800 * 4), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 599 * 800 * 4, back.constScanLine(0), 800 * 4), 0);
}

// The backup worker holds the view's writer slot, not the view: the slot
// still keeps the view (the sink of the writer's messages) alive, and the
// view goes once the last holder of either lets go.
TEST(ViewWriterSlotTest, TheSlotTheWorkerHoldsKeepsTheViewAlive) {
  EXPECT_EQ(CDlgPlayerCtrl::WriterSlotOf(nullptr), nullptr);
  auto view = CDlgPlayerCtrl::Create(nullptr, PlayerViewOptions{false, false});
  // QPointer turns null when the widget is destroyed without keeping it alive, so it can observe
  // the lifetime that the slot is meant to extend.
  QPointer<CDlgPlayerCtrl> alive(view.get());
  std::shared_ptr<IAviWriterSlot> slot = CDlgPlayerCtrl::WriterSlotOf(view);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(CDlgPlayerCtrl::WriterSlotOf(view).get(), slot.get()) << "one slot per view";
  view.reset();
  EXPECT_FALSE(alive.isNull());
  // Called straight, with no writer open: the slot says it is empty.
  EXPECT_EQ(slot->SetAviGridRate(30), -1);
  EXPECT_EQ(slot->CloseAviWriter(nullptr), -1);
  slot.reset();
  EXPECT_TRUE(alive.isNull());
}

// This view is neither shown nor given a size or a parent. Numbers out of range must still be
// refused, and with no channel assigned the selected one reads -1.
TEST(ViewWithoutRendererTest, RequestsFailOnlyForBadNumbers) {
  auto view = CDlgPlayerCtrl::Create(nullptr, PlayerViewOptions{false, false});
  EXPECT_EQ(view->SelectSlot(36), -1);
  EXPECT_EQ(view->SetChannelTitle(40, "x"), -1);
  EXPECT_EQ(view->PushFrame(40, nullptr, 0, false, 0, 0, kFrameShow, 0), -1);
  EXPECT_EQ(view->SelectedChannel(), -1);
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Rows are padded to four bytes and stored last row first.
TEST(BmpWriterTest, PadsRowsAndStoresThemBottomUp) {
  const uint8_t pixels[2][9] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}};
  std::vector<uint8_t> file;
  ASSERT_TRUE(EncodeBmp(&pixels[0][0], 3, 2, 9, 24, &file));
  // Three pixels of three bytes make 9, padded to 12. Two rows give 24 bytes after the 54 of the
  // headers, 78 in all.
  ASSERT_EQ(file.size(), 54u + 2 * 12);
  EXPECT_EQ(BmpImageSize(3, 2, 24), 24u);
  const std::vector<uint8_t> rows(file.begin() + 54, file.end());
  const std::vector<uint8_t> expected = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0,
                                         1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(file[28], 24);
}

TEST(BmpWriterTest, RefusesEmptyPicturesOddDepthsAndShortStrides) {
  const uint8_t pixel[8] = {};
  std::vector<uint8_t> file = {42};
  EXPECT_FALSE(EncodeBmp(pixel, 0, 1, 4, 32, &file));
  EXPECT_FALSE(EncodeBmp(pixel, 1, 1, 4, 8, &file));
  // Two pixels of 32 bits need 8 bytes a row, so a stride of 4 is too short. The other refusals
  // are a width of 0, a depth of 8 bits and a null source; the 42 placed in the vector shows that
  // none of them touches the output.
  EXPECT_FALSE(EncodeBmp(pixel, 2, 1, 4, 32, &file));
  EXPECT_FALSE(EncodeBmp(nullptr, 1, 1, 4, 32, &file));
  EXPECT_EQ(file, std::vector<uint8_t>{42}) << "nothing written on failure";
  EXPECT_FALSE(WriteBmpFile("/nonexistent-folder/x.bmp", pixel, 1, 1, 4, 32));
}

// A file is replaced only by a whole new one; a failed write names its file
// and cause and leaves nothing behind.
TEST(BmpWriterTest, FailedWriteLeavesNoFileAndSaysWhy) {
  test::TempDir dir;
  const uint8_t pixel[4] = {1, 2, 3, 0};
  std::string error;
  const std::string missing = dir / "no-such-folder/x.bmp";
  // The writer does not create folders itself, unlike a snapshot request, so the missing one is an
  // error here. The listing further down confirms that it was not made.
  EXPECT_FALSE(WriteBmpFile(missing, pixel, 1, 1, 4, 32, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  // The name is taken by a folder: the finished bytes cannot be put there.
  const std::string taken = dir / "taken.bmp";
  ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
  EXPECT_FALSE(WriteBmpFile(taken, pixel, 1, 1, 4, 32, &error));
  EXPECT_NE(error.find(taken), std::string::npos) << error;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{taken}) << "no partial file beside it";

  // Success replaces an earlier file of the same name whole.
  const std::string path = dir / "shot.bmp";
  { std::ofstream(path) << "an older, longer capture of the same second"; }
  ASSERT_TRUE(WriteBmpFile(path, pixel, 1, 1, 4, 32, &error));
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 54 header bytes and a single pixel of four; the older text has been replaced completely.
  ASSERT_EQ(bytes.size(), 58u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

}  // namespace
}  // namespace korvo
