// Message boxes of the GUI: always shown on the GUI thread.
//
// The platform's ShowMessageBox may be called from any thread (the engine
// reports a clip it cannot open from its own thread). Once the GUI's
// presenter is installed, a call on the GUI thread shows a modal box and
// returns when it is dismissed; a call from another thread hands the box to
// the GUI thread with a queued call and returns at once, so a worker never
// waits for a user (and never deadlocks with a GUI thread that waits for
// it). A worker that needs the user's answer uses AskOnGuiThread, which
// blocks on a queued call.
#pragma once

#include <string>

namespace korvo {

// Shows one box on the GUI thread; the default shows a modal QMessageBox.
using GuiBoxShower = void (*)(const std::string& caption, const std::string& text);

// Routes the platform's message boxes to `shower` on the GUI thread (a
// QApplication must exist). KORVO_MESSAGES=stderr keeps them on stderr, for
// scripted runs.
void InstallGuiMessageBoxes(GuiBoxShower shower = nullptr);

// The caption of every box: the main window's title, set by the window.
void SetMessageCaption(const std::string& caption);
std::string MessageCaption();

// A box with the text of string `stringId`, captioned with the main
// window's title, OK only.
void ShowStringMessage(int stringId);

// Asks a yes / no question on the GUI thread and waits for the answer,
// from any thread but the GUI's own event handlers may call it too. False
// (no) without a GUI or in headless mode.
bool AskOnGuiThread(const std::string& caption, const std::string& text);

}  // namespace korvo
