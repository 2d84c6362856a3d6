#include "motion/motion_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace korvo {
namespace {

// Luma steps by which a cell must leave the background, and the share of
// the region's cells that must do so, per sensitivity. Camera noise of
// about ±12 steps per sample averages to about ±1.5 over a cell; an object
// a little brighter or darker than what it passes stays well above 8.
struct SensitivityTable {
  int threshold;
  float minShare;
  int minCells;
};
constexpr std::array<SensitivityTable, 3> kSensitivity = {{
    {24, 0.005f, 4},  // low: a person across a room, not a bird
    {14, 0.004f, 3},  // medium
    {8, 0.002f, 2},   // high
}};

// How fast the background follows the picture, per picture: cells near it
// take up about a twentieth of their change (light drifting over seconds is
// followed); cells apart from it a hundredth, so that an object passing
// through leaves no trail and one that stops joins the background within
// some seconds.
constexpr float kStillAdapt = 0.05f;
constexpr float kApartAdapt = 0.01f;

// Share of the whole picture's cells that change at once for a scene change,
// and by how many luma steps each, or each less what the whole picture
// shares (whatever the sensitivity: a cut is a cut).
constexpr float kSceneShare = 0.5f;
constexpr int kSceneThreshold = 12;

// Moving pictures closer than this belong to one span.
constexpr int64_t kSpanJoinGap = 1000000;

}  // namespace

void ReduceLuma(const uint8_t* y, int stride, int width, int height, int shift, LumaGrid* grid) {
  const int gw = width / kLumaBlock, gh = height / kLumaBlock;
  grid->width = gw;
  grid->height = gh;
  grid->cells.resize(static_cast<size_t>(gw) * static_cast<size_t>(gh));
  const int used = gw * kLumaBlock;
  // Column sums of one band of rows; the loop over a row vectorises.
  std::vector<uint32_t> sums(static_cast<size_t>(used));
  for (int by = 0; by < gh; ++by) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int r = 0; r < kLumaBlock; ++r) {
      const uint8_t* row = y + static_cast<ptrdiff_t>(by * kLumaBlock + r) * stride;
      if (shift == 0) {
        for (int x = 0; x < used; ++x) sums[x] += row[x];
      } else {
        for (int x = 0; x < used; ++x) {
          sums[x] += static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8) >> shift;
        }
      }
    }
    uint8_t* out = grid->cells.data() + static_cast<size_t>(by) * gw;
    for (int bx = 0; bx < gw; ++bx) {
      uint32_t s = 0;
      for (int i = 0; i < kLumaBlock; ++i) s += sums[bx * kLumaBlock + i];
      out[bx] = static_cast<uint8_t>(s / (kLumaBlock * kLumaBlock));
    }
  }
}

MotionDetector::MotionDetector(MotionSensitivity sensitivity, MotionRegion region)
    : region_(region) {
  const SensitivityTable& t = kSensitivity[static_cast<size_t>(sensitivity)];
  threshold_ = t.threshold;
  minShare_ = t.minShare;
  minCells_ = t.minCells;
}

void MotionDetector::Restart(const LumaGrid& grid) {
  width_ = grid.width;
  height_ = grid.height;
  background_.assign(grid.cells.begin(), grid.cells.end());
  difference_.assign(grid.cells.size(), 0);
  moved_.assign(grid.cells.size(), 0);
  apart_.assign(grid.cells.size(), 0);
  previous_ = grid.cells;
  previousShared_ = 0;
  if (region_.IsWhole()) {
    rx0_ = ry0_ = 0;
    rx1_ = width_;
    ry1_ = height_;
    return;
  }
  // Every cell the region touches.
  rx0_ = std::clamp(region_.x / kLumaBlock, 0, width_);
  ry0_ = std::clamp(region_.y / kLumaBlock, 0, height_);
  rx1_ = std::clamp((region_.x + region_.w + kLumaBlock - 1) / kLumaBlock, rx0_, width_);
  ry1_ = std::clamp((region_.y + region_.h + kLumaBlock - 1) / kLumaBlock, ry0_, height_);
}

