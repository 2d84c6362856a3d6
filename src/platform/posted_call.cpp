#include "platform/posted_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "platform/thread_handover.h"

namespace korvo {
namespace {

// Completion of a call another thread waits for: true when it ran.
using CallCompletion = OneShotResult<bool>;

class PostedCallEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  PostedCallEvent(QObject* context, std::function<void()> call, std::shared_ptr<CallCompletion> completion)
      : QEvent(EventType()),
        context_(context),
        hasContext_(context != nullptr),
        call_(std::move(call)),
        completion_(std::move(completion)) {}
  ~PostedCallEvent() override {
    // Dropped unrun (the application ended first): the waiter goes on.
    HandoverAcquire(this);
    if (completion_) completion_->Finish(false);
  }
  PostedCallEvent(const PostedCallEvent&) = delete;
  PostedCallEvent& operator=(const PostedCallEvent&) = delete;

  void Run() {
    HandoverAcquire(this);
    if (hasContext_ && context_.isNull()) return;
    call_();
    if (completion_) completion_->Finish(true);
  }

 private:
  QPointer<QObject> context_;
  bool hasContext_;
  std::function<void()> call_;
  std::shared_ptr<CallCompletion> completion_;
};

// Receives the posted calls on the GUI thread.
class CallRelay : public QObject {
 protected:
  bool event(QEvent* event) override {
    HandoverAcquire(event);
    if (event->type() != PostedCallEvent::EventType()) return QObject::event(event);
    static_cast<PostedCallEvent*>(event)->Run();
    return true;
  }
};

// The one relay, made by whichever thread first posts and pushed to the
// GUI thread. Kept for the process: posted calls may be pending at exit.
QObject* GuiRelay(QCoreApplication* app) {
  static std::mutex mutex;
  static CallRelay* relay = nullptr;  // guarded by mutex
  std::lock_guard<std::mutex> lock(mutex);
  if (relay == nullptr) {
    relay = new CallRelay;
    relay->moveToThread(app->thread());
  }
  return relay;
}

void Post(QCoreApplication* app, QObject* context, std::function<void()> call,
          std::shared_ptr<CallCompletion> completion) {
  auto* event = new PostedCallEvent(context, std::move(call), std::move(completion));
  HandoverRelease(event);
  QCoreApplication::postEvent(GuiRelay(app), event);
}

}  // namespace

bool PostGuiCall(QObject* context, std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !call) return false;
  Post(app, context, std::move(call), nullptr);
  return true;
}

bool CallOnGuiThread(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !call) return false;
  if (QThread::currentThread() == app->thread()) {
    call();
    return true;
  }
  auto completion = std::make_shared<CallCompletion>();
  Post(app, nullptr, std::move(call), completion);
  return completion->Wait();
}

}  // namespace korvo
