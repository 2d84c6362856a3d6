// The soak's memory verdict, from the driver's samples (every 10 s).
//
// A long run's memory moves with what it shows: a layout of 36 panes holds
// more pictures than one of 4, and the allocator keeps some of what a phase
// used when the next one begins. Those phases come back again and again; a
// leak does not, it adds up. So a series passes when its least-squares line
// from the trend window's start to the end of the run rises by at most
// `maxSlopePercent` of the first-minute value per 30 minutes, and the RSS
// in addition when no sample after the first minute is more than
// `maxPeakPercent` above that value (the memory a user must have free).
// The window starts after the first minute's warm-up and a minute of
// settling, and ends with the run, so a shorter run is judged the same way,
// on fewer samples. But a short line tilts more for the same ups and downs:
// in 10 minutes, layout phases of +-7% can tilt it by 4% per 30 minutes
// and a noise of +-1.5% by 2%, either way; in 30 minutes by well under 1%.
// Judge a leak on a run of 20 minutes or more.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace korvo::soak {

struct Sample {
  int second = 0;
  long kb = 0;
};

// What the player showed at a sample.
struct ShownState {
  int second = 0;
  int speed = 0;
  int panes = 0;
};

struct VerdictLimits {
  int baseSecond = 60;          // the first-minute value: the first sample from here on
  int trendFromSecond = 120;    // the least-squares line starts here
  int minTrendSamples = 6;      // fewer: the run is too short to judge
  double maxSlopePercent = 2.0;  // per 30 minutes, of the first-minute value
  double maxPeakPercent = 10.0;
};

// The least-squares line through the samples: kB per second. False (slope
// untouched) with fewer than two samples at different seconds.
bool LeastSquaresSlope(const std::vector<Sample>& samples, double* kbPerSecond);

struct SeriesFigures {
  bool judged = false;  // false: no first-minute value or too few samples for a trend
  long baseKb = 0;
  long minKb = 0;
  long maxKb = 0;
  int peakSecond = 0;  // the first sample at maxKb
  int afterBase = 0;   // samples from the first-minute one on
  int trendSamples = 0;
  double peakPercent = 0;   // maxKb over baseKb
  double slopePercent = 0;  // of baseKb per 30 minutes
  bool slopeWithin = false;
  bool peakWithin = false;
};

SeriesFigures JudgeSeries(const std::vector<Sample>& samples, const VerdictLimits& limits);

// The lines of a driver's log the verdict reads; other lines are skipped.
struct SoakLog {
  std::vector<Sample> rss;
  std::vector<Sample> heapInUse;
  std::vector<Sample> heapHeld;
  std::vector<ShownState> states;
  bool done = false;  // "soak: done after <n> commands"
  int commands = -1;
};

SoakLog ParseSoakLog(std::istream& in);

// The phase a sample fell in, e.g. "4 panes at 8x, after 16 panes", from
// the state sampled at that second and the last other layout before it;
// empty when no state was sampled then.
std::string PhaseAt(const std::vector<ShownState>& states, int second);

struct MemoryVerdict {
  SeriesFigures rss;
  SeriesFigures heapInUse;
  SeriesFigures heapHeld;  // reported only: what the allocator holds follows the RSS
  bool pass = false;
  std::vector<std::string> lines;     // the report, one line each
  std::vector<std::string> failures;  // why it failed
};

// RSS: slope and peak; heap in use: slope (its peak is reported).
MemoryVerdict JudgeMemory(const SoakLog& log, const VerdictLimits& limits);

}  // namespace korvo::soak
