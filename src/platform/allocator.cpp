/*
 * Fixes two glibc malloc settings, and runs a timer thread that trims the heaps until Stop raises
 * stop_, wakes it and joins it.
 */
#include "platform/allocator.h"
#include "platform/thread_priority.h"

#include <malloc.h>

#include <chrono>
#include <system_error>

namespace korvo {

bool SetUpAllocator() {
  // Setting the threshold explicitly also turns off its dynamic rise.
  const bool threshold = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
  const bool heaps = mallopt(M_ARENA_MAX, kAllocatorHeaps) == 1;
  return threshold && heaps;
}

void ReturnFreePages() { malloc_trim(0); }

CFreePageReturner::~CFreePageReturner() { Stop(); }

bool CFreePageReturner::Start(uint32_t everyMs) {
  if (thread_.joinable() || everyMs == 0) return false;
  // No thread runs yet, so no lock is needed; clearing the flag allows a restart after Stop.
  stop_ = false;
  try {
    thread_ = std::thread([this, everyMs] { Run(everyMs); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CFreePageReturner::Stop() {
  if (!thread_.joinable()) return;
  {
    // Without the lock, the wake-up could fall between Run's check of stop_ and its sleep, and be
    // lost.
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CFreePageReturner::Run(uint32_t everyMs) {
  NameCallingThread("korvo-pages");
  std::unique_lock<std::mutex> guard(lock_);
  // A time-out with stop_ still false trims; a stop raised during a trim ends the loop before it
  // sleeps again.
  while (!wake_.wait_for(guard, std::chrono::milliseconds(everyMs), [this] { return stop_; })) {
    guard.unlock();
    ReturnFreePages();
    guard.lock();
  }
}

}  // namespace korvo
