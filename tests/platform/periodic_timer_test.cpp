#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;

bool WaitForTicks(const std::atomic<int>& ticks, int atLeast) {
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (ticks.load() < atLeast) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PeriodicTimerTest, TicksStopsAndRestarts) {
  CPeriodicTimer timer;
  std::atomic<int> ticks{0};
  ASSERT_TRUE(timer.Start(1, [&] { ticks.fetch_add(1); }));
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_FALSE(timer.Start(1, [] {})) << "already running";
  ASSERT_TRUE(WaitForTicks(ticks, 50));
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  const int atStop = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), atStop) << "no tick after Stop returned";

  std::atomic<int> again{0};
  ASSERT_TRUE(timer.Start(2, [&] { again.fetch_add(1); }));
  EXPECT_TRUE(WaitForTicks(again, 10));
  timer.Stop();
  timer.Stop();  // a second Stop is harmless
  EXPECT_EQ(ticks.load(), atStop);
}

TEST(PeriodicTimerTest, RefusesBadArguments) {
  CPeriodicTimer timer;
  EXPECT_FALSE(timer.Start(0, [] {}));
  EXPECT_FALSE(timer.Start(1, nullptr));
  EXPECT_FALSE(timer.IsRunning());
}

// Deadlines are absolute: the timer can never be ahead of real time, and
// keeps up with it (within a generous margin for loaded machines).
TEST(PeriodicTimerTest, TickCountFollowsElapsedTime) {
  CPeriodicTimer timer;
  std::atomic<int> ticks{0};
  const auto start = Clock::now();
  ASSERT_TRUE(timer.Start(1, [&] { ticks.fetch_add(1); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  timer.Stop();
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_LE(ticks.load(), elapsedMs + 1);
  EXPECT_GE(ticks.load(), elapsedMs / 4);
}

// A tick that overruns is followed by ticks that run at once, until the
// count is back on schedule.
TEST(PeriodicTimerTest, CatchesUpAfterSlowTick) {
  CPeriodicTimer timer;
  std::mutex mutex;
  std::vector<Clock::time_point> stamps;  // guarded by mutex
  std::atomic<int> ticks{0};
  ASSERT_TRUE(timer.Start(1, [&] {
    if (ticks.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> lock(mutex);
    stamps.push_back(Clock::now());
  }));
  ASSERT_TRUE(WaitForTicks(ticks, 22));
  timer.Stop();
  std::vector<double> gapsMs;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 1; i < 21; ++i) {
      gapsMs.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
  }
  std::sort(gapsMs.begin(), gapsMs.end());
  EXPECT_LT(gapsMs[gapsMs.size() / 2], 0.5) << "ticks after the stall should come back to back";
}

// A held timer neither ticks nor, once released, catches up on the held
// time; held before Start it starts silent; Stop ends a held timer.
TEST(PeriodicTimerTest, HoldSilencesWithoutCatchingUp) {
  CPeriodicTimer timer;
  std::atomic<int> ticks{0};
  ASSERT_TRUE(timer.Start(1, [&] { ticks.fetch_add(1); }));
  ASSERT_TRUE(WaitForTicks(ticks, 10));
  timer.SetHeld(true);
  EXPECT_TRUE(timer.IsHeld());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a tick under way ends
  const int atHold = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(ticks.load(), atHold) << "no tick while held";
  timer.SetHeld(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  EXPECT_LT(ticks.load() - atHold, 40) << "the 80 held milliseconds are not caught up";
  EXPECT_TRUE(WaitForTicks(ticks, atHold + 10));
  timer.Stop();

  std::atomic<int> silent{0};
  timer.SetHeld(true);
  ASSERT_TRUE(timer.Start(1, [&] { silent.fetch_add(1); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(silent.load(), 0);
  const auto stopAt = Clock::now();
  timer.Stop();
  EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(2));
  EXPECT_FALSE(timer.IsRunning());
}

}  // namespace
}  // namespace korvo
