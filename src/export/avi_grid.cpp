#include "export/avi_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvo {

int64_t AviGridPlacer::SlotTimeUs(int64_t slot) const {
  return static_cast<int64_t>(std::llround(static_cast<double>(slot) * 1e6 / rate_));
}

int64_t AviGridPlacer::Place(int64_t us) {
  const int64_t nearest = std::llround(static_cast<double>(us) * rate_ / 1e6);
  const int64_t slot = std::max(nearest, nextFree_);
  nextFree_ = slot + 1;
  const int64_t offset = SlotTimeUs(slot) - us;
  largestOffsetUs_ = std::max(largestOffsetUs_, offset < 0 ? -offset : offset);
  return slot;
}

int ChooseAviGridRate(const std::vector<int64_t>& timesUs) {
  if (timesUs.empty()) return kAviGridBaseRate;
  int rate = kAviGridBaseRate;
  for (int multiple = 1; multiple <= kAviGridMaxMultiple; ++multiple) {
    rate = kAviGridBaseRate * multiple;
    AviGridPlacer grid(rate);
    const int64_t origin = timesUs.front();
    int64_t previous = origin;
    for (const int64_t t : timesUs) {
      // Pictures out of time order are not written; they place nothing.
      if (t < previous) continue;
      grid.Place(t - origin);
      previous = t;
    }
    // One interval, with the microsecond the slot times are rounded to.
    if (grid.LargestOffsetUs() <= 1000000 / rate + 1) return rate;
  }
  return rate;
}

}  // namespace korvo
