// The modes of the clip executable that open no window and take no part in
// the single-instance rule, so that they work while the player is open.
#pragma once

#include "cli/cli_options.h"

namespace korvo {

// Runs a headless mode and returns the process exit status. Errors are one
// line on stderr and a non-zero status.
int RunHeadlessMode(const CliOptions& options, int argc, char** argv);

}  // namespace korvo
