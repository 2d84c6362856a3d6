// A thread with its own message queue and an idle callback: the base of the
// engine's command thread. Messages are {id, wParam, lParam} as the system
// numbers them (WM_USER = 1024).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace korvo {

constexpr uint32_t WM_USER_BASE = 1024;
constexpr uint32_t kMsgQuit = 0x0012;  // ends the message loop

struct ThreadMessage {
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class CPlatformThread {
 public:
  // The thread's name in top -H, gdb and perf (at most 15 characters).
  virtual const char* ThreadName() const { return "korvo-thread"; }
  CPlatformThread();
  // Joins the thread if still running. A derived class must end its thread
  // (PostQuit + Join) in its own destructor: by the time this one runs, the
  // derived handlers are gone. A thread still suspended runs nothing.
  virtual ~CPlatformThread();
  CPlatformThread(const CPlatformThread&) = delete;
  CPlatformThread& operator=(const CPlatformThread&) = delete;

  // Starts the thread. When `suspended`, the thread waits for ResumeThread
  // before InitInstance runs. Returns false when the thread cannot start.
  bool CreateThread(bool suspended = false);
  void ResumeThread();

  // Queues a message for the thread; false when the thread has ended or
  // never started. Safe from any thread.
  bool PostThreadMessage(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Posts kMsgQuit with `exitCode`.
  bool PostQuit(int exitCode = 0);

  // Waits for the thread to end; false on time-out.
  bool Join(uint32_t timeoutMs = 0xFFFFFFFFu);
  bool IsRunning() const { return running_.load(); }
  int ExitCode() const { return exitCode_.load(); }
  std::thread::id ThreadId() const { return threadId_; }

 protected:
  // Run on the new thread before the message loop. Returning false skips
  // the loop and goes straight to ExitInstance.
  virtual bool InitInstance() { return true; }
  // Run on the thread after the loop ends; its result is the exit code.
  virtual int ExitInstance() { return exitCode_.load(); }
  // Handles one message; kMsgQuit never reaches it.
  virtual void OnMessage(const ThreadMessage& msg) {}
  // Called while the queue is empty, with a count that restarts at 0 after
  // every message. Return true to be called again before waiting.
  virtual bool OnIdle(long count) { return false; }

 private:
  void Run();

  std::thread thread_;
  std::thread::id threadId_;
  std::atomic<bool> running_{false};
  std::atomic<int> exitCode_{0};

  // Waits on cond_ for resumption or a message.
  bool WaitForResume();
  bool NextMessage(ThreadMessage* msg);

  // --- mutex_ guards queue_, resumed_, accepting_, cancelled_, finished_.
  std::mutex mutex_;
  std::condition_variable cond_;      // the thread waits: resumption, messages
  std::condition_variable doneCond_;  // Join waits: finished_
  std::deque<ThreadMessage> queue_;
  bool resumed_ = false;
  bool accepting_ = false;
  bool cancelled_ = false;  // destroyed while still suspended: run nothing
  bool finished_ = false;   // Run has returned from ExitInstance
};

}  // namespace korvo
