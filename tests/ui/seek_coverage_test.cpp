// The seek slider's channel shows where the selected channel has recording.
#include <gtest/gtest.h>

#include <QImage>

#include "ui/search_slider.h"

namespace korvo {
namespace {

QRgb PixelAt(CSearchSlider& slider, int x, int y) { return slider.grab().toImage().pixel(x, y) & 0xFFFFFFu; }

TEST(SeekCoverageTest, RecordedSpansAreLighterAndGapsStayDark) {
  CSearchSlider slider(Qt::Horizontal);
  slider.resize(220, 16);
  slider.setRange(0, 100);
  slider.setValue(100);  // the thumb out of the way, at the right end
  const QRect channel = slider.ChannelRect();
  const int y = channel.center().y();
  const auto xAt = [&](double fraction) { return channel.left() + 1 + static_cast<int>(fraction * (channel.width() - 3)); };
  const QRgb plain = PixelAt(slider, xAt(0.1), y);

  slider.SetCoverage({{0, 25}, {60, 70}});
  EXPECT_TRUE(slider.hasCoverage());
  EXPECT_EQ(PixelAt(slider, xAt(0.1), y), CSearchSlider::kCoverageFill);
  EXPECT_EQ(PixelAt(slider, xAt(0.65), y), CSearchSlider::kCoverageFill);
  EXPECT_EQ(PixelAt(slider, xAt(0.45), y), plain) << "the gap stays dark";
  EXPECT_EQ(PixelAt(slider, xAt(0.8), y), plain);
  // The span's ends sit where the thumb's centre would for those positions.
  const QRect first = slider.CoverageRect({0, 25});
  EXPECT_EQ(first.left(), channel.left() + 1);
  EXPECT_NEAR(first.right(), channel.left() + 1 + 0.25 * (channel.width() - 3), 1.0);
  // A single picture still shows: one pixel wide.
  EXPECT_EQ(slider.CoverageRect({50, 50}).width(), 1);
  // High enough to read at 1x: six pixels of fill, all the way across.
  EXPECT_EQ(first.height(), 6);
  int filledRows = 0;
  const QImage grabbed = slider.grab().toImage();
  for (int row = 0; row < grabbed.height(); ++row)
    filledRows += (grabbed.pixel(xAt(0.1), row) & 0xFFFFFFu) == CSearchSlider::kCoverageFill;
  EXPECT_EQ(filledRows, 6);

  // A channel without pictures: known, and all dark.
  slider.SetCoverage({});
  EXPECT_TRUE(slider.hasCoverage());
  EXPECT_EQ(PixelAt(slider, xAt(0.1), y), plain);
  slider.ClearCoverage();
  EXPECT_FALSE(slider.hasCoverage());
}

}  // namespace
}  // namespace korvo
