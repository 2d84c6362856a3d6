// IEngineOwner: how the playback engine reports to its owner (the main
// window) without knowing any window.
//
// The engine holds its owner as a std::weak_ptr<IEngineOwner>; once the
// owner is gone its reports are dropped. The main window adapts this to its
// own message queue (PostWinMessage to itself), so its handlers run on the
// UI thread.
#pragma once

#include <cstdint>
#include <string>

namespace korvo {

class IEngineOwner {
 public:
  virtual ~IEngineOwner() = default;

  // A window message 1035..1041 (see engine_messages.h). Called from the
  // engine's command thread and from its work thread: queue it and return,
  // never handle it inline and never wait for the UI thread.
  virtual void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) = 0;

  // Caption for the engine's message boxes: the main window's current
  // title. Called from the engine's command thread; an empty answer makes
  // the engine use the application title.
  virtual std::string WindowTitle() = 0;
};

}  // namespace korvo
