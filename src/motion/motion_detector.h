// The test of each picture of a scan for motion in a region, and the spans
// the verdicts make.
//
// A picture is looked at as reduced luma: its Y plane averaged over blocks
// of kLumaBlock x kLumaBlock samples, one cell per block. Averaging takes
// out most of the camera's per-pixel noise; the detector then compares each
// cell with a background that follows the scene slowly, so that light that
// drifts over seconds never counts, and subtracts the change the whole
// picture shares (a cloud, the camera's gain), taken as the median of all
// cells' differences. A cell that is left above the sensitivity's
// threshold and also changed since the picture before has moved; enough
// such cells in the region make the picture one with motion. When most cells of the whole
// picture change at once the camera was moved, switched or covered: that
// picture is a scene change, the background starts again from it, and it
// is not motion.
//
// Not thread safe: one detector per scan, fed in time order.
#pragma once

#include <cstdint>
#include <vector>

namespace korvo {

// Samples per side of a reduced-luma cell.
constexpr int kLumaBlock = 8;

enum class MotionSensitivity { Low, Medium, High };

// A rectangle in picture samples; an empty one (w or h 0) is the whole
// picture.
struct MotionRegion {
  int x = 0, y = 0, w = 0, h = 0;
  bool IsWhole() const { return w <= 0 || h <= 0; }
};

// Reduced luma of one picture: `width` x `height` cells, row after row,
// each the mean of its block on the 8-bit scale. Blocks cut by the right
// or bottom edge are left out.
struct LumaGrid {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> cells;
};

// Averages `y` (8-bit samples when `shift` is 0; 16-bit little-endian
// samples of 8 + shift bits otherwise) into `grid`.
void ReduceLuma(const uint8_t* y, int stride, int width, int height, int shift, LumaGrid* grid);

struct PictureVerdict {
  bool motion = false;
  bool sceneChange = false;
  float strength = 0;  // share of the region's cells that moved, 0..1
};

class MotionDetector {
 public:
  // `region` in picture samples of pictures `pictureWidth` wide and
  // `pictureHeight` high (a region reaching past the picture is cut).
  MotionDetector(MotionSensitivity sensitivity, MotionRegion region);

  // The verdict on the next picture. The first picture, and the first after
  // a change of size, only set the background.
  PictureVerdict Take(const LumaGrid& grid);

 private:
  void Restart(const LumaGrid& grid);
  int SharedChange(const LumaGrid& grid);

  MotionRegion region_;
  int threshold_ = 0;      // luma steps a cell must differ by
  float minShare_ = 0;     // share of the region's cells that must differ
  int minCells_ = 0;       // and at least this many
  int width_ = 0, height_ = 0;
  int rx0_ = 0, ry0_ = 0, rx1_ = 0, ry1_ = 0;  // the region in cells, half-open
  std::vector<float> background_;
  std::vector<int16_t> difference_;
  std::vector<uint8_t> moved_;     // apart from the background and changing
  std::vector<uint8_t> apart_;     // apart from the background
  std::vector<uint8_t> previous_;  // the picture before
  int previousShared_ = 0;
};

// One span of motion: the times of its first and last moving picture (in
// microseconds of the recorder clock), and its greatest strength.
struct MotionSpan {
  int64_t start = 0;
  int64_t end = 0;
  float strength = 0;
};

// Turns the verdicts, in time order, into spans: moving pictures less than
// kSpanJoinGap apart belong to one span; a span needs two moving pictures.
class MotionSpanBuilder {
 public:
  void Take(int64_t time, const PictureVerdict& verdict);
  // Closes the open span; the spans in time order.
  std::vector<MotionSpan> Finish();

 private:
  void Close();

  std::vector<MotionSpan> spans_;
  MotionSpan open_;
  int openPictures_ = 0;
};

}  // namespace korvo
