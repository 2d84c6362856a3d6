// Waiting in tests for a condition with a deadline, never for a fixed time:
// the suite runs many tests at once on a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvo::test {

// How often a wait looks again: short next to anything a test waits for,
// long enough not to take a processor from the threads under test.
inline constexpr std::chrono::milliseconds kWaitPoll{2};

// Polls `condition` until it holds or `timeoutMs` passes; true when it held.
// The default deadline is far beyond what a loaded machine needs, so a
// false result means the behaviour is wrong, not that the machine is slow.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(kWaitPoll);
  }
  return true;
}

// For "nothing happens": polls `condition` for `spell` and returns false as
// soon as it fails. The spell is the one fixed time a test may take, and
// only where the behaviour is that something does not happen.
inline bool HoldsFor(const std::function<bool()>& condition, std::chrono::milliseconds spell) {
  const auto end = std::chrono::steady_clock::now() + spell;
  while (std::chrono::steady_clock::now() < end) {
    if (!condition()) return false;
    std::this_thread::sleep_for(kWaitPoll);
  }
  return condition();
}

}  // namespace korvo::test
