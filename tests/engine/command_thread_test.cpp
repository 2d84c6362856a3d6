// The command/work thread base and the timers, with their real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/engine_messages.h"
#include "engine/tick_timers.h"
#include "engine/command_thread.h"
#include "engine_fixtures.h"

namespace korvo {
namespace {

using test::HoldsFor;
using test::WaitFor;

// How long a test watches for a step or tick that must not come: the work
// loop and the timer come round every millisecond, so a wrong one would
// show many times over.
constexpr std::chrono::milliseconds kQuietSpell{20};

// Counts the virtual operations and where they ran.
class ProbeThread : public CMsgThread {
 public:
  // Shutdown is called here, while the overrides and counters still exist: once the base
  // destructor runs, virtual calls no longer reach this class and its members are gone.
  ~ProbeThread() override { Shutdown(); }

  // The results start as true, so a test sets only the operation it wants refused. They are atomic
  // because the test writes them while the engine's threads read them.
  std::atomic<bool> initResult{true};
  std::atomic<bool> startResult{true};
  std::atomic<bool> stepResult{true};
  std::atomic<int> starts{0}, stops{0}, stoppeds{0}, steps{0}, exits{0};
  std::atomic<bool> stopOnWorkThread{false};
  std::atomic<bool> stepsInReady{false};

 protected:
  bool OnInitialize() override {
    commandThread_ = std::this_thread::get_id();
    return initResult.load();
  }
  void OnExit() override { ++exits; }
  bool DoStep() override {
    workThread_ = std::this_thread::get_id();
    // The flag latches: a single step in kReady leaves it set, so a test can check for it long
    // after the state has moved on.
    if (GetState() == EngineState::kReady) stepsInReady = true;
    ++steps;
    return stepResult.load();
  }
  bool OnStart() override {
    ++starts;
    return startResult.load();
  }
  void OnStop() override {
    // Only the work thread calls DoStep, so a match means OnStop ran there.
    if (std::this_thread::get_id() != commandThread_) stopOnWorkThread = true;
    // Counted last: a test that has waited for stops can then read stopOnWorkThread, which is
    // already set if it is going to be.
    ++stops;
  }
  void OnStopped() override { ++stoppeds; }

