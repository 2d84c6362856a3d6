// RecordTable: allocation, the written size, failure without memory, moves.
#include "store/record_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "store/stream_time.h"

namespace korvo {
namespace {

// Checks a record table of StreamTime values through its working order: allocate, write through
// the raw pointer, then mark how many records count. The helper fills each record with its own
// index as the seconds, so the tests can tell records apart when they read them back. Moves are
// checked by comparing data pointers, which shows that the memory changes hands and is not copied.
RecordTable<StreamTime> FilledTable(size_t capacity, size_t written) {
  RecordTable<StreamTime> t;
  if (!t.Allocate(capacity)) return t;
  for (size_t i = 0; i < written; ++i) t.WritableData()[i] = StreamTime{static_cast<uint32_t>(i), 1000};
  t.SetSize(written);
  return t;
}

TEST(RecordTableTest, HoldsWhatWasWrittenUpToTheMarkedSize) {
  const RecordTable<StreamTime> t = FilledTable(8, 5);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t.capacity(), 8u);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.front(), (StreamTime{0, 1000}));
  EXPECT_EQ(t.back(), (StreamTime{4, 1000}));
  EXPECT_EQ(t.end() - t.begin(), 5);
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].seconds, i);
}

TEST(RecordTableTest, SizeNeverPassesTheCapacity) {
  RecordTable<StreamTime> t = FilledTable(4, 4);
  t.SetSize(9);
  EXPECT_EQ(t.size(), 4u);
}

TEST(RecordTableTest, ImpossibleSizesFailWithAnEmptyTable) {
  RecordTable<StreamTime> t = FilledTable(4, 2);
  // Counts whose byte size does not fit in size_t.
  const size_t tooMany[] = {static_cast<size_t>(-1), static_cast<size_t>(-1) / sizeof(StreamTime) + 1};
  // The second count is the smallest whose byte size wraps around. On the first pass the table
  // still holds two records, so a failed Allocate must also drop the old contents.
  for (size_t n : tooMany) {
    EXPECT_FALSE(t.Allocate(n)) << n;
    EXPECT_TRUE(t.empty()) << n;
    EXPECT_EQ(t.capacity(), 0u) << n;
    EXPECT_EQ(t.data(), nullptr) << n;
  }
  // Zero records is a valid request, so the return value, not the capacity, tells it from a
  // failure.
  EXPECT_TRUE(t.Allocate(0));
  EXPECT_EQ(t.capacity(), 0u);
}

TEST(RecordTableTest, MoveHandsOverTheRecords) {
  RecordTable<StreamTime> a = FilledTable(6, 3);
  const StreamTime* records = a.data();
  RecordTable<StreamTime> b(std::move(a));
  EXPECT_EQ(b.data(), records);
  EXPECT_EQ(b.size(), 3u);
  // The target already owns records here, so the assignment has to replace them.
  RecordTable<StreamTime> c = FilledTable(2, 1);
  c = std::move(b);
  EXPECT_EQ(c.data(), records);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], (StreamTime{2, 1000}));
}

}  // namespace
}  // namespace korvo
