// SIGTERM and SIGINT end the player the way its Exit button does: the
// signal handler only writes a byte to a pipe; the GUI thread reads it and
// runs the given action (closing the main window), so settings are saved
// and the engine stopped as on any close.
#pragma once

#include <functional>

namespace korvo {

// Installs the handlers once; later calls replace the action. False when
// the pipe or the handlers cannot be made (the signals then keep their
// default effect). Needs a QCoreApplication.
bool InstallQuitSignals(std::function<void()> onQuit);

}  // namespace korvo
