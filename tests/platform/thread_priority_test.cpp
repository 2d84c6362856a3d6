// Thread priorities: a thread lowers only itself, by the levels asked, and
// never below the lowest nice value.
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>

namespace korvo {
namespace {

struct Lowered {
  bool ok = false;
  int before = INT_MIN;
  int after = INT_MIN;
};

// Lowers a fresh thread (a thread's nice value cannot be raised back
// without a privilege, so each case gets its own).
Lowered LowerOnNewThread(int levels) {
  Lowered result;
  std::thread([&] {
    result.before = CallingThreadNice();
    result.ok = LowerCallingThreadPriority(levels);
    result.after = CallingThreadNice();
  }).join();
  return result;
}

TEST(ThreadPriorityTest, LowersTheCallingThreadOnly) {
  const int mine = CallingThreadNice();
  ASSERT_NE(mine, INT_MIN);
  const struct {
    int levels;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, true}, {40, true}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    const Lowered r = LowerOnNewThread(c.levels);
    EXPECT_EQ(r.before, mine);  // a new thread starts at its creator's value
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.after, c.ok ? std::min(mine + c.levels, 19) : mine);
    EXPECT_EQ(CallingThreadNice(), mine);  // the caller is untouched
  }
}

}  // namespace
}  // namespace korvo
