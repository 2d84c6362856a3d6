#include "display/pass_requests.h"

#include <algorithm>
#include <chrono>

namespace korvo {

void PassRequests::Request(Kind kind) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++requested_[kind];
  }
  cond_.notify_all();
}

bool PassRequests::Take(Kind* kind, uint64_t* upTo) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (stopping_) return false;
    for (int k = 0; k < kKinds; ++k) {
      if (requested_[k] > completed_[k]) {
        *kind = static_cast<Kind>(k);
        *upTo = requested_[k];
        return true;
      }
    }
    cond_.wait(guard);
  }
}

void PassRequests::Complete(Kind kind, uint64_t upTo) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    completed_[kind] = std::max(completed_[kind], upTo);
  }
  cond_.notify_all();
}

bool PassRequests::WaitForCompletion(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  const std::array<uint64_t, kKinds> target = requested_;
  return cond_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (int k = 0; k < kKinds; ++k)
      if (completed_[k] < target[k]) return false;
    return true;
  });
}

bool PassRequests::WaitForStop(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return cond_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return stopping_; });
}

void PassRequests::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  cond_.notify_all();
}

}  // namespace korvo
