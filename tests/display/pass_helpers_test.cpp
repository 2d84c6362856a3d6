#include "display/pass_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace korvo {
namespace {

// Every task index runs exactly once per round, on the helpers and the
// caller, and Run returns only after all of them finished.
TEST(PassHelpers, RunsEveryTaskOnceBeforeReturning) {
  for (int helpers : {0, 1, 3}) {
    CPassHelpers pool(helpers);
    EXPECT_EQ(pool.HelperCount(), helpers);
    for (int count : {0, 1, 2, 5, 64}) {
      // Many short rounds on the same pool give a wake-up or completion race between two Run calls
      // a chance to appear.
      for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        std::atomic<int> finished{0};
        pool.Run(count, [&](int index) {
          runs[static_cast<size_t>(index)].fetch_add(1);
          finished.fetch_add(1);
        });
        ASSERT_EQ(finished.load(), count) << helpers << " helpers, " << count << " tasks";
        for (int i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "task " << i;
      }
    }
  }
}

TEST(PassHelpers, SharesLongTasksAmongThreads) {
  CPassHelpers pool(3);
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<bool> alone{false};
  pool.Run(8, [&](int) {
    const int now = running.fetch_add(1) + 1;
    int seen = mostAtOnce.load();
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      threads.insert(std::this_thread::get_id());
    }
    // A long task: it lasts until another one runs beside it. A pool that
    // ran them one at a time lets the first wait out its deadline, and the
    // others not at all.
    if (!test::WaitFor([&] { return mostAtOnce.load() > 1 || alone.load(); }, 5000)) alone.store(true);
    running.fetch_sub(1);
  });
  EXPECT_GT(threads.size(), 1u);
  EXPECT_GT(mostAtOnce.load(), 1);
}

}  // namespace
}  // namespace korvo
