// The renderer on a screen of several device pixels per client pixel: the
// device is made at device pixels, the text on it is drawn at that
// resolution (not a pixel-doubled copy of the 1x text), the decode workers
// are asked for pictures of the device's pane size, and what the view is
// told is in client coordinates.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "display/display_test_support.h"
#include "display/pane_layout.h"
#include "display/video_renderer.h"

namespace korvo {
namespace {

using test::MakeCoordinatePicture;
using test::PixelAt;

constexpr uint32_t kWaitMs = 5000;
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 180;
constexpr uint32_t kSelectedTitleColour = 0xFFFFFF00u;

// A renderer whose view records the last frame presented.
struct RatioRenderer {
  explicit RatioRenderer(double ratio) {
    renderer = std::make_unique<VideoRenderer>([this](const PresentedFrame& frame) {
      std::lock_guard<std::mutex> guard(lock);
      last = frame;
    });
    renderer->SetClientSize(kClientWidth, kClientHeight, ratio);
    renderer->RequestCreateDevice();
  }

  bool Settle() { return renderer->WaitForPendingPasses(kWaitMs) && renderer->WaitForPendingPasses(kWaitMs); }

  PresentedFrame LastFrame() {
    std::lock_guard<std::mutex> guard(lock);
    return last;
  }

  // Four panes, slot 0 selected with a title, every slot a grey picture.
  bool ShowFourTitledPanes() {
    if (!Settle() || renderer->SetSplit(4, 0) != 1) return false;
    renderer->SetTitleSwitch(true);
    renderer->SetSlotTitle(0, QStringLiteral("CH-1 Gate"));
    const std::vector<uint32_t> grey(64 * 48, 0xFF404040u);
    for (int slot = 0; slot < 4; ++slot) {
      renderer->SetSlotAssignment(slot, {slot, 0, slot, 1});
      if (renderer->StorePicture(slot, 0, 64, 48, 4, reinterpret_cast<const uint8_t*>(grey.data()), 0) != 1)
        return false;
    }
    renderer->Redraw();
    return Settle();
  }

