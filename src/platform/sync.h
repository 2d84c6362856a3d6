// Events, one-shot results and the recursive lock the threads of the player share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace korvo {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual-reset or auto-reset event. An auto-reset event releases exactly
// one waiter per Set and is reset by that release.
class CEvent {
 public:
  explicit CEvent(bool manualReset = false, bool initiallySet = false);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  // Returns true when the event was signalled within `timeoutMs`.
  bool Wait(uint32_t timeoutMs = kInfinite);
  // The same, until `deadline` (finer than a millisecond).
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Signalled state without consuming it.
  bool IsSet() const;

 private:
  // Consumes the signal when signalled; caller holds mutex_.
  bool TryAcquireLocked();

  // --- mutex_ guards every field below.
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool manualReset_;
  bool set_;
};

// A result handed once from one thread to another that waits for it. The
// first Finish wins; later ones (a call dropped after it ran) are ignored.
template <typename T>
class OneShotResult {
 public:
  void Finish(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    value_ = value;
    done_ = true;
    cond_.notify_all();
  }
  T Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return done_; });
    return value_;
  }

 private:
  // --- mutex_ guards done_ and value_ (a leaf lock).
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  T value_{};
};

// A recursive lock with a spin-free Lock/Unlock pair (the role of a critical
// section). Use CSingleLock for scoped locking.
class CRecursiveLock {
 public:
  void Lock() { mutex_.lock(); }
  bool TryLock() { return mutex_.try_lock(); }
  void Unlock() { mutex_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CSingleLock {
 public:
  explicit CSingleLock(CRecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~CSingleLock() { lock_.Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

 private:
  CRecursiveLock& lock_;
};

// Sleeps the calling thread for `ms` milliseconds.
void SleepMs(uint32_t ms);

}  // namespace korvo
