// The player view on a screen of two device pixels per client pixel (the
// offscreen platform at QT_SCALE_FACTOR=2, set before the application is
// made): the window shows the renderer's frames pixel for pixel at device
// pixels, and a snapshot of the screen keeps the window's client size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display_test_support.h"
#include "display/player_view.h"

namespace korvo {
namespace {

using test::MakeCoordinatePicture;
using test::PixelAt;

constexpr uint32_t kWaitMs = 5000;
constexpr int kWidth = 400;
constexpr int kHeight = 300;

class RatioViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = std::make_unique<QWidget>();
    parent_->resize(kWidth, kHeight);
    view_ = CDlgPlayerCtrl::Create(parent_.get(), PlayerViewOptions{false, false});
    view_->resize(kWidth, kHeight);
    parent_->show();
    view_->show();
    QApplication::processEvents();
    ASSERT_EQ(view_->devicePixelRatioF(), 2.0) << "runs at QT_SCALE_FACTOR=2";
    r().SetChannelCount(kViewSlotCount);
    for (int s = 0; s < 16; ++s) ASSERT_EQ(view_->AssignChannel(s, s, 1), 0);
    ASSERT_EQ(view_->SetSplit(16, 0), 1);
    r().SetTitleSwitch(true);
    for (int s = 0; s < 16; ++s) {
      r().SetSlotTitle(s, QStringLiteral("CH-%1").arg(s + 1));
      const std::vector<uint32_t> pixels = MakeCoordinatePicture(176, 144);
      ASSERT_EQ(r().StorePicture(s, 0, 176, 144, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 0), 1);
    }
    ASSERT_TRUE(ShowsNewestFrame());
  }

  void TearDown() override {
    view_.reset();
    parent_.reset();
  }

  VideoRenderer& r() { return *view_->renderer(); }

  // Waits until the widget took the renderer's newest frame and the paint
  // timer has painted it.
  bool ShowsNewestFrame() {
    if (!r().WaitForPendingPasses(kWaitMs) || !r().WaitForPendingPasses(kWaitMs)) return false;
    const uint64_t newest = r().GetPresentGeneration();
    return QTest::qWaitFor(
        [&] {
          QApplication::processEvents();
          return view_->shownGeneration() == newest && view_->paintedFrames() > 0;
        },
        kWaitMs);
  }

  std::unique_ptr<QWidget> parent_;
  std::shared_ptr<CDlgPlayerCtrl> view_;
};

TEST_F(RatioViewTest, TheWindowShowsTheFramePixelForPixelAtDevicePixels) {
  const QImage shown = view_->shownFrame();
  ASSERT_EQ(shown.size(), QSize(2 * kWidth, 2 * kHeight));
  QImage window;
  // The backing store holds device pixels; a grab of the widget gives them.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QApplication::processEvents();
        window = view_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return window.size() == shown.size() &&
               test::CountDifferences(window, shown, {0, 0, shown.width(), shown.height()}) == 0;
      },
      kWaitMs))
      << "grabbed " << window.width() << " x " << window.height() << ", "
      << test::CountDifferences(window, shown, {0, 0, std::min(window.width(), shown.width()),
                                                std::min(window.height(), shown.height())})
      << " pixels differ";
}

TEST_F(RatioViewTest, ASnapshotOfTheScreenKeepsTheClientSize) {
  std::vector<uint8_t> buffer;
  int width = 0, height = 0, bits = 0;
  ASSERT_EQ(view_->CopyViewPicture(&buffer, &width, &height, &bits, 0, 0), 0);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  ASSERT_EQ(buffer.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  // Bottom-up rows, each client pixel the device pixel under its centre.
  const QImage back = r().GetBackBuffer();
  int differing = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, buffer.data() + (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4, 4);
      if (pixel != PixelAt(back, 2 * x + 1, 2 * y + 1)) ++differing;
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace korvo
