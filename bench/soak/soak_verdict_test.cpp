#include "soak_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::soak {
namespace {

constexpr long kBaseKb = 100000;
// The driver's layouts in the order it shows them after the warm-up, one
// every 25 s.
constexpr int kLayouts[] = {16, 4, 9, 1, 36};

// A run's samples every 10 s as the driver takes them: the first-minute
// value, then per layout a level of its own, a steady change, a
// reproducible noise and one spike.
struct Shape {
  int minutes = 30;
  double phasePercent[5] = {0, 0, 0, 0, 0};  // per layout of kLayouts
  double trendPercent = 0;                   // per 30 minutes
  double noisePercent = 0;                   // each sample within +- this
  int spikeSecond = -1;
  double spikePercent = 0;
};

std::vector<Sample> Samples(const Shape& shape) {
  std::vector<Sample> samples;
  uint32_t seed = 7;
  for (int t = 10; t <= shape.minutes * 60; t += 10) {
    double percent = 0;
    if (t > 60) {
      percent = shape.phasePercent[(t / 25) % 5] + shape.trendPercent * (t - 60) / 1800.0;
      seed = seed * 1103515245u + 12345u;
      percent += shape.noisePercent * (static_cast<double>((seed >> 8) % 2001) / 1000.0 - 1.0);
      if (t == shape.spikeSecond) percent += shape.spikePercent;
    } else if (t < 60) {
      percent = -20;  // the warm-up is still filling its caches
    }
    samples.push_back({t, kBaseKb + std::lround(kBaseKb * percent / 100.0)});
  }
  return samples;
}

struct SeriesCase {
  const char* name;
  Shape shape;
  bool slopeWithin;
  bool peakWithin;
  double slopeLow, slopeHigh;  // where the measured slope must lie, % per 30 min
};

TEST(SoakVerdictTest, JudgesTrendAndPeakOfASeries) {
  const SeriesCase cases[] = {
      // The layout phases of a healthy run: beyond a 5% band, no trend.
      {"flat with layout phases", {30, {0, 7.6, 3, -4, 5}}, true, true, -0.5, 0.5},
      {"steady leak of +3% per 30 min", {30, {0, 2, 1, -1, 1}, 3.0}, false, true, 2.6, 3.4},
      {"leak just under the limit", {30, {}, 1.8}, true, true, 1.7, 1.9},
      {"single spike of +12%", {30, {}, 0, 0, 900, 12}, true, false, -0.2, 0.2},
      {"noise only", {30, {}, 0, 1.5}, true, true, -0.5, 0.5},
      {"memory given back", {30, {0, 3, 1, -2, 2}, -4}, true, true, -4.5, -3.5},
      // The window ends with the run: a short run's leak is scaled to 30 min.
      {"10-minute run with a leak of +3% per 30 min", {10, {}, 3.0}, false, true, 2.7, 3.3},
      // A short line is steeper for the same noise: +-1.5% would tilt it by
      // up to 2% per 30 minutes.
      {"10-minute run with noise only", {10, {}, 0, 0.5}, true, true, -1.0, 1.0},
  };
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SeriesFigures f = JudgeSeries(Samples(c.shape), VerdictLimits{});
    ASSERT_TRUE(f.judged);
    EXPECT_EQ(f.baseKb, kBaseKb);
    EXPECT_EQ(f.slopeWithin, c.slopeWithin) << f.slopePercent;
    EXPECT_EQ(f.peakWithin, c.peakWithin) << f.peakPercent;
    EXPECT_GE(f.slopePercent, c.slopeLow);
    EXPECT_LE(f.slopePercent, c.slopeHigh);
    EXPECT_EQ(f.trendSamples, (c.shape.minutes * 60 - 120) / 10 + 1);
  }
}

