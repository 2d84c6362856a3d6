// Helper threads that share the pixel work of one render pass with the
// render thread: the passes are bound by how fast one core can pull picture
// rows out of memory, and several cores pull more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {

class CPassHelpers {
 public:
  // `helpers` threads (0: everything runs on the caller).
  explicit CPassHelpers(int helpers);
  // Stops and joins the helpers; no Run may be in progress.
  ~CPassHelpers();
  CPassHelpers(const CPassHelpers&) = delete;
  CPassHelpers& operator=(const CPassHelpers&) = delete;

  // Runs task(0) .. task(count - 1), each exactly once, on the helpers and
  // the calling thread, and returns when all have finished. Tasks must not
  // depend on one another. One caller at a time (the render thread, with the
  // render lock held; the helpers take no renderer lock but a store's).
  void Run(int count, const std::function<void(int)>& task);

  int HelperCount() const { return static_cast<int>(threads_.size()); }

 private:
  void HelperMain();
  // Takes and runs tasks of the current round until none are left.
  void RunTasks(std::unique_lock<std::mutex>& guard);

  std::mutex lock_;
  std::condition_variable wake_;  // a round started, or stop
  std::condition_variable done_;  // a task of the round finished
  // --- guarded by lock_
  const std::function<void(int)>* task_ = nullptr;  // null between rounds
  int count_ = 0;
  int next_ = 0;      // next task index to hand out
  int finished_ = 0;  // tasks of the round that have returned
  uint64_t round_ = 0;
  bool stop_ = false;

  std::vector<std::thread> threads_;  // made in the constructor only
};

}  // namespace korvo
