// The row sampler against the plain definition of point sampling: output
// sample c is source sample columns[c], the rest of the row repeats the
// last one. Source rows end where an inaccessible page begins, so a load
// past a row's end faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/row_sampler.h"

namespace korvo {
namespace {

struct SamplerCase {
  const char* name;
  int source;      // samples in the source row
  int out;         // planned output samples
  size_t row;      // output row length written (>= out)
  bool vector;     // the shuffles are expected to serve this map
  bool widest;     // ... and the 64-byte permutes
  size_t overrun = 0;  // bytes past the row the sampler may write (rows laid back to back)
};

// Columns under the centres of `out` positions spread over `source`, as a
// pane reduces a picture.
std::vector<int> CentreColumns(int source, int out) {
  std::vector<int> columns(static_cast<size_t>(out));
  for (int c = 0; c < out; ++c) columns[static_cast<size_t>(c)] = static_cast<int>((2LL * c + 1) * source / (2LL * out));
  return columns;
}

std::vector<uint8_t> Reference(const std::vector<uint8_t>& in, const std::vector<int>& columns, size_t row) {
  std::vector<uint8_t> out(row);
  for (size_t c = 0; c < columns.size(); ++c) out[c] = in[static_cast<size_t>(columns[c])];
  for (size_t c = columns.size(); c < row; ++c) out[c] = out[columns.size() - 1];
  return out;
}

std::vector<uint8_t> RandomRow(int samples, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> row(static_cast<size_t>(samples));
  for (auto& b : row) b = static_cast<uint8_t>(random());
  return row;
}

// A copy of `row` whose last byte is the last before an inaccessible page.
class GuardedRow {
 public:
  explicit GuardedRow(const std::vector<uint8_t>& row) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (row.size() + page_ - 1) / page_ * page_ + page_;
    void* map = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(map);
    if (mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0) return;
    data_ = base_ + span_ - page_ - row.size();
    std::memcpy(data_, row.data(), row.size());
  }
  ~GuardedRow() {
    if (base_) munmap(base_, span_);
  }
  GuardedRow(const GuardedRow&) = delete;
  GuardedRow& operator=(const GuardedRow&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  size_t page_ = 0;
  size_t span_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;  // null when the guard could not be set up
};

bool ProcessorShuffles() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("ssse3") != 0;
#else
  return false;
#endif
}

bool ProcessorPermutes() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vbmi") != 0;
#else
  return false;
#endif
}

class RowSamplerTest : public ::testing::TestWithParam<SamplerCase> {};

