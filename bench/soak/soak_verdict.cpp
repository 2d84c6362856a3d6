/*
 * Turns a soak run's log into a pass or fail on memory, with report lines that explain it.
 * ParseSoakLog sorts the text into sample series, JudgeSeries reduces each memory series to
 * figures, and JudgeMemory weighs RSS and heap in use against the limits. LeastSquaresSlope
 * supplies the trend, and PhaseAt tells what was shown at a peak. Samples stay in log order and
 * are not sorted, so the base value and the phase rely on a log that runs forward in time.
 */
#include "soak_verdict.h"

#include <cstdarg>
#include <cstdio>

namespace korvo::soak {

namespace {

constexpr double kThirtyMinutes = 30 * 60;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, and a formatting error gives an empty string.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(text);
}

// A base of zero or less gives 0 instead of a division by zero; JudgeMemory also calls this for
// series that were not judged.
double PercentOf(double value, long base) { return base > 0 ? value * 100.0 / static_cast<double>(base) : 0; }

}  // namespace

bool LeastSquaresSlope(const std::vector<Sample>& samples, double* kbPerSecond) {
  if (samples.size() < 2) return false;
  double meanX = 0, meanY = 0;
  for (const Sample& s : samples) {
    meanX += s.second;
    meanY += static_cast<double>(s.kb);
  }
  meanX /= static_cast<double>(samples.size());
  meanY /= static_cast<double>(samples.size());
  // Centred sums: the seconds run into the thousands and the values into
  // the hundreds of thousands, so raw sums of squares would lose the slope
  // of a few kB a minute to rounding.
  double sxy = 0, sxx = 0;
  // For (0, 1000), (10, 1020), (20, 1040), (30, 1060) the means are 15 and 1030, sxy is 1000 and
  // sxx 500: 2 kB per second.
  for (const Sample& s : samples) {
    const double dx = s.second - meanX;
    sxy += dx * (static_cast<double>(s.kb) - meanY);
    sxx += dx * dx;
  }
  // All samples at one second leave no spread in time, so no line can be fitted.
  if (sxx <= 0) return false;
  *kbPerSecond = sxy / sxx;
  return true;
}

SeriesFigures JudgeSeries(const std::vector<Sample>& samples, const VerdictLimits& limits) {
  SeriesFigures f;
  std::vector<Sample> trend;
  bool haveBase = false;
  for (const Sample& s : samples) {
    if (s.second < limits.baseSecond) continue;
    // The first sample kept seeds minimum and maximum too; starting from their default 0, the
    // minimum would stay 0.
    if (!haveBase) {
      haveBase = true;
      f.baseKb = f.minKb = f.maxKb = s.kb;
      f.peakSecond = s.second;
    }
    ++f.afterBase;
    // Strictly greater, so of several equal peaks the earliest gives peakSecond.
    if (s.kb > f.maxKb) {
      f.maxKb = s.kb;
      f.peakSecond = s.second;
    }
    if (s.kb < f.minKb) f.minKb = s.kb;
    if (s.second >= limits.trendFromSecond) trend.push_back(s);
  }
  f.trendSamples = static_cast<int>(trend.size());
  double slope = 0;
  // An early return leaves judged and both within flags false, but the range and the sample counts
  // are already filled in for the report.
  if (!haveBase || f.baseKb <= 0 || f.trendSamples < limits.minTrendSamples || !LeastSquaresSlope(trend, &slope)) {
    return f;
  }
  f.judged = true;
  f.peakPercent = PercentOf(static_cast<double>(f.maxKb - f.baseKb), f.baseKb);
  // A slope of 1.667 kB per second over 1800 s is 3000 kB, or 3% of a base of 100000 kB. A falling
  // series gives a negative figure, which stays within any limit of zero or more.
  f.slopePercent = PercentOf(slope * kThirtyMinutes, f.baseKb);
  f.slopeWithin = f.slopePercent <= limits.maxSlopePercent;
  f.peakWithin = f.peakPercent <= limits.maxPeakPercent;
  return f;
}

SoakLog ParseSoakLog(std::istream& in) {
  SoakLog log;
  std::string line;
  while (std::getline(in, line)) {
    int second = 0, speed = 0, panes = 0, commands = 0;
    long a = 0, b = 0;
    const char* text = line.c_str();
    // Each branch demands its full count of converted fields, so "rss x" matches none and is
    // skipped. Text after the last field is ignored.
    if (std::sscanf(text, "rss %d %ld", &second, &a) == 2) {
      log.rss.push_back({second, a});
    } else if (std::sscanf(text, "heap %d %ld %ld", &second, &a, &b) == 3) {
      log.heapInUse.push_back({second, a});
      log.heapHeld.push_back({second, b});
    } else if (std::sscanf(text, "state %d speed %d panes %d", &second, &speed, &panes) == 3) {
      log.states.push_back({second, speed, panes});
    } else if (std::sscanf(text, "soak: done after %d commands", &commands) == 1) {
      log.done = true;
      log.commands = commands;
    }
  }
  return log;
}

