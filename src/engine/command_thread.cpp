#include "engine/command_thread.h"

#include <system_error>

#include "engine/engine_messages.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {
// Pause of the work thread between two steps.
constexpr uint32_t kStepPauseMs = 1;
}  // namespace

CMsgThread::~CMsgThread() { Shutdown(); }

void CMsgThread::Shutdown() {
  if (!IsRunning()) {
    Join();
    return;
  }
  // A thread still held suspended must run to see the quit. Posting fails
  // once the loop has ended; the join below still applies.
  ResumeThread();
  PostThreadMessage(kMsgEngineQuit);
  Join();
}

bool CMsgThread::IsStepping() const {
  const EngineState state = GetState();
  return state == EngineState::kRunning || state == EngineState::kStopped ||
         state == EngineState::kFinished;
}

void CMsgThread::SetState(EngineState state) {
  CSingleLock lock(stateLock_);
  state_.store(state, std::memory_order_release);
  OnStateChanged(state);
  WakeWorkLoop();
}

bool CMsgThread::ChangeState(EngineState from, EngineState next) {
  CSingleLock lock(stateLock_);
  if (state_.load(std::memory_order_acquire) != from) return false;
  SetState(next);
  return true;
}

void CMsgThread::WaitForWork(uint32_t maxMs) {
  if (stopRequested_.load()) return;
  stepWaited_ = true;
  workWake_.Wait(maxMs);
}

void CMsgThread::WaitForWorkUntil(std::chrono::steady_clock::time_point deadline) {
  if (stopRequested_.load()) return;
  stepWaited_ = true;
  workWake_.WaitUntil(deadline);
}

bool CMsgThread::InitInstance() {
  const bool ok = OnInitialize();
  SetState(ok ? EngineState::kReady : EngineState::kInitFailed);
  stopRequested_.store(false);
  try {
    workThread_ = std::thread([this] { WorkLoop(); });
  } catch (const std::system_error&) {
    // Without a work thread nothing would ever step: treat as failed init.
    SetState(EngineState::kInitFailed);
    return false;
  }
  return ok;
}

int CMsgThread::ExitInstance() {
  stopRequested_.store(true);
  WakeWorkLoop();
  if (workThread_.joinable()) workThread_.join();
  OnExit();
  return CPlatformThread::ExitInstance();
}

void CMsgThread::OnMessage(const ThreadMessage& msg) {
  switch (msg.id) {
    case kMsgEngineStart:
      HandleStart();
      break;
    case kMsgEngineStop:
      HandleStop();
      break;
    case kMsgEngineQuit:
      HandleQuit();
      break;
    default:
      break;
  }
}

void CMsgThread::HandleStart() {
  if (GetState() != EngineState::kRunning && OnStart()) SetState(EngineState::kRunning);
}

void CMsgThread::HandleStop() {
  if (ChangeState(EngineState::kRunning, EngineState::kStopped)) OnStop();
  OnStopped();
}

void CMsgThread::HandleQuit() {
  if (ChangeState(EngineState::kRunning, EngineState::kQuitting)) OnStop();
  SetState(EngineState::kQuitting);
  PostQuit(0);
}

void CMsgThread::WorkLoop() {
  NameCallingThread("korvo-step");
  while (!stopRequested_.load()) {
    const EngineState before = GetState();
    const bool stepping = IsStepping();
    stepWaited_ = false;
    const bool ok = stepping ? DoStep() : true;
    // A step that waited for its work has had its pause: a picture due
    // at the wake is handed over at once.
    if (!stepWaited_) SleepMs(kStepPauseMs);
    // The run ends here unless a command ended it meanwhile.
    if (!ok && stepping && ChangeState(before, EngineState::kFinished)) OnStop();
  }
}

}  // namespace korvo
