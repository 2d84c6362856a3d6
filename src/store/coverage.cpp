/*
 * Turns the times of a recording's video entries into spans without gaps. The times become one
 * sorted millisecond list, its median step yields a gap limit, and the list is cut wherever a step
 * exceeds the limit given.
 */
#include "store/coverage.h"

#include <algorithm>

#include "store/index_file.h"

namespace korvo {
namespace {

constexpr uint64_t kMinGapLimitMs = 1000;

uint64_t ToMs(StreamTime t) { return uint64_t{t.seconds} * 1000 + t.microseconds / 1000; }

// Microseconds below a millisecond are lost on the way: {5, 40900} becomes 5040 and returns as {5,
// 40000}.
StreamTime FromMs(uint64_t ms) {
  return StreamTime{static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
}

}  // namespace

std::vector<uint64_t> PictureTimesMs(const CIndexFile& index) {
  std::vector<uint64_t> times;
  times.reserve(index.VideoCount());
  for (size_t p = 0; p < index.VideoCount(); ++p) times.push_back(ToMs(index.TimeAt(p)));
  // An unsorted recording is shown in time order all the same.
  if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
  return times;
}

uint32_t TypicalPictureIntervalMs(const std::vector<uint64_t>& timesMs) {
  std::vector<uint64_t> steps;
  for (size_t i = 1; i < timesMs.size(); ++i)
    if (timesMs[i] > timesMs[i - 1]) steps.push_back(timesMs[i] - timesMs[i - 1]);
  if (steps.empty()) return 0;
  // An even count takes the upper middle step: 40 and 80 give 80.
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return static_cast<uint32_t>(std::min<uint64_t>(*middle, UINT32_MAX));
}

std::vector<RecordedSpan> RecordedSpans(const std::vector<uint64_t>& timesMs, uint64_t maxGapMs) {
  std::vector<RecordedSpan> spans;
  if (timesMs.empty()) return spans;
  uint64_t first = timesMs.front();
  for (size_t i = 1; i < timesMs.size(); ++i) {
    // Unsorted times would wrap this unsigned difference into a false gap. A step equal to the
    // limit stays in the run.
    if (timesMs[i] - timesMs[i - 1] > maxGapMs) {
      spans.push_back({FromMs(first), FromMs(timesMs[i - 1])});
      first = timesMs[i];
    }
  }
  // Closes the run still open; a single time gives a span with equal ends.
  spans.push_back({FromMs(first), FromMs(timesMs.back())});
  return spans;
}

uint64_t DefaultGapLimitMs(uint32_t typicalIntervalMs) {
  // An interval of 40 gives 1000, one of 600 gives 1200.
  return std::max<uint64_t>(uint64_t{typicalIntervalMs} * 2, kMinGapLimitMs);
}

}  // namespace korvo