std::string PhaseAt(const std::vector<ShownState>& states, int second) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i].second != second) continue;
    const ShownState& now = states[i];
    std::string phase = Format("%d pane%s at %dx", now.panes, now.panes == 1 ? "" : "s", now.speed);
    // The test decrements j before the body runs, so the walk goes from i - 1 down to 0 and does
    // nothing when i is 0.
    for (size_t j = i; j-- > 0;) {
      // Samples with the same pane count belong to the same layout, even at another speed.
      if (states[j].panes == now.panes) continue;
      phase += Format(", after %d pane%s", states[j].panes, states[j].panes == 1 ? "" : "s");
      break;
    }
    return phase;
  }
  return std::string();
}

namespace {

std::string TrendLine(const char* name, const SeriesFigures& f, const std::vector<ShownState>& states,
                      const VerdictLimits& limits, bool peakJudged) {
  const std::string phase = PhaseAt(states, f.peakSecond);
  const std::string peakLimit = peakJudged ? Format(", limit %+.0f%%", limits.maxPeakPercent) : std::string();
  return Format("soak: %s trend from %d s: %+.1f%% per 30 min (limit %+.0f%%, %d samples); peak %+.1f%% at %d s%s%s%s%s",
                name, limits.trendFromSecond, f.slopePercent, limits.maxSlopePercent, f.trendSamples,
                f.peakPercent, f.peakSecond, phase.empty() ? "" : " (", phase.c_str(), phase.empty() ? "" : ")",
                peakLimit.c_str());
}

}  // namespace

MemoryVerdict JudgeMemory(const SoakLog& log, const VerdictLimits& limits) {
  MemoryVerdict v;
  v.rss = JudgeSeries(log.rss, limits);
  v.heapInUse = JudgeSeries(log.heapInUse, limits);
  v.heapHeld = JudgeSeries(log.heapHeld, limits);
  // Without RSS the heap is not looked at either, and pass keeps its default of false.
  if (v.rss.afterBase == 0) {
    v.failures.push_back("no RSS samples after the first minute");
    return v;
  }
  const SeriesFigures& r = v.rss;
  v.lines.push_back(Format("soak: RSS after the first minute: %ld kB, min %ld kB, max %ld kB (%+.1f%%), %d samples",
                           r.baseKb, r.minKb, r.maxKb, PercentOf(static_cast<double>(r.maxKb - r.baseKb), r.baseKb),
                           r.afterBase));
  if (r.judged) {
    v.lines.push_back(TrendLine("RSS", r, log.states, limits, true));
    if (!r.slopeWithin) v.failures.push_back(Format("RSS rises %+.1f%% per 30 min", r.slopePercent));
    if (!r.peakWithin) v.failures.push_back(Format("RSS peaks %+.1f%% at %d s", r.peakPercent, r.peakSecond));
  } else {
    // A run too short to judge counts as a failure, so it cannot pass for lack of evidence.
    v.failures.push_back(Format("only %d RSS samples from %d s on: too short a run for a trend", r.trendSamples,
                                limits.trendFromSecond));
  }
  const SeriesFigures& h = v.heapInUse;
  const SeriesFigures& held = v.heapHeld;
  // One heap line feeds both heap series, so this check covers the held figures as well.
  if (h.afterBase == 0) {
    v.failures.push_back("no heap samples after the first minute");
  } else {
    v.lines.push_back(Format(
        "soak: heap in use after the first minute: %ld kB, max %ld kB (%+.1f%%); held by the allocator %ld kB, max %ld "
        "kB (%+.1f%%)",
        h.baseKb, h.maxKb, PercentOf(static_cast<double>(h.maxKb - h.baseKb), h.baseKb), held.baseKb, held.maxKb,
        PercentOf(static_cast<double>(held.maxKb - held.baseKb), held.baseKb)));
    if (h.judged) {
      v.lines.push_back(TrendLine("heap in use", h, log.states, limits, false));
      if (!h.slopeWithin) v.failures.push_back(Format("heap in use rises %+.1f%% per 30 min", h.slopePercent));
    } else {
      v.failures.push_back(Format("only %d heap samples from %d s on: too short a run for a trend", h.trendSamples,
                                  limits.trendFromSecond));
    }
  }
  v.pass = v.failures.empty();
  return v;
}

}  // namespace korvo::soak
