// Pictures converted to their pane's size go from their store straight
// into the back buffers, never through the composition. What the window
// shows must not tell: the picture, exactly, in every buffer a pass
// brings up; and a pane whose picture is cleared keeps showing it, also
// through a whole copy of the composition.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/display_test_support.h"
#include "display/pane_layout.h"
#include "display/video_renderer.h"

namespace korvo {
namespace {

using test::CoordinatePixel;
using test::MakeCoordinatePicture;
using test::PixelAt;

constexpr uint32_t kWaitMs = 5000;
constexpr int kWidth = 640;
constexpr int kHeight = 360;

class DirectPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = std::make_unique<VideoRenderer>([](const PresentedFrame&) {});
    renderer_->SetClientSize(kWidth, kHeight);
    renderer_->RequestCreateDevice();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(renderer_->SetSplit(4, 0), 1);
    for (int slot = 0; slot < 4; ++slot) renderer_->SetSlotAssignment(slot, {slot, 0, slot, 1});
    ASSERT_TRUE(Settle());
  }

  bool Settle() { return renderer_->WaitForPendingPasses(kWaitMs) && renderer_->WaitForPendingPasses(kWaitMs); }

  // A coordinate picture of the pane's inner size, offset by `shift` so
  // that two of them differ everywhere.
  void StorePaneSizedPicture(int slot, int shift) {
    const PixelSize size = renderer_->GetPaneSize(slot);
    ASSERT_GT(size.width, 0);
    std::vector<uint32_t> pixels(static_cast<size_t>(size.width) * size.height);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) pixels[static_cast<size_t>(y) * size.width + x] = CoordinatePixel(x + shift, y);
    ASSERT_EQ(renderer_->StorePicture(slot, 0, size.width, size.height, 4,
                                      reinterpret_cast<const uint8_t*>(pixels.data()), 0),
              1);
  }

  // True when the pane's inside shows the shifted coordinate picture 1:1
  // (made opaque, as the compositor shows every picture).
  bool PaneShows(const QImage& image, int pane, int shift) {
    const PixelRect inner = GetPaneRect(kWidth, kHeight, pane, 4).Deflated(2);
    for (int y = inner.top; y < inner.bottom; ++y)
      for (int x = inner.left; x < inner.right; ++x)
        if (PixelAt(image, x, y) != (0xFF000000u | CoordinatePixel(x - inner.left + shift, y - inner.top))) return false;
    return true;
  }

  std::unique_ptr<VideoRenderer> renderer_;
};

TEST_F(DirectPaneTest, EveryBackBufferShowsTheNewestPictureExactly) {
  // More passes than back buffers, each with a new picture in pane 1 and
  // another in pane 2, so that every buffer is brought up from behind.
  for (int round = 0; round < 7; ++round) {
    StorePaneSizedPicture(1, round);
    if (round % 2 == 0) StorePaneSizedPicture(2, 100 + round);
    ASSERT_TRUE(Settle());
    const QImage back = renderer_->GetBackBuffer();
    EXPECT_TRUE(PaneShows(back, 1, round)) << "round " << round;
    EXPECT_TRUE(PaneShows(back, 2, 100 + round - round % 2)) << "round " << round;
  }
}

TEST_F(DirectPaneTest, AClearedPictureStaysShownThroughAWholeCopy) {
  StorePaneSizedPicture(1, 7);
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(PaneShows(renderer_->GetBackBuffer(), 1, 7));
  ASSERT_EQ(renderer_->ClearPicture(1), 1);
  // A title wider than its pane makes every pass copy the composition whole.
  renderer_->SetTitleSwitch(true);
  renderer_->SetSlotTitle(2, QString(40, QLatin1Char('W')));  // it reaches into pane 3, not 1
  for (int pass = 0; pass < 4; ++pass) {
    renderer_->Present();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(PaneShows(renderer_->GetBackBuffer(), 1, 7)) << "pass " << pass;
  }
}

}  // namespace
}  // namespace korvo
