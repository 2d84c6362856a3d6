#include "display/video_renderer.h"

#include <gtest/gtest.h>

#include <functional>

#include <QPainter>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/picture_converter.h"
#include "display/display_test_support.h"
#include "display/logo.h"
#include "display/on_screen_text.h"
#include "display/pane_layout.h"
#include "support/wait_for.h"

namespace korvo {
namespace {

using test::CountDifferences;
using test::DecodeCoordinate;
using test::DifferenceBox;
using test::MakeCoordinatePicture;
using test::PixelAt;
using test::RectIsFilledWith;

constexpr uint32_t kGrey = 0xFF6E6E6Eu;  // RGB(110, 110, 110)
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kOutline = 0xFFED1C24u;
constexpr uint32_t kWaitMs = 5000;

// A renderer with a view that records what is presented.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = std::make_unique<VideoRenderer>([this](const PresentedFrame& frame) {
      std::lock_guard<std::mutex> guard(framesLock_);
      lastFrame_ = frame;
      ++presents_;
    });
  }

  void TearDown() override { renderer_.reset(); }

  // Creates the device for a client area and waits for its first redraw.
  void CreateDevice(int width, int height) {
    renderer_->SetClientSize(width, height);
    renderer_->RequestCreateDevice();
    Settle();
    ASSERT_TRUE(renderer_->HasDevice());
  }

  // Waits for every pass requested so far, including those they request.
  void Settle() {
    ASSERT_TRUE(renderer_->WaitForPendingPasses(kWaitMs));
    ASSERT_TRUE(renderer_->WaitForPendingPasses(kWaitMs));
  }

  QImage RedrawAndRead() {
    renderer_->Redraw();
    Settle();
    return renderer_->GetBackBuffer();
  }

  // Assigns `channel` to `slot` as its own decoder.
  void Assign(int slot, int channel) { renderer_->SetSlotAssignment(slot, {channel, 0, slot, 1}); }

  void StoreCoordinatePicture(int slot, int width, int height) {
    const std::vector<uint32_t> pixels = MakeCoordinatePicture(width, height);
    ASSERT_EQ(renderer_->StorePicture(slot, 0, width, height, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 0),
              1);
  }

  // A 640 x 360 device with titles on and 16 panes, each with its own
  // channel, a title and a coordinate picture.
  void MakeSixteenTitledPanes() {
    CreateDevice(640, 360);
    renderer_->SetTitleSwitch(true);
    for (int slot = 0; slot < 16; ++slot) {
      Assign(slot, slot);
      renderer_->SetSlotTitle(slot, QStringLiteral("CH-%1").arg(slot + 1));
      StoreCoordinatePicture(slot, 160, 120);
    }
    Settle();
  }

  void StoreWhitePicture(int slot) {
    const std::vector<uint32_t> white(100 * 50, 0xFFFFFFFFu);
    ASSERT_EQ(renderer_->StorePicture(slot, 0, 100, 50, 4, reinterpret_cast<const uint8_t*>(white.data()), 0), 1);
  }

  // A new title and the present pass that shows it.
  void Retitle(int slot, const QString& title) {
    renderer_->SetSlotTitle(slot, title);
    renderer_->Present();
  }

  std::unique_ptr<VideoRenderer> renderer_;
  std::mutex framesLock_;
  PresentedFrame lastFrame_;
  int presents_ = 0;
};