TEST(SoakVerdictTest, PeakIsTheHighestSampleAfterTheFirstMinute) {
  Shape shape;
  shape.spikeSecond = 900;
  shape.spikePercent = 12;
  const SeriesFigures f = JudgeSeries(Samples(shape), VerdictLimits{});
  EXPECT_EQ(f.peakSecond, 900);
  EXPECT_EQ(f.maxKb, 112000);
  EXPECT_NEAR(f.peakPercent, 12.0, 1e-9);
  EXPECT_EQ(f.afterBase, 175);  // 60 s to 1800 s
  // The warm-up's lower values are no part of the run's range.
  EXPECT_EQ(f.minKb, kBaseKb);
}

TEST(SoakVerdictTest, LeastSquaresSlope) {
  double slope = 99;
  EXPECT_TRUE(LeastSquaresSlope({{0, 1000}, {10, 1020}, {20, 1040}, {30, 1060}}, &slope));
  EXPECT_NEAR(slope, 2.0, 1e-12);
  // Rise then fall by the same amount: no trend.
  EXPECT_TRUE(LeastSquaresSlope({{0, 100}, {10, 200}, {20, 100}}, &slope));
  EXPECT_NEAR(slope, 0.0, 1e-12);
  // A large offset keeps a small slope.
  EXPECT_TRUE(LeastSquaresSlope({{100000, 900000000}, {100010, 900000001}, {100020, 900000002}}, &slope));
  EXPECT_NEAR(slope, 0.1, 1e-9);
  slope = 99;
  EXPECT_FALSE(LeastSquaresSlope({{10, 5}}, &slope));
  EXPECT_FALSE(LeastSquaresSlope({{10, 5}, {10, 9}}, &slope));
  EXPECT_FALSE(LeastSquaresSlope({}, &slope));
  EXPECT_EQ(slope, 99);
}

TEST(SoakVerdictTest, RunTooShortForATrendIsNotJudged) {
  Shape shape;
  shape.minutes = 2;
  const SeriesFigures f = JudgeSeries(Samples(shape), VerdictLimits{});
  EXPECT_FALSE(f.judged);
  EXPECT_EQ(f.trendSamples, 1);
  EXPECT_TRUE(JudgeSeries({}, VerdictLimits{}).afterBase == 0);
}

// A log in the driver's format: RSS, heap and state every 10 s.
std::string Log(const std::vector<Sample>& rss, const std::vector<Sample>& heap, bool done) {
  std::ostringstream out;
  for (size_t i = 0; i < rss.size(); ++i) {
    const int t = rss[i].second;
    out << "rss " << t << " " << rss[i].kb << "\n";
    out << "parts " << t << " 1 2 3\n";
    out << "heap " << t << " " << heap[i].kb << " " << heap[i].kb + 20000 << "\n";
    out << "state " << t << " speed " << (t / 15 % 3 == 2 ? -4 : t / 15 % 3 == 1 ? 8 : 1) << " panes "
        << kLayouts[(t / 25) % 5] << " first 0 commands " << t / 5 << "\n";
  }
  if (done) out << "soak: done after 987 commands\n";
  return out.str();
}

TEST(SoakVerdictTest, ReadsTheDriversLog) {
  std::istringstream in(Log(Samples({}), Samples({}), true) + "garbage line\nrss x\n");
  const SoakLog log = ParseSoakLog(in);
  EXPECT_EQ(log.rss.size(), 180u);
  EXPECT_EQ(log.heapInUse.size(), 180u);
  EXPECT_EQ(log.heapHeld.back().kb, kBaseKb + 20000);
  ASSERT_EQ(log.states.size(), 180u);
  EXPECT_EQ(log.states[77].second, 780);
  EXPECT_EQ(log.states[77].panes, 4);
  EXPECT_EQ(log.states[77].speed, 8);
  EXPECT_TRUE(log.done);
  EXPECT_EQ(log.commands, 987);

  std::istringstream cut("rss 10 5000\nheap 10 4000 4500\n");
  EXPECT_FALSE(ParseSoakLog(cut).done);
}

