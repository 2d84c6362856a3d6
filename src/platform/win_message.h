// Window messages as a custom QEvent {id, wParam, lParam}, posted or sent to
// a QObject that dispatches ids to handlers.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <cstdint>

namespace korvo {

class WinMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  WinMessageEvent(uint32_t id, uintptr_t wParam, intptr_t lParam)
      : QEvent(EventType()), id(id), wParam(wParam), lParam(lParam) {}
  uint32_t id;
  uintptr_t wParam;
  intptr_t lParam;
  intptr_t result = 0;  // set by the handler for SendWinMessage
};

// Queues the message to `target`'s thread. False when target is null.
bool PostWinMessage(QObject* target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
// Delivers the message and waits for its handler: directly when called on
// target's thread, else through a blocking queued call. Returns the
// handler's result, or 0 when target is null.
intptr_t SendWinMessage(QObject* target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);

}  // namespace korvo
