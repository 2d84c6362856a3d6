#include "cli/headless_modes.h"

#include <algorithm>
#include <cstdio>

#include "app/payload.h"
#include "app/recording_source.h"
#include "cli/export_command.h"
#include "cli/motion_mode.h"
#include "cli/snapshot_command.h"
#include "cli/verify_mode.h"
#include "codec/shown_picture_size.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "store/clip_info.h"
#include "strings.h"

#ifndef KORVO_VERSION
// Used only when the build does not define a version itself.
#define KORVO_VERSION "0.0.0"
#endif

namespace korvo {
namespace {

// The file behind which the player's own recordings lie; empty (with the
// reason on stderr) when it cannot be found or is a player without any.
std::string OwnRecordingsFile() {
  const std::string self = GetModulePath();
  if (self.empty()) {
    std::fprintf(stderr, "korvo-player: cannot find the running executable\n");
    return {};
  }
  if (IsBarePlayerImage(self)) {
    std::fprintf(stderr, "korvo-player: %s carries no recordings: give a clip, a recording or a folder (see --help)\n",
                 self.c_str());
    return {};
  }
  return self;
}

// The source a mode works on: CLIP, else the recordings behind the
// player's own image. A failure has been written to stderr.
bool OpenModeSource(const CliOptions& options, RecordingSource* source) {
  if (!options.clipPath.empty()) {
    std::string error;
    if (!OpenRecordingSource(options.clipPath, source, &error)) {
      std::fprintf(stderr, "korvo-player: %s\n", error.c_str());
      return false;
    }
    return true;
  }
  const std::string self = OwnRecordingsFile();
  if (self.empty()) return false;
  // The start-up check, with its message, as when the clip is played.
  PayloadCheck check = ReadClipPayload(self, nullptr, 10);
  if (check.status != PayloadStatus::Ok) {
    ShowMessageBox(LoadStringById(IDS_APP_TITLE), check.message);
    return false;
  }
  GetClipPayloadTable() = check.table;
  source->kind = SourceKind::Clip;
  source->path = self;
  source->table = check.table;
  source->totalEntries = check.totalEntries;
  source->recordings.assign(static_cast<size_t>(std::max(source->table.fileCount, 0)), self);
  RegisterClipTable(self, source->table);
  return true;
}

// Files of a folder that were left out, for the modes that do not list them.
void WarnLeftOut(const RecordingSource& source) {
  for (const std::string& why : source.leftOut) std::fprintf(stderr, "korvo-player: left out: %s\n", why.c_str());
}

int RunInfo(const CliOptions& options) {
  RecordingSource source;
  if (!OpenModeSource(options, &source)) return 1;
  ClipInfo info;
  std::string error;
  if (!DescribeSource(source, &info, &error, &ProbeCodecAndSize)) {
    std::fprintf(stderr, "korvo-player: %s (%s)\n", error.empty() ? "cannot read the clip" : error.c_str(),
                 source.path.c_str());
    return 1;
  }
  const std::string text = options.json ? FormatClipInfoJson(info) : FormatClipInfoText(info);
  std::fputs(text.c_str(), stdout);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A clip whose trailer lists no recording: said plainly, before any mode
// looks for a span it cannot have.
bool HasRecordings(const RecordingSource& source, const char* what) {
  if (!source.recordings.empty()) return true;
  std::fprintf(stderr, "korvo-player: %s holds no recordings: there is nothing to %s\n", source.path.c_str(), what);
  return false;
}

int RunExportAviMode(const CliOptions& options) {
  RecordingSource source;
  if (!OpenModeSource(options, &source)) return 1;
  WarnLeftOut(source);
  if (!HasRecordings(source, "export")) return 1;
  return RunExportCommand(options, source.recordings);
}

int RunSnapshot(const CliOptions& options, int argc, char** argv) {
  RecordingSource source;
  if (!OpenModeSource(options, &source)) return 1;
  WarnLeftOut(source);
  if (!HasRecordings(source, "show")) return 1;
  return RunSnapshotCommand(options, source.recordings, argc, argv);
}

int RunMotion(const CliOptions& options) {
  RecordingSource source;
  if (!OpenModeSource(options, &source)) return 1;
  WarnLeftOut(source);
  if (!HasRecordings(source, "search")) return 1;
  return RunMotionMode(options, source.recordings);
}

int RunVerify(const CliOptions& options) {
  if (!options.clipPath.empty()) return RunVerifyMode(options.json, options.clipPath);
  const std::string self = OwnRecordingsFile();
  return self.empty() ? 1 : RunVerifyMode(options.json, self);
}

}  // namespace

int RunHeadlessMode(const CliOptions& options, int argc, char** argv) {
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
      return RunVerify(options);
    case CliMode::Snapshot:
      return RunSnapshot(options, argc, argv);
    case CliMode::ExportAvi:
      return RunExportAviMode(options);
    case CliMode::Motion:
      return RunMotion(options);
    case CliMode::Gui:
      break;
  }
  return 2;
}

}  // namespace korvo