// Every pixel of `target` shows the coordinate picture's pixel under its
// centre, mapped from `from`, within one pixel.
::testing::AssertionResult ShowsPictureIn(const QImage& image, const PixelRect& region, const PixelRect& target,
                                          const PixelRect& from) {
  for (int y = region.top; y < region.bottom; ++y)
    for (int x = region.left; x < region.right; ++x) {
      int sx = 0, sy = 0;
      const uint32_t p = PixelAt(image, x, y);
      if ((p >> 24) != 0xFF) return ::testing::AssertionFailure() << "not opaque at " << x << "," << y;
      DecodeCoordinate(p, &sx, &sy);
      const double ex = from.left + (x - target.left + 0.5) * from.Width() / target.Width();
      const double ey = from.top + (y - target.top + 0.5) * from.Height() / target.Height();
      if (std::abs(sx - ex) > 1.0 || std::abs(sy - ey) > 1.0)
        return ::testing::AssertionFailure() << "at " << x << "," << y << " shows " << sx << "," << sy
                                             << " expected about " << ex << "," << ey;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsPicture(const QImage& image, const PixelRect& target, const PixelRect& from) {
  return ShowsPictureIn(image, target, target, from);
}

// A pane shows the logo when it matches a point-sampled scaling of it.
bool ShowsLogo(const QImage& image, const PixelRect& inner) {
  const QImage scaled = GetLogoImage().scaled(inner.Width(), inner.Height(), Qt::IgnoreAspectRatio,
                                              Qt::FastTransformation);
  int same = 0;
  for (int y = 0; y < inner.Height(); ++y)
    for (int x = 0; x < inner.Width(); ++x)
      same += PixelAt(image, inner.left + x, inner.top + y) == PixelAt(scaled, x, y);
  return same >= inner.Width() * inner.Height() * 97 / 100;
}

// The outer two pixels of a pane, as four strips.
std::vector<PixelRect> FrameStrips(const PixelRect& r) {
  return {{r.left, r.top, r.right, r.top + 2},
          {r.left, r.bottom - 2, r.right, r.bottom},
          {r.left, r.top, r.left + 2, r.bottom},
          {r.right - 2, r.top, r.right, r.bottom}};
}

bool FrameIs(const QImage& image, const PixelRect& pane, uint32_t color) {
  for (const PixelRect& strip : FrameStrips(pane))
    if (!RectIsFilledWith(image, strip, color)) return false;
  return true;
}

TEST_F(RendererTest, EmptyPanesShowTheLogoInGreyFramesAndTheSelectedOneInRed) {
  // Two spare columns and rows that belong to no pane.
  CreateDevice(642, 362);
  const QImage image = RedrawAndRead();
  ASSERT_EQ(image.size(), QSize(642, 362));
  EXPECT_TRUE(RectIsFilledWith(image, {640, 0, 642, 362}, kGrey));
  EXPECT_TRUE(RectIsFilledWith(image, {0, 360, 642, 362}, kGrey));
  for (int pane = 0; pane < 16; ++pane) {
    const PixelRect rect = GetPaneRect(642, 362, pane, 16);
    EXPECT_TRUE(FrameIs(image, rect, pane == 0 ? kRed : kGrey)) << pane;
    EXPECT_TRUE(ShowsLogo(image, rect.Deflated(2))) << pane;
  }
}

TEST_F(RendererTest, SelectingAnotherPaneMovesTheRedFrame) {
  CreateDevice(640, 360);
  renderer_->SetSelectedSlot(5);
  const QImage image = RedrawAndRead();
  EXPECT_TRUE(FrameIs(image, GetPaneRect(640, 360, 0, 16), kGrey));
  EXPECT_TRUE(FrameIs(image, GetPaneRect(640, 360, 5, 16), kRed));
}

struct PictureCase {
  const char* name;
  int split;
  int width, height;  // client area
  int pictureWidth, pictureHeight;
};

class StoredPicture : public RendererTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(StoredPicture, IsStretchedIntoItsPaneInsideTheFrame) {
  const PictureCase& c = GetParam();
  CreateDevice(c.width, c.height);
  renderer_->SetSplit(c.split, 0);
  const int pane = c.split == 1 ? 0 : 3;
  Assign(pane, pane);
  StoreCoordinatePicture(pane, c.pictureWidth, c.pictureHeight);
  const QImage image = RedrawAndRead();
  const PixelRect rect = GetPaneRect(c.width, c.height, pane, c.split);
  const PixelRect picture{0, 0, c.pictureWidth, c.pictureHeight};
  if (c.split == 1) {
    EXPECT_TRUE(ShowsPicture(image, rect, picture));
  } else {
    EXPECT_TRUE(ShowsPicture(image, rect.Deflated(2), picture));
    EXPECT_TRUE(FrameIs(image, rect, kGrey));
    // Neighbouring panes without a picture keep the logo.
    EXPECT_TRUE(ShowsLogo(image, GetPaneRect(c.width, c.height, pane - 1, c.split).Deflated(2)));
  }
  EXPECT_EQ(renderer_->GetFullRect(pane), picture);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoredPicture,
                         ::testing::Values(PictureCase{"split16_1080p", 16, 1280, 720, 1920, 1080},
                                           PictureCase{"split4_cif", 4, 800, 600, 352, 288},
                                           PictureCase{"split10_d1", 10, 1280, 720, 720, 576},
                                           PictureCase{"single", 1, 640, 480, 704, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererTest, SingleViewShowsTheZoomRectangle) {
  CreateDevice(640, 360);
  ASSERT_EQ(renderer_->SetSplit(1, 0), 1);
  Assign(0, 0);
  StoreCoordinatePicture(0, 1280, 720);
  // Level 50, centred: the middle half.
  const PixelRect middle{320, 180, 960, 540};
  renderer_->SetZoomRect(0, middle);
  QImage image = RedrawAndRead();
  EXPECT_TRUE(ShowsPicture(image, {0, 0, 640, 360}, middle));
  // An empty zoom rectangle shows the whole picture.
  renderer_->SetZoomRect(0, {});
  image = RedrawAndRead();
  EXPECT_TRUE(ShowsPicture(image, {0, 0, 640, 360}, {0, 0, 1280, 720}));
  // A zoom rectangle left over from a larger picture is cut to this one.
  renderer_->SetZoomRect(0, {640, 360, 3840, 2160});
  image = RedrawAndRead();
  EXPECT_TRUE(ShowsPicture(image, {0, 0, 640, 360}, {640, 360, 1280, 720}));
}

TEST_F(RendererTest, NavigatorShowsTheWholePictureAndTheZoomOutlineWhileItsTimeLasts) {
  CreateDevice(800, 600);
  ASSERT_EQ(renderer_->SetSplit(1, 0), 1);
  Assign(0, 0);
  StoreCoordinatePicture(0, 1000, 500);
  RedrawAndRead();  // the first pass records the full rectangle
  renderer_->SetZoomRect(0, {250, 125, 750, 375});
  renderer_->ShowNavigator(60000);
  const QImage image = RedrawAndRead();
  // Thumbnail (10, 600 - 10 - 108, 10 + 160, 590).
  const PixelRect thumb{10, 482, 170, 590};
  // Away from the outline the thumbnail shows the whole picture.
  EXPECT_TRUE(ShowsPictureIn(image, {12, 484, 40, 500}, thumb, {0, 0, 1000, 500}));
  // The zoom rectangle maps to (50, 509)-(130, 563) inside it.
  int outline = 0;
  for (int x = 52; x < 128; ++x) {
    bool hit = false;
    for (int y = 507; y <= 511; ++y) hit = hit || PixelAt(image, x, y) == kOutline;
    outline += hit;
  }
  EXPECT_EQ(outline, 128 - 52);
  EXPECT_NE(PixelAt(image, 90, 536), kOutline);
  EXPECT_NE(PixelAt(image, 90, 480), kOutline);

  renderer_->ShowNavigator(0);
  const QImage after = RedrawAndRead();
  EXPECT_TRUE(ShowsPictureIn(after, thumb, {0, 0, 800, 600}, {250, 125, 750, 375}));
}

TEST_F(RendererTest, MirrorSlotShowsItsSourcePicture) {
  CreateDevice(640, 360);
  Assign(2, 7);
  renderer_->SetSlotAssignment(6, {7, 0, 2, 0});
  StoreCoordinatePicture(2, 320, 240);
  const QImage image = RedrawAndRead();
  EXPECT_TRUE(ShowsPicture(image, GetPaneRect(640, 360, 6, 16).Deflated(2), {0, 0, 320, 240}));
  EXPECT_TRUE(ShowsPicture(image, GetPaneRect(640, 360, 2, 16).Deflated(2), {0, 0, 320, 240}));
}

TEST_F(RendererTest, PresentPassRedrawsChangedPanesAndKeepsTheOthers) {
  CreateDevice(640, 360);
  Assign(0, 0);
  Assign(1, 1);
  StoreCoordinatePicture(0, 320, 240);
  StoreCoordinatePicture(1, 320, 240);
  Settle();
  const PixelRect pane0 = GetPaneRect(640, 360, 0, 16).Deflated(2);
  const PixelRect pane1 = GetPaneRect(640, 360, 1, 16).Deflated(2);
  ASSERT_TRUE(ShowsPicture(renderer_->GetBackBuffer(), pane1, {0, 0, 320, 240}));

  // A new picture for slot 1 only; slot 0's picture is cleared.
  std::vector<uint32_t> white(100 * 50, 0xFFFFFFFFu);
  ASSERT_EQ(renderer_->StorePicture(1, 0, 100, 50, 4, reinterpret_cast<const uint8_t*>(white.data()), 0), 1);
  ASSERT_EQ(renderer_->ClearPicture(0), 1);
  renderer_->Present();
  Settle();
  const QImage image = renderer_->GetBackBuffer();
  EXPECT_TRUE(RectIsFilledWith(image, pane1, 0xFFFFFFFFu));
  // Without a picture the pane is left as it was.
  EXPECT_TRUE(ShowsPicture(image, pane0, {0, 0, 320, 240}));
  // A full pass brings the logo back.
  EXPECT_TRUE(ShowsLogo(RedrawAndRead(), pane0));
}

// Present passes copy only the panes whose picture or title changed into
// the back buffer they take (each of the three keeps its own record); the
// frame must still be the one a whole redraw gives, also when a title is
// renamed, when one spills over its pane and when a neighbour changes.
TEST_F(RendererTest, BackBuffersUpdatedPaneByPaneShowWhatAWholeRedrawShows) {
  MakeSixteenTitledPanes();
  const auto storeWhite = [&](int slot) { StoreWhitePicture(slot); };
  const auto retitle = [&](int slot, const QString& title) { Retitle(slot, title); };
  // Each step is one present pass; a whole redraw (which every back buffer
  // then follows with a whole copy) is compared only after the three
  // buffers have each been brought up pane by pane at least once.
  struct Step {
    std::function<void()> act;
    bool compare;
  };
  const std::vector<Step> steps = {
      {[&] { storeWhite(1); }, false},
      {[&] { StoreCoordinatePicture(5, 200, 100); }, false},
      {[&] { storeWhite(2); }, false},
      {[&] { retitle(3, QStringLiteral("Door")); }, false},
      {[&] { storeWhite(9); }, true},
      {[&] { storeWhite(0); }, false},
      {[&] { storeWhite(4); }, false},
      {[&] { storeWhite(8); }, false},
      {[&] { retitle(6, QString(40, QLatin1Char('W'))); }, false},  // wider than its pane
      {[&] { storeWhite(10); }, false},
      {[&] { storeWhite(11); }, false},
      {[&] { storeWhite(12); }, false},
      {[&] { storeWhite(7); }, true},  // the neighbour it spills over
      {[&] { storeWhite(0); }, false},
      {[&] { storeWhite(4); }, false},
      {[&] { storeWhite(8); }, false},
      {[&] { retitle(6, QStringLiteral("Yard")); }, false},
      {[&] { StoreCoordinatePicture(7, 160, 120); }, false},
      {[&] { storeWhite(15); }, true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].act();
    Settle();
    if (steps[i].compare) {
      const QImage presented = renderer_->GetBackBuffer().copy();
      EXPECT_EQ(presented, RedrawAndRead());
    }
  }
}

// The view repaints only the region a frame names as changed (and the
// union of them over frames it skipped). Every pixel in which a frame
// differs from the one presented before it must lie in that region, through
// new pictures, renamed and spilling titles, a new selection, other layouts
// and single view; a new picture in a multi-pane layout names its pane only.
TEST_F(RendererTest, PresentedFramesDifferFromTheirPredecessorOnlyInsideTheirChangedRegion) {
  struct Frame {
    QImage image;
    QRegion changed;
  };
  std::mutex lock;
  std::vector<Frame> frames;
  renderer_ = std::make_unique<VideoRenderer>([&](const PresentedFrame& frame) {
    std::lock_guard<std::mutex> guard(lock);
    frames.push_back({frame.image.copy(), frame.changed});
  });
  MakeSixteenTitledPanes();
  const auto storeWhite = [&](int slot) { StoreWhitePicture(slot); };
  const auto retitle = [&](int slot, const QString& title) { Retitle(slot, title); };
  // `pane`: the one pane a step changes in a layout of `split` panes (its
  // frame must name that pane alone); -1: no such expectation.
  struct Step {
    std::function<void()> act;
    int pane;
    int split;
  };
  const std::vector<Step> steps = {
      {[&] { storeWhite(1); }, 1, 16},
      {[&] { StoreCoordinatePicture(5, 200, 100); }, 5, 16},
      {[&] { storeWhite(2); }, 2, 16},
      {[&] { retitle(3, QStringLiteral("Door")); }, 3, 16},
      {[&] { storeWhite(3); }, 3, 16},
      {[&] { retitle(6, QString(40, QLatin1Char('W'))); }, -1, 16},  // wider than its pane
      {[&] { storeWhite(7); }, -1, 16},                               // the neighbour it spills over
      {[&] { retitle(6, QStringLiteral("Yard")); }, -1, 16},
      {[&] { storeWhite(7); }, 7, 16},
      {[&] {
         renderer_->SetSelectedSlot(9);
         renderer_->Redraw();
       },
       -1, 16},
      {[&] { storeWhite(9); }, 9, 16},
      {[&] { ASSERT_EQ(renderer_->SetSplit(4, 0), 1); }, -1, 4},
      {[&] { storeWhite(2); }, 2, 4},
      {[&] { storeWhite(12); }, -1, 4},  // not shown in this layout
      {[&] { ASSERT_EQ(renderer_->SetSplit(1, 0), 1); }, -1, 1},
      {[&] { StoreCoordinatePicture(0, 320, 240); }, -1, 1},
      {[&] { ASSERT_EQ(renderer_->SetSplit(16, 0), 1); }, -1, 16},
      {[&] { storeWhite(15); }, 15, 16},
  };
  size_t seen = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    seen = frames.size();
  }
  ASSERT_GT(seen, 0u);
  int exactRegions = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].act();
    Settle();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GT(frames.size(), seen) << "every step presents";
    for (size_t k = seen; k < frames.size(); ++k) {
      const QImage& before = frames[k - 1].image;
      const QImage& now = frames[k].image;
      ASSERT_EQ(before.size(), now.size());
      const QRegion& changed = frames[k].changed;
      for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
          if (PixelAt(before, x, y) != PixelAt(now, x, y)) {
            ASSERT_TRUE(changed.contains(QPoint(x, y))) << "frame " << k << " differs at " << x << "," << y;
          }
    }
    if (steps[i].pane >= 0) {
      const PixelRect r = GetPaneRect(640, 360, steps[i].pane, steps[i].split);
      EXPECT_EQ(frames.back().changed, QRegion(r.left, r.top, r.Width(), r.Height()));
      ++exactRegions;
    }
    seen = frames.size();
  }
  EXPECT_GT(exactRegions, 0);
}

TEST_F(RendererTest, SlotWithoutChannelOrWithoutPictureKeepsTheLogo) {
  CreateDevice(640, 360);
  StoreCoordinatePicture(1, 320, 240);  // a picture, but no channel
  Assign(2, 2);                         // a channel, but no picture yet
  const QImage image = RedrawAndRead();
  EXPECT_TRUE(ShowsLogo(image, GetPaneRect(640, 360, 1, 16).Deflated(2)));
  EXPECT_TRUE(ShowsLogo(image, GetPaneRect(640, 360, 2, 16).Deflated(2)));
}

TEST_F(RendererTest, TitlesStandAtSixAndSevenInBlackThenYellowOrWhite) {
  CreateDevice(640, 360);
  renderer_->SetSlotTitle(0, QStringLiteral("CH-1"));  // selected
  renderer_->SetSlotTitle(5, QStringLiteral("CH-6"));
  const QImage plain = RedrawAndRead().copy();
  renderer_->SetTitleSwitch(true);
  const QImage titled = RedrawAndRead();

  // The same titles drawn by hand on the untitled picture.
  QImage expected = plain.copy();
  {
    QPainter painter(&expected);
    painter.setFont(MakeTitleFont());
    const struct {
      int pane;
      const char* text;
      QColor color;
    } titles[] = {{0, "CH-1", QColor(255, 255, 0)}, {5, "CH-6", QColor(255, 255, 255)}};
    for (const auto& t : titles) {
      const PixelRect r = GetPaneRect(640, 360, t.pane, 16);
      painter.setPen(Qt::black);
      painter.drawText(QRect(r.left + 6, r.top + 6, 640, 360), Qt::AlignLeft | Qt::AlignTop, t.text);
      painter.setPen(t.color);
      painter.drawText(QRect(r.left + 7, r.top + 7, 640, 360), Qt::AlignLeft | Qt::AlignTop, t.text);
    }
  }
  EXPECT_EQ(CountDifferences(titled, expected, {0, 0, 640, 360}), 0);

  // Text pixels appear only from (+6, +6) on, in each titled pane.
  for (const int pane : {0, 5}) {
    const PixelRect r = GetPaneRect(640, 360, pane, 16);
    const QImage a = titled.copy(r.left, r.top, r.Width(), r.Height());
    const QImage b = plain.copy(r.left, r.top, r.Width(), r.Height());
    const PixelRect box = DifferenceBox(a, b);
    ASSERT_FALSE(box.IsEmpty()) << pane;
    EXPECT_GE(box.left, 6);
    EXPECT_GE(box.top, 6);
    EXPECT_LE(box.bottom, 6 + 1 + 14 + 2);
    const uint32_t colour = pane == 0 ? 0xFFFFFF00u : 0xFFFFFFFFu;
    // The colour on top, the black shadow darkening the logo below it.
    int coloured = 0, darkened = 0;
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) {
        coloured += PixelAt(a, x, y) == colour;
        darkened += qGray(PixelAt(a, x, y)) + 20 < qGray(PixelAt(b, x, y));
      }
    EXPECT_GT(coloured, 10) << pane;
    EXPECT_GT(darkened, 5) << pane;
  }
  // Panes without a title stay untouched.
  EXPECT_EQ(CountDifferences(titled, plain, GetPaneRect(640, 360, 1, 16)), 0);
}

