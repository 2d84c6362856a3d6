/*
 * Runs one command-line mode without a window and returns the exit status of the process.
 * RunHeadlessMode first switches messages to headless, then picks the mode; info, snapshot and
 * export load the executable's own trailer before their work, while verify is called without that
 * step. A failed load ends these three with status 1.
 */
#include "cli/headless_modes.h"

#include <cstdio>

#include "app/payload.h"
#include "cli/verify_mode.h"
#include "codec/shown_picture_size.h"
#include "export/export_avi_cli.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "store/clip_info.h"
#include "ui/snapshot_mode.h"

#ifndef KORVO_VERSION
// Used only when the build does not define a version itself.
#define KORVO_VERSION "0.0.0"
#endif

namespace korvo {
namespace {

// Loads the trailer of the running executable; the failure has been
// written to stderr by the message box.
bool LoadOwnPayload() {
  const std::string self = GetModulePath();
  if (self.empty()) {
    std::fprintf(stderr, "korvo-player: cannot find the running executable\n");
    return false;
  }
  return LoadClipPayload(self);
}

int RunInfo(const CliOptions& options) {
  if (!LoadOwnPayload()) return 1;
  ClipInfo info;
  std::string error;
  if (!DescribeClip(GetModulePath(), &info, &error, &ProbeCodecAndSize)) {
    // The error text can be empty, so a general message stands in for it.
    std::fprintf(stderr, "korvo-player: %s\n", error.empty() ? "cannot read the clip" : error.c_str());
    return 1;
  }
  const std::string text = options.json ? FormatClipInfoJson(info) : FormatClipInfoText(info);
  std::fputs(text.c_str(), stdout);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  // Output to a file or pipe is buffered, so a failed write, such as on a full disk, may show only
  // at the flush; it then becomes status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Copies field by field, so a new export option has no effect until it is added here too. The
// times count only together with their flags.
int RunExportAviMode(const CliOptions& options) {
  if (!LoadOwnPayload()) return 1;
  ExportAviOptions exportOptions;
  exportOptions.dir = options.exportDir;
  exportOptions.channels = options.channels;
  exportOptions.hasFrom = options.hasFrom;
  exportOptions.hasTo = options.hasTo;
  exportOptions.from = options.from;
  exportOptions.to = options.to;
  exportOptions.overwrite = options.overwrite;
  exportOptions.paced = options.paced;
  return RunExportAvi(exportOptions, GetModulePath());
}

}  // namespace

int RunHeadlessMode(const CliOptions& options, int argc, char** argv) {
  // Must come before any load, since LoadClipPayload reports failures through ShowMessageBox.
  SetHeadlessMessages(true);
  switch (options.mode) {
    case CliMode::Help:
      std::fputs(CliUsage().c_str(), stdout);
      return 0;
    case CliMode::Version:
      std::printf("korvo-player %s\n", KORVO_VERSION);
      return 0;
    case CliMode::Info:
      return RunInfo(options);
    case CliMode::Verify:
      return RunVerifyMode(options.json);
    case CliMode::Snapshot:
      if (!LoadOwnPayload()) return 1;
      return RunSnapshotMode(options.snapshotFile, options.channel, options.at, argc, argv);
    case CliMode::ExportAvi:
      return RunExportAviMode(options);
    case CliMode::Gui:
      break;
  }
  // Reached for Gui, which has no headless form.
  return 2;
}

}  // namespace korvo
