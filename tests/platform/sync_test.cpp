/*
 * Pins down events, WaitForAny, the recursive lock and the sleep call, mostly with real threads.
 * An auto-reset event gives each Set to one waiter and clears itself, while a manual-reset one
 * stays set until Reset; WaitForAny keeps the same rules for the one event whose index it returns.
 * Tests with waiting threads count releases in atomics and poll them through Eventually. Durations
 * are checked only against a lower bound, because the scheduler may add any delay on top.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts off fractions: 29.9 ms counts as 29 and fails a check for at least 30.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Polls `done` for up to two seconds.
template <typename Pred>
bool Eventually(Pred done) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  // The predicate is tried before the clock is read, so a condition that comes true during the
  // last sleep still counts.
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct ResetCase {
  const char* name;
  bool manual;
  bool secondWait;  // a second Wait(0) after one Set
};

class EventResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(EventResetTest, SetIsConsumedOnlyByAutoReset) {
  const ResetCase& c = GetParam();
  CEvent event(c.manual);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  // IsSet only looks. If it consumed the signal, the Wait(0) after it would fail for the
  // auto-reset case.
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0));
  // The wait before this one used up the Set of an auto-reset event, so Auto gives false here;
  // Manual gives true until Reset.
  EXPECT_EQ(event.Wait(0), c.secondWait);
  EXPECT_EQ(event.IsSet(), c.secondWait);
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventResetTest,
                         ::testing::Values(ResetCase{"Manual", true, true}, ResetCase{"Auto", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventTest, InitiallySetAndTimeout) {
  // The first argument picks manual reset, the second the initial state, so this event satisfies a
  // wait without any Set.
  CEvent set(true, true);
  EXPECT_TRUE(set.Wait(0));
  CEvent unset(false, false);
  const auto start = Clock::now();
  EXPECT_FALSE(unset.Wait(30));
  EXPECT_GE(ElapsedMs(start), 30);
}

// Two threads wait, either on the event alone or through WaitForAny.
struct WaiterCase {
  const char* name;
  bool manual;
  bool viaWaitForAny;
  // How many of the two waiters one Set lets go: 1 for auto-reset, 2 for manual-reset.
  int releasedBySet;
};

class EventWaitersTest : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(EventWaitersTest, OneSetReleases) {
  const WaiterCase& c = GetParam();
  CEvent event(c.manual);
  std::atomic<int> released{0};
  auto waiter = [&] {
    if (c.viaWaitForAny) {
      EXPECT_EQ(WaitForAny({&event}, kInfinite), 0);
    } else {
      EXPECT_TRUE(event.Wait());
    }
    released.fetch_add(1);
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // Gives both threads time to block, so that the Set meets two waiters at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  event.Set();
  EXPECT_TRUE(Eventually([&] { return released.load() >= c.releasedBySet; }));
  // Eventually returns as soon as enough waiters are out; this pause lets a wrongly released
  // second one show up before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released.load(), c.releasedBySet);
  EXPECT_EQ(event.IsSet(), c.manual);
  event.Set();  // lets the other waiter go
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventWaitersTest,
                         ::testing::Values(WaiterCase{"AutoWait", false, false, 1},
                                           WaiterCase{"AutoWaitForAny", false, true, 1},
                                           WaiterCase{"ManualWait", true, false, 2},
                                           WaiterCase{"ManualWaitForAny", true, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForAnyTest, LowestSignalledWinsAndOnlyItIsReset) {
  CEvent stop(false), data(false), manual(true);
  stop.Set();
  data.Set();
  manual.Set();
  // With all three set the lowest index wins. The calls then drain the auto-reset events in list
  // order, 0 and 1, and from there on keep returning 2 for the manual one.
  EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 0);
  EXPECT_FALSE(stop.IsSet());
  EXPECT_TRUE(data.IsSet());
  EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 1);
  EXPECT_FALSE(data.IsSet());
  EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 2);
  EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 2) << "manual-reset stays set";
  EXPECT_TRUE(manual.IsSet());
}

TEST(WaitForAnyTest, TimesOut) {
  CEvent a, b;
  const auto start = Clock::now();
  EXPECT_EQ(WaitForAny({&a, &b}, 30), kWaitTimeout);
  EXPECT_GE(ElapsedMs(start), 30);
  // An empty list has nothing that could end the wait, so it reports a timeout at once even with
  // kInfinite.
  EXPECT_EQ(WaitForAny({}, kInfinite), kWaitTimeout);
  // Listing an event twice must not hang the call. Once a is set, the lower of its two positions,
  // 1, is returned rather than 2.
  EXPECT_EQ(WaitForAny({&a, &a}, 0), kWaitTimeout);
  a.Set();
  EXPECT_EQ(WaitForAny({&b, &a, &a}, 0), 1) << "an event listed twice";
}

TEST(WaitForAnyTest, WakesWhenAnotherThreadSets) {
  CEvent stop(true), data(false);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    data.Set();
  });
  EXPECT_EQ(WaitForAny({&stop, &data}, 5000), 1);
  setter.join();
  EXPECT_FALSE(data.IsSet());
  EXPECT_FALSE(stop.IsSet());
}

// Waiters listing the same events in opposite orders, while a setter
// keeps both busy: every Set is consumed by exactly one waiter.
TEST(WaitForAnyTest, ConcurrentWaitersInOppositeOrders) {
  constexpr int kRounds = 500;
  CEvent a(false), b(false);
  // Manual-reset, so a single Set ends both waiters.
  CEvent done(true);
  std::atomic<int> consumed{0};
  auto waiter = [&](std::vector<CEvent*> events) {
    for (;;) {
      const int r = WaitForAny(events, kInfinite);
      // The index refers to the waiter's own list, where a is 0 for w1 but 1 for w2, so the
      // pointer is compared instead.
      if (events[r] == &done) return;
      consumed.fetch_add(1);
    }
  };
  std::thread w1(waiter, std::vector<CEvent*>{&a, &b, &done});
  std::thread w2(waiter, std::vector<CEvent*>{&b, &a, &done});
  for (int i = 0; i < kRounds; ++i) {
    // Read before the Set; read afterwards, it could already include this round's wake-up and the
    // poll would wait for one that never comes.
    const int before = consumed.load();
    (i % 2 ? a : b).Set();
    // Each round waits for its signal to be taken. A second Set on an auto-reset event that is
    // still set would merge with the first, and the total would fall short of 500.
    ASSERT_TRUE(Eventually([&] { return consumed.load() > before; })) << "round " << i;
  }
  done.Set();
  w1.join();
  w2.join();
  EXPECT_EQ(consumed.load(), kRounds);
}

TEST(RecursiveLockTest, ReentersOnOwnerAndExcludesOthers) {
  CRecursiveLock lock;
  int counter = 0;
  {
    CSingleLock outer(lock);
    CSingleLock inner(lock);
    // Starts as true so that only a real refusal by TryLock makes the check pass.
    std::atomic<bool> otherGotIt{true};
    // The attempt needs a thread of its own, because the owner is let in again by design.
    std::thread other([&] {
      otherGotIt = lock.TryLock();
      if (otherGotIt) lock.Unlock();
    });
    other.join();
    EXPECT_FALSE(otherGotIt.load());
    ++counter;
  }
  std::thread other([&] {
    // Gets in only if both nested holds were given up at the closing brace; one left over would
    // block this thread and the join.
    CSingleLock scoped(lock);
    ++counter;
  });
  other.join();
  EXPECT_EQ(counter, 2);
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

TEST(SleepTest, SleepsAtLeastAsLongAsAsked) {
  const auto start = Clock::now();
  SleepMs(25);
  EXPECT_GE(ElapsedMs(start), 25);
}

}  // namespace
}  // namespace korvo