 private:
  std::thread::id commandThread_;
  std::thread::id workThread_;
};

class MsgThreadTest : public ::testing::Test {
 protected:
  // Returns once the state has left kCreated, so a caller can tell kReady from kInitFailed. A
  // failed ASSERT in here leaves only this helper, and the calling test goes on.
  void Launch() {
    ASSERT_TRUE(thread.CreateThread(true));
    thread.ResumeThread();
    ASSERT_TRUE(WaitFor([&] { return thread.GetState() != EngineState::kCreated; }));
  }
  void Post(uint32_t id) { ASSERT_TRUE(thread.PostThreadMessage(id)); }
  ProbeThread thread;
};

TEST_F(MsgThreadTest, InitialisesToReadyAndStepsOnlyOnceStarted) {
  Launch();
  EXPECT_EQ(thread.GetState(), EngineState::kReady);
  EXPECT_TRUE(HoldsFor([&] { return thread.steps.load() == 0; }, kQuietSpell));
  Post(kMsgEngineStart);
  ASSERT_TRUE(WaitFor([&] { return thread.steps.load() > 5; }));
  EXPECT_EQ(thread.GetState(), EngineState::kRunning);
  EXPECT_FALSE(thread.stepsInReady.load());
}

TEST_F(MsgThreadTest, FailedInitialisationEndsInStateFour) {
  // Set before Launch, because OnInitialize reads it as the thread comes up.
  thread.initResult = false;
  Launch();
  EXPECT_EQ(thread.GetState(), EngineState::kInitFailed);
  // Nobody posts a quit here: the thread has to end by itself after the failed initialisation, and
  // still pass through OnExit.
  ASSERT_TRUE(thread.Join(5000));
  EXPECT_EQ(thread.exits.load(), 1);
  EXPECT_EQ(thread.steps.load(), 0);
}

TEST_F(MsgThreadTest, StartTwiceCallsOnStartOnce) {
  Launch();
  Post(kMsgEngineStart);
  Post(kMsgEngineStart);
  Post(kMsgEngineStop);  // a marker: both starts have been handled once it is
  ASSERT_TRUE(WaitFor([&] { return thread.stoppeds.load() == 1; }));
  EXPECT_EQ(thread.starts.load(), 1);
}

TEST_F(MsgThreadTest, RefusedStartKeepsState) {
  thread.startResult = false;
  Launch();
  Post(kMsgEngineStart);
  ASSERT_TRUE(WaitFor([&] { return thread.starts.load() == 1; }));
  // OnStart counts itself before its result is acted on, so the count alone does not show that the
  // refusal has been handled. The stop queued behind it does, once OnStopped has run.
  Post(kMsgEngineStop);
  ASSERT_TRUE(WaitFor([&] { return thread.stoppeds.load() == 1; }));
  EXPECT_EQ(thread.GetState(), EngineState::kReady);
  EXPECT_EQ(thread.stops.load(), 0);
}

TEST_F(MsgThreadTest, StopWhileStoppedCallsOnlyOnStopped) {
  Launch();
  Post(kMsgEngineStart);
  Post(kMsgEngineStop);
  ASSERT_TRUE(WaitFor([&] { return thread.stoppeds.load() == 1; }));
  EXPECT_EQ(thread.GetState(), EngineState::kStopped);
  EXPECT_EQ(thread.stops.load(), 1);
  // A stop with nothing running is still answered: stoppeds goes from 1 to 2 while stops stays at
  // 1.
  Post(kMsgEngineStop);
  ASSERT_TRUE(WaitFor([&] { return thread.stoppeds.load() == 2; }));
  EXPECT_EQ(thread.stops.load(), 1);
  EXPECT_EQ(thread.GetState(), EngineState::kStopped);
  // Stopped objects still step: a seek while paused is served this way.
  const int steps = thread.steps.load();
  EXPECT_TRUE(WaitFor([&] { return thread.steps.load() > steps; }));
}

TEST_F(MsgThreadTest, QuitWhileRunningStopsOnceAndEndsTheLoop) {
  Launch();
  Post(kMsgEngineStart);
  ASSERT_TRUE(WaitFor([&] { return thread.GetState() == EngineState::kRunning; }));
  Post(kMsgEngineQuit);
  ASSERT_TRUE(thread.Join(5000));
  EXPECT_EQ(thread.stops.load(), 1);
  // OnStopped answers a stop message only; a quit stops the run through OnStop without that
  // answer.
  EXPECT_EQ(thread.stoppeds.load(), 0);
  EXPECT_EQ(thread.exits.load(), 1);
  EXPECT_EQ(thread.GetState(), EngineState::kQuitting);
}

TEST_F(MsgThreadTest, FalseStepFinishesAndStopsOnTheWorkThread) {
  Launch();
  Post(kMsgEngineStart);
  ASSERT_TRUE(WaitFor([&] { return thread.GetState() == EngineState::kRunning; }));
  thread.stepResult = false;
  ASSERT_TRUE(WaitFor([&] { return thread.GetState() == EngineState::kFinished; }));
  // The state may read kFinished before OnStop has been counted, so the stop needs a wait of its
  // own.
  ASSERT_TRUE(WaitFor([&] { return thread.stops.load() >= 1; }));
  EXPECT_TRUE(thread.stopOnWorkThread.load());
  thread.stepResult = true;
}

class CountingListener : public CMMTimerListener {
 public:
  void OnTimer(CMMTimer& timer) override {
    ++calls;
    // Reads the count from inside the callback. The test expects the last value to equal the final
    // count, so the timer must raise its count before it calls the listeners.
    lastTick = timer.tickCount();
  }
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> lastTick{0};
};

TEST(MMTimerTest, TicksEveryListenerOncePerMillisecond) {
  CMMTimer timer;
  CountingListener a, b;
  timer.AddListener(&a);
  timer.AddListener(&b);
  ASSERT_TRUE(timer.Start());
  EXPECT_TRUE(timer.Start());  // already running
  EXPECT_EQ(timer.periodMs(), 1u);
  ASSERT_TRUE(WaitFor([&] { return a.calls.load() >= 100; }));
  // The counts are compared exactly, so the timer has to stand still first; a tick between two
  // reads would make them differ.
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  const uint32_t ticks = timer.tickCount();
  EXPECT_EQ(a.calls.load(), ticks);
  EXPECT_EQ(b.calls.load(), ticks);
  EXPECT_EQ(a.lastTick.load(), ticks);
  EXPECT_EQ(timer.elapsedMs(), ticks);
  // Stopped means no more ticks.
  EXPECT_TRUE(HoldsFor([&] { return timer.tickCount() == ticks; }, kQuietSpell));
}

struct SentMessage {
  uint32_t id;
  uintptr_t wParam;
  uint64_t atTick;
};

TEST(MyMMTimerTest, ReportsFramesOnEveryThousandthTickOnly) {
  CMyMMTimer timer;
  std::vector<SentMessage> sent;
  // The sink runs inside Tick, so tickCount() gives the very tick that sent the report.
  timer.SetSink([&](uint32_t id, uintptr_t w, intptr_t) { sent.push_back({id, w, timer.tickCount()}); });
  // Driven by hand, without the timer thread.
  for (int t = 1; t <= 2500; ++t) {
    if (t % 7 == 0) timer.CountFrame();
    timer.Tick();
  }
  // 2500 ticks hold two full thousands; the last 500 send nothing and stay in the counter.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, kMsgPicturesPerSecond);
  EXPECT_EQ(sent[0].atTick, 1000u);
  EXPECT_EQ(sent[0].wParam, 142u);  // multiples of 7 in 1..1000
  EXPECT_EQ(sent[1].atTick, 2000u);
  // 2000 / 7 gives 285 multiples, less the 142 already reported, which leaves 143.
  EXPECT_EQ(sent[1].wParam, 143u);  // in 1001..2000, after the reset at 1000
  // 2500 / 7 gives 357 multiples, less the 285 reported so far, which leaves 72.
  EXPECT_EQ(timer.Stat(CMyMMTimer::kFrameCounter), 72u);  // 2001..2500
}

TEST(MyMMTimerTest, RealTimerReportsOnceASecond) {
  CMyMMTimer timer;
  std::atomic<int> reports{0};
  std::atomic<uintptr_t> frames{0};
  timer.SetSink([&](uint32_t id, uintptr_t w, intptr_t) {
    if (id == kMsgPicturesPerSecond) {
      // Stored before reports is raised: the test waits on reports and then reads frames from
      // another thread.
      frames = w;
      ++reports;
    }
  });
  ASSERT_TRUE(timer.Start());
  // All five are counted right after the start, well inside the first thousand ticks, so the first
  // report carries them all.
  for (int i = 0; i < 5; ++i) timer.CountFrame();
  ASSERT_TRUE(WaitFor([&] { return reports.load() >= 1; }, 5000));
  timer.Stop();
  EXPECT_EQ(frames.load(), 5u);
  // A lower bound only, since the timer may tick on between the report and Stop.
  EXPECT_GE(timer.tickCount(), 1000u);
}

}  // namespace
}  // namespace korvo
