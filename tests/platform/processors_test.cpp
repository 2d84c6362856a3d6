// How busy the processors are: the /proc/loadavg line read apart, and the
// live counts of this machine.
#include "platform/processors.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvo {
namespace {

TEST(ProcessorsTest, RunnableThreadsComeFromTheFourthField) {
  const struct {
    const char* line;
    int runnable;
  } cases[] = {
      {"0.52 0.58 0.59 3/457 12345\n", 3},
      {"23.80 23.35 20.35 62/546 10752", 62},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"1.00  2.00   3.00    7/80 9", 7},  // wider spacing
      {"", -1},
      {"0.52 0.58 0.59", -1},         // no fourth field
      {"0.52 0.58 0.59 /457 12345", -1},
      {"0.52 0.58 0.59 3 12345", -1},  // no total
      {"0.52 0.58 0.59 3/ 12345", -1},
      {"0.52 0.58 0.59 -3/457 1", -1},
      {"0.52 0.58 0.59 x/457 1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRunnableThreads(c.line), c.runnable) << '"' << c.line << '"';
  }
}

TEST(ProcessorsTest, LiveCountsIncludeTheCaller) {
  const int usable = UsableProcessorCount();
  EXPECT_GE(usable, 1);
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware > 0) {
    EXPECT_LE(usable, static_cast<int>(hardware));
  }
  // This thread is running while it reads the count.
  EXPECT_GE(RunnableThreadCount(), 1);
}

}  // namespace
}  // namespace korvo
