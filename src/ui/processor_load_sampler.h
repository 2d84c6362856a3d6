// ProcessorLoadSampler: the machine's total processor busy share, read from
// /proc/stat ("cpu" line: the share of time not idle, not waiting for I/O
// and not spent in niced processes since the previous sample). Niced work
// yields to the player, so it does not make the machine busy for it.
//
// Made on a short-lived thread at window start (the first read can be slow
// on a loaded machine), then used on the window's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace korvo {

// What the automatic frame-rate control reads. SampleLoad gives the busy
// percentage (0..100) since the previous sample; false when no new value
// can be had (the caller keeps its last one).
class ILoadSource {
 public:
  virtual ~ILoadSource() = default;
  virtual bool IsValid() const = 0;
  virtual bool SampleLoad(double* load) = 0;
};

class ProcessorLoadSampler final : public ILoadSource {
 public:
  static constexpr const char* kStatPath = "/proc/stat";

  // Opens the counter: one first reading of `statPath`. Valid only when it
  // could be read and parsed.
  explicit ProcessorLoadSampler(std::string statPath = kStatPath);

  bool IsValid() const override { return valid_; }
  bool SampleLoad(double* load) override;

 private:
  struct Counters {
    uint64_t busy = 0;
    uint64_t total = 0;
  };
  bool ReadCounters(Counters* out) const;

  std::string statPath_;
  Counters last_;
  bool valid_ = false;
};

}  // namespace korvo
