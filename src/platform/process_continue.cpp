#include "platform/process_continue.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace korvo {
namespace {

// Written by the signal handler, read by the clock's readers; a lock-free
// 64-bit atomic is safe to store from a handler.
std::atomic<int64_t> g_continuedAtNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

void OnContinue(int) {
  const int saved = errno;
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
    g_continuedAtNs.store(int64_t{now.tv_sec} * 1000000000 + now.tv_nsec, std::memory_order_release);
  }
  errno = saved;
}

}  // namespace

bool InstallContinueWatch() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &OnContinue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGCONT, &action, nullptr) == 0;
  }();
  return installed;
}

int64_t LastContinueNs() { return g_continuedAtNs.load(std::memory_order_acquire); }

void NoteContinueForTest(int64_t steadyNs) { g_continuedAtNs.store(steadyNs, std::memory_order_release); }

}  // namespace korvo