TEST_F(RendererTest, ChannelLabelsUseTheSlotNumberForAnEmptyTitle) {
  CreateDevice(640, 360);
  renderer_->SetTitleSwitch(true);
  ASSERT_EQ(renderer_->SetSplit(1, 2), 1);
  ASSERT_EQ(renderer_->GetDisplayOrder(0), 2);
  QImage surface(640, 360, QImage::Format_RGB32);
  surface.fill(0xFF404040u);
  QImage labelled = surface.copy();
  ASSERT_EQ(renderer_->DrawChannelLabels(&labelled), 0);

  QImage expected = surface.copy();
  {
    QPainter painter(&expected);
    painter.setFont(MakeLabelFont());
    painter.setPen(Qt::black);
    painter.drawText(QRect(6, 6, 640, 360), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Ch-3"));
    painter.setPen(Qt::white);  // slot 2 is not the selected slot 0
    painter.drawText(QRect(5, 5, 640, 360), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Ch-3"));
  }
  EXPECT_EQ(labelled, expected);
  // Title switch off: nothing drawn.
  renderer_->SetTitleSwitch(false);
  QImage untouched = surface.copy();
  EXPECT_EQ(renderer_->DrawChannelLabels(&untouched), 0);
  EXPECT_EQ(untouched, surface);
  EXPECT_EQ(renderer_->DrawChannelLabels(nullptr), -1);
}

TEST_F(RendererTest, HitTestUsesTheClientSizeAndTheDisplayOrder) {
  renderer_->SetClientSize(1000, 600);
  ASSERT_EQ(renderer_->SetSplit(9, 4), 1);  // display order starts at slot 4
  const struct {
    int x, y, slot;
  } cases[] = {{0, 0, 4}, {332, 199, 4}, {333, 0, 5}, {998, 599, 12}, {999, 10, -1}, {500, 300, 8}, {-1, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(renderer_->HitTestPane(c.x, c.y), c.slot) << c.x << "," << c.y;
}

// A decode worker asks whether its slot is on screen: a pane of the layout
// shows it, or shows a slot that mirrors it (whose pictures it decodes).
TEST_F(RendererTest, ASlotIsShownWhileAPaneOfTheLayoutShowsItsPictures) {
  renderer_->SetChannelCount(16);
  for (int slot = 0; slot < 16; ++slot) renderer_->SetSlotAssignment(slot, {slot, 0, slot, 1});
  renderer_->SetSlotAssignment(7, {2, 0, 2, 0});  // slot 7 shows slot 2's pictures
  const struct {
    int split, first;
    std::vector<int> shown, hidden;
  } cases[] = {
      {4, 6, {6, 2, 8, 9}, {0, 7, 10, 5}},
      {1, 3, {3}, {2, 6, 4}},
      {1, 7, {2}, {7, 3}},
      {16, 0, {0, 2, 15}, {7, 16, 20, 35, -1, 36}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(renderer_->SetSplit(c.split, c.first), 1);
    for (int slot : c.shown) EXPECT_TRUE(renderer_->IsSlotShown(slot)) << c.split << "/" << c.first << ": " << slot;
    for (int slot : c.hidden) EXPECT_FALSE(renderer_->IsSlotShown(slot)) << c.split << "/" << c.first << ": " << slot;
  }
}

TEST_F(RendererTest, SetSplitRotatesTheChannelOrderAndRemembersTheLastMultiPaneCount) {
  renderer_->SetChannelCount(16);
  EXPECT_EQ(renderer_->SetSplit(36, 0), -1);
  ASSERT_EQ(renderer_->SetSplit(4, 6), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(renderer_->GetDisplayOrder(i), (6 + i) % 16);
  EXPECT_EQ(renderer_->GetFirstDisplayedSlot(), 6);
  ASSERT_EQ(renderer_->SetSplit(1, 9), 1);
  EXPECT_EQ(renderer_->GetLastSplitCount(), 4);
  EXPECT_EQ(renderer_->GetFirstDisplayedSlot(), 9);
  ASSERT_EQ(renderer_->SetSplit(16, 9), 1);  // all channels: from the start
  EXPECT_EQ(renderer_->GetDisplayOrder(0), 0);
  EXPECT_EQ(renderer_->GetLastSplitCount(), 4);  // leaving single view keeps it
  // A slot not in the list starts at position 0.
  renderer_->SetChannelOrder(0, 3);
  renderer_->SetChannelOrder(3, 0);
  ASSERT_EQ(renderer_->SetSplit(9, 35), 1);
  EXPECT_EQ(renderer_->GetDisplayOrder(0), 3);
  renderer_->SetZoomLevel(40);
  renderer_->ResetDisplayOrder();
  for (int i = 0; i < 36; ++i) {
    EXPECT_EQ(renderer_->GetChannelOrder(i), i);
    EXPECT_EQ(renderer_->GetDisplayOrder(i), i);
  }
  ASSERT_EQ(renderer_->SetSplit(4, 0), 1);
  EXPECT_EQ(renderer_->GetZoomLevel(), 0);
}

TEST(RendererWithoutView, CreatesNothingAndRefusesSplits) {
  VideoRenderer renderer(nullptr);
  renderer.SetClientSize(640, 360);
  renderer.RequestCreateDevice();
  ASSERT_TRUE(renderer.WaitForPendingPasses(kWaitMs));
  EXPECT_FALSE(renderer.HasDevice());
  EXPECT_FALSE(renderer.HasView());
  EXPECT_EQ(renderer.SetSplit(4, 0), -1);
}

struct StoreCase {
  const char* name;
  int slot, width, height, bytesPerPixel, pitch;
  int expected;
};

class StorePictureCases : public RendererTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StorePictureCases, StoresOrDrops) {
  const StoreCase& c = GetParam();
  const size_t bytes = static_cast<size_t>(std::max(c.pitch, c.width * c.bytesPerPixel)) * std::max(c.height, 1);
  std::vector<uint8_t> pixels(std::max<size_t>(bytes, 1), 0x5A);
  EXPECT_EQ(renderer_->StorePicture(c.slot, 3, c.width, c.height, c.bytesPerPixel, pixels.data(), c.pitch),
            c.expected);
  PictureBuffer copy;
  EXPECT_EQ(renderer_->CopyPicture(c.slot, &copy), c.expected);
  if (c.expected == 1) {
    EXPECT_EQ(copy.width, c.width);
    EXPECT_EQ(copy.height, c.height);
    EXPECT_EQ(copy.tag, 3);
    EXPECT_EQ(copy.slot, c.slot);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorePictureCases,
    ::testing::Values(StoreCase{"cif", 0, 352, 288, 4, 0, 1}, StoreCase{"uhd", 1, 3840, 2160, 4, 0, 1},
                      StoreCase{"dci4k", 1, 4096, 2160, 4, 0, 1}, StoreCase{"twelve_mp", 1, 4000, 3000, 4, 0, 1},
                      StoreCase{"too_wide", 2, 8193, 2160, 4, 0, 0}, StoreCase{"too_tall", 2, 3840, 8193, 4, 0, 0},
                      StoreCase{"zero_width", 3, 0, 288, 4, 0, 0}, StoreCase{"zero_height", 3, 352, 0, 4, 0, 0},
                      StoreCase{"zero_bpp", 3, 352, 288, 0, 0, 0}, StoreCase{"short_pitch", 4, 352, 288, 4, 1000, 0},
                      StoreCase{"wide_pitch", 4, 352, 288, 4, 1500, 1}, StoreCase{"bad_slot", 36, 352, 288, 4, 0, 0},
                      StoreCase{"negative_slot", -1, 352, 288, 4, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererTest, StoreCopiesRowsAtThePitchAndGrowsOnlyForLargerPictures) {
  const int width = 5, height = 3, pitch = 32;
  std::vector<uint8_t> pixels(pitch * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * 4; ++i) pixels[y * pitch + i] = static_cast<uint8_t>(y * 40 + i);
  ASSERT_EQ(renderer_->StorePicture(7, 0, width, height, 4, pixels.data(), pitch), 1);
  PictureBuffer copy;
  ASSERT_EQ(renderer_->CopyPicture(7, &copy), 1);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * 4; ++i) ASSERT_EQ(copy.Pixels()[y * width * 4 + i], y * 40 + i);
  EXPECT_EQ(copy.Capacity(), static_cast<size_t>(width * height * 4));

  std::vector<uint8_t> large(1920 * 1080 * 4, 1), small(352 * 288 * 4, 2);
  ASSERT_EQ(renderer_->StorePicture(7, 0, 1920, 1080, 4, large.data(), 0), 1);
  ASSERT_EQ(renderer_->StorePicture(7, 0, 352, 288, 4, small.data(), 0), 1);
  ASSERT_EQ(renderer_->CopyPicture(7, &copy), 1);
  EXPECT_EQ(copy.width, 352);
  EXPECT_EQ(copy.Pixels()[352 * 288 * 4 - 1], 2);
}

TEST_F(RendererTest, ClearPictureEmptiesTheStore) {
  EXPECT_EQ(renderer_->ClearPicture(8), 0);  // never held a picture
  std::vector<uint8_t> pixels(64 * 64 * 4, 9);
  ASSERT_EQ(renderer_->StorePicture(8, 0, 64, 64, 4, pixels.data(), 0), 1);
  EXPECT_EQ(renderer_->ClearPicture(8), 1);
  PictureBuffer copy;
  EXPECT_EQ(renderer_->CopyPicture(8, &copy), 0);
  EXPECT_EQ(renderer_->CopyPicture(8, nullptr), 0);
}

TEST_F(RendererTest, TitlesAreCutToFortyCharactersAndClearedWithTheSlotInfo) {
  EXPECT_EQ(renderer_->SetSlotTitle(3, QString(50, QChar('x'))), 0);
  EXPECT_EQ(renderer_->GetSlotTitle(3).size(), 40);
  EXPECT_EQ(renderer_->SetSlotTitle(36, QStringLiteral("CH-37")), -1);
  CreateDevice(320, 180);
  Assign(3, 3);
  StoreCoordinatePicture(3, 64, 48);
  RedrawAndRead();
  EXPECT_EQ(renderer_->GetFullRect(3), (PixelRect{0, 0, 64, 48}));
  EXPECT_EQ(renderer_->ClearSlotInfo(3), 0);
  EXPECT_TRUE(renderer_->GetSlotTitle(3).isEmpty());
  EXPECT_TRUE(renderer_->GetFullRect(3).IsEmpty());
}

TEST_F(RendererTest, WorkersSeeDefaultsAndResetTheZoomThroughTheSinkInterface) {
  IPictureSink* sink = renderer_.get();
  const SlotAssignment a = sink->GetSlotAssignment(9);
  EXPECT_EQ(a.channel, -1);
  EXPECT_EQ(a.streamId, -1);
  EXPECT_EQ(a.sourceSlot, 9);
  EXPECT_EQ(a.ownsDecoder, 1);
  EXPECT_EQ(sink->GetFramesPerKeyFrame(9), 30);
  renderer_->SetFramesPerKeyFrame(9, 0);
  EXPECT_EQ(sink->GetFramesPerKeyFrame(9), 1);
  EXPECT_EQ(sink->GetChannelCount(), 16);
  EXPECT_EQ(sink->GetSplitCount(), 16);
  const OutputPixelFormat f = sink->GetOutputFormat();
  EXPECT_EQ(f.bitsPerPixel, 32);
  EXPECT_EQ(f.colorSpace, kCspBgra);
  EXPECT_TRUE(sink->HasView());

  renderer_->SetZoomLevel(50);
  sink->ResetSlotZoom(9, 1920, 1080);
  EXPECT_EQ(renderer_->GetZoomRect(9), (PixelRect{0, 0, 1920, 1080}));
  EXPECT_EQ(renderer_->GetZoomLevel(), 0);
  sink->CountDecodedPicture();
  sink->CountDecodedPicture();
  EXPECT_EQ(renderer_->TakeDecodedPictureCount(), 2);
  EXPECT_EQ(renderer_->TakeDecodedPictureCount(), 0);
  renderer_->DetachView();
  EXPECT_FALSE(sink->HasView());
}

TEST_F(RendererTest, FailedCreationIsRetriedEverySecond) {
  renderer_->SetClientSize(kMaxSurfaceSide + 1, 100);
  renderer_->RequestCreateDevice();
  EXPECT_FALSE(renderer_->WaitForPendingPasses(300));
  EXPECT_FALSE(renderer_->HasDevice());
  // No new request: the retry picks up the usable size.
  renderer_->SetClientSize(320, 240);
  // Within three seconds: a retry every second, and time for a loaded
  // machine.
  ASSERT_TRUE(test::WaitFor([&] { return renderer_->HasDevice(); }, 3000));
  Settle();
  EXPECT_EQ(renderer_->GetBackBuffer().size(), QSize(320, 240));
}

TEST_F(RendererTest, ResizeRecreatesTheDeviceAtTheNewClientSize) {
  CreateDevice(320, 240);
  CreateDevice(500, 300);
  EXPECT_EQ(renderer_->GetCompositionWidth(), 500);
  EXPECT_EQ(renderer_->GetBackBuffer().size(), QSize(500, 300));
}

TEST_F(RendererTest, PresentedFramesCountUpAndAreNeverOverwrittenWhileHeld) {
  CreateDevice(320, 180);
  Assign(0, 0);
  StoreCoordinatePicture(0, 160, 90);
  Settle();
  PresentedFrame held;
  {
    std::lock_guard<std::mutex> guard(framesLock_);
    held = lastFrame_;
  }
  ASSERT_EQ(held.image.size(), QSize(320, 180));
  const QImage snapshot = held.image.copy();
  const uint64_t generation = held.generation;

  std::vector<uint32_t> white(160 * 90, 0xFFFFFFFFu);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(renderer_->StorePicture(0, 0, 160, 90, 4, reinterpret_cast<const uint8_t*>(white.data()), 0), 1);
    Settle();
  }
  std::lock_guard<std::mutex> guard(framesLock_);
  EXPECT_GT(lastFrame_.generation, generation);
  EXPECT_EQ(held.image, snapshot);
  EXPECT_NE(lastFrame_.image, snapshot);
}

struct PenCase {
  int clientWidth, clientHeight, compositionWidth, compositionHeight, expected;
};

TEST(OutlinePen, WidthFollowsHowFarTheClientShrankBelowTheComposition) {
  const PenCase cases[] = {
      {1920, 1080, 1920, 1080, 2}, {1728, 972, 1920, 1080, 2}, {1700, 1080, 1920, 1080, 4},
      {961, 1080, 1920, 1080, 4},  {960, 1080, 1920, 1080, 5}, {641, 1080, 1920, 1080, 5},
      {640, 1080, 1920, 1080, 6},  {481, 1080, 1920, 1080, 6}, {480, 1080, 1920, 1080, 7},
      {2500, 500, 1920, 1080, 5},  {100, 100, 1920, 1080, 7},
  };
  for (const PenCase& c : cases)
    EXPECT_EQ(OutlinePenWidth(c.clientWidth, c.clientHeight, c.compositionWidth, c.compositionHeight), c.expected)
        << c.clientWidth << "x" << c.clientHeight;
}

// Passes this large share their fills, stretches and the back-buffer copy
// out to helper threads; every pane must come out as a single thread
// would draw it, in both kinds of pass.
TEST_F(RendererTest, LargePassesComposeEveryPaneAsOneThreadWould) {
  constexpr int kW = 1920, kH = 1080;
  CreateDevice(kW, kH);
  renderer_->SetSelectedSlot(5);
  for (int slot = 0; slot < 16; ++slot) Assign(slot, slot);
  for (int slot = 0; slot < 12; ++slot) StoreCoordinatePicture(slot, 1280, 720);
  const QImage full = RedrawAndRead();
  for (int pane = 0; pane < 16; ++pane) {
    SCOPED_TRACE(pane);
    const PixelRect rect = GetPaneRect(kW, kH, pane, 16);
    EXPECT_TRUE(FrameIs(full, rect, pane == 5 ? kRed : kGrey));
    if (pane < 12) {
      EXPECT_TRUE(ShowsPicture(full, rect.Deflated(2), {0, 0, 1280, 720}));
    } else {
      EXPECT_TRUE(ShowsLogo(full, rect.Deflated(2)));
    }
  }
  EXPECT_TRUE(RectIsFilledWith(full, {0, 4 * (kH / 4), kW, kH}, kGrey));

  // New pictures everywhere at once: a present pass of twelve stretches.
  for (int slot = 0; slot < 12; ++slot) StoreCoordinatePicture(slot, 960, 540);
  renderer_->Present();
  Settle();
  const QImage present = renderer_->GetBackBuffer();
  for (int pane = 0; pane < 16; ++pane) {
    SCOPED_TRACE(pane);
    const PixelRect rect = GetPaneRect(kW, kH, pane, 16);
    EXPECT_TRUE(FrameIs(present, rect, pane == 5 ? kRed : kGrey));
    if (pane < 12) {
      EXPECT_TRUE(ShowsPicture(present, rect.Deflated(2), {0, 0, 960, 540}));
    } else {
      EXPECT_TRUE(ShowsLogo(present, rect.Deflated(2)));
    }
  }
}

// Workers store, the engine and the UI change layout, selection and titles,
// the render thread composes: all at once (run under TSan).
TEST_F(RendererTest, ConcurrentStoresLayoutChangesAndPassesStayConsistent) {
  CreateDevice(640, 360);
  renderer_->SetTitleSwitch(true);
  for (int slot = 0; slot < 8; ++slot) Assign(slot, slot);
  std::atomic<bool> stop{false};
  std::atomic<int> workerRounds{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      const std::vector<uint32_t> pixels = MakeCoordinatePicture(352 + 16 * w, 288);
      IPictureSink* sink = renderer_.get();
      // A decoder's pace: pictures come every few milliseconds, not in a
      // spin that would starve the render thread on a small machine.
      constexpr std::chrono::milliseconds kDecodePace{2};
      int n = 0;
      while (!stop.load()) {
        const int slot = (w * 2 + (n++ & 1));
        const SlotAssignment a = sink->GetSlotAssignment(slot);
        if (a.ownsDecoder && sink->GetOutputFormat().bitsPerPixel == 32)
          sink->StorePicture(slot, a.streamId, 352 + 16 * w, 288, 4,
                             reinterpret_cast<const uint8_t*>(pixels.data()), 0);
        sink->CountDecodedPicture();
        workerRounds.fetch_add(1);
        std::this_thread::sleep_for(kDecodePace);
      }
    });
  }
  const int splits[] = {4, 9, 16, 1, 10};
  const auto presents = [&] {
    std::lock_guard<std::mutex> guard(framesLock_);
    return presents_;
  };
  for (int i = 0; i < 40; ++i) {
    const int presented = presents();
    const int rounds = workerRounds.load();
    renderer_->SetSplit(splits[i % 5], i % 8);
    renderer_->SetSelectedSlot(i % 8);
    renderer_->SetSlotTitle(i % 8, QStringLiteral("CH-%1").arg(i));
    renderer_->SetZoomRect(i % 8, {i, i, 200 + i, 150 + i});
    renderer_->ShowNavigator(100);
    PictureBuffer copy;
    renderer_->CopyPictureToStaging(i % 8);
    renderer_->CopyPicture(i % 8, &copy);
    if (i % 10 == 0) renderer_->ClearPicture(i % 8);
    // The change is composed and a worker has stored meanwhile before the
    // next change comes.
    EXPECT_TRUE(test::WaitFor([&] { return presents() > presented && workerRounds.load() > rounds; })) << i;
  }
  stop.store(true);
  for (std::thread& t : workers) t.join();
  Settle();
  EXPECT_GT(renderer_->TakeDecodedPictureCount(), 0);
  std::lock_guard<std::mutex> guard(framesLock_);
  EXPECT_GT(presents_, 10);
  EXPECT_EQ(lastFrame_.image.size(), QSize(640, 360));
}

}  // namespace
}  // namespace korvo
