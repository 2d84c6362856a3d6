// `korvo-player --snapshot FILE --channel N --at TIME [CLIP]`: the
// application object for the snapshot (offscreen unless the caller chose a
// platform), the snapshot itself (ui/snapshot_mode.h), its failure as one
// line on stderr and the exit status.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace korvo {

// 0 when the bitmap was written; 1 with the cause on stderr otherwise.
int RunSnapshotCommand(const CliOptions& options, const std::vector<std::string>& recordings, int argc,
                       char** argv);

}  // namespace korvo
