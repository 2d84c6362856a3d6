// The skinned controls, the seek slider and the resizing window base, on
// the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <vector>

#include "platform/win_message.h"
#include "skin_images.h"
#include "ui/resizing_dlg.h"
#include "ui/search_slider.h"
#include "ui/skin_bitmap.h"
#include "ui/skin_button.h"
#include "ui/ui_progress.h"
#include "ui/ui_test_support.h"
#include "ui/white_tab_ctrl.h"

namespace korvo {
namespace {

using test::PumpUntil;
using Slot = CxSkinButton::Slot;

// Whether two images hold the same pixels (as RGB32).
bool SamePixels(const QImage& a, const QImage& b) {
  // Both images are brought to one format first, because the same picture can be held in different
  // formats. RGB32 also leaves transparency out of the comparison.
  return a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// The image at scale 1, which has the pixel size of a widget grabbed at a device pixel ratio of 1.
QImage BitmapImage(int id) { return SkinBitmap::Load(id).Pixmap(1.0).toImage(); }

// ---------------------------------------------------------------- bitmaps

TEST(SkinBitmaps, EveryBitmapDecodesAtBothScalesWithItsFixedSize) {
  // With an empty list the loop below would pass without checking anything.
  ASSERT_GT(SkinImageCount(), 0);
  for (int i = 0; i < SkinImageCount(); ++i) {
    const SkinImage& image = SkinImageAt(i);
    const SkinBitmap bitmap = SkinBitmap::Load(image.id);
    ASSERT_FALSE(bitmap.isNull()) << image.id;
    const QPixmap one = bitmap.Pixmap(1.0), two = bitmap.Pixmap(2.0);
    EXPECT_EQ(one.size(), bitmap.size()) << image.id;
    // Twice the pixels together with a ratio of 2 give the same size on the widget, only sharper.
    // Without the ratio the image would be drawn twice as large.
    EXPECT_EQ(two.size(), bitmap.size() * 2) << image.id;
    EXPECT_EQ(two.devicePixelRatio(), 2.0) << image.id;
  }
  // The sizes the dialogs rely on.
  const struct {
    int id, width, height;
  } fixed[] = {{170, 53, 21}, {171, 53, 21}, {172, 53, 21}, {146, 17, 17}, {147, 17, 17}, {148, 17, 17},
               {221, 53, 21}, {222, 53, 21}, {223, 53, 21}, {232, 1, 20},  {234, 2, 20},  {235, 2, 20},
               {233, 1, 12}};
  for (const auto& f : fixed) EXPECT_EQ(SkinBitmap::Load(f.id).size(), QSize(f.width, f.height)) << f.id;
  // An id without a bitmap gives a null bitmap. 0 is also the value that leaves a slot empty in
  // SetSkin and SetSlotBitmap.
  EXPECT_TRUE(SkinBitmap::Load(0).isNull());
  EXPECT_TRUE(SkinBitmap::Load(9999).isNull());
}

// ---------------------------------------------------------------- button

TEST(SkinButtonChoice, FollowsTheStateAndSkipsEmptySlots) {
  using B = CxSkinButton;
  std::array<bool, B::kSlotCount> skin{};  // SetSkin(n, d, o, 0)
  // The three slots a call with 0 as its last bitmap fills; the disabled, checked and focus slots
  // stay empty.
  skin[B::kNormal] = skin[B::kDown] = skin[B::kOver] = true;
  std::array<bool, B::kSlotCount> all{};
  all.fill(true);
  std::array<bool, B::kSlotCount> none{};
  const struct {
    const char* name;
    // A reference, so the three arrays above have to outlive the table.
    const std::array<bool, B::kSlotCount>& present;
    bool disabled, pressed, checked, focused, hovering;
    Slot expected;
  } cases[] = {
      {"disabled without a disabled bitmap", skin, true, false, false, false, true, B::kNormal},
      {"disabled with one", all, true, true, true, true, true, B::kDisabled},
      {"disabled without any", none, true, false, false, false, false, B::kFaceFill},
      {"pressed", skin, false, true, false, false, true, B::kDown},
      {"checked without a checked bitmap", skin, false, false, true, false, false, B::kDown},
      {"checked", all, false, true, true, false, false, B::kChecked},
      {"hovering", skin, false, false, false, true, true, B::kOver},
      {"focused", all, false, false, false, true, false, B::kFocus},
      {"focused without a focus bitmap", skin, false, false, false, true, false, B::kNormal},
      {"plain", skin, false, false, false, false, false, B::kNormal},
      {"no normal bitmap", none, false, false, false, false, true, B::kFaceFill},
  };
  // The rows fix the precedence. Disabled wins even with every other flag set, and checked wins
  // over pressed. A missing checked bitmap falls back to the down one, a missing disabled or focus
  // bitmap to the normal one, and without a normal bitmap the plain face is filled.
  for (const auto& c : cases) {
    EXPECT_EQ(B::ChooseSlot(c.present, c.disabled, c.pressed, c.checked, c.focused, c.hovering), c.expected)
        << c.name;
  }
}

// A button of 53 by 21 at (20, 30) in a window of 200 by 100, so it covers x 20 to 72 and y 30 to
// 50. Tests move the pointer in and out of that area and compare the grabbed pixels with the
// bitmap expected for the state.
class SkinButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(200, 100);
    button_ = new CxSkinButton(&window_);
    button_->move(20, 30);
    // Normal, down and over bitmap, in this order.
    button_->SetSkin(170, 171, 172, 0);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    // Parks the pointer off the button, so that each test starts without hovering.
    QTest::mouseMove(&window_, QPoint(150, 90));
  }
  // What the button shows, as pixels.
  QImage Shown() { return button_->grab().toImage(); }

