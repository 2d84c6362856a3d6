// FFmpeg's own messages (damaged streams, missing fast paths) go to the
// player's debug output, never straight to stderr: the headless modes and
// `make demo` stay clean.
#pragma once

namespace korvo {

// Installs the routing once per process; every decoder and converter calls
// it before its first use of FFmpeg.
void RouteFfmpegLog();

}  // namespace korvo
