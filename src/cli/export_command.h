// `korvo-player --export-avi DIR [--channels LIST] [--from TIME] [--to TIME]
// [--overwrite] [--paced] [--format avi|mkv|mp4]`: the backup without a
// window.
//
// Plays the backup dialog's part: takes the clip's span and daylight-saving
// range, builds and checks the request as the dialog does (its message, such
// as "Invalid time.", "No channel selected." or "Invalid path.", as one line
// on stderr), runs the backup worker with a writer slot of its own, answers
// the worker's hand-off and shows progress on stderr. It never asks: an
// existing file gets the next numbered name unless --overwrite. SIGINT and
// SIGTERM stop the job the way the dialog's Stop does.
//
// Prints per channel what was written (files, pictures, seconds) on stdout,
// and for a channel that left pictures of the range out how many and why.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace korvo {

// The exit status: every picture of the range was written; files were
// written but pictures of the range (or asked-for channels) were left out;
// anything else.
constexpr int kExportComplete = 0;
constexpr int kExportFailed = 1;
constexpr int kExportIncomplete = 3;

// Exports the recordings of an opened source (the readers' path list, one
// element per recording) as `options` asks.
int RunExportCommand(const CliOptions& options, const std::vector<std::string>& recordings);

}  // namespace korvo
