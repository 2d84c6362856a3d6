/*
 * Samples a row of bytes through a map of source columns, so that output sample c is
 * in[columns_[c]]. Plan stores the map and works out in advance which loads and byte shuffles
 * gather each block of output samples; SampleRow replays that plan on a row. Plan therefore has to
 * run before SampleRow, and again when the map or the source length changes. Where the processor
 * or the map rules a vector path out, a plain loop over the map gives the same samples.
 */
#include "codec/row_sampler.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVO_ROW_SAMPLER_SSSE3 1
#endif

namespace korvo {

namespace {

constexpr int kBlock = static_cast<int>(CRowSampler::kBlockSamples);  // output samples per shuffle
constexpr uint8_t kFromOther = 0x80;  // a shuffle lane that this load does not fill

bool ProcessorShuffles() {
#ifdef KORVO_ROW_SAMPLER_SSSE3
  return __builtin_cpu_supports("ssse3") != 0;
#else
  return false;
#endif
}

// All three extensions are asked for because GatherWideBlocks is compiled for all three; a
// processor lacking one could fault on its instructions.
bool ProcessorPermutes() {
#ifdef KORVO_ROW_SAMPLER_SSSE3
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vbmi") != 0;
#else
  return false;
#endif
}

// The first `count` bits (count may be below 0 or above 64).
uint64_t FirstBits(int count) {
  // A full 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
  if (count <= 0) return 0;
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

}  // namespace

// Clearing vectorAllowed turns both vector paths off; clearing widestAllowed alone leaves the
// shuffles available.
CRowSampler::CRowSampler(bool vectorAllowed, bool widestAllowed)
    : vectorAllowed_(vectorAllowed && ProcessorShuffles()),
      widestAllowed_(vectorAllowed && widestAllowed && ProcessorPermutes()) {}

void CRowSampler::Plan(const int* columns, int count, int sourceSamples) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  // An unchanged map keeps its plan, so calling this for every picture costs one comparison. The
  // source length counts too, since the load positions and masks depend on it.
  if (sourceSamples == sourceSamples_ && columns_.size() == n &&
      (n == 0 || std::memcmp(columns_.data(), columns, n * sizeof(int)) == 0)) {
    return;
  }
  columns_.assign(columns, columns + n);
  sourceSamples_ = sourceSamples;
  vectorised_ = vectorAllowed_ && PlanBlocks();
  widest_ = widestAllowed_ && PlanWideBlocks();
}

// Covers each 64 output samples with windows of 128 source bytes, every window starting at the
// column of the first lane still unfilled. Returns false when a block needs more than kMaxWindows,
// and SampleRow then uses another path.
bool CRowSampler::PlanWideBlocks() {
  constexpr int kLanes = 64;
  constexpr int kWindow = 128;
  wideBlocks_.clear();
  if (columns_.empty() || sourceSamples_ <= 0) return false;
  const int count = static_cast<int>(columns_.size());
  const int blocks = (count + kLanes - 1) / kLanes;
  wideBlocks_.resize(static_cast<size_t>(blocks));
  for (int b = 0; b < blocks; ++b) {
    WideBlock& block = wideBlocks_[static_cast<size_t>(b)];
    int source[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) source[lane] = columns_[std::min(b * kLanes + lane, count - 1)];
    uint64_t filled = 0;
    while (filled != ~uint64_t{0}) {
      if (block.windows == kMaxWindows) return false;
      int first = 0;
      while ((filled >> first) & 1) ++first;
      // Loads past the row's end are masked off: a window may start at any
      // sample of the row.
      const int from = source[first];
      uint64_t lanes = 0;
      for (int lane = 0; lane < kLanes; ++lane) {
        const int at = source[lane] - from;
        if (((filled >> lane) & 1) == 0 && at >= 0 && at < kWindow) {
          block.index[lane] = static_cast<uint8_t>(at);
          lanes |= uint64_t{1} << lane;
        }
      }
      const int w = block.windows++;
      block.from[w] = from;
      // With 200 source samples and a window from 150, the low mask has 50 bits and the high mask
      // none, so nothing past sample 199 is read.
      block.lowBytes[w] = FirstBits(sourceSamples_ - from);
      block.highBytes[w] = FirstBits(sourceSamples_ - from - kLanes);
      block.lanes[w] = lanes;
      filled |= lanes;
    }
    // For a map of 100 samples the second block stores 36 bytes, which keeps the write inside the
    // map's own length.
    block.stored = FirstBits(count - b * kLanes);
  }
  return true;
}

// Covers each block of output samples with a few short loads, each serving every open lane within
// its reach. A map that skips widely needs more loads; beyond kMaxLoads the plan is given up.
bool CRowSampler::PlanBlocks() {
  blocks_.clear();
  // Loads stay inside the source row: its first sourceSamples samples.
  if (columns_.empty() || sourceSamples_ < kBlock) return false;
  const int count = static_cast<int>(columns_.size());
  const int lastStart = sourceSamples_ - kBlock;
  const int blocks = (count + kBlock - 1) / kBlock;
  blocks_.resize(static_cast<size_t>(blocks));
  for (int b = 0; b < blocks; ++b) {
    Block& block = blocks_[static_cast<size_t>(b)];
    int source[kBlock];
    // Lanes past the last output sample repeat it, as the row's rest does.
    for (int lane = 0; lane < kBlock; ++lane) source[lane] = columns_[std::min(b * kBlock + lane, count - 1)];
    bool filled[kBlock] = {};
    int left = kBlock;
    while (left > 0) {
      if (block.loads == kMaxLoads) return false;
      int first = 0;
      while (filled[first]) ++first;
      // Near the row's end the load is moved back to stay inside it. With 100 source samples and
      // blocks of 16, column 95 is loaded from 84 and picked at index 11.
      const int from = std::min(source[first], lastStart);
      uint8_t* pick = block.pick[block.loads];
      for (int lane = 0; lane < kBlock; ++lane) {
        const int at = source[lane] - from;
        if (!filled[lane] && at >= 0 && at < kBlock) {
          pick[lane] = static_cast<uint8_t>(at);
          filled[lane] = true;
          --left;
        } else {
          pick[lane] = kFromOther;
        }
      }
      block.from[block.loads++] = from;
    }
  }
  return true;
}

namespace {

#ifdef KORVO_ROW_SAMPLER_SSSE3
template <typename Block>
__attribute__((target("ssse3"))) void GatherBlocks(const Block* blocks, size_t count, const uint8_t* in,
                                                   uint8_t* out) {
  for (size_t b = 0; b < count; ++b) {
    const Block& block = blocks[b];
    __m128i gathered = _mm_setzero_si128();
    for (int k = 0; k < block.loads; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + block.from[k]));
      const __m128i pick = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.pick[k]));
      // A pick byte with its top bit set yields zero, and each lane is picked by exactly one load,
      // so OR merges the loads without disturbing lanes already gathered.
      gathered = _mm_or_si128(gathered, _mm_shuffle_epi8(bytes, pick));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * kBlock), gathered);
  }
}