  QWidget window_;
  // Owned by window_ as its parent, so it is not deleted here.
  CxSkinButton* button_ = nullptr;
};

TEST_F(SkinButtonTest, SetSkinSizesTheButtonToItsNormalBitmapAndKeepsItsPlace) {
  EXPECT_EQ(button_->size(), QSize(53, 21));
  EXPECT_EQ(button_->pos(), QPoint(20, 30));
  EXPECT_TRUE(SamePixels(Shown(), BitmapImage(170)));
}

TEST_F(SkinButtonTest, HoverShowsTheOverBitmapAndLeavingRestoresTheNormalOne) {
  // Window coordinates: (40, 40) lies inside the button's area.
  QTest::mouseMove(&window_, QPoint(40, 40));
  // The hover state follows from events that are still on their way, so it is waited for and not
  // read at once.
  ASSERT_TRUE(PumpUntil([&] { return button_->hovering(); }, 2000));
  EXPECT_EQ(button_->CurrentSlot(), CxSkinButton::kOver);
  EXPECT_TRUE(SamePixels(Shown(), BitmapImage(172)));
  QTest::mouseMove(&window_, QPoint(150, 90));
  ASSERT_TRUE(PumpUntil([&] { return !button_->hovering(); }, 2000));
  EXPECT_TRUE(SamePixels(Shown(), BitmapImage(170)));
}

TEST_F(SkinButtonTest, DraggedOffLooksReleasedDraggedBackLooksPressedReleasedOutsideClicksNothing) {
  QSignalSpy clicks(button_, &QAbstractButton::clicked);
  QTest::mouseMove(button_, QPoint(10, 10));
  QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(button_->pressing());
  EXPECT_TRUE(SamePixels(Shown(), BitmapImage(171)));
  // Button coordinates: (100, 60) is outside its 53 by 21. The press is still held, yet the button
  // looks normal.
  QTest::mouseMove(button_, QPoint(100, 60));
  EXPECT_EQ(button_->CurrentSlot(), CxSkinButton::kNormal);
  EXPECT_TRUE(SamePixels(Shown(), BitmapImage(170)));
  // Back inside with the same press, so the down bitmap returns without a second click.
  QTest::mouseMove(button_, QPoint(12, 10));
  EXPECT_EQ(button_->CurrentSlot(), CxSkinButton::kDown);
  QTest::mouseMove(button_, QPoint(100, 60));
  QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(100, 60));
  EXPECT_FALSE(button_->pressing());
  // A click needs the release on the button, so the press that ended outside counts for nothing.
  EXPECT_EQ(clicks.count(), 0);
  // A release on the button clicks.
  QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(SkinButtonTest, DisabledWithoutDisabledBitmapShowsTheNormalBitmap) {
  // SetSkin gives the disabled slot a bitmap as well, as the next test shows, so it has to be
  // emptied to see the fallback.
  button_->SetSlotBitmap(CxSkinButton::kDisabled, 0);
  button_->setEnabled(false);
  EXPECT_EQ(button_->CurrentSlot(), CxSkinButton::kNormal);
  EXPECT_TRUE(SamePixels(Shown(), BitmapImage(170)));
  // Filling a single slot leaves the button's size alone; SetSkin is what sizes it, from the
  // normal bitmap.
  button_->SetSlotBitmap(CxSkinButton::kDisabled, 230);
  EXPECT_EQ(button_->CurrentSlot(), CxSkinButton::kDisabled);
  EXPECT_EQ(button_->size(), QSize(53, 21)) << "a stretched image fills the button";
}

// Every button of the main window and the dialogs has a disabled image of
// its own: same size, other pixels at both scales, and a disabled button
// shows it.
TEST_F(SkinButtonTest, DisabledButtonsShowTheirOwnGreyedImage) {
  const int normals[] = {132, 135, 138, 141, 146, 149, 155, 158, 161, 164, 167, 170,
                         173, 176, 179, 183, 186, 192, 215, 221, 225, 243};
  for (int normal : normals) {
    // Adds the bitmap id to each failure message of this round.
    SCOPED_TRACE(normal);
    const SkinBitmap enabled = SkinBitmap::Load(normal);
    // The greyed image is found by a fixed offset from the normal one's id.
    const SkinBitmap disabled = SkinBitmap::Load(normal + kDisabledSkinOffset);
    ASSERT_FALSE(disabled.isNull());
    EXPECT_EQ(disabled.size(), enabled.size());
    for (qreal scale : {1.0, 2.0})
      EXPECT_FALSE(SamePixels(disabled.Pixmap(scale).toImage(), enabled.Pixmap(scale).toImage())) << scale;
    // Also sizes the button to this normal bitmap, so that the grabbed image is as large as the
    // ones it is compared with. The down and over bitmaps play no part in the checks.
    button_->SetSkin(normal, normal + 2, normal + 1, normal + 2);
    button_->setEnabled(false);
    EXPECT_EQ(button_->CurrentSlot(), CxSkinButton::kDisabled);
    EXPECT_TRUE(SamePixels(Shown(), disabled.Pixmap(1.0).toImage()));
    button_->setEnabled(true);
    EXPECT_TRUE(SamePixels(Shown(), enabled.Pixmap(1.0).toImage()));
  }
}

TEST_F(SkinButtonTest, CheckBoxTogglesAndRadioButtonsClearEachOther) {
  auto* box = new CxSkinButton(&window_, CxSkinButton::kCheckBox);
  // The last bitmap is the one for the checked state. Without it a checked box would fall back to
  // kDown.
  box->SetSkin(228, 228, 228, 229);
  box->move(100, 10);
  auto* a = new CxSkinButton(&window_, CxSkinButton::kRadioButton);
  // Both radio buttons share the parent window_, and checking one clears the other.
  auto* b = new CxSkinButton(&window_, CxSkinButton::kRadioButton);
  a->SetSkin(132, 134, 133, 134);
  b->SetSkin(135, 137, 136, 137);
  a->move(130, 10);
  b->move(160, 10);
  // Children added to a window that is already visible stay hidden until they are shown, and the
  // clicks below need them visible.
  for (QWidget* w : {static_cast<QWidget*>(box), static_cast<QWidget*>(a), static_cast<QWidget*>(b)}) w->show();

  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(box->GetCheck());
  EXPECT_EQ(box->CurrentSlot(), CxSkinButton::kChecked);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(box->GetCheck());

  QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(a->GetCheck());
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(b->GetCheck());
  EXPECT_FALSE(a->GetCheck()) << "checking one radio button clears the others";
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(b->GetCheck()) << "a checked radio button stays checked";

  button_->SetCheck(true);
  // SetCheck is ignored for this style, so the button cannot get stuck in its checked look.
  EXPECT_FALSE(button_->GetCheck()) << "a push button is never checked";
}

TEST_F(SkinButtonTest, TooltipIsSetAndReplaced) {
  button_->SetToolTipText("Play");
  EXPECT_EQ(button_->toolTip(), QStringLiteral("Play"));
  button_->SetToolTipText("Pause");
  EXPECT_EQ(button_->toolTip(), QStringLiteral("Pause"));
}

// ---------------------------------------------------------------- progress

TEST(UiProgress, FillAndTextFollowThePositionWithoutOverflow) {
  // The fill is inner * (position - lower) / (upper - lower), rounded down: 192 * 50 / 200 = 48.
  // With 1073741823 of 2147483647 and 4000 pixels it is just under 2000, so 1999, while the text
  // rounds to 50.0%. Those products are far beyond 32 bits. An empty range gives 0 and no division
  // by zero.
  const struct {
    int64_t position, lower, upper;
    int inner;
    int fill;
    const char* text;
  } cases[] = {
      {50, 0, 200, 192, 48, "25.0%"},
      {200, 0, 200, 192, 192, "100.0%"},
      {0, 0, 200, 192, 0, "0.0%"},
      {2147483647, 0, 2147483647, 4000, 4000, "100.0%"},
      {1073741823, 0, 2147483647, 4000, 1999, "50.0%"},
      {5, 5, 5, 100, 0, "0.0%"},  // an empty range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CUIProgress::FillWidth(c.position, c.lower, c.upper, c.inner), c.fill) << c.position;
    EXPECT_EQ(CUIProgress::PercentText(c.position, c.lower, c.upper), QString::fromLatin1(c.text)) << c.position;
  }
}

// The fill bitmap's colour (a vertical gradient) at the middle row.
QRgb FillColourAt(int row) { return BitmapImage(233).scaled(1, 12).pixel(0, row) & 0xFFFFFF; }

TEST(UiProgress, PaintsTheFrameAndAQuarterFillFor50Of200) {
  CUIProgress bar;
  bar.LoadFrameBitmaps();
  bar.SetFillBitmap(233);
  // A frame of 4 pixels on each side leaves 200 by 12 inside. With the range 0 to 200 one step is
  // one column, so 50 must fill exactly 50 columns.
  bar.resize(208, 20);
  bar.setRange(0, 200);
  bar.setValue(50);
  const QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect inner = bar.InnerRect();
  ASSERT_EQ(inner, QRect(4, 4, 200, 12));
  // Columns of the inner rectangle at its top row (clear of the text):
  // fill colour exactly up to a quarter of the width.
  const QRgb fill = FillColourAt(0);
  // The whole row is counted, so a stray filled column further right would show up. The two checks
  // after the count pin the edge: offset 49 is the last filled column and offset 50 the first
  // empty one.
  int filled = 0;
  for (int x = inner.left(); x <= inner.right(); ++x) filled += (shot.pixel(x, inner.top()) & 0xFFFFFF) == fill;
  EXPECT_EQ(filled, 50);
  EXPECT_EQ(shot.pixel(inner.left() + 49, inner.top()) & 0xFFFFFF, fill);
  EXPECT_NE(shot.pixel(inner.left() + 50, inner.top()) & 0xFFFFFF, fill);
  // The frame's border line at the top.
  EXPECT_EQ(shot.pixel(100, 0) & 0xFFFFFF, BitmapImage(232).pixel(0, 0) & 0xFFFFFF);
  // The text is drawn in the middle: dark pixels there.
  int dark = 0;
  for (int x = 80; x < 130; ++x)
    for (int y = inner.top(); y <= inner.bottom(); ++y) dark += qGray(shot.pixel(x, y)) < 80;
  // Columns 80 to 129 lie around the bar's middle and right of the fill, which ends at column 53,
  // so the dark pixels there belong to the text.
  EXPECT_GT(dark, 10) << "no percentage text";
}

// ---------------------------------------------------------------- tab control

TEST(WhiteTabCtrl, PaintsTheStripBesideTheTabsWhite) {
  CWhiteTabCtrl tabs;
  tabs.addTab(new QWidget, "Setup");
  tabs.resize(400, 200);
  // A grey background, so that white pixels can only come from the control's own painting.
  tabs.setStyleSheet("QTabWidget { background: #c0c0c0; }");
  tabs.setAttribute(Qt::WA_StyledBackground, true);
  const QImage shot = tabs.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The strip's top left corner, a point inside it and its bottom right corner.
  for (const QPoint p : {QPoint(100, 0), QPoint(250, 10), QPoint(399, 19)})
    EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, 0xFFFFFFu) << p.x() << "," << p.y();
  // One tab takes the first 100 pixels, and the strip covers the remaining 300 of the 400.
  EXPECT_EQ(tabs.WhiteStrip(), QRect(100, 0, 300, 20));
}

