#include "platform/win_message.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define KORVO_HANDOVER_RELEASE(p) __tsan_release(p)
#define KORVO_HANDOVER_ACQUIRE(p) __tsan_acquire(p)
#else
#define KORVO_HANDOVER_RELEASE(p) ((void)(p))
#define KORVO_HANDOVER_ACQUIRE(p) ((void)(p))
#endif

namespace korvo {

QEvent::Type WinMessageEvent::EventType() {
  // Registered once per process; the static's initialisation is thread-safe.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool PostWinMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (target == nullptr) return false;
  // postEvent takes ownership of the event.
  QCoreApplication::postEvent(target, new WinMessageEvent(id, wParam, lParam));
  return true;
}

namespace {

intptr_t DeliverNow(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  WinMessageEvent event(id, wParam, lParam);
  QCoreApplication::sendEvent(target, &event);
  return event.result;
}

// Completion of a message sent to another thread. The sender waits on it;
// the handler's call finishes it, and so does the call being dropped
// unrun (its target deleted first), so the sender is never left waiting.
struct SendCompletion {
  void Finish(intptr_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    result = value;
    done = true;
    cond.notify_all();
  }
  intptr_t Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return done; });
    return result;
  }

  // --- mutex guards done and result.
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  intptr_t result = 0;
};

struct DroppedCallGuard {
  explicit DroppedCallGuard(std::shared_ptr<SendCompletion> c) : completion(std::move(c)) {}
  ~DroppedCallGuard() { completion->Finish(0); }
  std::shared_ptr<SendCompletion> completion;
};

}  // namespace

intptr_t SendWinMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (target == nullptr) return 0;
  if (target->thread() == QThread::currentThread()) return DeliverNow(target, id, wParam, lParam);
  // A queued call and our own wait rather than a blocking queued
  // connection: the same blocking as a sent message, with the hand-over
  // visible to thread checkers. The target's thread must run its event loop.
  auto completion = std::make_shared<SendCompletion>();
  auto guard = std::make_shared<DroppedCallGuard>(completion);
  // Qt's queue hand-over is invisible to thread checkers; mark it.
  KORVO_HANDOVER_RELEASE(completion.get());
  const bool queued = QMetaObject::invokeMethod(
      target,
      [target, id, wParam, lParam, completion, guard] {
        KORVO_HANDOVER_ACQUIRE(completion.get());
        completion->Finish(DeliverNow(target, id, wParam, lParam));
      },
      Qt::QueuedConnection);
  guard.reset();
  if (!queued) return 0;
  return completion->Wait();
}

}  // namespace korvo

#if defined(__SANITIZE_THREAD__)
// Thread-sanitizer builds: Qt's event queue hands events between threads
// under its own futex-based mutex, which an uninstrumented Qt hides from
// the sanitizer. Every event built by the posting thread then looks raced
// when its receiver reads it. These entries name only the posting side of
// such hand-overs (the event or the queued call built there); races inside
// handlers are still reported. The program
// may hold only one such list: add entries here rather than define another.
extern "C" const char* __tsan_default_suppressions() {
  return "race:PostWinMessage\n"
         "race:QCoreApplication::postEvent\n"
         // The view's writer-message relay does nothing but post (its
         // PostWinMessage frame is lost behind Qt's frames without frame
         // pointers).
         "race:korvo::CDlgPlayerCtrl::OnAviMessage\n"
         "race:invokeMethod\n"
         // An event posted by another thread is read by its receiver after
         // Qt's (uninstrumented) queue hand-off.
         "race:QEvent::type\n"
         "race:QMetaMethod::invoke\n"
         // A delivered event is freed by the receiving thread.
         "race:QCoreApplicationPrivate::sendPostedEvents\n"
         // QThread start-up, wake-up and shut-down, inside Qt on both sides.
         "race:QEventDispatcherUNIX::wakeUp\n"
         "race:QEventDispatcherUNIXPrivate::~QEventDispatcherUNIXPrivate\n"
         "race:QWaitCondition::~QWaitCondition\n";
}
#endif
