// Where the AVI writer reports progress and errors: the player view's window
// in the application, a recorder in tests. The view lives above this folder,
// so the writer knows it only through this interface.
#pragma once

#include <cstdint>

namespace korvo {

// Progress: wParam 1, lParam 1..100 (percent of the backup's time range).
// File creation failed: wParam 0, lParam 1 (the maker is failed from then on).
constexpr uint32_t kMsgAviProgress = 1200;
// A chunk could not be written (size limit or write error): wParam 0, lParam 0.
constexpr uint32_t kMsgAviWriteError = 1201;

class IAviMessageSink {
 public:
  virtual ~IAviMessageSink() = default;
  // Called from the backup worker's thread and from the writer threads; an
  // implementation must only queue the message (never block on the UI).
  virtual void OnAviMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace korvo