// ---------------------------------------------------------------- slider

// Collects the scroll notifications posted to it.
class ScrollReceiver : public QWidget {
 public:
  // One handled scroll message. The code is 5 while tracking and 8 at the end of it; the position
  // is there twice, as the 16 bits the message carries and as the slider's full value.
  struct Notification {
    int code;
    int lowPosition;
    int value;  // read from the slider when handled
  };
  std::vector<Notification> received;

 protected:
  // Takes every WinMessageEvent, and records only the scroll ones; other events go on to QWidget.
  bool event(QEvent* e) override {
    if (WinMessageEvent* m = WinMessageEvent::Received(e)) {
      if (m->id == CSearchSlider::kMsgHScroll) {
        // lParam carries the slider's address, so the slider must still exist when the posted
        // message is handled.
        auto* slider = reinterpret_cast<CSearchSlider*>(m->lParam);
        // The code is in the low 16 bits and the position in the next 16: tracking at 25 arrives
        // as 25 * 65536 + 5 = 1638405.
        received.push_back({static_cast<int>(m->wParam & 0xFFFF), static_cast<int>((m->wParam >> 16) & 0xFFFF),
                            slider->value()});
      }
      return true;
    }
    return QWidget::event(e);
  }
};

// The slider's channel is 200 steps long and its range 0 to 100, so two pixels make one unit. Its
// notifications are posted to parent_, which collects them.
class SearchSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider_ = new CSearchSlider(Qt::Horizontal, &parent_);
    // A 200-pixel channel.
    const int inset = CSearchSlider::kThumbLength / 2 + 2;
    // 201 pixels have 200 steps between the first and the last; the inset is added on both sides.
    slider_->setGeometry(0, 0, 201 + 2 * inset, 20);
    slider_->setRange(0, 100);
    parent_.resize(300, 40);
    parent_.show();
    ASSERT_EQ(slider_->ChannelRect().width() - 1, 200);
  }
  // The notifications are posted, so received stays empty until events are processed. A test has
  // to call this before it looks into received itself.
  std::vector<int> Codes() {
    QCoreApplication::processEvents();
    std::vector<int> codes;
    for (const auto& n : parent_.received) codes.push_back(n.code);
    return codes;
  }
  // A point at this many pixels from the channel's left end, halfway down the 20-pixel slider.
  QPoint ChannelPoint(int offset) const { return QPoint(slider_->ChannelRect().left() + offset, 10); }

  ScrollReceiver parent_;
  CSearchSlider* slider_ = nullptr;
};

