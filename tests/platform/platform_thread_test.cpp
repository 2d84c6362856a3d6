/*
 * Checks the order in which a platform thread's run loop calls its virtual methods, using a
 * subclass that writes each call into a trace as text. The overrides append on the started thread,
 * while the test thread posts messages, waits for an entry or joins, and then compares the trace;
 * one mutex guards it. The recorder's public settings have no lock, so they are set before the
 * thread is created. Other tests cover join timeouts, posts from several threads and destruction
 * while suspended.
 */
#include "platform/platform_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;
using test::HoldsFor;

// How long a test watches for a call that must not come: a thread that
// made it would make it within microseconds.
constexpr std::chrono::milliseconds kQuietSpell{20};

// Records what the run loop calls, in order.
class RecordingThread : public CPlatformThread {
 public:
  // Ends the thread here rather than leaving it to the base class: the loop calls this class's
  // overrides, which use the mutex and trace, and those members are gone by the time the base
  // destructor runs.
  ~RecordingThread() override {
    PostQuit();
    Join();
  }

  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> lock(mutex_);
    return trace_;
  }
  // Counts matching entries from the start of the trace, so one added before the call is found at
  // once. Gives up after two seconds and returns false.
  bool WaitForEntry(const std::string& entry, size_t occurrences = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(2), [&] {
      size_t n = 0;
      for (const auto& e : trace_) n += (e == entry);
      return n >= occurrences;
    });
  }

  bool initResult = true;
  // At the default -1 even count 0 gets the answer no, so there is one idle call per spell. With
  // 3, counts 0 to 2 ask for more and count 3 ends it.
  long idleUntil = -1;  // OnIdle asks again while count < idleUntil
  int exitResult = -1;  // -1: the default ExitInstance
  uint32_t quitOn = 0;  // a message that makes the thread post its own quit

 protected:
  bool InitInstance() override {
    Add("init");
    return initResult;
  }
  int ExitInstance() override {
    Add("exit");
    return exitResult < 0 ? CPlatformThread::ExitInstance() : exitResult;
  }
  void OnMessage(const ThreadMessage& msg) override {
    Add("msg " + std::to_string(msg.id) + " " + std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
    if (msg.id == quitOn) PostQuit(static_cast<int>(msg.wParam));
  }
  bool OnIdle(long count) override {
    Add("idle " + std::to_string(count));
    return count < idleUntil;
  }

 private:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_.push_back(std::move(entry));
    cond_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> trace_;  // guarded by mutex_
};

TEST(PlatformThreadTest, SuspendedThreadRunsNothingUntilResumed) {
  RecordingThread t;
  EXPECT_FALSE(t.PostThreadMessage(WM_USER_BASE + 1)) << "not started";
  ASSERT_TRUE(t.CreateThread(true));
  EXPECT_FALSE(t.CreateThread()) << "already started";
  EXPECT_TRUE(t.PostThreadMessage(WM_USER_BASE + 1, 5, -6));
  EXPECT_TRUE(t.PostThreadMessage(WM_USER_BASE + 2));
  EXPECT_TRUE(HoldsFor([&] { return t.Trace().empty(); }, kQuietSpell));
  ASSERT_TRUE(t.PostQuit(7));  // queued behind the others: no idle time in between
  t.ResumeThread();
  ASSERT_TRUE(t.Join(2000));
  // Both messages were posted before init ran, so the queue exists from creation on. The ids show
  // WM_USER_BASE as 1024, and the -6 shows that lParam keeps its sign.
  EXPECT_EQ(t.Trace(), (std::vector<std::string>{"init", "msg 1025 5 -6", "msg 1026 0 0", "exit"}));
  EXPECT_EQ(t.ExitCode(), 7) << "the default ExitInstance returns the quit code";
  EXPECT_FALSE(t.IsRunning());
  EXPECT_FALSE(t.PostThreadMessage(WM_USER_BASE + 1)) << "ended";
}

TEST(PlatformThreadTest, IdleCountRestartsAfterEveryMessage) {
  RecordingThread t;
  t.idleUntil = 3;
  ASSERT_TRUE(t.CreateThread());
  ASSERT_TRUE(t.WaitForEntry("idle 3"));
  // OnIdle said no more: the loop blocks, with no more idle calls.
  EXPECT_TRUE(HoldsFor([&] { return t.Trace().size() == 5; }, kQuietSpell));
  ASSERT_TRUE(t.PostThreadMessage(WM_USER_BASE + 3));
  // Asks for the second occurrence because the first idle spell already left an "idle 3" in the
  // trace.
  ASSERT_TRUE(t.WaitForEntry("idle 3", 2));
  ASSERT_TRUE(t.PostQuit());
  ASSERT_TRUE(t.Join(2000));
  EXPECT_EQ(t.Trace(), (std::vector<std::string>{"init", "idle 0", "idle 1", "idle 2", "idle 3",
                                                 "msg 1027 0 0", "idle 0", "idle 1", "idle 2", "idle 3",
                                                 "exit"}));
}

