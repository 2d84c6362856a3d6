// Message boxes: shown by the GUI's presenter when one is installed, else one
// line on stderr (headless modes and tests).
#pragma once

#include <string>

// Headless message boxes write the debug log's line form.
#include "platform/debug_log.h"

namespace korvo {

// Shows `text` with `caption` and an OK button, and returns when it is
// dismissed. Without a presenter, or in headless mode, writes one line to
// stderr: "caption: text", each run of line breaks turned into one space
// and trailing breaks dropped.
void ShowMessageBox(const std::string& caption, const std::string& text);

// The GUI installs its presenter (a modal box) once a QApplication is up;
// the platform layer itself knows no widgets. nullptr removes it.
using MessageBoxPresenter = void (*)(const std::string& caption, const std::string& text);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Headless mode: every later message box becomes a stderr line, even with a
// presenter installed.
void SetHeadlessMessages(bool headless);
bool HeadlessMessages();

// Observer for tests: receives every message box (caption, text) in
// addition to it being shown or written. nullptr removes it.
void SetMessageBoxObserver(MessageBoxPresenter observer);


}  // namespace korvo
