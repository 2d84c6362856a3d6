/*
 * Exercises the events, the recursive lock and the sleep with real threads and a steady clock. The
 * event tests run once per reset kind from tables: a manual event stays set until Reset(), an
 * automatic one is used up by one successful wait. Exclusion is tried from a second thread, since
 * the lock's owner may always enter again.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait_for.h"

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;
using test::HoldsFor;
using test::WaitFor;

// How long a test watches for a release that must not come: a woken
// waiter runs within microseconds.
constexpr std::chrono::milliseconds kQuietSpell{20};

// The cast drops the fraction, so 29.9 ms counts as 29 and a lower bound is met only once the
// whole time has passed.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct ResetCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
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
  // IsSet() must not use up the signal, or the automatic event would fail the next Wait(0).
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(event.Wait(0), c.secondWait);
  EXPECT_EQ(event.IsSet(), c.secondWait);
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventResetTest,
                         ::testing::Values(ResetCase{"Manual", true, true}, ResetCase{"Auto", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventTest, InitiallySetAndTimeout) {
  CEvent set(true, true);
  EXPECT_TRUE(set.Wait(0));
  CEvent unset(false, false);
  const auto start = Clock::now();
  EXPECT_FALSE(unset.Wait(30));
  EXPECT_GE(ElapsedMs(start), 30);
}

// Two threads wait on the event.
struct WaiterCase {
  const char* name;
  bool manual;
  int releasedBySet;
};

class EventWaitersTest : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(EventWaitersTest, OneSetReleases) {
  const WaiterCase& c = GetParam();
  CEvent event(c.manual);
  std::atomic<int> released{0};
  std::atomic<int> arrived{0};
  auto waiter = [&] {
    arrived.fetch_add(1);
    EXPECT_TRUE(event.Wait());
    released.fetch_add(1);
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // Both at their Wait, or about to be: a Set that comes first stays set
  // for them, and must release just as many.
  EXPECT_TRUE(WaitFor([&] { return arrived.load() == 2; }));
  event.Set();
  // Accepts more than expected, so that a surplus release ends this wait at once and is caught by
  // the next check.
  EXPECT_TRUE(WaitFor([&] { return released.load() >= c.releasedBySet; }));
  EXPECT_TRUE(HoldsFor([&] { return released.load() == c.releasedBySet; }, kQuietSpell));
  EXPECT_EQ(released.load(), c.releasedBySet);
  EXPECT_EQ(event.IsSet(), c.manual);
  // Needed by the automatic event, whose second waiter would otherwise block join() forever.
  event.Set();  // lets the other waiter go
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventWaitersTest,
                         ::testing::Values(WaiterCase{"AutoWait", false, 1},
                                           WaiterCase{"ManualWait", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecursiveLockTest, ReentersOnOwnerAndExcludesOthers) {
  CRecursiveLock lock;
  int counter = 0;
  {
    CSingleLock outer(lock);
    CSingleLock inner(lock);
    std::atomic<bool> otherGotIt{true};
    std::thread other([&] {
      // Tries instead of waiting: the main thread joins while holding the lock, so a blocking call
      // would deadlock.
      otherGotIt = lock.TryLock();
      if (otherGotIt) lock.Unlock();
    });
    other.join();
    EXPECT_FALSE(otherGotIt.load());
    ++counter;
  }
  // Gets in only if both nested holds were given back; one left over would block it.
  std::thread other([&] {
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
