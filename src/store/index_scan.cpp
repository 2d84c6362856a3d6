#include "store/index_scan.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORVO_INDEX_SCAN_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace korvo {

namespace {

// Records and tables are read and written as little-endian host words.
static_assert(std::endian::native == std::endian::little, "index segments are little-endian");
static_assert(sizeof(StreamTime) == 8 && sizeof(VideoEntryRef) == 8, "the vector scan writes 8-byte records");

constexpr size_t kRecordBytes = sizeof(FrameIndexEntry);

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Kept apart from the reader object so that its state lives in registers
// while the tables are written.
void ScanIndexRecordsPortable(const uint8_t* p, size_t records, StreamTime* times, VideoEntryRef* videos,
                              IndexScanState& state) {
  uint32_t entry = state.times;
  VideoEntryRef* video = videos + state.videos;
  uint64_t greatest = state.greatestVideo;
  bool sorted = state.sorted;
  for (size_t r = 0; r < records; ++r, p += kRecordBytes, ++entry) {
    const uint32_t type = ReadU32(p);
    const uint32_t seconds = ReadU32(p + 12);
    const uint32_t rawMicros = ReadU32(p + 16);
    const uint32_t micros = rawMicros - rawMicros % 1000;
    times[entry] = StreamTime{seconds, micros};
    if (IsAudioType(type)) continue;
    *video++ = VideoEntryRef{KindBits(type), entry};
    // Equal video times keep the file sorted; any step back clears it.
    const uint64_t key = uint64_t{seconds} << 32 | micros;
    if (key < greatest) {
      sorted = false;
    } else {
      greatest = key;
    }
  }
  state.times = entry;
  state.videos = static_cast<uint32_t>(video - videos);
  state.greatestVideo = greatest;
  state.sorted = sorted;
}

#if KORVO_INDEX_SCAN_AVX2

namespace {

// For each pattern of audio records among four (bit i: record i is audio),
// the 32-bit lanes that gather the video records' 64-bit values to the front;
// the lanes after them repeat the last video record, so that a step over
// them never looks like a step back in time. With no video record at all
// they take record 0, and noVideo says that the step is not counted.
struct CompactionStep {
  int32_t lanes[8];
  int64_t noVideo[4];  // all ones when the four records are audio
};
struct CompactionTable {
  alignas(32) CompactionStep steps[16];
};

constexpr CompactionTable MakeCompactionTable() {
  CompactionTable t{};
  for (int audio = 0; audio < 16; ++audio) {
    int count = 0;
    int last = 0;
    for (int i = 0; i < 4; ++i) {
      if ((audio & (1 << i)) != 0) continue;
      t.steps[audio].lanes[2 * count] = 2 * i;
      t.steps[audio].lanes[2 * count + 1] = 2 * i + 1;
      last = i;
      ++count;
    }
    for (int k = count; k < 4; ++k) {
      t.steps[audio].lanes[2 * k] = 2 * last;
      t.steps[audio].lanes[2 * k + 1] = 2 * last + 1;
    }
    for (int64_t& lane : t.steps[audio].noVideo) lane = count == 0 ? -1 : 0;
  }
  return t;
}

constexpr CompactionTable kCompaction = MakeCompactionTable();

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}

// PREFETCHW (AMD since long, Intel since Broadwell; not every AVX2 processor).
bool HasPrefetchForWrite() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
  }();
  return has;
}

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Four records a step. Lane k of a 256-bit register holds record k's 64-bit
// value: (seconds, cut microseconds) for the time table, the type word in
// the low half for the video list. Sortedness compares each video time with
// the video time before it (the greatest one while sorted); the keys carry
// their sign bit flipped because the only 64-bit compare is signed.
//
// With kPrefetchForWrite the lines the tables reach a little later are
// fetched for writing ahead of the stores: the table writes, not the
// arithmetic, set the pace, and this took about a tenth off the parse's
// ratio to a plain read. Both forms are built for a target with PREFETCHW,
// which the form without it never uses (no other instruction needs it).
template <bool kPrefetchForWrite>
__attribute__((target("avx2,popcnt,prfchw"))) void ScanFourAtATime(const uint8_t* p, size_t records,
                                                                   StreamTime* times, VideoEntryRef* videos,
                                                                   IndexScanState& state) {
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(kSignBit));
  // x / 1000 == (x * 0x10624DD3) >> 38 for every 32-bit x.
  const __m256i reciprocal = _mm256_set1_epi64x(0x10624DD3);
  const __m256i thousand = _mm256_set1_epi64x(1000);
  const __m256i audioMask = _mm256_set1_epi64x(kAudioMask);
  const __m256i kindMask = _mm256_set1_epi64x(kKindMask);
  const __m256i step = _mm256_set1_epi64x(static_cast<long long>(uint64_t{4} << 32));
  const uint64_t e = state.times;
  __m256i entryNumbers = _mm256_set_epi64x(static_cast<long long>((e + 3) << 32), static_cast<long long>((e + 2) << 32),
                                           static_cast<long long>((e + 1) << 32), static_cast<long long>(e << 32));
  __m256i previous = _mm256_set1_epi64x(static_cast<long long>(state.greatestVideo ^ kSignBit));
  __m256i stepsBack = _mm256_setzero_si256();
  StreamTime* time = times + state.times;
  VideoEntryRef* video = videos + state.videos;
  size_t r = 0;
  for (; r + 4 <= records; r += 4, p += 4 * kRecordBytes, time += 4) {
    // Records k = 0..3 start at bytes 0, 20, 40, 60. Lanes 0-1 come from
    // records 0-1 and lanes 2-3 from records 2-3, one 16-byte load each.
    const __m256i at12 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 52),
                                             reinterpret_cast<const __m128i*>(p + 12));
    const __m256i at24 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 64),
                                             reinterpret_cast<const __m128i*>(p + 24));
    const __m256i at0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 40),
                                            reinterpret_cast<const __m128i*>(p + 0));
    const __m256i raw = _mm256_blend_epi32(at12, at24, 0xCC);    // seconds, microseconds
    const __m256i types = _mm256_blend_epi32(at0, at12, 0x44);  // type word in the low half
    const __m256i thousands = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(raw, 32), reciprocal), 38);
    const __m256i cut = _mm256_slli_epi64(_mm256_mul_epu32(thousands, thousand), 32);
    const __m256i timeValues = _mm256_blend_epi32(raw, cut, 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(time), timeValues);
    if constexpr (kPrefetchForWrite) {
      // Never a fault, also past the end of a table.
      __builtin_prefetch(reinterpret_cast<const char*>(time) + 2048, 1);
      __builtin_prefetch(reinterpret_cast<const char*>(video) + 1024, 1);
    }

    const __m256i audio = _mm256_cmpeq_epi64(_mm256_and_si256(types, audioMask), audioMask);
    const int audioBits = _mm256_movemask_pd(_mm256_castsi256_pd(audio));
    const CompactionStep& compaction = kCompaction.steps[audioBits];
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(compaction.lanes));
    const __m256i refs = _mm256_or_si256(_mm256_and_si256(types, kindMask), entryNumbers);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(video), _mm256_permutevar8x32_epi32(refs, lanes));
    video += 4 - __builtin_popcount(static_cast<unsigned>(audioBits));
    entryNumbers = _mm256_add_epi64(entryNumbers, step);

    // Four audio records leave the previous video time in place. The only
    // value carried from step to step is `previous`, through one blend
    // (a blend of it into the keys before the lane gather would carry it
    // through both permutes).
    const __m256i keys = _mm256_xor_si256(_mm256_shuffle_epi32(timeValues, 0xB1), sign);
    const __m256i videoKeys = _mm256_permutevar8x32_epi32(keys, lanes);
    const __m256i noVideo = _mm256_load_si256(reinterpret_cast<const __m256i*>(compaction.noVideo));
    const __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(videoKeys, 0x90), previous, 0x03);
    stepsBack = _mm256_or_si256(stepsBack, _mm256_andnot_si256(noVideo, _mm256_cmpgt_epi64(before, videoKeys)));
    previous = _mm256_blendv_epi8(_mm256_permute4x64_epi64(videoKeys, 0xFF), previous, noVideo);
  }
  state.times += static_cast<uint32_t>(r);
  state.videos = static_cast<uint32_t>(video - videos);
  state.sorted = state.sorted && _mm256_testz_si256(stepsBack, stepsBack) != 0;
  // While sorted, the last video time is the greatest.
  if (state.sorted) state.greatestVideo = static_cast<uint64_t>(_mm256_extract_epi64(previous, 0)) ^ kSignBit;
}

}  // namespace

bool ScanIndexRecordsVector(const uint8_t* p, size_t records, StreamTime* times, VideoEntryRef* videos,
                            IndexScanState& state) {
  if (!HasAvx2()) return false;
  const size_t body = records & ~size_t{3};
  if (body > 0) {
    if (HasPrefetchForWrite()) {
      ScanFourAtATime<true>(p, body, times, videos, state);
    } else {
      ScanFourAtATime<false>(p, body, times, videos, state);
    }
  }
  // The last one to three records go the portable way.
  ScanIndexRecordsPortable(p + body * kRecordBytes, records - body, times, videos, state);
  return true;
}

#else

bool ScanIndexRecordsVector(const uint8_t*, size_t, StreamTime*, VideoEntryRef*, IndexScanState&) { return false; }

#endif

void ScanIndexRecords(const uint8_t* p, size_t records, StreamTime* times, VideoEntryRef* videos,
                      IndexScanState& state) {
  if (!ScanIndexRecordsVector(p, records, times, videos, state)) ScanIndexRecordsPortable(p, records, times, videos, state);
}

}  // namespace korvo
