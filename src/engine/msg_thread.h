// CMsgThread: a command thread plus a work thread that steps while running.
//
// The command thread (a CPlatformThread) handles start (1025), stop (1026)
// and quit (1027) and whatever a derived class adds; the work thread calls
// DoStep about once per millisecond while the object is running (2),
// stopped (3) or finished (5). A DoStep that returns false moves the object
// to finished and calls OnStop on the work thread.
//
// States: 0 created, 1 ready, 2 running, 3 stopped, 4 init failed,
// 5 finished, 6 quitting.
//
// The virtual operations are called outside the state lock, so a derived
// class locks what its operations share.
#pragma once

#include <atomic>
#include <thread>

#include "platform/msg_thread.h"
#include "platform/sync.h"

namespace korvo {

class CMsgThread : public CPlatformThread {
 public:
  enum State : int {
    kStateCreated = 0,
    kStateReady = 1,
    kStateRunning = 2,
    kStateStopped = 3,
    kStateInitFailed = 4,
    kStateFinished = 5,
    kStateQuitting = 6,
  };

  CMsgThread() = default;
  ~CMsgThread() override;

  // Safe from any thread; a stale value is possible while a command runs.
  int GetState() const { return state_.load(std::memory_order_acquire); }

  // Posts quit (1027) and waits for both threads; for owners and for the
  // destructors of derived classes, which must call it before their own
  // members go away. Harmless when the thread never started or has ended.
  void Shutdown();

 protected:
  // Run on the command thread before its message loop.
  virtual bool OnInitialize() { return true; }
  // Run on the command thread after the work thread has ended.
  virtual void OnExit() {}
  // Run by the work thread while the state is 2, 3 or 5; false ends
  // playback (state 5, then OnStop). Return true while nothing is to do.
  virtual bool DoStep() { return true; }
  // 1025: true enters state 2.
  virtual bool OnStart() { return false; }
  // 1026 and 1027 while running; the work thread after a false DoStep.
  virtual void OnStop() {}
  // 1026, after the state change, in every state.
  virtual void OnStopped() {}

  // Handles 1025..1027; derived classes handle their own messages and pass
  // the rest here.
  void OnMessage(const ThreadMessage& msg) override;

  void SetState(int state);
  // Serialises state changes (and the pane command of the engine). Reads
  // need no lock: the state is atomic.
  CRecursiveLock& StateLock() { return stateLock_; }

 private:
  bool InitInstance() override;
  int ExitInstance() override;
  // Polls every 100 ms while the queue is empty.
  bool OnIdle(long count) override;

  void HandleStart();
  void HandleStop();
  void HandleQuit();
  void WorkLoop();

  // --- stateLock_ serialises writes of state_ (lock order: taken alone, or
  // after the engine's processing lock; never while holding speed or clock).
  CRecursiveLock stateLock_;
  std::atomic<int> state_{kStateCreated};

  // Created by InitInstance, joined by ExitInstance (command thread only).
  std::thread workThread_;
  std::atomic<bool> stopRequested_{false};
};

}  // namespace korvo
