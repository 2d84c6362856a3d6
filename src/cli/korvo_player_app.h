// The application object: start-up up to the main window.
//
// Start-up: the single-instance rule (a second copy asks the first to
// restore or raise its window and ends silently), the trailer check of the
// running executable (the work folder is created once the file is open),
// then the main window until it closes.
#pragma once

namespace korvo {

class CKorvoPlayer2App {
 public:
  // Runs the GUI and returns the process exit status: 0 when the main
  // window ran (or another copy was asked to show itself), 1 when the clip
  // was rejected.
  int InitInstance(int argc, char** argv);
};

}  // namespace korvo
