// Recorded spans of a recording's picture times.
#include <gtest/gtest.h>

#include <vector>

#include "store/coverage.h"

namespace korvo {
namespace {

std::vector<uint64_t> Every(uint64_t fromMs, uint64_t toMs, uint64_t stepMs) {
  std::vector<uint64_t> t;
  for (uint64_t x = fromMs; x <= toMs; x += stepMs) t.push_back(x);
  return t;
}

TEST(CoverageTest, GapsLongerThanTheLimitSplitTheRecording) {
  // 25 pictures a second from 10 s to 20 s, a 5 s gap, then 30 s to 40 s.
  std::vector<uint64_t> times = Every(10000, 20000, 40);
  const std::vector<uint64_t> after = Every(25000, 40000, 40);
  times.insert(times.end(), after.begin(), after.end());
  const uint32_t interval = TypicalPictureIntervalMs(times);
  EXPECT_EQ(interval, 40u);
  const std::vector<RecordedSpan> spans = RecordedSpans(times, DefaultGapLimitMs(interval));
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].first, (StreamTime{10, 0}));
  EXPECT_EQ(spans[0].last, (StreamTime{20, 0}));
  EXPECT_EQ(spans[1].first, (StreamTime{25, 0}));
  EXPECT_EQ(spans[1].last, (StreamTime{40, 0}));
}

TEST(CoverageTest, LimitIsTwoIntervalsAndAtLeastASecond) {
  EXPECT_EQ(DefaultGapLimitMs(40), 1000u);
  EXPECT_EQ(DefaultGapLimitMs(0), 1000u);
  EXPECT_EQ(DefaultGapLimitMs(2000), 4000u);
  // One picture every 2 s: a 3.9 s step is no gap, a 4.1 s step is.
  const std::vector<uint64_t> slow = {0, 2000, 4000, 7900, 9900, 14000};
  EXPECT_EQ(TypicalPictureIntervalMs(slow), 2000u);
  const std::vector<RecordedSpan> spans = RecordedSpans(slow, DefaultGapLimitMs(2000));
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].last, (StreamTime{9, 900000}));
  EXPECT_EQ(spans[1].first, (StreamTime{14, 0}));
}

TEST(CoverageTest, EmptyAndSinglePictureRecordings) {
  EXPECT_TRUE(RecordedSpans({}, 1000).empty());
  EXPECT_EQ(TypicalPictureIntervalMs({}), 0u);
  // A key picture and its GopStart share one time: no interval.
  EXPECT_EQ(TypicalPictureIntervalMs({5000, 5000}), 0u);
  const std::vector<RecordedSpan> one = RecordedSpans({5000, 5000}, 1000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, one[0].last);
}

}  // namespace
}  // namespace korvo
