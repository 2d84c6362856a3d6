// --motion: the motion scan of one channel, its spans printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace korvo {

// Scans options.channel of the recordings in `recordings` (the readers'
// path list) and prints the spans and scene changes, as text or JSON; 0
// when the scan ran to its end, 1 with the cause on stderr otherwise.
int RunMotionMode(const CliOptions& options, const std::vector<std::string>& recordings);

}  // namespace korvo
