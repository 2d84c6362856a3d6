// When the process was last continued after a stop (SIGSTOP or a shell's
// Ctrl+Z, then SIGCONT): the player's clock holds for the time the process
// did not run, as it does while a dialog is open, instead of jumping ahead.
#pragma once

#include <cstdint>

namespace korvo {

// Installs the SIGCONT handler once (the player at start). False when it
// cannot be installed; the clock then runs on through a stop.
bool InstallContinueWatch();

// Steady-clock nanoseconds (CLOCK_MONOTONIC, the clock std::chrono's
// steady_clock reads) of the last continue; 0 when there was none.
int64_t LastContinueNs();

// For unit tests of the clock: records a continue at `steadyNs`.
void NoteContinueForTest(int64_t steadyNs);

}  // namespace korvo
