#include "ui/processor_load_sampler.h"

#include <cstdio>
#include <cstring>

namespace korvo {

ProcessorLoadSampler::ProcessorLoadSampler(std::string statPath) : statPath_(std::move(statPath)) {
  valid_ = ReadCounters(&last_);
}

// The "cpu" line sums all processors: user nice system idle iowait irq
// softirq steal [guest guest_nice]. Guest time is already counted in user
// and nice, so it is left out of the total. Niced time counts as idle: work
// that asked to yield (builds, indexers, backups at nice 19) takes no
// processor the player would want.
bool ProcessorLoadSampler::ReadCounters(Counters* out) const {
  std::FILE* f = std::fopen(statPath_.c_str(), "r");
  if (!f) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read || std::strncmp(line, "cpu ", 4) != 0) return false;
  unsigned long long v[8] = {0};
  const int n = std::sscanf(line + 4, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7]);
  if (n < 4) return false;  // kernels before 2.6 give four fields; fewer is not a stat file
  uint64_t total = 0;
  for (unsigned long long x : v) total += x;
  const uint64_t idle = v[1] + v[3] + v[4];
  out->total = total;
  out->busy = total - idle;
  return true;
}

bool ProcessorLoadSampler::SampleLoad(double* load) {
  if (!valid_ || !load) return false;
  Counters now;
  if (!ReadCounters(&now)) return false;
  // Counters that did not move (sampled too soon) or went back (a
  // different file, a counter wrap) give no value; the next sample starts
  // from this reading.
  const bool moved = now.total > last_.total && now.busy >= last_.busy;
  const Counters before = last_;
  last_ = now;
  if (!moved) return false;
  const double busy = static_cast<double>(now.busy - before.busy);
  const double total = static_cast<double>(now.total - before.total);
  double share = 100.0 * busy / total;
  if (share > 100.0) share = 100.0;
  *load = share;
  return true;
}

}  // namespace korvo