// The median of the cells' differences from the background: what the whole
// picture shares.
int MotionDetector::SharedChange(const LumaGrid& grid) {
  std::array<uint32_t, 511> histogram{};
  for (size_t i = 0; i < grid.cells.size(); ++i) {
    const int d = static_cast<int>(grid.cells[i]) - static_cast<int>(std::lround(background_[i]));
    difference_[i] = static_cast<int16_t>(d);
    ++histogram[static_cast<size_t>(d + 255)];
  }
  const uint32_t half = static_cast<uint32_t>(grid.cells.size() / 2);
  uint32_t seen = 0;
  for (size_t v = 0; v < histogram.size(); ++v) {
    seen += histogram[v];
    if (seen > half) return static_cast<int>(v) - 255;
  }
  return 0;
}

PictureVerdict MotionDetector::Take(const LumaGrid& grid) {
  PictureVerdict verdict;
  if (grid.cells.empty()) return verdict;
  if (grid.width != width_ || grid.height != height_) {
    Restart(grid);
    return verdict;
  }
  const int shared = SharedChange(grid);
  size_t changed = 0, changedAtAll = 0;
  for (size_t i = 0; i < grid.cells.size(); ++i) {
    const int d = difference_[i];
    const bool apart = std::abs(d - shared) > threshold_;
    changedAtAll += std::abs(d) > kSceneThreshold;
    changed += std::abs(d - shared) > kSceneThreshold;
    // Away from the background and changing since the picture before: an
    // object that stopped, or a mark left where the background followed
    // too slowly, is apart but still, and does not count.
    const int step = static_cast<int>(grid.cells[i]) - static_cast<int>(previous_[i]) - (shared - previousShared_);
    moved_[i] = apart && std::abs(step) > threshold_ / 2;
    apart_[i] = apart;
  }
  const float all = static_cast<float>(grid.cells.size());
  if (static_cast<float>(changedAtAll) >= kSceneShare * all || static_cast<float>(changed) >= kSceneShare * all) {
    verdict.sceneChange = true;
    Restart(grid);
    return verdict;
  }
  int regionMoved = 0;
  for (int cy = ry0_; cy < ry1_; ++cy) {
    for (int cx = rx0_; cx < rx1_; ++cx) regionMoved += moved_[static_cast<size_t>(cy) * width_ + cx];
  }
  const int regionCells = (rx1_ - rx0_) * (ry1_ - ry0_);
  if (regionCells > 0) {
    const int needed = std::max(minCells_, static_cast<int>(std::ceil(minShare_ * static_cast<float>(regionCells))));
    verdict.motion = regionMoved >= needed;
    verdict.strength = static_cast<float>(regionMoved) / static_cast<float>(regionCells);
  }
  for (size_t i = 0; i < grid.cells.size(); ++i) {
    const float rate = apart_[i] ? kApartAdapt : kStillAdapt;
    background_[i] += rate * (static_cast<float>(grid.cells[i]) - background_[i]);
  }
  previous_ = grid.cells;
  previousShared_ = shared;
  return verdict;
}

void MotionSpanBuilder::Take(int64_t time, const PictureVerdict& verdict) {
  if (!verdict.motion) return;
  if (openPictures_ > 0 && time - open_.end >= kSpanJoinGap) Close();
  if (openPictures_ == 0) {
    open_ = MotionSpan{time, time, verdict.strength};
  } else {
    open_.end = std::max(open_.end, time);
    open_.strength = std::max(open_.strength, verdict.strength);
  }
  ++openPictures_;
}

void MotionSpanBuilder::Close() {
  if (openPictures_ >= 2) spans_.push_back(open_);
  openPictures_ = 0;
}

std::vector<MotionSpan> MotionSpanBuilder::Finish() {
  Close();
  return std::move(spans_);
}

}  // namespace korvo
