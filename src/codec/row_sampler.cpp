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

}  // namespace

CRowSampler::CRowSampler(bool vectorAllowed) : vectorAllowed_(vectorAllowed && ProcessorShuffles()) {}

void CRowSampler::Plan(const int* columns, int count, int sourceSamples) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  if (sourceSamples == sourceSamples_ && columns_.size() == n &&
      (n == 0 || std::memcmp(columns_.data(), columns, n * sizeof(int)) == 0)) {
    return;
  }
  columns_.assign(columns, columns + n);
  sourceSamples_ = sourceSamples;
  vectorised_ = vectorAllowed_ && PlanBlocks();
}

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
      gathered = _mm_or_si128(gathered, _mm_shuffle_epi8(bytes, pick));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * kBlock), gathered);
  }
}
#endif

}  // namespace

void CRowSampler::Prefetch(const uint8_t* in) const {
  constexpr int kCacheLine = 64;
  for (int at = 0; at < sourceSamples_; at += kCacheLine) __builtin_prefetch(in + at);
  __builtin_prefetch(in + sourceSamples_ - 1);
}

void CRowSampler::SampleRow(const uint8_t* in, uint8_t* out, size_t rowSamples, size_t room) const {
  const size_t count = columns_.size();
  if (count == 0) return;
  size_t written = 0;
#ifdef KORVO_ROW_SAMPLER_SSSE3
  // Whole blocks only where there is room for them.
  if (vectorised_) {
    const size_t blocks = std::min(blocks_.size(), std::max(rowSamples, room) / kBlock);
    GatherBlocks(blocks_.data(), blocks, in, out);
    written = std::min(blocks * kBlock, count);
  }
#endif
  for (size_t c = written; c < count; ++c) out[c] = in[columns_[c]];
  if (rowSamples > count) std::memset(out + count, out[count - 1], rowSamples - count);
}

}  // namespace korvo
