// --motion: the motion scan of one channel, its spans printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dls_range.h"
#include "cli/cli_options.h"

namespace korvo {

// Scans options.channel of the recordings in `recordings` (the readers'
// path list) and prints the spans and scene changes, as text or JSON; 0
// when the scan ran to its end, 1 with the cause on stderr otherwise.
int RunMotionMode(const CliOptions& options, const std::vector<std::string>& recordings);

// "YYYY-MM-DD HH:MM:SS.mmm" of recorder microseconds as the time line shows
// them in `overlap` (one hour later with " (DLS)", or an apostrophe after
// the hour and " (DLS)" in the hour recorded twice).
std::string FormatShownTime(int64_t micros, OverlapRange overlap);

}  // namespace korvo
