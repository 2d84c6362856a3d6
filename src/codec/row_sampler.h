// Point sampling of one row of 8-bit samples through a fixed column map:
// output sample c is source sample columns[c]. A split view reduces every
// decoded plane this way, row by row, with the same map for every row.
//
// Where the processor has byte shuffles (SSSE3), the map is planned once
// into blocks of 16 output samples, each gathered from a few 16-byte loads
// of the source row by shuffles; the result is the same bytes the plain
// loop writes. A map whose blocks would need more loads than the gather is
// worth (a reduction by more than about eight) is sampled by the plain
// loop. Where it also has 64-byte permutes of bytes across two registers
// (AVX-512 VBMI), blocks of 64 output samples are gathered from up to four
// windows of 128 source samples each (a reduction by up to about eight),
// a fraction of the shuffles' instructions.
//
// One CRowSampler belongs to one converter (one decode worker): not
// locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo {

class CRowSampler {
 public:
  // `vectorAllowed` false keeps to the plain loop, `widestAllowed` false to
  // the 16-sample shuffles (for comparisons).
  explicit CRowSampler(bool vectorAllowed = true, bool widestAllowed = true);

  // Plans rows of `count` output samples, sample c taken from source
  // sample columns[c] (0 <= columns[c] < sourceSamples), of source rows of
  // `sourceSamples` readable samples. Planned again only when the map
  // differs from the last one.
  void Plan(const int* columns, int count, int sourceSamples);
  // Writes `rowSamples` samples (at least the planned count) of one output
  // row: the planned ones, then the last of them repeated. `in` holds
  // sourceSamples readable samples.
  void SampleRow(const uint8_t* in, uint8_t* out, size_t rowSamples) const { SampleRow(in, out, rowSamples, rowSamples); }
  // The same where `room` bytes (at least rowSamples) may be written at
  // `out`: the shuffles also fill a last block that reaches past the row
  // (rows laid back to back, written in order, each overwriting what the
  // one before left in it). Up to kBlockSamples - 1 bytes past the row are
  // then left with samples of no meaning.
  void SampleRow(const uint8_t* in, uint8_t* out, size_t rowSamples, size_t room) const;
  static constexpr size_t kBlockSamples = 16;
  // Asks the processor to fetch a source row that SampleRow will read soon
  // (the rows a reduction takes are far apart: a decoded picture comes
  // from memory, not from the cache, and waiting for it costs more than
  // the shuffles).
  void Prefetch(const uint8_t* in) const;

  // True when SampleRow can use the shuffles for the planned map.
  bool Vectorised() const { return vectorised_; }
  // True when SampleRow uses the 64-byte permutes for the planned map.
  bool Widest() const { return widest_; }

 private:
  // At most this many 16-byte loads gather one block of 16 output samples.
  static constexpr int kMaxLoads = 8;
  struct Block {
    int loads = 0;
    int32_t from[kMaxLoads] = {};            // start of each load in the source row
    alignas(16) uint8_t pick[kMaxLoads][16] = {};  // shuffle of each load (0x80: from another)
  };

  // At most this many windows of 128 source samples fill one block of 64
  // output samples.
  static constexpr int kMaxWindows = 4;
  struct WideBlock {
    alignas(64) uint8_t index[64] = {};  // each lane's sample within its window
    int windows = 0;
    int32_t from[kMaxWindows] = {};      // start of each window in the source row
    uint64_t lowBytes[kMaxWindows] = {};   // readable bytes of each window's halves
    uint64_t highBytes[kMaxWindows] = {};
    uint64_t lanes[kMaxWindows] = {};    // the lanes each window fills
    uint64_t stored = 0;                 // the lanes that are output samples of the map
  };

  bool PlanBlocks();
  bool PlanWideBlocks();

  bool vectorAllowed_;
  bool widestAllowed_;
  bool vectorised_ = false;
  bool widest_ = false;
  std::vector<int> columns_;  // the planned map
  int sourceSamples_ = 0;
  std::vector<Block> blocks_;  // one per 16 output samples (the last one partly repeated)
  std::vector<WideBlock> wideBlocks_;  // one per 64 output samples, when widest_
};

}  // namespace korvo
