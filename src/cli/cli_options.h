// The command line of the clip executable.
//
//   korvo-player [CLIP]                       play the clip
//   korvo-player --info [--json] [CLIP]       describe the clip
//   korvo-player --verify [--json] [CLIP]     check the clip without playing it
//   korvo-player --snapshot FILE.bmp --channel N --at TIME [CLIP]
//   korvo-player --export-avi DIR [--channels LIST] [--from TIME] [--to TIME]
//                [--overwrite] [--paced] [CLIP]
//   korvo-player --motion --channel N [--region X,Y,W,H] [--from TIME] [--to TIME]
//                [--sensitivity low|medium|high] [--threads N] [--json] [CLIP]
//   korvo-player --help | --version
//
// CLIP is a clip file (whatever image precedes its recordings), a
// recording's data file with its ".index" beside it, or a folder of them.
// Without CLIP the player uses the recordings behind its own image: the
// file named by --self PATH (what a launcher started), else the running
// executable.
//
// N and LIST are 1-based channel numbers as the player shows them (CH-1 is
// channel 0). TIME is "YYYY-MM-DD HH:MM:SS" on the recorder's clock or whole
// seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

#include "motion/motion_detector.h"

namespace korvo {

enum class CliMode { Gui, Help, Version, Info, Verify, Snapshot, ExportAvi, Motion };

struct CliOptions {
  CliMode mode = CliMode::Gui;
  bool json = false;
  // --snapshot
  std::string snapshotFile;
  int channel = -1;  // 0-based
  uint32_t at = 0;
  bool hasAt = false;
  // --export-avi
  std::string exportDir;
  uint32_t channels = 0;  // bit 0: CH-1; 0: every channel of the clip
  uint32_t from = 0, to = 0;
  bool hasFrom = false, hasTo = false;
  bool overwrite = false;
  bool paced = false;
  std::string exportFormat = "avi";  // --format: avi, mkv or mp4
  bool hasFormat = false;
  // --motion (with --channel, --from and --to); the region in picture samples
  MotionRegion region;
  MotionSensitivity sensitivity = MotionSensitivity::Medium;
  int threads = 0;  // 0: the scan's own choice
  bool exportAviNamed = false;  // the mode came as --export-avi
  // The source to play; empty: the recordings behind the player's own image.
  std::string clipPath;
  // --self: the file the player image was started from (empty: the running
  // executable).
  std::string selfPath;
};

// Parses argv; false with a one-line `error` for a bad command line.
bool ParseCliOptions(int argc, char** argv, CliOptions* options, std::string* error);

// "YYYY-MM-DD HH:MM:SS" (recorder clock, no time zone) or seconds.
bool ParseRecorderTime(const std::string& text, uint32_t* seconds);

std::string CliUsage();

}  // namespace korvo
