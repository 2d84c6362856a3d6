// Engine benchmarks, each a ratio against wall time in the same run:
//
//   overhead: a 32-channel clip played at 8x by the real engine (threads,
//             timer, steps, reads) into a view that drops everything; CPU
//             seconds of the process per wall second = share of one core.
//   drift:    the engine clock at speed 1 against CLOCK_MONOTONIC.
//
// usage: engine_bench [--drift-seconds N] [--play-seconds N]
//   defaults: 10 s of drift, 4 s of 8x playback (32 s of recording).
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_fixtures.h"

namespace korvo {
namespace {

using bench::MonotonicSeconds;
using bench::ProcessCpuSeconds;

// A view that takes everything and keeps nothing: the engine alone is timed.
class NullView : public test::FakeView {
 public:
  // Called while the engine plays and read by the benchmark thread in mid-run, so the count is
  // atomic. Relaxed order is enough because no other data is published through it.
  int PushFrame(int, const uint8_t*, uint32_t, bool, uint32_t, uint32_t, FrameUse, uint32_t) override {
    frames.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  void PushAudio(int, const uint8_t*, uint32_t) override {}
  std::atomic<uint64_t> frames{0};
};

// 32 recordings, 25 pictures a second with GOPs of 25, audio blocks.
std::string EntryList(uint32_t start, int seconds) {
  std::string out;
  char line[64];
  for (int f = 0; f < seconds * 25; ++f) {
    // 64-bit arithmetic is needed, since the start in microseconds is far past 32 bits. Picture 30
    // lies 1200000 us after the start, which gives s = start + 1 and us = 200000.
    const uint64_t t = uint64_t{start} * 1000000 + uint64_t(f) * 40000;
    const unsigned s = unsigned(t / 1000000), us = unsigned(t % 1000000);
    if (f % 25 == 0) {
      // Two entries share one timestamp here. With a whole-second start, every 25th picture falls
      // on a full second, so us is 0 and both lines take 48 characters of the 64 in the buffer.
      snprintf(line, sizeof line, "0x1C00 %u %u 40\n0x1400 %u %u 4000\n", s, us, s, us);
    } else {
      snprintf(line, sizeof line, "0x0800 %u %u 1500\n", s, us);
    }
    out += line;
    // The largest us is 960000, so adding 20000 gives at most 980000 and needs no carry into the
    // seconds.
    snprintf(line, sizeof line, "0xFC00 %u %u 320\n", s, us + 20000);
    out += line;
  }
  return out;
}

// Measures the same engine twice, playing and then paused, over equal intervals. False means that
// the setup or a state change failed; a high CPU share is only printed and still returns true.
bool RunOverhead(double playSeconds) {
  test::TempDir dir;
  const uint32_t start = 1525357530;
  // Playing 4 s at 8x uses up 32 s of recording. The 4 s added on top cover what is played before
  // the measurement begins.
  const int recordSeconds = int(playSeconds * 8) + 4;
  std::vector<std::string> args;
  for (int ch = 0; ch < 32; ++ch) {
    auto r = test::EntriesRecording(dir, "ch" + std::to_string(ch) + ".txt", EntryList(start, recordSeconds),
                                    ",channel=" + std::to_string(ch));
    args.insert(args.end(), r.begin(), r.end());
  }
  const std::string clip = dir / "clip32.bin";
  if (!test::MakeClip(clip, args)) return false;
  const int n = test::LoadClipTable(clip);
  if (n != 32) return false;

  // Declared before the engine, so that on every return path the engine is destroyed first and the
  // view and owner after it.
  auto view = std::make_shared<NullView>();
  auto owner = std::make_shared<test::FakeOwner>();
  CDisplayCtrlThread engine;
  engine.SetView(view);
  engine.SetOwner(owner);
  if (!engine.CreateThread(true)) return false;
  engine.ResumeThread();
  if (!test::WaitFor([&] { return engine.GetState() == EngineState::kReady; })) return false;
  // One path per recording: all 32 lie in the same clip file, so its name is repeated.
  std::vector<std::string> paths(32, clip);
  engine.LoadRecordings(&paths, false);
  if (!test::WaitFor([&] { return engine.GetState() == EngineState::kRunning; })) return false;
  // 36 panes show all 32 channels.
  engine.ShowPanes(36, true);
  engine.ChangeSpeed(8);
  // The speed change is awaited before the baselines are read, otherwise part of the interval
  // would be measured at 1x.
  if (!test::WaitFor([&] { return engine.GetSpeed() == 8; })) return false;

  const double cpu0 = ProcessCpuSeconds(), wall0 = MonotonicSeconds();
  const uint64_t frames0 = view->frames.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(playSeconds));
  // Divides by measured wall time, not by playSeconds, because a sleep may run over.
  const double cpu = ProcessCpuSeconds() - cpu0, wall = MonotonicSeconds() - wall0;
  const uint64_t frames = view->frames.load() - frames0;
  // Must be read before Pause changes the state. If the clip ran out, part of the interval was
  // idle and the CPU share comes out too low.
  const bool finished = engine.GetState() == EngineState::kFinished;

