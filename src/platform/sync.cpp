#include "platform/sync.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace korvo {

// A WaitForAny caller parked on several events. An event's Set marks it
// woken; the caller then rescans its events from the lowest position.
// Lock order: an event's mutex_ before a waiter's mutex.
struct EventWaiter {
  // --- mutex guards woken.
  std::mutex mutex;
  std::condition_variable cond;
  bool woken = false;
};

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
  set_ = true;
  // Notified under the lock: a released waiter may destroy the event as
  // soon as it runs.
  cond_.notify_all();
  for (EventWaiter* waiter : waiters_) {
    std::lock_guard<std::mutex> wlock(waiter->mutex);
    waiter->woken = true;
    waiter->cond.notify_one();
  }
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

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

namespace {

// The distinct events of a wait-any call, in address order: locking them
// in that order keeps concurrent wait-any calls free of deadlock.
std::vector<std::mutex*> LockOrder(const std::vector<std::mutex*>& mutexes) {
  std::vector<std::mutex*> order = mutexes;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  return order;
}

class LockAll {
 public:
  explicit LockAll(const std::vector<std::mutex*>& order) : order_(order) {
    for (std::mutex* m : order_) m->lock();
  }
  ~LockAll() {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) (*it)->unlock();
  }
  LockAll(const LockAll&) = delete;
  LockAll& operator=(const LockAll&) = delete;

 private:
  const std::vector<std::mutex*>& order_;
};

}  // namespace

int WaitForAny(const std::vector<CEvent*>& events, uint32_t timeoutMs) {
  std::vector<CEvent*> distinct;
  std::vector<std::mutex*> mutexes;
  for (CEvent* e : events) {
    if (e == nullptr) continue;
    if (std::find(distinct.begin(), distinct.end(), e) != distinct.end()) continue;
    distinct.push_back(e);
    mutexes.push_back(&e->mutex_);
  }
  if (distinct.empty()) return kWaitTimeout;
  const std::vector<std::mutex*> order = LockOrder(mutexes);
  const bool infinite = timeoutMs == kInfinite;
  const Clock::time_point deadline = infinite ? Clock::time_point::max() : DeadlineAfter(timeoutMs);

  EventWaiter waiter;
  for (;;) {
    {
      LockAll all(order);
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] != nullptr && events[i]->TryAcquireLocked()) {
          for (CEvent* e : distinct) {
            auto& list = e->waiters_;
            list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
          }
          return static_cast<int>(i);
        }
      }
      if (!infinite && Clock::now() >= deadline) {
        for (CEvent* e : distinct) {
          auto& list = e->waiters_;
          list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
        }
        return kWaitTimeout;
      }
      {
        std::lock_guard<std::mutex> wlock(waiter.mutex);
        waiter.woken = false;
      }
      for (CEvent* e : distinct) {
        auto& list = e->waiters_;
        if (std::find(list.begin(), list.end(), &waiter) == list.end()) list.push_back(&waiter);
      }
    }
    // Parked on every event; a Set between the scan above and this wait
    // has already marked the waiter woken.
    std::unique_lock<std::mutex> wlock(waiter.mutex);
    if (infinite) {
      waiter.cond.wait(wlock, [&] { return waiter.woken; });
    } else {
      waiter.cond.wait_until(wlock, deadline, [&] { return waiter.woken; });
    }
  }
}

void SleepMs(uint32_t ms) {
  struct timespec remaining;
  remaining.tv_sec = static_cast<time_t>(ms / 1000);
  remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace korvo
