// One line of the `make bench` scoreboard, and the clocks benchmarks read.
// Every benchmark prints its figures as
//
//   ROW name|ours|peer|ratio|target
//
// on stdout; scripts/bench collects those lines from every benchmark it runs
// and prints them as one table. `ours` and `peer` are the two measurements
// of the same run (with their units), `ratio` is ours / peer, and `target`
// says what is asked of the figure:
//   "<= 1.5"         the ratio (also <, >=, >)
//   "ours <= 200"    the leading number of `ours` (units are not compared)
//   "0.995..1.005"   the ratio lies in the range
//   "-"              reported only
// scripts/bench marks each row met or MISSED from that; shell scripts print
// the same line with printf.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace korvo::bench {

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// `name`, `ours`, `peer` and `target` must not hold '|' or a line break.
inline void PrintRow(const std::string& name, const std::string& ours, const std::string& peer, double ratio,
                     const std::string& target) {
  std::printf("ROW %s|%s|%s|%.3f|%s\n", name.c_str(), ours.c_str(), peer.c_str(), ratio, target.c_str());
  std::fflush(stdout);
}

inline double Ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0.0; }

// The two clocks of most figures: wall time and this process's CPU time.
inline double MonotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
inline double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace korvo::bench
