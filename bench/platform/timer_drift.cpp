// Runs the 1 ms periodic timer and, side by side, a loop that sleeps 1 ms
// between ticks, for a few seconds (argument 1, default 5), and reports each
// one's ticks per elapsed millisecond. The timer should stay at 1.000; the
// relative loop falls behind by its wake-up latency on every tick.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_rows.h"
#include "platform/periodic_timer.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
    return 2;
  }

  std::atomic<long> timerTicks{0};
  std::atomic<long> loopTicks{0};
  std::atomic<bool> stop{false};

  korvo::CPeriodicTimer timer;
  const auto start = Clock::now();
  if (!timer.Start(1, [&] { timerTicks.fetch_add(1, std::memory_order_relaxed); })) {
    std::fprintf(stderr, "timer did not start\n");
    return 1;
  }
  std::thread loop([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      loopTicks.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long timerAtEnd = timerTicks.load();
  const long loopAtEnd = loopTicks.load();
  const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  stop = true;
  timer.Stop();
  loop.join();

  const double timerRatio = timerAtEnd / elapsedMs;
  const double loopRatio = loopAtEnd / elapsedMs;
  std::printf("elapsed_ms %.1f\n", elapsedMs);
  std::printf("periodic_timer ticks %ld ratio %.4f\n", timerAtEnd, timerRatio);
  std::printf("relative_sleep ticks %ld ratio %.4f\n", loopAtEnd, loopRatio);
  std::printf("timer_vs_relative %.3f\n", loopRatio > 0 ? timerRatio / loopRatio : 0.0);
  korvo::bench::PrintRow(korvo::bench::Format("1 ms timer ticks per ms, %d s", seconds),
                         korvo::bench::Format("%.4f", timerRatio),
                         korvo::bench::Format("%.4f relative 1 ms sleeps", loopRatio),
                         korvo::bench::Ratio(timerRatio, loopRatio), "ours >= 0.995");
  return 0;
}
