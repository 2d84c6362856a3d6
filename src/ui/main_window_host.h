// Holds the main window of the GUI for the application object.
//
// Until the full main window exists this is a small one: it hosts the
// player view full-size, creates the playback engine, loads the clip into
// it as soon as the window is up (kMsgLoadClip -> LoadRecordings) and
// plays. Space toggles play and pause; closing stops and ends the engine
// (StopAndQuit) before the view goes.
#pragma once

#include <memory>
#include <string>

class QWidget;

namespace korvo {

class CDlgPlayerCtrl;
class CDisplayCtrlThread;

// Routes the platform's message boxes to modal Qt boxes.
void InstallGuiMessageBoxes();

class MainWindowHost {
 public:
  MainWindowHost();
  ~MainWindowHost();
  // Creates and shows the main window for the loaded clip (the payload
  // table must be loaded). The engine reads the recordings from
  // `clipPath`, by default the running executable.
  void Create(const std::string& clipPath = {});
  // A second copy asked to be shown: restore a minimised window, else
  // bring it to the front.
  void RestoreOrRaise();
  QWidget* Window() const;
  // The window's view and engine (null before Create).
  CDlgPlayerCtrl* View() const;
  CDisplayCtrlThread* Engine() const;

 private:
  std::unique_ptr<QWidget> window_;
};

}  // namespace korvo