// Each map with the widest vectors the processor has and with the
// shuffles alone.
TEST_P(RowSamplerTest, WritesWhatThePlainLoopWrites) {
  const SamplerCase& c = GetParam();
  const std::vector<int> columns = CentreColumns(c.source, c.out);
  for (const bool widestAllowed : {true, false}) {
    SCOPED_TRACE(widestAllowed ? "widest vectors" : "shuffles");
    CRowSampler sampler(true, widestAllowed);
    sampler.Plan(columns.data(), c.out, c.source);
    if (ProcessorShuffles()) {
      EXPECT_EQ(sampler.Vectorised(), c.vector);
    }
    EXPECT_EQ(sampler.Widest(), widestAllowed && c.widest && ProcessorPermutes());
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<uint8_t> in = RandomRow(c.source, seed);
      const GuardedRow guarded(in);
      ASSERT_NE(guarded.data(), nullptr);
      // Bytes behind the room must stay as they were.
      constexpr size_t kBehind = 32;
      std::vector<uint8_t> out(c.row + c.overrun + kBehind, 0xEE);
      sampler.SampleRow(guarded.data(), out.data(), c.row, c.row + c.overrun);
      ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.row)),
                Reference(in, columns, c.row))
          << "seed " << seed;
      EXPECT_EQ(std::vector<uint8_t>(out.end() - kBehind, out.end()), std::vector<uint8_t>(kBehind, 0xEE))
          << "seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, RowSamplerTest,
    ::testing::Values(SamplerCase{"d1LumaToPane", 704, 316, 320, true, true},
                      SamplerCase{"d1ChromaToPane", 352, 158, 160, true, true},
                      SamplerCase{"halves", 704, 352, 352, true, true},
                      SamplerCase{"thirds", 720, 240, 256, true, true},
                      SamplerCase{"nearlyWhole", 100, 99, 128, true, true},
                      SamplerCase{"whole", 64, 64, 64, true, true},
                      // The last block has no room in the row: its
                      // samples come from the plain loop or a masked store.
                      SamplerCase{"rowWithoutRoomForTheLastBlock", 704, 317, 317, true, true},
                      // Rows back to back: the last block may reach into
                      // the next row, never further.
                      SamplerCase{"packedRowWithRoomPastIt", 704, 317, 317, true, true, 15},
                      SamplerCase{"packedRowWithRoomForPartOfABlock", 704, 317, 317, true, true, 8},
                      SamplerCase{"packedChromaRow", 352, 238, 238, true, true, 15},
                      SamplerCase{"narrowestSource", 16, 5, 32, true, true},
                      // Loads past the row are masked off: the permutes
                      // serve rows narrower than a shuffle's load.
                      SamplerCase{"sourceNarrowerThanALoad", 15, 7, 32, false, true},
                      SamplerCase{"oneSample", 40, 1, 32, true, true},
                      // Large reductions: a block of 64 gathered from up to
                      // four windows of 128 is permuted, one of 16 from up
                      // to eight loads is shuffled, one that needs more
                      // stays plain.
                      SamplerCase{"bySeven", 1920, 274, 288, true, true},
                      SamplerCase{"byNine", 1920, 210, 224, true, false},
                      SamplerCase{"byTwelve", 1920, 160, 160, true, false},
                      SamplerCase{"bySixteen", 1920, 120, 128, false, false},
                      SamplerCase{"byEighteen", 1920, 105, 128, false, false}),
    [](const ::testing::TestParamInfo<SamplerCase>& info) { return std::string(info.param.name); });

TEST(RowSampler, PlansAgainForANewMapOfTheSameLength) {
  const std::vector<uint8_t> in = RandomRow(704, 7);
  CRowSampler sampler;
  const std::vector<int> first = CentreColumns(704, 316);
  sampler.Plan(first.data(), 316, 704);
  std::vector<uint8_t> out(320);
  sampler.SampleRow(in.data(), out.data(), out.size());
  ASSERT_EQ(out, Reference(in, first, out.size()));
  // Same length, other columns (a picture of another width in the same
  // pane), and a map that goes back and forth.
  const std::vector<int> second = CentreColumns(640, 316);
  sampler.Plan(second.data(), 316, 704);
  sampler.SampleRow(in.data(), out.data(), out.size());
  EXPECT_EQ(out, Reference(in, second, out.size()));
  std::vector<int> mixed(316);
  for (size_t c = 0; c < mixed.size(); ++c) mixed[c] = static_cast<int>((c * 37) % 704);
  sampler.Plan(mixed.data(), 316, 704);
  sampler.SampleRow(in.data(), out.data(), out.size());
  EXPECT_EQ(out, Reference(in, mixed, out.size()));
  // The same map on a shorter source row: loads must stay inside it.
  const std::vector<uint8_t> narrow = RandomRow(320, 9);
  const GuardedRow guarded(narrow);
  ASSERT_NE(guarded.data(), nullptr);
  const std::vector<int> third = CentreColumns(320, 316);
  sampler.Plan(third.data(), 316, 320);
  sampler.SampleRow(guarded.data(), out.data(), out.size());
  EXPECT_EQ(out, Reference(narrow, third, out.size()));
}

TEST(RowSampler, PlainSamplerWritesTheSame) {
  const std::vector<uint8_t> in = RandomRow(704, 11);
  const std::vector<int> columns = CentreColumns(704, 316);
  CRowSampler plain(false);
  plain.Plan(columns.data(), 316, 704);
  EXPECT_FALSE(plain.Vectorised());
  std::vector<uint8_t> out(320);
  plain.SampleRow(in.data(), out.data(), out.size());
  EXPECT_EQ(out, Reference(in, columns, out.size()));
}

}  // namespace
}  // namespace korvo
