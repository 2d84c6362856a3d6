/*
 * Hands requests for passes from any thread to the render thread, using a requested and a
 * completed counter per kind. Request raises the first, Take waits for a difference and returns
 * the count to serve, and Complete must then be given that count. Presents are gathered briefly so
 * that one pass can serve several.
 */
#include "display/pass_requests.h"

#include <algorithm>
#include <chrono>

namespace korvo {

// The largest recent batch is the guess for the next one.
uint64_t PassRequests::PresentsExpected() const {
  return *std::max_element(presentBatches_.begin(), presentBatches_.end());
}

bool PassRequests::RequestEndsRenderWait(Kind kind) const {
  if (kind != kPresent) return true;
  const uint64_t pending = requested_[kPresent] - completed_[kPresent];
  // The first present wakes the thread to start its timed wait. If 16 are expected, the 2nd to
  // 15th wake nobody and the 16th ends the wait.
  return pending == 1 || pending >= PresentsExpected();
}

void PassRequests::Request(Kind kind) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (kind == kPresent && requested_[kPresent] == completed_[kPresent]) {
      firstPresent_ = std::chrono::steady_clock::now();
    }
    ++requested_[kind];
    wake = RequestEndsRenderWait(kind);
  }
  // Only the render thread waits on renderCond_.
  if (wake) renderCond_.notify_one();
}

bool PassRequests::Take(Kind* kind, uint64_t* upTo) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (stopping_) return false;
    int pending = -1;
    // Lower kind numbers are served first.
    for (int k = 0; k < kKinds && pending < 0; ++k) {
      if (requested_[k] > completed_[k]) pending = k;
    }
    if (pending < 0) {
      renderCond_.wait(guard);
      continue;
    }
    if (pending == kPresent && requested_[kPresent] - completed_[kPresent] < PresentsExpected()) {
      const auto due = firstPresent_ + std::chrono::milliseconds(kPresentGatherMs);
      if (std::chrono::steady_clock::now() < due) {
        // Woken early by the tick's last present, a more urgent kind or a
        // stop, looked at again.
        renderCond_.wait_until(guard, due);
        continue;
      }
    }
    *kind = static_cast<Kind>(pending);
    *upTo = requested_[pending];
    return true;
  }
}

void PassRequests::Complete(Kind kind, uint64_t upTo) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (kind == kPresent && upTo > completed_[kPresent]) {
      // Records how many presents this pass served, overwriting the oldest batch.
      presentBatches_[nextBatch_] = upTo - completed_[kPresent];
      nextBatch_ = (nextBatch_ + 1) % presentBatches_.size();
    }
    completed_[kind] = std::max(completed_[kind], upTo);
    // Presents requested during the pass wait their own gathering time.
    if (kind == kPresent && requested_[kPresent] > completed_[kPresent]) {
      firstPresent_ = std::chrono::steady_clock::now();
    }
  }
  // The render thread itself completes: only the waiters for completions
  // are told.
  doneCond_.notify_all();
}

bool PassRequests::WaitForCompletion(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The target is fixed at entry, so requests made later do not prolong the wait.
  const std::array<uint64_t, kKinds> target = requested_;
  return doneCond_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (int k = 0; k < kKinds; ++k)
      if (completed_[k] < target[k]) return false;
    return true;
  });
}

bool PassRequests::WaitForStop(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // Wakeups for requests do not end this wait; only a stop or the timeout does.
  return renderCond_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return stopping_; });
}

void PassRequests::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  renderCond_.notify_all();
  doneCond_.notify_all();
}

}  // namespace korvo