template <typename WideBlock>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void GatherWideBlocks(const WideBlock* blocks, size_t count,
                                                                            const uint8_t* in, uint8_t* out) {
  constexpr size_t kLanes = 64;
  for (size_t b = 0; b < count; ++b) {
    const WideBlock& block = blocks[b];
    // This is an aligned load: index must lie on a 64-byte boundary.
    const __m512i index = _mm512_load_si512(block.index);
    __m512i gathered = _mm512_setzero_si512();
    for (int w = 0; w < block.windows; ++w) {
      const uint8_t* const window = in + block.from[w];
      const __m512i low = _mm512_maskz_loadu_epi8(block.lowBytes[w], window);
      const __m512i high = block.highBytes[w] != 0 ? _mm512_maskz_loadu_epi8(block.highBytes[w], window + kLanes)
                                                   : _mm512_setzero_si512();
      const __m512i permuted = _mm512_permutex2var_epi8(low, index, high);
      // The first window's lanes that others fill are overwritten by them.
      gathered = w == 0 ? permuted : _mm512_mask_blend_epi8(block.lanes[w], gathered, permuted);
    }
    _mm512_mask_storeu_epi8(out + b * kLanes, block.stored, gathered);
  }
}
#endif

}  // namespace

void CRowSampler::Prefetch(const uint8_t* in) const {
  constexpr int kCacheLine = 64;
  for (int at = 0; at < sourceSamples_; at += kCacheLine) __builtin_prefetch(in + at);
  // The row may start in the middle of a cache line, in which case steps of 64 can miss the line
  // holding its last sample.
  __builtin_prefetch(in + sourceSamples_ - 1);
}

// Writes the map's samples, then repeats the last one up to rowSamples. Room is counted from out
// and may exceed rowSamples, which lets the shuffles store a final whole block over spare bytes.
void CRowSampler::SampleRow(const uint8_t* in, uint8_t* out, size_t rowSamples, size_t room) const {
  const size_t count = columns_.size();
  if (count == 0) return;
  size_t written = 0;
#ifdef KORVO_ROW_SAMPLER_SSSE3
  // The permutes store only the map's samples; the shuffles store whole
  // blocks, where there is room for them.
  if (widest_) {
    GatherWideBlocks(wideBlocks_.data(), wideBlocks_.size(), in, out);
    written = count;
  } else if (vectorised_) {
    // With 100 mapped samples, blocks of 16 and room for 100, six blocks write 96 samples and the
    // loop below adds four; with room for 112, the seventh block fits as well.
    const size_t blocks = std::min(blocks_.size(), std::max(rowSamples, room) / kBlock);
    GatherBlocks(blocks_.data(), blocks, in, out);
    written = std::min(blocks * kBlock, count);
  }
#endif
  for (size_t c = written; c < count; ++c) out[c] = in[columns_[c]];
  if (rowSamples > count) std::memset(out + count, out[count - 1], rowSamples - count);
}

}  // namespace korvo
