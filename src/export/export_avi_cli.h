// `korvo-player --export-avi DIR [--channels LIST] [--from TIME] [--to TIME]
// [--overwrite] [--paced]`: the AVI backup without a window.
//
// Plays the backup dialog's part: takes the clip's span and daylight-saving
// range, checks the request as the dialog does ("Invalid time.", "No channel
// selected.", "Invalid path." as one line on stderr), creates the date
// folder DIR/<today>, runs the backup worker with a writer slot of its own,
// answers the worker's hand-off and shows progress on stderr. It never asks:
// an existing file gets the next numbered name unless `overwrite`. SIGINT and
// SIGTERM stop the job the way the dialog's Stop does.
//
// Prints per channel what was written (files, pictures, seconds) on stdout,
// and for a channel that left pictures of the range out how many and why.
// Returns kExportComplete (0) when every picture of the range was written,
// kExportIncomplete (3) when files were written but pictures of the range
// were left out, kExportFailed (1) otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

constexpr int kExportComplete = 0;
constexpr int kExportFailed = 1;
constexpr int kExportIncomplete = 3;

struct ExportAviOptions {
  std::string dir;
  std::vector<int> channels;  // 0-based; empty = all
  bool hasFrom = false, hasTo = false;
  uint32_t from = 0, to = 0;  // recorder seconds
  bool overwrite = false;
  bool paced = false;
  std::string format = "avi";  // avi, mkv or mp4
};

// The clip's trailer must already be in the payload table (LoadClipPayload
// of `clipPath`, the running executable in the player).
int RunExportAvi(const ExportAviOptions& options, const std::string& clipPath);
// The same for the recordings of an opened source: the readers' path list,
// one element per recording.
int RunExportAvi(const ExportAviOptions& options, const std::vector<std::string>& recordings);

// The date folder name of `unixSeconds` in the machine's local time zone:
// "%d-%02d-%02d" (year, month, day).
std::string BackupDateFolder(int64_t unixSeconds);

}  // namespace korvo
