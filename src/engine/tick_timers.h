// The 1 ms timers of the engine and the view.
//
// CMMTimer drives the engine's clock: every millisecond it calls its
// listeners on the timer thread. CMyMMTimer is the view's statistics tick:
// once a second it hands the number of pictures counted in that second to
// the view as message 1234.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/periodic_timer.h"

namespace korvo {

class CMMTimer;

class CMMTimerListener {
 public:
  virtual ~CMMTimerListener() = default;
  // Runs on the timer thread with the timer's list lock held: keep it
  // short, and never add listeners or stop the timer from here.
  virtual void OnTimer(CMMTimer& timer) = 0;
};

class CMMTimer {
 public:
  CMMTimer() = default;
  ~CMMTimer();  // stops
  CMMTimer(const CMMTimer&) = delete;
  CMMTimer& operator=(const CMMTimer&) = delete;

  // Listeners are not owned and must outlive the running timer.
  void AddListener(CMMTimerListener* listener);
  // Starts the 1 ms tick; succeeds at once when already running. False when
  // the timer thread cannot start.
  bool Start();
  // Stops and joins the timer thread; never from inside OnTimer.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // While held the timer thread sleeps and no listener is called: for a
  // clock that stands still anyway (see CPeriodicTimer::SetHeld).
  void SetHeld(bool held) { timer_.SetHeld(held); }

  uint32_t periodMs() const { return period_.load(std::memory_order_relaxed); }
  // Grows by the period on every tick.
  uint32_t elapsedMs() const { return elapsed_.load(std::memory_order_relaxed); }
  uint32_t tickCount() const { return ticks_.load(std::memory_order_relaxed); }

 private:
  void Tick();

  CPeriodicTimer timer_;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> period_{0};
  std::atomic<uint32_t> elapsed_{0};
  std::atomic<uint32_t> ticks_{0};
  // --- listenersLock_ guards listeners_ (a leaf lock: listeners take only
  // their own leaf locks inside OnTimer).
  std::mutex listenersLock_;
  std::vector<CMMTimerListener*> listeners_;
};

class CMyMMTimer {
 public:
  // Delivers message {id, wParam, lParam} to the view, synchronously, on
  // the timer thread. It must not wait for the thread that stops the timer
  // (the view's UI thread stops it: post there, do not block on it).
  using MessageSink = std::function<void(uint32_t id, uintptr_t wParam, intptr_t lParam)>;

  static constexpr int kStatCount = 3;
  static constexpr int kFrameCounter = 1;  // the view counts presented pictures here
  static constexpr uint32_t kTicksPerReport = 1000;

  CMyMMTimer();
  ~CMyMMTimer();  // stops
  CMyMMTimer(const CMyMMTimer&) = delete;
  CMyMMTimer& operator=(const CMyMMTimer&) = delete;

  // Where 1234 goes; set while the timer is stopped.
  void SetSink(MessageSink sink) { sink_ = std::move(sink); }
  // Zeroes the tick count and starts the 1 ms tick; false when the timer
  // cannot start (no ticks then).
  bool Start();
  void Stop();
  bool IsRunning() const { return timer_.IsRunning(); }

  // One picture presented (any thread).
  void CountFrame() { stats_[kFrameCounter].fetch_add(1, std::memory_order_relaxed); }
  uint32_t Stat(int i) const { return stats_[i].load(std::memory_order_relaxed); }
  uint64_t tickCount() const { return ticks_.load(std::memory_order_relaxed); }
  uint32_t resolutionMs() const { return resolutionMs_; }

  // One tick: on every 1000th tick report the frame counter with 1234 and
  // zero the three counters. A test may call it while the timer is stopped.
  void Tick();

 private:
  // The timer thread wakes once a second and counts 1000 ticks at once:
  // nothing happens on the ticks between two reports.
  void AdvanceTicks(uint64_t count);

  CPeriodicTimer timer_;
  MessageSink sink_;  // set while the timer thread is stopped
  std::atomic<uint64_t> ticks_{0};
  std::atomic<uint32_t> stats_[kStatCount] = {};
  uint32_t resolutionMs_ = 1;  // the periodic timer's granularity
};

}  // namespace korvo