TEST_F(SearchSliderTest, ClickJumpsToThePointAndReportsTrackThenEndTrack) {
  QTest::mouseClick(slider_, Qt::LeftButton, {}, ChannelPoint(50));
  // 50 of 200 pixels in a range of 100 is 25.
  EXPECT_EQ(slider_->value(), 25);
  EXPECT_EQ(Codes(), (std::vector<int>{5, 8}));
  EXPECT_EQ(parent_.received[0].lowPosition, 25);

  // Drops what the first click reported, so the second click on the same spot is judged alone.
  parent_.received.clear();
  QTest::mouseClick(slider_, Qt::LeftButton, {}, ChannelPoint(50));
  EXPECT_EQ(Codes(), (std::vector<int>{8})) << "no change: no track notification, but still the end";

  parent_.received.clear();
  // x = 1 lies before the channel begins, and the value is held at the lower end.
  QTest::mouseClick(slider_, Qt::LeftButton, {}, QPoint(1, 10));
  EXPECT_EQ(slider_->value(), 0) << "left of the channel";
  QTest::mouseClick(slider_, Qt::LeftButton, {}, ChannelPoint(200));
  EXPECT_EQ(slider_->value(), 100) << "the channel's end";
}

TEST_F(SearchSliderTest, DragReportsEveryChangeAndExactlyOneEnd) {
  QTest::mousePress(slider_, Qt::LeftButton, {}, ChannelPoint(20));
  EXPECT_TRUE(slider_->tracking());
  for (int x = 40; x <= 160; x += 40) QTest::mouseMove(slider_, ChannelPoint(x));
  QTest::mouseMove(slider_, ChannelPoint(160));  // no change
  QTest::mouseRelease(slider_, Qt::LeftButton, {}, ChannelPoint(160));
  EXPECT_FALSE(slider_->tracking());
  // The press at 20 sets 10 and the moves to 40, 80, 120 and 160 set 20, 40, 60 and 80, which
  // makes five track codes. The repeated move adds none, and the release adds the one 8.
  EXPECT_EQ(Codes(), (std::vector<int>{5, 5, 5, 5, 5, 8}));
  EXPECT_EQ(slider_->value(), 80);
}

