#include "platform/win_message.h"

#include <QThread>
#include <memory>

#include "platform/sync.h"
#include "platform/thread_handover.h"

namespace korvo {

QEvent::Type WinMessageEvent::EventType() {
  // Registered once per process; the static's initialisation is thread-safe.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

WinMessageEvent* WinMessageEvent::Received(QEvent* event) {
  HandoverAcquire(event);
  if (event->type() != EventType()) return nullptr;
  return static_cast<WinMessageEvent*>(event);
}

bool PostWinMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (target == nullptr) return false;
  auto* event = new WinMessageEvent(id, wParam, lParam);
  HandoverRelease(event);
  // postEvent takes ownership of the event.
  QCoreApplication::postEvent(target, event);
  return true;
}

// The sender of a message to another thread waits on it; the event's end
// on the target's thread finishes it, whether the handler ran or the
// message was dropped unrun (its target deleted first), so the sender is
// never left waiting.
struct SendCompletion : OneShotResult<intptr_t> {};

WinMessageEvent::~WinMessageEvent() {
  // A dropped message is deleted without passing Received.
  HandoverAcquire(this);
  if (completion) completion->Finish(result);
}

intptr_t SendWinMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (target == nullptr) return 0;
  if (target->thread() == QThread::currentThread()) {
    WinMessageEvent event(id, wParam, lParam);
    QCoreApplication::sendEvent(target, &event);
    return event.result;
  }
  // A posted message and our own wait rather than a blocking queued
  // connection: the same blocking as a sent message, with the hand-over
  // visible to thread checkers. The target's thread must run its event loop.
  auto completion = std::make_shared<SendCompletion>();
  auto* event = new WinMessageEvent(id, wParam, lParam);
  event->completion = completion;
  HandoverRelease(event);
  QCoreApplication::postEvent(target, event);
  return completion->Wait();
}

}  // namespace korvo
