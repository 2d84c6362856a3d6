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

#if defined(KORVO_THREAD_CHECKER)
// Thread-checker builds. Our own hand-overs through Qt's queue are marked
// (HandoverRelease/HandoverAcquire: window messages, posted calls), so no
// entry names a frame of ours: a suppression matches any frame of a
// report, and one naming a frame every handler runs under would hide every
// race inside the handlers. What is left is Qt's own work inside the
// uninstrumented Qt: its events and queued calls allocated on one thread
// and freed on another, its thread start-up, wake-up and shut-down. A
// called_from_lib entry hides only what that library's own calls into the
// C library do (allocation, copies, locks); every access our code makes is
// still checked.
// The program may hold only one such list: add entries here rather than
// define another.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         // Qt Gui's own thread pool (image conversion and scaling): its
         // tasks are allocated on the GUI thread and freed by its workers.
         "called_from_lib:libQt6Gui.so.6\n"
         // FFmpeg's reference-counted buffers: a decoder's frame threads
         // allocate pictures that our decode thread lets go of; the count
         // that orders the free is an atomic inside the uninstrumented
         // libavutil.
         "called_from_lib:libavutil.so\n"
         // The X11 platform plugin's event reader thread: xcb allocates
         // the events there, the plugin frees them on the GUI thread. (Not
         // a called_from_lib entry: the plugin closes the shared-memory
         // descriptors xcb receives, and the checker must see those closes.)
         "race:QXcbConnection::processXcbEvents\n"
         // libxcb takes its extension lock and its I/O lock in either
         // order, and destroys them at disconnect: xcb's own two locks, no
         // lock of ours is ever taken inside xcb.
         "deadlock:libxcb.so.1\n"
         "mutex:libxcb.so.1\n";
}
#endif