TEST_F(SearchSliderTest, PositionsBeyond16BitsAreReadFromTheSlider) {
  slider_->setRange(0, 200000);
  // 150 of 200 pixels in a range of 200000 is 150000, while 16 bits end at 65535. A receiver
  // therefore has to ask the slider for its value.
  QTest::mouseClick(slider_, Qt::LeftButton, {}, ChannelPoint(150));
  ASSERT_FALSE(Codes().empty());
  EXPECT_EQ(parent_.received.back().value, 150000);
  EXPECT_NE(parent_.received.back().lowPosition, 150000) << "the 16-bit form cannot hold it";
}

// ---------------------------------------------------------------- resizing base

class RecordingDlg : public CResizingDlg {
 public:
  struct Call {
    bool fullScreen;
    int dx, dy;
  };
  std::vector<Call> calls;
  void Init() { InitResizing(); }

 protected:
  void RepositionControls(bool fullScreen, int dx, int dy) override { calls.push_back({fullScreen, dx, dy}); }
};

class ResizingDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg_.resize(400, 300);
    dlg_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg_));
    dlg_.CentreOnScreen();
    // Comes after the resize, because the size at this moment becomes the smallest one allowed.
    dlg_.Init();
    start_ = dlg_.geometry();
  }
  RecordingDlg dlg_;
  QRect start_;
};

