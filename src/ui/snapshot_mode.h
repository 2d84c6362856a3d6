// korvo-player --snapshot FILE --channel N --at TIME: the bitmap a user
// would capture of channel N in single view, after a paused seek to TIME:
// the last picture at or before TIME, stamped with that picture's time in
// the daylight-saving form of the clip. When FILE is a folder (or ends in
// '/'), the bitmap is written there under the capture name of that time.
//
// It runs the real engine, view, decode workers and snapshot handler with
// no window shown, on the QApplication its caller made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

// `channel` is 0-based; `at` is recorder seconds; `recordings` is the
// readers' path list of the opened clip, recording or folder. True when the
// file was written; otherwise false with why in `failure` (no such channel,
// a time outside the clip, no picture within 10 seconds, the file not
// written). A QApplication must exist; GUI thread only.
bool TakeSnapshot(const std::string& file, int channel, uint32_t at, const std::vector<std::string>& recordings,
                  std::string* failure);

}  // namespace korvo
