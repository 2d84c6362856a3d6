#include "platform/thread_priority.h"

#include <pthread.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvo {

namespace {

constexpr int kLowestNice = 19;

// PRIO_PROCESS with a thread id addresses that one thread on Linux.
id_t CallingThreadId() { return static_cast<id_t>(syscall(SYS_gettid)); }

}  // namespace

int CallingThreadNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, CallingThreadId());
  // -1 is a valid nice value: only errno tells a failure.
  if (nice == -1 && errno != 0) return INT_MIN;
  return nice;
}

bool LowerCallingThreadPriority(int levels) {
  if (levels < 0) return false;
  const int nice = CallingThreadNice();
  if (nice == INT_MIN) return false;
  const int target = std::min(nice + levels, kLowestNice);
  return setpriority(PRIO_PROCESS, CallingThreadId(), target) == 0;
}

void NameCallingThread(const std::string& name) {
  // A name the kernel refuses leaves the process's name: nothing to undo.
  [[maybe_unused]] const int rc = pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace korvo
