/*
 * Checks stretching and filling of 32-bit pixel surfaces in plain memory, without a window. Source
 * pictures carry each pixel's own coordinates in its colour, so decoding a drawn pixel tells which
 * source pixel it came from. The table-driven test compares that with the position computed from
 * the two rectangles; the remaining tests pin down clipping at the edges of the target and of the
 * source.
 */
#include "display/soft_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "display/display_test_support.h"

namespace korvo {
namespace {

using test::DecodeCoordinate;
using test::MakeCoordinatePicture;

// Owns its pixels in rows without padding, so the view's last value equals the width. A view only
// borrows the memory and must not outlive the canvas.
struct Canvas {
  int width, height;
  std::vector<uint32_t> pixels;
  Canvas(int w, int h, uint32_t fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  SurfaceView View() { return {pixels.data(), width, height, width}; }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Both rectangles are left, top, right, bottom, with right and bottom exclusive.
struct StretchCase {
  const char* name;
  int srcWidth, srcHeight;
  PixelRect from;
  PixelRect to;
};

class Stretch : public ::testing::TestWithParam<StretchCase> {};

// Every target pixel shows the source pixel under its centre (within one
// pixel), is opaque, and nothing outside the target is touched.
TEST_P(Stretch, TargetPixelsTakeTheSourcePixelUnderTheirCentre) {
  const StretchCase& c = GetParam();
  const std::vector<uint32_t> source = MakeCoordinatePicture(c.srcWidth, c.srcHeight);
  Canvas canvas(200, 150, 0xFF123456u);
  StretchSurfaceRect({source.data(), c.srcWidth, c.srcHeight, c.srcWidth}, c.from, canvas.View(), c.to);
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const uint32_t p = canvas.At(x, y);
      if (!c.to.Contains(x, y)) {
        // ASSERT stops a case at its first bad pixel; otherwise one mistake could report up to
        // 30,000 times.
        ASSERT_EQ(p, 0xFF123456u) << c.name << " touched " << x << "," << y;
        continue;
      }
      ASSERT_EQ(p >> 24, 0xFFu) << c.name;
      int sx = 0, sy = 0;
      DecodeCoordinate(p, &sx, &sy);
      // The 0.5 picks the pixel centre and keeps the division in floating point. In "down", x = 10
      // gives 0.5 * 1920 / 160 = 6, so columns 5 to 7 pass.
      const double ex = c.from.left + (x - c.to.left + 0.5) * c.from.Width() / c.to.Width();
      const double ey = c.from.top + (y - c.to.top + 0.5) * c.from.Height() / c.to.Height();
      ASSERT_LE(std::abs(sx - ex), 1.0) << c.name << " x at " << x << "," << y;
      ASSERT_LE(std::abs(sy - ey), 1.0) << c.name << " y at " << x << "," << y;
      // The tolerance alone is too loose at the edges: in "odd", x = 195 expects about 5.99, so
      // column 6 would pass although the source ends before it.
      ASSERT_TRUE(c.from.Contains(sx, sy)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Stretch,
                         ::testing::Values(StretchCase{"down", 1920, 1080, {0, 0, 1920, 1080}, {10, 20, 170, 110}},
                                           StretchCase{"up", 16, 9, {0, 0, 16, 9}, {0, 0, 200, 150}},
                                           StretchCase{"part", 640, 480, {160, 120, 480, 360}, {5, 5, 105, 80}},
                                           StretchCase{"odd", 7, 5, {1, 1, 6, 4}, {3, 3, 196, 141}},
                                           // Columns one to one: the row copy, with widths that are
                                           // and are not a whole number of its blocks.
                                           StretchCase{"sameSize", 37, 23, {0, 0, 37, 23}, {5, 7, 42, 30}},
                                           StretchCase{"sameWidthTaller", 64, 20, {0, 0, 64, 20}, {1, 2, 65, 100}},
                                           StretchCase{"sameWidthPart", 90, 40, {3, 5, 10, 25}, {190, 0, 197, 150}},
                                           StretchCase{"sameWidthCutLeft", 40, 30, {0, 0, 40, 30}, {-13, 130, 27, 160}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stretch, TargetOffTheSurfaceIsCutSourceOffThePictureIsCut) {
  const std::vector<uint32_t> source = MakeCoordinatePicture(100, 100);
  Canvas canvas(50, 50, 0);
  // Half the target lies left of and above the surface.
  StretchSurfaceRect({source.data(), 100, 100, 100}, {0, 0, 100, 100}, canvas.View(), {-50, -50, 50, 50});
  int sx = 0, sy = 0;
  // The scale is 1:1 and 50 columns are cut, so surface pixel 0 must show source pixel 50, not 0.
  DecodeCoordinate(canvas.At(0, 0), &sx, &sy);
  EXPECT_EQ(sx, 50);
  EXPECT_EQ(sy, 50);
  // A source rectangle beyond the picture reads only inside it.
  Canvas second(10, 10, 0);
  StretchSurfaceRect({source.data(), 100, 100, 100}, {90, 90, 400, 400}, second.View(), {0, 0, 10, 10});
  DecodeCoordinate(second.At(9, 9), &sx, &sy);
  EXPECT_EQ(sx, 99);
  EXPECT_EQ(sy, 99);
}

TEST(Fill, FillsOnlyTheRectangleOnTheSurface) {
  Canvas canvas(20, 10, 0);
  // Only columns 15 to 19 and rows 0 to 2 of this rectangle lie on the canvas.
  FillSurfaceRect(canvas.View(), {15, -5, 40, 3}, OpaqueRgb(255, 0, 0));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(canvas.At(x, y), (x >= 15 && y < 3) ? 0xFFFF0000u : 0u) << x << "," << y;
}

}  // namespace
}  // namespace korvo
