#include "platform/periodic_timer.h"
#include "platform/thread_priority.h"

#include <time.h>

#include <cerrno>
#include <system_error>

namespace korvo {

namespace {

constexpr long kNanosPerSecond = 1000000000L;

void AddMillis(struct timespec* t, uint32_t ms) {
  t->tv_sec += static_cast<time_t>(ms / 1000);
  t->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t->tv_nsec >= kNanosPerSecond) {
    t->tv_nsec -= kNanosPerSecond;
    t->tv_sec += 1;
  }
}

// Sleeps until the absolute monotonic `deadline`; false on a clock error.
bool SleepUntil(const struct timespec& deadline) {
  for (;;) {
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (rc == 0) return true;
    if (rc != EINTR) return false;
  }
}

}  // namespace

CPeriodicTimer::~CPeriodicTimer() { Stop(); }

bool CPeriodicTimer::Start(uint32_t periodMs, Callback tick) {
  if (running_.load() || periodMs == 0 || !tick) return false;
  // A thread that ended on a clock error is still to be joined.
  if (thread_.joinable()) thread_.join();
  tick_ = std::move(tick);
  stop_.store(false);
  running_.store(true);
  try {
    thread_ = std::thread([this, periodMs] { Run(periodMs); });
  } catch (const std::system_error&) {
    running_.store(false);
    tick_ = nullptr;
    return false;
  }
  return true;
}

void CPeriodicTimer::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(holdLock_);
    stop_.store(true);
  }
  holdCond_.notify_all();
  // The thread notices within one period, or at once while held.
  thread_.join();
  running_.store(false);
  tick_ = nullptr;
}

// Deadlines are start + n × period on the monotonic clock; a late tick
// finds the next deadline already past and runs at once, so the count
// catches up instead of drifting.
void CPeriodicTimer::Run(uint32_t periodMs) {
  NameCallingThread("korvo-timer");
  struct timespec deadline;
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
    running_.store(false);
    return;
  }
  while (!stop_.load()) {
    if (WaitWhileHeld() && clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) break;
    if (stop_.load()) break;
    AddMillis(&deadline, periodMs);
    if (!SleepUntil(deadline)) break;
    if (stop_.load()) break;
    if (IsHeld()) continue;
    tick_();
  }
  running_.store(false);
}

void CPeriodicTimer::SetHeld(bool held) {
  {
    std::lock_guard<std::mutex> lock(holdLock_);
    held_ = held;
  }
  holdCond_.notify_all();
}

bool CPeriodicTimer::IsHeld() const {
  std::lock_guard<std::mutex> lock(holdLock_);
  return held_;
}

bool CPeriodicTimer::WaitWhileHeld() {
  std::unique_lock<std::mutex> lock(holdLock_);
  if (!held_) return false;
  holdCond_.wait(lock, [this] { return !held_ || stop_.load(); });
  return true;
}

}  // namespace korvo