TEST(SoakVerdictTest, NamesThePhaseOfASample) {
  const std::vector<ShownState> states = {{750, 1, 16}, {760, 8, 16}, {770, 8, 16}, {780, 8, 4}, {790, -4, 4},
                                          {800, 1, 9},  {810, 1, 1}};
  EXPECT_EQ(PhaseAt(states, 780), "4 panes at 8x, after 16 panes");
  EXPECT_EQ(PhaseAt(states, 790), "4 panes at -4x, after 16 panes");
  EXPECT_EQ(PhaseAt(states, 810), "1 pane at 1x, after 9 panes");
  EXPECT_EQ(PhaseAt(states, 750), "16 panes at 1x");  // nothing shown before
  EXPECT_EQ(PhaseAt(states, 785), "");
}

struct MemoryCase {
  const char* name;
  Shape rss, heap;
  bool pass;
  std::vector<std::string> failures;
};

TEST(SoakVerdictTest, JudgesRssAndHeapOfARun) {
  const MemoryCase cases[] = {
      {"layout phases in both", {30, {0, 7.6, 3, -4, 5}}, {30, {0, 5.4, 2, -3, 4}}, true, {}},
      // The allocator hides a leak from the RSS for a while; the heap in use
      // shows it.
      {"heap in use leaks, RSS flat", {30, {0, 2}}, {30, {}, 3.0}, false, {"heap in use rises +3.0% per 30 min"}},
      {"RSS leaks and peaks", {30, {}, 12.0}, {30, {}, 12.0}, false,
       {"RSS rises +12.0% per 30 min", "RSS peaks +11.6% at 1800 s", "heap in use rises +12.0% per 30 min"}},
      // The heap's peak is reported, not judged: what a user must have free
      // is the RSS.
      {"heap spike", {}, {30, {}, 0, 0, 900, 15}, true, {}},
      {"too short", {2}, {2}, false,
       {"only 1 RSS samples from 120 s on: too short a run for a trend",
        "only 1 heap samples from 120 s on: too short a run for a trend"}},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(Log(Samples(c.rss), Samples(c.heap), true));
    const MemoryVerdict v = JudgeMemory(ParseSoakLog(in), VerdictLimits{});
    EXPECT_EQ(v.pass, c.pass);
    EXPECT_EQ(v.failures, c.failures);
  }
}

TEST(SoakVerdictTest, ReportPrintsTodaysFiguresBesideTrendAndPeak) {
  Shape rss;
  rss.phasePercent[1] = 7.6;
  std::istringstream in(Log(Samples(rss), Samples({}), true));
  const MemoryVerdict v = JudgeMemory(ParseSoakLog(in), VerdictLimits{});
  ASSERT_EQ(v.lines.size(), 4u);
  EXPECT_EQ(v.lines[0], "soak: RSS after the first minute: 100000 kB, min 100000 kB, max 107600 kB (+7.6%), 175 samples");
  // The first 4-pane sample after the first minute is at 150 s, after 16 panes.
  EXPECT_EQ(v.lines[1].substr(v.lines[1].find("; peak")), "; peak +7.6% at 150 s (4 panes at 8x, after 16 panes), limit +10%");
  EXPECT_EQ(v.lines[2].rfind("soak: heap in use after the first minute: 100000 kB, max 100000 kB (+0.0%)", 0), 0u);
  EXPECT_EQ(v.lines[3].rfind("soak: heap in use trend from 120 s: ", 0), 0u) << v.lines[3];
  EXPECT_TRUE(v.pass);

  std::istringstream none("state 10 speed 1 panes 16 first 0 commands 3\n");
  const MemoryVerdict empty = JudgeMemory(ParseSoakLog(none), VerdictLimits{});
  EXPECT_FALSE(empty.pass);
  EXPECT_EQ(empty.failures, std::vector<std::string>{"no RSS samples after the first minute"});
}

}  // namespace
}  // namespace korvo::soak
