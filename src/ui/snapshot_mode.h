// korvo-player --snapshot FILE --channel N --at TIME: the bitmap a user
// would capture of channel N in single view, after a paused seek to TIME:
// the last picture at or before TIME, stamped with that picture's time in
// the daylight-saving form of the clip. When FILE is a folder (or ends in
// '/'), the bitmap is written there under the capture name of that time.
//
// It runs the real engine, view, decode workers and snapshot handler on a
// QApplication with no window shown (the offscreen platform unless the
// caller chose one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

// `channel` is 0-based; `at` is recorder seconds; `recordings` is the
// readers' path list of the opened clip, recording or folder. 0 when the file was written; otherwise a
// one-line message on stderr and 1 (no such channel, a time outside the
// clip, no picture within 10 seconds, the file not written).
int RunSnapshotMode(const std::string& file, int channel, uint32_t at, const std::vector<std::string>& recordings,
                    int argc, char** argv);

}  // namespace korvo
