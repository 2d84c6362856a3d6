#include "display/pass_helpers.h"
#include "platform/thread_priority.h"

#include <pthread.h>

namespace korvo {

CPassHelpers::CPassHelpers(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    threads_.emplace_back([this] {
      NameCallingThread("korvo-pass");
      HelperMain();
    });
  }
}

CPassHelpers::~CPassHelpers() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CPassHelpers::Run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (threads_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock<std::mutex> guard(lock_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  ++round_;
  wake_.notify_all();
  RunTasks(guard);
  done_.wait(guard, [this] { return finished_ == count_; });
  // Helpers that wake up late find no task and no reference to `task`.
  task_ = nullptr;
  count_ = 0;
  next_ = 0;
}

void CPassHelpers::RunTasks(std::unique_lock<std::mutex>& guard) {
  while (task_ && next_ < count_) {
    const int index = next_++;
    const std::function<void(int)>& task = *task_;
    guard.unlock();
    task(index);
    guard.lock();
    if (++finished_ == count_) done_.notify_one();
  }
}

void CPassHelpers::HelperMain() {
  std::unique_lock<std::mutex> guard(lock_);
  // Rounds count from 0 at construction: a helper that starts late still
  // joins the first round (or finds it over).
  uint64_t seen = 0;
  for (;;) {
    wake_.wait(guard, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    RunTasks(guard);
  }
}

}  // namespace korvo
