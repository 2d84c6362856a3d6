// Window messages as a custom QEvent {id, wParam, lParam}, posted or sent to
// a QObject that dispatches ids to handlers.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <cstdint>
#include <memory>

namespace korvo {

struct SendCompletion;

class WinMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  // The receiving side: the message, or null for any other event. A
  // receiver's event() calls it before reading the event, so the posting
  // thread's writes are seen to happen before (Qt's queue hides that edge
  // from thread checkers).
  static WinMessageEvent* Received(QEvent* event);
  WinMessageEvent(uint32_t id, uintptr_t wParam, intptr_t lParam)
      : QEvent(EventType()), id(id), wParam(wParam), lParam(lParam) {}
  // A message sent from another thread hands its result to the waiting
  // sender here, delivered or dropped unrun (then 0).
  ~WinMessageEvent() override;
  // A copy is a record of the message: it never answers the sender.
  WinMessageEvent(const WinMessageEvent& other)
      : QEvent(other), id(other.id), wParam(other.wParam), lParam(other.lParam), result(other.result) {}
  WinMessageEvent& operator=(const WinMessageEvent&) = delete;

  uint32_t id;
  uintptr_t wParam;
  intptr_t lParam;
  intptr_t result = 0;  // set by the handler for SendWinMessage
  std::shared_ptr<SendCompletion> completion;  // set by SendWinMessage across threads
};

// Queues the message to `target`'s thread. False when target is null.
bool PostWinMessage(QObject* target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
// Delivers the message and waits for its handler: directly when called on
// target's thread, else through a blocking queued call. Returns the
// handler's result, or 0 when target is null.
intptr_t SendWinMessage(QObject* target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);

}  // namespace korvo
