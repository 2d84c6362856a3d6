// The application object: start-up up to the main window.
//
// Start-up: the single-instance rule (a second copy hands its CLIP to the
// first, or asks it to restore or raise its window, and ends silently),
// then what to play: CLIP when one is given (refused with its cause), else
// the recordings behind the player's own image (a bare player image opens
// an empty window that offers Open File and Open Folder; a damaged clip is
// refused with the trailer check's message); the work folder is created
// once the file is open. Then the main window until it closes.
#pragma once

namespace korvo {

struct CliOptions;

class CKorvoPlayer2App {
 public:
  // Runs the GUI and returns the process exit status: 0 when the main
  // window ran (or another copy was handed the request), 1 when the clip
  // was rejected.
  int InitInstance(int argc, char** argv, const CliOptions& options);
};

}  // namespace korvo
