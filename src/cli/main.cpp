/*
 * Program entry that applies process-wide settings, parses the command line and then passes
 * control to a windowless mode or to the GUI, whose result becomes the exit status.
 */
#include <cstdio>
#include <string>

#include "cli/cli_options.h"
#include "cli/headless_modes.h"
#include "cli/korvo_player_app.h"
#include "platform/allocator.h"
#include "platform/debug_log.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  if (!korvo::SetUpAllocator()) korvo::DebugOutput("korvo-player: the allocator keeps its defaults");
  korvo::CliOptions options;
  std::string error;
  if (!korvo::ParseCliOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "korvo-player: %s (see --help)\n", error.c_str());
    return 2;
  }
  // Done before either branch starts, because both ask for the module path when no clip is named.
  if (!options.selfPath.empty()) korvo::SetModulePath(options.selfPath);
  korvo::CFreePageReturner returner;
  if (!returner.Start()) korvo::DebugOutput("korvo-player: free memory is not handed back while it runs");
  if (options.mode != korvo::CliMode::Gui) return korvo::RunHeadlessMode(options, argc, argv);
  korvo::CKorvoPlayer2App app;
  return app.InitInstance(argc, argv, options);
}
