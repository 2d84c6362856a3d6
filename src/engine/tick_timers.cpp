/*
 * Builds two tick sources on a periodic platform timer. One advances an elapsed count, then calls
 * its listeners in the order they were added. The other wakes once per 1000 ticks and passes the
 * frame count to a sink.
 */
#include "engine/tick_timers.h"

#include "engine/engine_messages.h"

namespace korvo {

namespace {
// The engine's clock advances in steps of this period.
constexpr uint32_t kTimerPeriodMs = 1;
}  // namespace

CMMTimer::~CMMTimer() { Stop(); }

void CMMTimer::AddListener(CMMTimerListener* listener) {
  std::lock_guard<std::mutex> lock(listenersLock_);
  listeners_.push_back(listener);
}

bool CMMTimer::Start() {
  if (running_.load()) return true;
  // Stored before the thread starts, so the first tick already adds 1 to elapsed_, not 0.
  period_.store(kTimerPeriodMs, std::memory_order_relaxed);
  if (!timer_.Start(kTimerPeriodMs, [this] { Tick(); })) return false;
  running_.store(true);
  return true;
}

void CMMTimer::Stop() {
  if (!running_.load()) return;
  timer_.Stop();
  running_.store(false);
}

void CMMTimer::Tick() {
  elapsed_.fetch_add(period_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  ticks_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(listenersLock_);
  for (CMMTimerListener* listener : listeners_) listener->OnTimer(*this);
}

CMyMMTimer::CMyMMTimer() = default;

CMyMMTimer::~CMyMMTimer() { Stop(); }

bool CMyMMTimer::Start() {
  if (timer_.IsRunning()) return false;
  // Each wake adds 1000, so a leftover 1 from Tick() would give 1001, 2001 and never a report.
  ticks_.store(0, std::memory_order_relaxed);
  return timer_.Start(resolutionMs_ * kTicksPerReport, [this] { AdvanceTicks(kTicksPerReport); });
}

void CMyMMTimer::Stop() { timer_.Stop(); }

void CMyMMTimer::Tick() { AdvanceTicks(1); }

void CMyMMTimer::AdvanceTicks(uint64_t count) {
  // fetch_add returns the old value; adding count gives the new total, so the first wake sees 1000
  // and reports.
  const uint64_t ticks = ticks_.fetch_add(count, std::memory_order_relaxed) + count;
  if (ticks % kTicksPerReport != 0) return;
  const uint32_t frames = stats_[kFrameCounter].load(std::memory_order_relaxed);
  for (auto& stat : stats_) stat.store(0, std::memory_order_relaxed);
  if (sink_) sink_(kMsgPicturesPerSecond, frames, 0);
}

}  // namespace korvo
