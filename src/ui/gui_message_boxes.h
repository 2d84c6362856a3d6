// Message boxes of the GUI: always shown on the GUI thread.
//
// The platform's ShowMessageBox may be called from any thread (the engine
// reports a clip it cannot open from its own thread). Once the GUI's
// presenter is installed, a call on the GUI thread shows a modal box and
// returns when it is dismissed; a call from another thread hands the box to
// the GUI thread with a queued call and returns at once, so a worker never
// waits for a user (and never deadlocks with a GUI thread that waits for
// it). A worker that needs the user's answer asks with AskUser
// (ui/dialog_support.h), which blocks on a queued call.
#pragma once

#include <string>

namespace korvo {

// Shows one box on the GUI thread; the default shows a modal QMessageBox.
using GuiBoxShower = void (*)(const std::string& caption, const std::string& text);

// Routes the platform's message boxes to `shower` on the GUI thread (a
// QApplication must exist). KORVO_MESSAGES=stderr keeps them on stderr, for
// scripted runs.
void InstallGuiMessageBoxes(GuiBoxShower shower = nullptr);

// String messages and questions for the dialogs: ui/dialog_support.h
// (ShowStringMessage, AskUser).

}  // namespace korvo
