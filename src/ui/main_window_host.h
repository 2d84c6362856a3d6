// Holds the main window of the GUI for the application object.
#pragma once

#include <memory>

class QWidget;

namespace korvo {

// Routes the platform's message boxes to modal Qt boxes.
void InstallGuiMessageBoxes();

class MainWindowHost {
 public:
  MainWindowHost();
  ~MainWindowHost();
  // Creates and shows the main window for the loaded clip.
  void Create();
  // A second copy asked to be shown: restore a minimised window, else
  // bring it to the front.
  void RestoreOrRaise();
  QWidget* Window() const { return window_.get(); }

 private:
  std::unique_ptr<QWidget> window_;
};

}  // namespace korvo
