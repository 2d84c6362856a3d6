#include "platform/platform_thread.h"
#include "platform/thread_priority.h"

#include <chrono>
#include <system_error>

namespace korvo {

CPlatformThread::CPlatformThread() = default;

CPlatformThread::~CPlatformThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own thread: nobody else can join it.
    thread_.detach();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests resumed_ before the next line sets it. Both change under one lock, so WaitForResume
    // cannot wake and miss the cancellation.
    if (!resumed_) cancelled_ = true;
    resumed_ = true;
    if (accepting_) queue_.push_back(ThreadMessage{kMsgQuit, 0, 0});
    cond_.notify_all();
  }
  thread_.join();
}

bool CPlatformThread::CreateThread(bool suspended) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return false;
  resumed_ = !suspended;
  accepting_ = true;
  cancelled_ = false;
  finished_ = false;
  queue_.clear();
  running_.store(true);
  try {
    // Run starts by taking mutex_, so it sees threadId_ set.
    // The name is taken here: the new thread must not call a virtual
    // function of an object that may be destroyed before it is resumed.
    thread_ = std::thread([this, name = std::string(ThreadName())] {
      NameCallingThread(name);
      Run();
    });
  } catch (const std::system_error&) {
    accepting_ = false;
    finished_ = true;
    running_.store(false);
    return false;
  }
  threadId_ = thread_.get_id();
  return true;
}

void CPlatformThread::ResumeThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  resumed_ = true;
  cond_.notify_all();
}

bool CPlatformThread::PostThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!accepting_) return false;
  queue_.push_back(ThreadMessage{id, wParam, lParam});
  cond_.notify_all();
  return true;
}

bool CPlatformThread::PostQuit(int exitCode) {
  // Going through intptr_t keeps negative codes intact: -1 is sign-extended into wParam, and Run
  // narrows it back to -1.
  return PostThreadMessage(kMsgQuit, static_cast<uintptr_t>(static_cast<intptr_t>(exitCode)), 0);
}

bool CPlatformThread::Join(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto done = [this] { return finished_; };
    // The wait on finished_ comes first because std::thread::join has no time-out of its own.
    if (timeoutMs == 0xFFFFFFFFu) {
      doneCond_.wait(lock, done);
    } else if (!doneCond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
      return false;
    }
  }
  thread_.join();
  return true;
}

bool CPlatformThread::WaitForResume() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return resumed_; });
  return !cancelled_;
}

// Takes the next message, calling OnIdle while the queue is empty and
// OnIdle asks for more; then blocks until a message arrives.
bool CPlatformThread::NextMessage(ThreadMessage* msg) {
  bool idle = true;
  long idleCount = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (queue_.empty()) {
    if (idle) {
      // Unlocked so that OnIdle can post messages itself. The queue is tested again afterwards, as
      // one may have arrived meanwhile.
      lock.unlock();
      idle = OnIdle(idleCount++);
      lock.lock();
      continue;
    }
    cond_.wait(lock);
  }
  *msg = queue_.front();
  queue_.pop_front();
  return msg->id != kMsgQuit;
}

void CPlatformThread::Run() {
  if (WaitForResume()) {
    if (InitInstance()) {
      ThreadMessage msg;
      while (NextMessage(&msg)) OnMessage(msg);
      // msg is the quit message here. Its code is stored before ExitInstance runs, whose default
      // returns it unchanged.
      exitCode_.store(static_cast<int>(static_cast<intptr_t>(msg.wParam)));
    }
    {
      // From here posts fail, and messages queued behind the quit are dropped unhandled.
      std::lock_guard<std::mutex> lock(mutex_);
      accepting_ = false;
      queue_.clear();
    }
    exitCode_.store(ExitInstance());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  accepting_ = false;
  finished_ = true;
  running_.store(false);
  doneCond_.notify_all();
}

}  // namespace korvo
