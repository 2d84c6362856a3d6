// The automatic frame-rate control over timer ticks with a load the test
// sets, and the /proc/stat sampler on files the test writes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/frame_rate_control.h"
#include "ui/processor_load_sampler.h"

namespace korvo {
namespace {

// A load the test dictates; counts the samples taken.
class FixedLoad final : public ILoadSource {
 public:
  bool IsValid() const override { return valid; }
  bool SampleLoad(double* load) override {
    ++samples;
    if (!answers) return false;
    *load = value;
    return true;
  }
  bool valid = true;
  bool answers = true;
  double value = 0;
  int samples = 0;
};

// Runs `ticks` timer ticks, applying each selection the control asks for;
// `latePerSample` pictures turn late before every sample. Returns the
// selection after every change.
std::vector<int> RunTicks(CFrameRateControl* control, ILoadSource* load, FrameRateInputs* in, int ticks,
                          uint64_t latePerSample = 0) {
  std::vector<int> changes;
  for (int i = 0; i < ticks; ++i) {
    if (control->tickCounter() == kLoadSampleTick) in->latePictures += latePerSample;
    const int select = control->Tick(load, *in);
    if (select >= 0) {
      in->selectedIndex = select;
      changes.push_back(select);
    }
  }
  return changes;
}

FrameRateInputs Playing(int index) {
  FrameRateInputs in;
  in.autoSkip = true;
  in.buttonEnabled = true;
  in.playing = true;
  in.selectedIndex = index;
  return in;
}

constexpr uint64_t kLate = kLatePicturesPerSample;

TEST(FrameRateControlTest, BusyMachineWithLatePicturesLowersOneStepPerElevenTicksDownToOne) {
  CFrameRateControl control;
  FixedLoad load;
  load.value = 85.0;
  FrameRateInputs in = Playing(29);  // 30 IPS
  // The first sample comes at the eleventh tick.
  EXPECT_TRUE(RunTicks(&control, &load, &in, 10, kLate).empty());
  EXPECT_EQ(load.samples, 0);
  EXPECT_EQ(RunTicks(&control, &load, &in, 1, kLate), std::vector<int>{28});
  EXPECT_DOUBLE_EQ(control.processorLoad(), 85.0);
  EXPECT_TRUE(control.picturesLate());
  EXPECT_EQ(control.reason(), FrameRateReason::kLowered);
  EXPECT_STREQ(FrameRateReasonText(control.reason()), "lowered: machine busy, pictures late");
  // Ten more ticks: nothing; the eleventh: one more step.
  EXPECT_TRUE(RunTicks(&control, &load, &in, 10, kLate).empty());
  EXPECT_EQ(RunTicks(&control, &load, &in, 1, kLate), std::vector<int>{27});
  // All the way down: 27 more samples reach 1 IPS, then it stays.
  RunTicks(&control, &load, &in, 11 * 27, kLate);
  EXPECT_EQ(in.selectedIndex, 0);
  EXPECT_TRUE(RunTicks(&control, &load, &in, 11 * 3, kLate).empty());
  EXPECT_EQ(in.selectedIndex, 0);
  EXPECT_EQ(load.samples, 1 + 1 + 27 + 3);
}

// One sample from 15 IPS for every mix of load and lateness: the rate goes
// down only when both the machine is busy and the pictures are late.
TEST(FrameRateControlTest, OnlyLatePicturesOnABusyMachineLowerTheRate) {
  const struct {
    const char* what;
    double load;
    uint64_t late;  // pictures turned late since the last sample
    int index;      // after the sample
    FrameRateReason reason;
  } cases[] = {
      {"busy, pictures late", 85, kLate, 13, FrameRateReason::kLowered},
      {"busy, a backlog", 100, 40, 13, FrameRateReason::kLowered},
      {"busy with other work, pictures on time", 95, 0, 15, FrameRateReason::kRaising},
      {"busy, one late picture (a seek's target)", 95, 1, 15, FrameRateReason::kRaising},
      {"idle but niced work (read as idle), on time", 5, 0, 15, FrameRateReason::kRaising},
      {"not busy, pictures late", 30, kLate, 14, FrameRateReason::kHeld},
      {"no load read yet, pictures late", -1, kLate, 14, FrameRateReason::kHeld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFrameRateControl control;
    FixedLoad load;
    load.value = c.load;
    load.answers = c.load >= 0;
    FrameRateInputs in = Playing(14);
    RunTicks(&control, &load, &in, 11, c.late);
    EXPECT_EQ(in.selectedIndex, c.index);
    EXPECT_EQ(control.reason(), c.reason);
  }
}

TEST(FrameRateControlTest, PicturesOnTimeClimbBackToThirtyWhateverTheLoad) {
  for (double busy : {10.0, 60.0, 99.0}) {
    SCOPED_TRACE(busy);
    CFrameRateControl control;
    FixedLoad load;
    load.value = busy;
    FrameRateInputs in = Playing(0);
    const std::vector<int> changes = RunTicks(&control, &load, &in, 11 * 32);
    ASSERT_EQ(changes.size(), 29u);
    for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i], static_cast<int>(i) + 1);
    EXPECT_EQ(in.selectedIndex, 29);
    EXPECT_EQ(control.reason(), FrameRateReason::kNone) << "back at 30: nothing to explain";
  }
}

TEST(FrameRateControlTest, FailedSamplesKeepTheLastLoad) {
  CFrameRateControl control;
  FixedLoad load;
  load.answers = false;  // never a value: -1 counts as not busy
  FrameRateInputs in = Playing(10);
  EXPECT_EQ(RunTicks(&control, &load, &in, 11, kLate), std::vector<int>{}) << "late, not busy: held";
  EXPECT_DOUBLE_EQ(control.processorLoad(), -1.0);
  load.answers = true;
  load.value = 90;
  EXPECT_EQ(RunTicks(&control, &load, &in, 11, kLate), std::vector<int>{9});
  load.answers = false;  // 90 is kept
  EXPECT_EQ(RunTicks(&control, &load, &in, 11, kLate), std::vector<int>{8});
  EXPECT_DOUBLE_EQ(control.processorLoad(), 90.0);
}

TEST(FrameRateControlTest, NeverWhilePausedDisabledOffOrWithoutSampler) {
  const struct {
    const char* what;
    bool autoSkip, enabled, playing, samplerValid, samplerMade;
    bool samples;
  } cases[] = {
      {"paused", true, true, false, true, true, true},
      {"button 1055 disabled", true, false, true, true, true, true},
      {"automatic mode off", false, true, true, true, true, true},
      {"invalid sampler", true, true, true, false, true, false},
      {"no sampler yet", true, true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFrameRateControl control;
    FixedLoad load;
    load.value = 95;
    load.valid = c.samplerValid;
    FrameRateInputs in = Playing(29);
    in.autoSkip = c.autoSkip;
    in.buttonEnabled = c.enabled;
    in.playing = c.playing;
    EXPECT_TRUE(RunTicks(&control, c.samplerMade ? &load : nullptr, &in, 11 * 5, kLate).empty());
    EXPECT_EQ(in.selectedIndex, 29);
    EXPECT_EQ(control.reason(), FrameRateReason::kNone);
    // The load is still sampled (kept for when the mode comes back on).
    EXPECT_EQ(load.samples > 0, c.samples);
  }
}

TEST(FrameRateControlTest, NothingSelectedStartsAtOne) {
  CFrameRateControl control;
  FixedLoad load;
  FrameRateInputs in = Playing(-1);
  load.value = 99;
  EXPECT_EQ(RunTicks(&control, &load, &in, 11, kLate), std::vector<int>{0});
}

void WriteStat(const std::string& path, const std::string& cpuLine) {
  std::ofstream f(path, std::ios::trunc);
  f << cpuLine << "\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 0\n";
}

TEST(ProcessorLoadSamplerTest, BusyShareSinceTheLastSample) {
  test::TempDir dir;
  const std::string stat = dir / "stat";
  //            user nice system idle iowait irq softirq steal guest guest_nice
  WriteStat(stat, "cpu  100 0 50 800 50 0 0 0 30 0");
  ProcessorLoadSampler sampler(stat);
  ASSERT_TRUE(sampler.IsValid());
  double load = -5;
  // Nothing moved: no value.
  EXPECT_FALSE(sampler.SampleLoad(&load));
  EXPECT_DOUBLE_EQ(load, -5);
  // +300 busy (user 200, system 60, irq 20, softirq 20), +100 idle, +0
  // iowait; the guest time is inside user already.
  WriteStat(stat, "cpu  300 0 110 900 50 20 20 0 90 0");
  ASSERT_TRUE(sampler.SampleLoad(&load));
  EXPECT_DOUBLE_EQ(load, 75.0);
  // Waiting for I/O counts as idle.
  WriteStat(stat, "cpu  310 0 110 900 140 20 20 0 90 0");
  ASSERT_TRUE(sampler.SampleLoad(&load));
  EXPECT_DOUBLE_EQ(load, 10.0);
  // So does niced work (six loops at nice 19 on a machine otherwise at
  // rest): +570 nice, +20 user, +10 system; guest_nice lies inside nice.
  WriteStat(stat, "cpu  330 570 120 900 140 20 20 0 90 200");
  ASSERT_TRUE(sampler.SampleLoad(&load));
  EXPECT_DOUBLE_EQ(load, 5.0);
  // Counters that went back give no value; the next sample counts from them.
  WriteStat(stat, "cpu  10 0 10 10 10 0 0 0 0 0");
  EXPECT_FALSE(sampler.SampleLoad(&load));
  WriteStat(stat, "cpu  20 0 10 20 10 0 0 0 0 0");
  ASSERT_TRUE(sampler.SampleLoad(&load));
  EXPECT_DOUBLE_EQ(load, 50.0);
}

TEST(ProcessorLoadSamplerTest, UnreadableOrForeignFileIsInvalid) {
  test::TempDir dir;
  EXPECT_FALSE(ProcessorLoadSampler(dir / "missing").IsValid());
  const std::string other = dir / "other";
  WriteStat(other, "intr 1 2 3");
  EXPECT_FALSE(ProcessorLoadSampler(other).IsValid());
  double load = 0;
  ProcessorLoadSampler missing(dir / "missing");
  EXPECT_FALSE(missing.SampleLoad(&load));
}

TEST(ProcessorLoadSamplerTest, ReadsThisMachine) {
  ProcessorLoadSampler sampler;
  ASSERT_TRUE(sampler.IsValid());
  // Keep this core busy for ten ticks of the counters (100 Hz) before each
  // sample: a sample over a single tick may hold only another core's idle
  // time (all processors are summed).
  const auto keepBusy = [](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    volatile uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < end) spin = spin + 1;
  };
  double load = -1;
  bool sampled = false;
  for (int i = 0; i < 20 && !sampled; ++i) {
    keepBusy(std::chrono::milliseconds(100));
    sampled = sampler.SampleLoad(&load);
  }
  ASSERT_TRUE(sampled);
  EXPECT_GT(load, 0.0);
  EXPECT_LE(load, 100.0);
}

}  // namespace
}  // namespace korvo
