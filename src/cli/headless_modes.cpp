#include "cli/headless_modes.h"

#include <cstdio>

#include "app/payload.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "store/clip_info.h"

#ifndef KORVO_VERSION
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
  if (!DescribeClip(GetModulePath(), &info, &error)) {
    std::fprintf(stderr, "korvo-player: %s\n", error.empty() ? "cannot read the clip" : error.c_str());
    return 1;
  }
  const std::string text = options.json ? FormatClipInfoJson(info) : FormatClipInfoText(info);
  std::fputs(text.c_str(), stdout);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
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
    case CliMode::Snapshot:
      std::fprintf(stderr, "korvo-player: --snapshot is not available in this build\n");
      return 2;
    case CliMode::ExportAvi:
      std::fprintf(stderr, "korvo-player: --export-avi is not available in this build\n");
      return 2;
    case CliMode::Gui:
      break;
  }
  return 2;
}

}  // namespace korvo
