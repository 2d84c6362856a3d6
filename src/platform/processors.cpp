/*
 * Asks the system afresh on each call how many processors this process may use and how many
 * threads are runnable. RunnableThreadCount only fetches the text; ParseRunnableThreads judges its
 * form.
 */
#include "platform/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvo {

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // Reached when the affinity call fails, as it does when the kernel's mask is larger than
  // cpu_set_t. This count ignores affinity.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int ParseRunnableThreads(const char* loadavg) {
  // Three load averages, then "runnable/total".
  const char* p = loadavg;
  for (int field = 0; field < 3; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return -1;
    while (*p != ' ' && *p != '\0') ++p;
  }
  while (*p == ' ') ++p;
  // strtol would also accept a sign, so a digit is required first.
  if (*p < '0' || *p > '9') return -1;
  char* end = nullptr;
  errno = 0;
  const long runnable = std::strtol(p, &end, 10);
  if (errno != 0 || end == p || *end != '/' || runnable > 1000000) return -1;
  if (end[1] < '0' || end[1] > '9') return -1;
  return static_cast<int>(runnable);
}

int RunnableThreadCount() {
  int fd;
  do {
    fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  char text[128];
  ssize_t got;
  do {
    // One byte is held back for the terminator, which read does not add.
    got = ::read(fd, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  return ParseRunnableThreads(text);
}

}  // namespace korvo