TEST(PlatformThreadTest, FailedInitSkipsTheLoop) {
  RecordingThread t;
  t.initResult = false;
  t.exitResult = 4;
  ASSERT_TRUE(t.CreateThread());
  ASSERT_TRUE(t.Join(2000));
  // ExitInstance runs even though init failed, and its result becomes the exit code.
  EXPECT_EQ(t.Trace(), (std::vector<std::string>{"init", "exit"}));
  EXPECT_EQ(t.ExitCode(), 4);
  EXPECT_FALSE(t.PostThreadMessage(WM_USER_BASE + 1));
}

TEST(PlatformThreadTest, JoinTimesOutWhileRunning) {
  RecordingThread t;
  ASSERT_TRUE(t.CreateThread());
  const auto start = Clock::now();
  // A timed-out Join leaves the thread running and joinable, so the later call can still succeed.
  EXPECT_FALSE(t.Join(40));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_TRUE(t.IsRunning());
  ASSERT_TRUE(t.PostQuit());
  EXPECT_TRUE(t.Join(2000));
}

// The engine's command thread: idle sleeps 100 ms and asks again, and a
// quit command makes the thread post its own quit. The sleep is the
// behaviour being imitated.
class PollingThread : public RecordingThread {
 protected:
  // Replaces the recording override, so idle calls leave no entries in this thread's trace.
  bool OnIdle(long) override {
    constexpr std::chrono::milliseconds kIdlePoll{100};
    std::this_thread::sleep_for(kIdlePoll);
    return true;
  }
};

TEST(PlatformThreadTest, PollingIdleStillHandlesMessagesAndSelfQuit) {
  PollingThread t;
  t.quitOn = WM_USER_BASE + 3;
  ASSERT_TRUE(t.CreateThread(true));
  t.ResumeThread();
  ASSERT_TRUE(t.PostThreadMessage(WM_USER_BASE + 1));
  ASSERT_TRUE(t.WaitForEntry("msg 1025 0 0"));
  // The id matches quitOn, so OnMessage posts the quit itself with wParam 9 as the exit code.
  ASSERT_TRUE(t.PostThreadMessage(WM_USER_BASE + 3, 9));
  ASSERT_TRUE(t.Join(2000));
  EXPECT_EQ(t.Trace(), (std::vector<std::string>{"init", "msg 1025 0 0", "msg 1027 9 0", "exit"}));
  EXPECT_EQ(t.ExitCode(), 9);
}

TEST(PlatformThreadTest, MessagesFromManyThreadsArriveInPostOrder) {
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  RecordingThread t;
  ASSERT_TRUE(t.CreateThread());
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&t, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(t.PostThreadMessage(WM_USER_BASE + p, i));
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(t.PostQuit());
  ASSERT_TRUE(t.Join(5000));
  std::vector<int> next(kPosters, 0);
  int messages = 0;
  for (const std::string& e : t.Trace()) {
    unsigned id = 0, w = 0;
    if (sscanf(e.c_str(), "msg %u %u", &id, &w) != 2) continue;
    const int p = static_cast<int>(id - WM_USER_BASE);
    // The id names the poster and wParam its running number, so order is checked for each poster
    // separately; how the four interleave is left open.
    ASSERT_EQ(static_cast<int>(w), next[p]) << "poster " << p;
    ++next[p];
    ++messages;
  }
  EXPECT_EQ(messages, kPosters * kEach);
}

TEST(PlatformThreadTest, DestroyedWhileSuspendedRunsNothing) {
  // Lives outside the thread object so that it can still be read after the destructor has run.
  std::atomic<int> calls{0};
  class Counting : public CPlatformThread {
   public:
    explicit Counting(std::atomic<int>& calls) : calls_(calls) {}

   protected:
    bool InitInstance() override {
      ++calls_;
      return true;
    }

   private:
    std::atomic<int>& calls_;
  };
  {
    Counting t(calls);
    ASSERT_TRUE(t.CreateThread(true));
  }
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace korvo
