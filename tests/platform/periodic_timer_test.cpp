#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "support/wait_for.h"

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;
using test::HoldsFor;

// How long a test watches for a tick that must not come: twenty periods of
// the 1 ms timer.
constexpr std::chrono::milliseconds kQuietSpell{20};

bool WaitForTicks(const std::atomic<int>& ticks, int atLeast) {
  return test::WaitFor([&] { return ticks.load() >= atLeast; });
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
  EXPECT_TRUE(HoldsFor([&] { return ticks.load() == atStop; }, kQuietSpell)) << "no tick after Stop returned";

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
  // The ticks over this much wall-clock time are what is measured.
  constexpr std::chrono::milliseconds kMeasured{300};
  std::this_thread::sleep_for(kMeasured);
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
  // The first tick overruns by this much: the slow tick is the subject.
  constexpr std::chrono::milliseconds kSlowTick{30};
  ASSERT_TRUE(timer.Start(1, [&] {
    if (ticks.fetch_add(1) == 0) std::this_thread::sleep_for(kSlowTick);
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
  // A tick that passed its hold check just before SetHeld may still come,
  // and cannot be seen on its way: it takes microseconds, far below this.
  constexpr std::chrono::milliseconds kTickUnderWayEnds{5};
  std::this_thread::sleep_for(kTickUnderWayEnds);
  const int atHold = ticks.load();
  // Held this long: eighty ticks a timer that caught up would owe.
  constexpr std::chrono::milliseconds kHeld{80};
  EXPECT_TRUE(HoldsFor([&] { return ticks.load() == atHold; }, kHeld)) << "no tick while held";
  const auto released = Clock::now();
  timer.SetHeld(false);
  EXPECT_TRUE(WaitForTicks(ticks, atHold + 10));
  const int sinceRelease = ticks.load() - atHold;
  const auto releasedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
  // One tick a millisecond since the release, none for the held time.
  EXPECT_LE(sinceRelease, releasedMs + 2) << "the " << kHeld.count() << " held milliseconds are caught up";
  timer.Stop();

  std::atomic<int> silent{0};
  timer.SetHeld(true);
  ASSERT_TRUE(timer.Start(1, [&] { silent.fetch_add(1); }));
  EXPECT_TRUE(HoldsFor([&] { return silent.load() == 0; }, kQuietSpell));
  const auto stopAt = Clock::now();
  timer.Stop();
  EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(2));
  EXPECT_FALSE(timer.IsRunning());
}

}  // namespace
}  // namespace korvo
