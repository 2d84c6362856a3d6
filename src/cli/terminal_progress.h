// One progress line on a terminal's stderr, rewritten in place at most ten
// times a second, for the headless modes that read a whole clip.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvo {

struct TerminalProgress {
  bool terminal = false;  // stderr is a terminal: otherwise nothing is shown
  bool shown = false;     // a line has been written
  std::chrono::steady_clock::time_point last{};

  // True when a line is due for `done` of `total` (always for the last).
  bool Due(uint64_t done, uint64_t total) {
    if (!terminal) return false;
    const auto now = std::chrono::steady_clock::now();
    if (shown && done < total && now - last < std::chrono::milliseconds(100)) return false;
    last = now;
    shown = true;
    return true;
  }
};

}  // namespace korvo