TEST_F(ResizingDlgTest, CannotShrinkBelowItsStartSize) {
  EXPECT_EQ(dlg_.minimumTrackingSize(), QSize(400, 300));
  // The request is cut to the minimum in both directions.
  dlg_.resize(300, 200);
  EXPECT_EQ(dlg_.size(), QSize(400, 300));
}

TEST_F(ResizingDlgTest, GripsAnswerAtTheRightAndBottomEdges) {
  using G = CResizingDlg::Grip;
  const struct {
    QPoint point;
    G grip;
  } cases[] = {{{399, 299}, G::BottomRight}, {{395, 295}, G::BottomRight}, {{397, 100}, G::Right},
               {{100, 296}, G::Bottom},      {{394, 294}, G::None},         {{0, 0}, G::None}};
  // The grips are the last five pixels of the 400 by 300 window: 395 and 295 still answer, 394 and
  // 294 do not. Where both strips meet, the corner grip wins.
  for (const auto& c : cases) EXPECT_EQ(dlg_.HitTest(c.point), c.grip) << c.point.x() << "," << c.point.y();
}

TEST_F(ResizingDlgTest, DraggingTheCornerGrowsTheWindowAndMovesTheControlsByTheChange) {
  QTest::mousePress(&dlg_, Qt::LeftButton, {}, QPoint(398, 298));
  // 30 to the right and 20 down from the press, so 400 by 300 becomes 430 by 320.
  QTest::mouseMove(&dlg_, QPoint(428, 318));
  QTest::mouseRelease(&dlg_, Qt::LeftButton, {}, QPoint(428, 318));
  EXPECT_EQ(dlg_.size(), QSize(430, 320));
  ASSERT_FALSE(dlg_.calls.empty());
  EXPECT_FALSE(dlg_.calls.back().fullScreen);
  int dx = 0, dy = 0;
  // The growth may arrive in several resize steps, each reporting only its own change, so the sum
  // is compared and not the last call.
  for (const auto& c : dlg_.calls) dx += c.dx, dy += c.dy;
  EXPECT_EQ(dx, 30);
  EXPECT_EQ(dy, 20);
  // Dragged inwards it stops at the start size.
  QTest::mousePress(&dlg_, Qt::LeftButton, {}, QPoint(428, 318));
  // The pointer moves in by 228 and 218, which would leave 202 by 102, so the minimum takes hold.
  QTest::mouseMove(&dlg_, QPoint(200, 100));
  QTest::mouseRelease(&dlg_, Qt::LeftButton, {}, QPoint(200, 100));
  EXPECT_EQ(dlg_.size(), QSize(400, 300));
}

