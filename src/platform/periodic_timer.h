// A 1 ms periodic timer on its own thread with absolute deadlines, so that
// the tick count does not drift from real time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace korvo {

class CPeriodicTimer {
 public:
  using Callback = std::function<void()>;

  CPeriodicTimer() = default;
  ~CPeriodicTimer();  // stops
  CPeriodicTimer(const CPeriodicTimer&) = delete;
  CPeriodicTimer& operator=(const CPeriodicTimer&) = delete;

  // Calls `tick` every `periodMs` on the timer thread. A tick that runs late
  // is followed by catch-up ticks, so that ticks × period tracks real time.
  // Returns false when already running or when the thread cannot start.
  bool Start(uint32_t periodMs, Callback tick);
  // Stops and joins the timer thread; never call from inside `tick`.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // While held, the thread sleeps without waking and ticks not; on release
  // the ticks start again one period later (the held time is not caught
  // up). Any thread, also before Start; never from inside `tick`.
  void SetHeld(bool held);
  bool IsHeld() const;

 private:
  void Run(uint32_t periodMs);
  // Sleeps while held; true when it was held (the schedule starts again).
  bool WaitWhileHeld();

  std::thread thread_;
  std::atomic<bool> running_{false};
  Callback tick_;
  // --- holdLock_ guards held_ and stop_ for holdCond_; stop_ is also read
  // without it between ticks. A leaf lock.
  mutable std::mutex holdLock_;
  std::condition_variable holdCond_;
  bool held_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace korvo
