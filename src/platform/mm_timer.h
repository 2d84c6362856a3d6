// A 1 ms periodic timer on its own thread with absolute deadlines, so that
// the tick count does not drift from real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

 private:
  void Run(uint32_t periodMs);

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  Callback tick_;
};

}  // namespace korvo
