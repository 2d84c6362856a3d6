// The time grid of an AVI file: a constant rate of chunk slots, slot k
// playing k / rate seconds after the file's first picture.
//
// An AVI has no time stamps; a picture's time is its slot. The recorder's
// clock does not keep whole rates (29.4 or 30.6 pictures a second are
// common), so pictures are placed by their recorded time, never by their
// count: each goes to the slot nearest its time measured from the file's
// first picture, or the next free slot when that one is taken. No offset
// accumulates, and the rate is chosen so that every picture stays within one
// slot of its time: 30 slots a second, or 60, 90, ... when a recording packs
// pictures closer than 30 slots can place them.
#pragma once

#include <cstdint>
#include <vector>

namespace korvo {

// The base rate of the grid and the largest multiple of it chosen.
constexpr int kAviGridBaseRate = 30;
constexpr int kAviGridMaxMultiple = 8;

class AviGridPlacer {
 public:
  explicit AviGridPlacer(int rate = kAviGridBaseRate) : rate_(rate) {}
  int rate() const { return rate_; }
  // The slot of a picture `us` microseconds after the file's first picture
  // (not before the previous picture's): the nearest slot, or the next free
  // one. Remembers the slot as taken.
  int64_t Place(int64_t us);
  // The first slot no picture has taken yet.
  int64_t NextFree() const { return nextFree_; }
  // The largest distance, in microseconds, between a placed picture's slot
  // time and its recorded time.
  int64_t LargestOffsetUs() const { return largestOffsetUs_; }
  // Microseconds after the first picture at which `slot` plays.
  int64_t SlotTimeUs(int64_t slot) const;
  int64_t IntervalUs() const { return 1000000 / rate_; }

 private:
  int rate_;
  int64_t nextFree_ = 0;
  int64_t largestOffsetUs_ = 0;
};

// The grid rate for pictures at `timesUs` (recorded microseconds, in file
// order, any origin): the smallest multiple of 30 at which every picture
// lands within one slot interval of its time, at most 8 x 30.
int ChooseAviGridRate(const std::vector<int64_t>& timesUs);

}  // namespace korvo
