/*
 * Implements an event as one flag under a mutex, plus a sleep that signals do not cut short. Set
 * wakes all waiters, and each wait lets TryAcquireLocked decide under the mutex whether it may
 * return.
 */
#include "platform/sync.h"

#include <time.h>

#include <cerrno>
#include <chrono>

namespace korvo {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

CEvent::CEvent(bool manualReset, bool initiallySet)
    : manualReset_(manualReset), set_(initiallySet) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets do not add up: two before any Wait release only one auto-reset waiter.
  set_ = true;
  // Notified under the lock: a released waiter may destroy the event as
  // soon as it runs.
  cond_.notify_all();
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

// As the wait predicate it tests and clears in one locked step, so the other woken waiters of an
// auto-reset event sleep again.
bool CEvent::TryAcquireLocked() {
  if (!set_) return false;
  if (!manualReset_) set_ = false;
  return true;
}

bool CEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == kInfinite) {
    cond_.wait(lock, [this] { return TryAcquireLocked(); });
    return true;
  }
  // The predicate runs before any sleep, so a timeout of 0 polls, and still consumes an auto-reset
  // signal.
  return cond_.wait_until(lock, DeadlineAfter(timeoutMs), [this] { return TryAcquireLocked(); });
}

bool CEvent::WaitUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_until(lock, deadline, [this] { return TryAcquireLocked(); });
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

void SleepMs(uint32_t ms) {
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(ms / 1000);
  // 1500 ms becomes 1 s and 500000000 ns, keeping tv_nsec below one second as nanosleep requires.
  remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace korvo
