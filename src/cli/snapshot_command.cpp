/*
 * Checks the snapshot options, creates the Qt application object and has TakeSnapshot do the work;
 * failures pass through Fail, which prints one line and yields status 1.
 */
#include "cli/snapshot_command.h"

#include <QApplication>

#include <cstdio>

#include "ui/snapshot_mode.h"

namespace korvo {
namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "korvo-player: %s\n", text.c_str());
  return 1;
}

}  // namespace

int RunSnapshotCommand(const CliOptions& options, const std::vector<std::string>& recordings, int argc,
                       char** argv) {
  if (options.snapshotFile.empty() || options.channel < 0) return Fail("--snapshot needs a file and a channel");
  // Qt reads this variable while QApplication is constructed, so it has to be set first.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string failure;
  if (!TakeSnapshot(options.snapshotFile, options.channel, options.at, recordings, &failure)) return Fail(failure);
  return 0;
}

}  // namespace korvo
