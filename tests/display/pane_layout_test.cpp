/*
 * Checks how GetPaneRect divides a surface into panes. The table pins single rectangles, including
 * empty results for a bad pane, count or size. The tiling test then marks the owner of each pixel
 * for the six layouts, which exposes overlaps and gaps that single rectangles could miss.
 */
#include "display/pane_layout.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

struct PaneCase {
  int width, height, count, pane;
  PixelRect expected;
};

class PaneGeometry : public ::testing::TestWithParam<PaneCase> {};

TEST_P(PaneGeometry, PaneCoversItsCells) {
  const PaneCase& c = GetParam();
  EXPECT_EQ(GetPaneRect(c.width, c.height, c.pane, c.count), c.expected);
}

// Cell sizes are rounded down and the remainder stays unused: 1923 / 4 gives 480, so the last of
// 16 panes ends at column 1920 and three columns are left over. Pane 5 of 16 lies in row 1, column
// 1.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaneGeometry,
    ::testing::Values(
        // 10-split on 1280 x 720: eight 320 x 180 panes on top, two 640 x 360 below.
        PaneCase{1280, 720, 10, 0, {0, 0, 320, 180}}, PaneCase{1280, 720, 10, 3, {960, 0, 1280, 180}},
        PaneCase{1280, 720, 10, 4, {0, 180, 320, 360}}, PaneCase{1280, 720, 10, 7, {960, 180, 1280, 360}},
        PaneCase{1280, 720, 10, 8, {0, 360, 640, 720}}, PaneCase{1280, 720, 10, 9, {640, 360, 1280, 720}},
        // 9-split on 1000 wide: 333-pixel cells, column 999 belongs to no pane.
        PaneCase{1000, 600, 9, 0, {0, 0, 333, 200}}, PaneCase{1000, 600, 9, 2, {666, 0, 999, 200}},
        PaneCase{1000, 600, 9, 8, {666, 400, 999, 600}},
        PaneCase{1920, 1080, 1, 0, {0, 0, 1920, 1080}}, PaneCase{1920, 1080, 4, 3, {960, 540, 1920, 1080}},
        PaneCase{1920, 1080, 16, 5, {480, 270, 960, 540}}, PaneCase{1920, 1080, 36, 35, {1600, 900, 1920, 1080}},
        PaneCase{1923, 1083, 16, 15, {1440, 810, 1920, 1080}},
        // Outside any layout.
        PaneCase{1280, 720, 10, 10, {}}, PaneCase{1280, 720, 4, -1, {}}, PaneCase{1280, 720, 5, 0, {}},
        PaneCase{0, 720, 4, 0, {}}));

TEST(PaneGeometry, PanesOfEveryLayoutTileWithoutOverlap) {
  for (const int count : {1, 4, 9, 10, 16, 36}) {
    const int width = 1001, height = 601;
    // Holds the pane that covers each pixel, with -1 for none, so a second claim on a pixel is
    // seen at once.
    std::vector<int> owner(static_cast<size_t>(width) * height, -1);
    for (int pane = 0; pane < count; ++pane) {
      const PixelRect r = GetPaneRect(width, height, pane, count);
      ASSERT_FALSE(r.IsEmpty()) << count << " " << pane;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
          ASSERT_EQ(owner[static_cast<size_t>(y) * width + x], -1) << "overlap in " << count;
          owner[static_cast<size_t>(y) * width + x] = pane;
        }
    }
    // Cells per side. The 10-split uses the 4 x 4 grid: eight single cells plus two panes of 2 x 2
    // cells make 16.
    const int f = count == 1 ? 1 : count == 4 ? 2 : count == 9 ? 3 : count == 36 ? 6 : 4;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // At 1001 wide with 6 cells per side, a cell is 166 wide and columns 996 to 1000 must have
        // no owner.
        const bool inCells = x < (width / f) * f && y < (height / f) * f;
        ASSERT_EQ(owner[static_cast<size_t>(y) * width + x] >= 0, inCells) << count << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace korvo