TEST_F(ResizingDlgTest, FullScreenCoversTheScreenAndLeavingItRestoresTheSizeCentred) {
  QScreen* screen = dlg_.screen();
  ASSERT_NE(screen, nullptr);
  // Differs from the start size, so that a restored size cannot be confused with the minimum of
  // 400 by 300.
  dlg_.resize(450, 330);
  // Leaves only the calls made by the switch to full screen.
  dlg_.calls.clear();
  dlg_.SetFullScreen(true);
  EXPECT_TRUE(dlg_.fullScreen());
  EXPECT_EQ(dlg_.geometry(), screen->geometry());
  ASSERT_FALSE(dlg_.calls.empty());
  EXPECT_TRUE(dlg_.calls.back().fullScreen);
  // The corner is a grip in the normal window, but in full screen there is nothing to drag.
  EXPECT_EQ(dlg_.HitTest(QPoint(dlg_.width() - 1, dlg_.height() - 1)), CResizingDlg::Grip::None);

  dlg_.SetFullScreen(false);
  EXPECT_FALSE(dlg_.fullScreen());
  EXPECT_EQ(dlg_.size(), QSize(450, 330));
  // Full screen covers the screen's whole geometry, while the restored window is centred in the
  // available part, without panels or docks.
  const QRect area = screen->availableGeometry();
  EXPECT_EQ(dlg_.x(), area.left() + (area.width() - 450) / 2);
  EXPECT_EQ(dlg_.y(), area.top() + (area.height() - 330) / 2);
  // Back from full screen the layout gets no change in size.
  EXPECT_EQ(dlg_.calls.back().dx, 0);
  EXPECT_EQ(dlg_.calls.back().dy, 0);
}

}  // namespace
}  // namespace korvo