  // Peer: the same engine paused (its threads still tick every millisecond).
  engine.Pause();
  if (!test::WaitFor([&] { return engine.GetState() == EngineState::kStopped; })) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double pcpu0 = ProcessCpuSeconds(), pwall0 = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(playSeconds));
  const double pcpu = ProcessCpuSeconds() - pcpu0, pwall = MonotonicSeconds() - pwall0;
  engine.Shutdown();
  // For example, 0.2 CPU s over 4 s of wall time prints as 5.00% and 0.0500.
  std::printf("overhead: 32 channels at 8x for %.2f s wall: %.3f CPU s, %.2f%% of one core "
              "(CPU/wall %.4f), %llu pictures pushed%s\n",
              wall, cpu, 100.0 * cpu / wall, cpu / wall, static_cast<unsigned long long>(frames),
              finished ? " (clip ended early)" : "");
  std::printf("overhead peer: the same engine paused: %.2f%% of one core; playing/paused %.2f\n",
              100.0 * pcpu / pwall, (cpu / wall) / (pcpu / pwall));
  bench::PrintRow("engine overhead, 32 channels at 8x", bench::Format("%.2f%% of a core", 100.0 * cpu / wall),
                  bench::Format("%.2f%% paused", 100.0 * pcpu / pwall), bench::Ratio(cpu / wall, pcpu / pwall),
                  "ours <= 5");
  return true;
}

// Compares how far two clocks advance, so their different starting points cancel out. The result
// is true once both were read, whatever the drift.
bool RunDrift(double seconds) {
  test::TempDir dir;
  const uint32_t start = 1525357530;
  // The 30 s of extra recording keep the clip from ending while the clock is being timed.
  auto r = test::EntriesRecording(dir, "long.txt", EntryList(start, int(seconds) + 30), "");
  const std::string clip = dir / "long.bin";
  if (!test::MakeClip(clip, r) || test::LoadClipTable(clip) != 1) return false;
  auto view = std::make_shared<NullView>();
  CDisplayCtrlThread engine;
  engine.SetView(view);
  if (!engine.CreateThread(true)) return false;
  engine.ResumeThread();
  if (!test::WaitFor([&] { return engine.GetState() == EngineState::kReady; })) return false;
  std::vector<std::string> paths(1, clip);
  engine.LoadRecordings(&paths, true);
  if (!test::WaitFor([&] { return engine.GetState() == EngineState::kRunning; })) return false;
  // Let the start resync settle the clock before the first reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto clockMs = [&] {
    const StreamTime t = engine.GetClock();
    // A double still resolves well under a microsecond at this size, about 1.5e12 ms, so the
    // difference of two readings stays exact enough.
    return double(t.seconds) * 1000.0 + double(t.microseconds) / 1000.0;
  };
  const double c0 = clockMs(), w0 = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double c1 = clockMs(), w1 = MonotonicSeconds();
  engine.Shutdown();
  const double clockS = (c1 - c0) / 1000.0, wallS = w1 - w0;
  // A clock that advances 10.005 s in 10 s prints as +0.050% and 1.00050.
  std::printf("drift: engine clock %.3f s over %.3f s of CLOCK_MONOTONIC at speed 1: %+.3f%% "
              "(clock/wall %.5f)\n",
              clockS, wallS, 100.0 * (clockS - wallS) / wallS, clockS / wallS);
  bench::PrintRow(bench::Format("engine clock drift, %.0f s at 1x", wallS), bench::Format("%.3f s", clockS),
                  bench::Format("%.3f s CLOCK_MONOTONIC", wallS), clockS / wallS, "0.995..1.005");
  return true;
}

}  // namespace
}  // namespace korvo

int main(int argc, char** argv) {
  double drift = 10, play = 4;
  // Options are read as name and value pairs. An unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--drift-seconds")) drift = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--play-seconds")) play = std::atof(argv[i + 1]);
  }
  korvo::SetHeadlessMessages(true);
  bool ok = korvo::RunOverhead(play);
  // RunDrift stands on the left of && so that it runs even when the overhead benchmark failed.
  ok = korvo::RunDrift(drift) && ok;
  return ok ? 0 : 1;
}
