// The command line of the clip executable.
//
//   korvo-player                              play the embedded clip
//   korvo-player --info [--json]              describe the embedded clip
//   korvo-player --verify [--json]            check the embedded clip without playing it
//   korvo-player --snapshot FILE.bmp --channel N --at TIME
//   korvo-player --export-avi DIR [--channels LIST] [--from TIME] [--to TIME]
//                [--overwrite] [--paced]
//   korvo-player --help | --version
//
// N and LIST are 1-based channel numbers as the player shows them (CH-1 is
// channel 0). TIME is "YYYY-MM-DD HH:MM:SS" on the recorder's clock or whole
// seconds since 1970.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

enum class CliMode { Gui, Help, Version, Info, Verify, Snapshot, ExportAvi };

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
  std::vector<int> channels;  // 0-based; empty = all
  uint32_t from = 0, to = 0;
  bool hasFrom = false, hasTo = false;
  bool overwrite = false;
  bool paced = false;
};

// Parses argv; false with a one-line `error` for a bad command line.
bool ParseCliOptions(int argc, char** argv, CliOptions* options, std::string* error);

// "YYYY-MM-DD HH:MM:SS" (recorder clock, no time zone) or seconds.
bool ParseRecorderTime(const std::string& text, uint32_t* seconds);

std::string CliUsage();

}  // namespace korvo
