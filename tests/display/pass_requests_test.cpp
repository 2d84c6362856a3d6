#include "display/pass_requests.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(5);

// True once thread `tid` of this process sleeps (state S), within the
// deadline: a request made after that must wake it.
bool WaitUntilSleeping(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto until = Clock::now() + kDeadline;
  while (Clock::now() < until) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

// What a render thread served: passes of each kind and the requests they
// covered.
struct Served {
  bool finished = false;  // the thread returned within the deadline
  bool ok = false;        // every request was served
  std::array<uint64_t, PassRequests::kKinds> requests{};
  std::array<int, PassRequests::kKinds> passes{};
};

// Serves passes on a thread of its own, as the render thread does, until
// `wanted` requests of each kind are served.
class RenderThread {
 public:
  RenderThread(PassRequests* requests, std::array<uint64_t, PassRequests::kKinds> wanted)
      : requests_(requests), result_(std::async(std::launch::async, [this, requests, wanted] {
          tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
          Served served;
          while (served.requests != wanted) {
            PassRequests::Kind kind;
            uint64_t upTo = 0;
            if (!requests->Take(&kind, &upTo)) {
              served.finished = true;
              return served;
            }
            served.requests[kind] = upTo;
            ++served.passes[kind];
            requests->Complete(kind, upTo);
          }
          served.finished = true;
          served.ok = true;
          return served;
        })) {}
  // A thread left waiting (a lost wake-up) is stopped, not waited for.
  ~RenderThread() { requests_->Stop(); }
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;
  pid_t Tid() const {
    while (tid_.load() == 0) std::this_thread::yield();
    return tid_.load();
  }
  // What was served; finished false when the thread still runs at the
  // deadline.
  Served Result() {
    if (result_.wait_for(kDeadline) != std::future_status::ready) return {};
    return result_.get();
  }

 private:
  PassRequests* requests_;
  std::atomic<pid_t> tid_{0};
  std::future<Served> result_;
};

struct WakeCase {
  const char* name;
  int lastTick;  // presents the pass before served (0: none yet)
  std::vector<PassRequests::Kind> requested;  // after the render thread sleeps
};

class RenderWake : public ::testing::TestWithParam<WakeCase> {};

// A render thread asleep in Take is woken by what it has to act on (the
// first present of a tick, the one that completes it, a more urgent pass),
// and presents between them wait at most the gathering time: every request
// is served, each by one pass at most.
TEST_P(RenderWake, EveryRequestIsServed) {
  const WakeCase& c = GetParam();
  PassRequests requests;
  std::array<uint64_t, PassRequests::kKinds> wanted{};
  if (c.lastTick > 0) {
    for (int i = 0; i < c.lastTick; ++i) requests.Request(PassRequests::kPresent);
    PassRequests::Kind kind;
    uint64_t upTo = 0;
    ASSERT_TRUE(requests.Take(&kind, &upTo));
    ASSERT_EQ(kind, PassRequests::kPresent);
    ASSERT_EQ(upTo, static_cast<uint64_t>(c.lastTick));
    requests.Complete(kind, upTo);
    wanted[PassRequests::kPresent] = upTo;
  }
  for (PassRequests::Kind kind : c.requested) ++wanted[kind];
  RenderThread render(&requests, wanted);
  ASSERT_TRUE(WaitUntilSleeping(render.Tid()));
  for (PassRequests::Kind kind : c.requested) requests.Request(kind);
  const Served served = render.Result();
  ASSERT_TRUE(served.finished) << "requests left unserved";
  ASSERT_TRUE(served.ok);
  for (int k = 0; k < PassRequests::kKinds; ++k) {
    const uint64_t asked = wanted[k] - (k == PassRequests::kPresent ? c.lastTick : 0);
    EXPECT_LE(static_cast<uint64_t>(served.passes[k]), asked) << "kind " << k;
    EXPECT_EQ(served.passes[k] > 0, asked > 0) << "kind " << k;
  }
}

constexpr PassRequests::Kind kP = PassRequests::kPresent;
const WakeCase kWakeCases[] = {
    {"FirstPresentEver", 0, {kP}},
    {"WholeTick", 4, {kP, kP, kP, kP}},
    {"ShortTick", 4, {kP, kP}},
    {"LongerTick", 2, {kP, kP, kP, kP, kP}},
    {"FullPassWhileGathering", 4, {kP, PassRequests::kFull}},
    {"DeviceAndFullPass", 0, {PassRequests::kCreate, PassRequests::kFull}},
};

INSTANTIATE_TEST_SUITE_P(PassRequests, RenderWake, ::testing::ValuesIn(kWakeCases),
                         [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; });

// A wait for completion ends with the pass that completes what was
// requested before it, and not before; without that pass it times out.
TEST(PassRequests, WaitForCompletionEndsWithThePassThatServesIt) {
  PassRequests requests;
  requests.Request(PassRequests::kPresent);
  requests.Request(PassRequests::kPresent);
  EXPECT_FALSE(requests.WaitForCompletion(20));
  PassRequests::Kind kind;
  uint64_t upTo = 0;
  ASSERT_TRUE(requests.Take(&kind, &upTo));
  std::atomic<bool> completed{false};
  std::atomic<pid_t> waiterTid{0};
  auto waiter = std::async(std::launch::async, [&] {
    waiterTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    const bool done = requests.WaitForCompletion(5000);
    return done && completed.load();
  });
  while (waiterTid.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(WaitUntilSleeping(waiterTid.load()));
  // Requests do not complete anything, however many come.
  for (int i = 0; i < 8; ++i) requests.Request(PassRequests::kPresent);
  completed.store(true);
  requests.Complete(kind, upTo);
  ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // The presents made after the pass was taken are still pending.
  EXPECT_FALSE(requests.WaitForCompletion(20));
}

// A stop ends a Take asleep with nothing to do and a retry wait.
TEST(PassRequests, StopWakesTheRenderThread) {
  PassRequests requests;
  RenderThread render(&requests, {1, 0, 0});
  ASSERT_TRUE(WaitUntilSleeping(render.Tid()));
  auto retry = std::async(std::launch::async, [&] { return requests.WaitForStop(60000); });
  requests.Stop();
  const auto until = Clock::now() + kDeadline;
  ASSERT_EQ(retry.wait_until(until), std::future_status::ready);
  EXPECT_TRUE(retry.get());
  // Ended by the stop, with nothing served.
  const Served served = render.Result();
  ASSERT_TRUE(served.finished);
  EXPECT_FALSE(served.ok);
  EXPECT_EQ(served.passes[PassRequests::kCreate], 0);
}

}  // namespace
}  // namespace korvo
