// CMsgThread: a command thread plus a work thread that steps while running.
//
// The command thread (a CPlatformThread) handles start, stop and quit
// (kMsgEngineStart, kMsgEngineStop, kMsgEngineQuit) and whatever a derived
// class adds; the work thread calls DoStep about once per millisecond while
// the object is running, stopped or finished. A DoStep that returns false
// moves the object to finished and calls OnStop on the work thread. A step
// with nothing to do now (nothing due before a known time, or nothing at
// all) waits in WaitForWork, which a state change, a message handled by a
// derived class or an owner's field write (WakeWorkLoop) ends.
//
// The virtual operations are called outside the state lock, so a derived
// class locks what its operations share.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform_thread.h"
#include "platform/sync.h"

namespace korvo {

// The life of a command thread; the numbers are the system's own.
enum class EngineState : int {
  kCreated = 0,     // constructed, InitInstance not yet run
  kReady = 1,       // OnInitialize succeeded
  kRunning = 2,     // kMsgEngineStart (or play) and OnStart succeeded
  kStopped = 3,     // kMsgEngineStop or pause while running
  kInitFailed = 4,  // OnInitialize failed
  kFinished = 5,    // DoStep returned false (or OnStart failed)
  kQuitting = 6,    // kMsgEngineQuit
};

class CMsgThread : public CPlatformThread {
 public:
  CMsgThread() = default;
  ~CMsgThread() override;

  // Safe from any thread; a stale value is possible while a command runs.
  EngineState GetState() const { return state_.load(std::memory_order_acquire); }
  // Running, stopped or finished: the states in which the work thread
  // steps, and in which the owner may seek.
  bool IsStepping() const;

  // Posts kMsgEngineQuit and waits for both threads; for owners and for the
  // destructors of derived classes, which must call it before their own
  // members go away. Harmless when the thread never started or has ended.
  void Shutdown();

 protected:
  // Run on the command thread before its message loop.
  virtual bool OnInitialize() { return true; }
  // Run on the command thread after the work thread has ended.
  virtual void OnExit() {}
  // Run by the work thread while running, stopped or finished; false ends
  // playback (finished, then OnStop). Return true while nothing is to do.
  virtual bool DoStep() { return true; }
  // kMsgEngineStart: true enters running.
  virtual bool OnStart() { return false; }
  // kMsgEngineStop and kMsgEngineQuit while running; the work thread after
  // a false DoStep.
  virtual void OnStop() {}
  // kMsgEngineStop, after the state change, in every state.
  virtual void OnStopped() {}

  // Handles start, stop and quit; derived classes handle their own
  // messages and pass the rest here.
  void OnMessage(const ThreadMessage& msg) override;

  // Changes the state; then OnStateChanged and a wake of the work loop.
  void SetState(EngineState state);
  // Changes the state to `next` only while it is `from`, in one hold of the
  // state lock: of two threads ending the same run (a pause or stop and the
  // end of playback), only the one that made the change runs OnStop.
  bool ChangeState(EngineState from, EngineState next);
  // After every state change, on the thread that changed it, with the
  // state lock held: keep it to leaf locks.
  virtual void OnStateChanged(EngineState state) {}
  // For DoStep with nothing to do: sleeps until WakeWorkLoop, a state
  // change or the end of the work thread, at most `maxMs` (a wake that a
  // writer forgot costs that much latency, never a hang). A step that
  // waited here is not followed by the pause between steps. Work thread
  // only; call it without holding a lock a command handler takes.
  void WaitForWork(uint32_t maxMs);
  // WaitForWork until `deadline` (a picture's due time).
  void WaitForWorkUntil(std::chrono::steady_clock::time_point deadline);
  // Any thread: the work loop looks again now.
  void WakeWorkLoop() { workWake_.Set(); }
  // Serialises state changes (and the pane command of the engine). Reads
  // need no lock: the state is atomic.
  CRecursiveLock& StateLock() { return stateLock_; }

 private:
  bool InitInstance() override;
  int ExitInstance() override;

  void HandleStart();
  void HandleStop();
  void HandleQuit();
  void WorkLoop();

  // --- stateLock_ serialises writes of state_ (lock order: taken alone, or
  // after the engine's processing lock; never while holding speed or clock).
  CRecursiveLock stateLock_;
  std::atomic<EngineState> state_{EngineState::kCreated};

  // Created by InitInstance, joined by ExitInstance (command thread only).
  std::thread workThread_;
  std::atomic<bool> stopRequested_{false};
  CEvent workWake_{false, false};  // auto-reset; WakeWorkLoop sets it
  bool stepWaited_ = false;        // work thread only: the step in progress waited
};

}  // namespace korvo