  std::mutex lock;
  PresentedFrame last;
  std::unique_ptr<VideoRenderer> renderer;
};

// The box of the selected title's yellow pixels in the first pane.
PixelRect TitleBox(const QImage& image) {
  PixelRect box{image.width(), image.height(), 0, 0};
  const int right = image.width() / 2;
  const int bottom = image.height() / 2;
  for (int y = 0; y < bottom; ++y)
    for (int x = 0; x < right; ++x) {
      if (PixelAt(image, x, y) != kSelectedTitleColour) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  return box;
}

struct RatioCase {
  double ratio;
  int deviceWidth;
  int deviceHeight;
};

TEST(DeviceRatioTest, TheDeviceIsTheClientSizeInDevicePixelsAndCarriesTheRatio) {
  const RatioCase cases[] = {{1.0, 320, 180}, {1.25, 400, 225}, {1.5, 480, 270}, {2.0, 640, 360}};
  for (const RatioCase& c : cases) {
    RatioRenderer r(c.ratio);
    ASSERT_TRUE(r.ShowFourTitledPanes()) << c.ratio;
    EXPECT_EQ(r.renderer->GetCompositionWidth(), c.deviceWidth) << c.ratio;
    EXPECT_EQ(r.renderer->GetCompositionHeight(), c.deviceHeight) << c.ratio;
    const QImage back = r.renderer->GetBackBuffer();
    EXPECT_EQ(back.size(), QSize(c.deviceWidth, c.deviceHeight)) << c.ratio;
    EXPECT_EQ(back.devicePixelRatio(), c.ratio) << c.ratio;
    // Qt paints it at the client's size, pixel for pixel.
    EXPECT_EQ(back.deviceIndependentSize().toSize(), QSize(kClientWidth, kClientHeight)) << c.ratio;
    // The decode workers convert to the inner size of a device pane.
    const PixelRect inner = GetPaneRect(c.deviceWidth, c.deviceHeight, 0, 4);
    const int frame = static_cast<int>(std::lround(2 * c.ratio));
    const PixelSize pane = r.renderer->GetPaneSize(0);
    EXPECT_EQ(pane.width, inner.Width() - 2 * frame) << c.ratio;
    EXPECT_EQ(pane.height, inner.Height() - 2 * frame) << c.ratio;
    // The selected pane's red frame is as wide, in device pixels.
    EXPECT_EQ(PixelAt(back, frame - 1, c.deviceHeight / 4), 0xFFFF0000u) << c.ratio;
    EXPECT_NE(PixelAt(back, frame, c.deviceHeight / 4), 0xFFFF0000u) << c.ratio;
  }
}

// At 2x the title is drawn with a font of twice the height at device
// pixels: about twice the 1x title's size, and with glyph edges on odd
// device pixels, which a pixel-doubled 1x title never has (every 2 x 2
// block of it is one colour).
TEST(DeviceRatioTest, ATitleAtTwiceTheRatioIsDrawnAtDevicePixelsNotDoubled) {
  RatioRenderer single(1.0);
  RatioRenderer twice(2.0);
  ASSERT_TRUE(single.ShowFourTitledPanes());
  ASSERT_TRUE(twice.ShowFourTitledPanes());
  const QImage one = single.renderer->GetBackBuffer();
  const QImage two = twice.renderer->GetBackBuffer();
  const PixelRect box1 = TitleBox(one);
  const PixelRect box2 = TitleBox(two);
  ASSERT_FALSE(box1.IsEmpty());
  ASSERT_FALSE(box2.IsEmpty());
  EXPECT_NEAR(box2.Width(), 2.0 * box1.Width(), 0.2 * box1.Width());
  EXPECT_NEAR(box2.Height(), 2.0 * box1.Height(), 0.25 * box1.Height());

  int mixedBlocks = 0;
  for (int y = box2.top & ~1; y + 1 < box2.bottom; y += 2)
    for (int x = box2.left & ~1; x + 1 < box2.right; x += 2) {
      const uint32_t p = PixelAt(two, x, y);
      if (PixelAt(two, x + 1, y) != p || PixelAt(two, x, y + 1) != p || PixelAt(two, x + 1, y + 1) != p)
        ++mixedBlocks;
    }
  EXPECT_GT(mixedBlocks, 20);

  // And it is not the 1x title scaled up either: doubling the 1x pane
  // corner gives a different picture.
  const QImage doubled = one.copy(0, 0, kClientWidth / 2, kClientHeight / 2)
                             .scaled(kClientWidth, kClientHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  int differing = 0;
  for (int y = box2.top; y < box2.bottom; ++y)
    for (int x = box2.left; x < box2.right; ++x)
      if (PixelAt(doubled, x, y) != PixelAt(two, x, y)) ++differing;
  EXPECT_GT(differing, box2.Width() * box2.Height() / 10);
}

// The view repaints in client coordinates: a new picture in one pane at
// 2x is reported as that pane's client rectangle.
TEST(DeviceRatioTest, TheChangedRegionOfAPresentIsInClientCoordinates) {
  RatioRenderer r(2.0);
  ASSERT_TRUE(r.ShowFourTitledPanes());
  const std::vector<uint32_t> picture = MakeCoordinatePicture(64, 48);
  ASSERT_EQ(r.renderer->StorePicture(3, 0, 64, 48, 4, reinterpret_cast<const uint8_t*>(picture.data()), 0), 1);
  ASSERT_TRUE(r.Settle());
  const PresentedFrame frame = r.LastFrame();
  const PixelRect pane = GetPaneRect(kClientWidth, kClientHeight, 3, 4);
  EXPECT_EQ(frame.changed.boundingRect(), QRect(pane.left, pane.top, pane.Width(), pane.Height()));
}

}  // namespace
}  // namespace korvo
