#include "engine/display_ctrl_thread.h"

#include <algorithm>
#include <numeric>
#include <thread>

#include "engine/engine_messages.h"
#include "engine/pane_pages.h"
#include "platform/message_box.h"
#include "platform/process_continue.h"
#include "strings.h"

namespace korvo {

namespace {

// A pause between two reads of a moving clock this long is taken for a
// possible stop of the process (the clock is read at least every 100 ms
// while it moves), and the read waits up to kContinueNoteWaits ms for the
// continue's note.
constexpr std::chrono::milliseconds kStopSuspectGap{250};
constexpr int kContinueNoteWaits = 20;

}  // namespace

namespace {

// Slot i of the view carries channel i for every channel a clip can hold.
// The widest span the clock arithmetic accepts, in seconds.
constexpr uint32_t kMaxSpanSeconds = 0x7FFFFFFF;
// OnStop and quit give the view time to settle before reporting.
constexpr uint32_t kSettleMs = 100;
constexpr uint32_t kMicrosPerSecond = 1000000;
constexpr uint32_t kMicrosPerMilli = 1000;

uint64_t PackTime(StreamTime t) { return (uint64_t{t.seconds} << 32) | t.microseconds; }
StreamTime UnpackTime(uint64_t v) {
  return StreamTime{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v & 0xFFFFFFFFu)};
}

}  // namespace

std::atomic<int> CDisplayCtrlThread::savedSpeed_{1};

CDisplayCtrlThread::CDisplayCtrlThread()
    : indexManager_(std::make_shared<CIndexFileManager>()),
      dataManager_(std::make_shared<CDataFileManager>()) {}

CDisplayCtrlThread::~CDisplayCtrlThread() {
  // Both threads use this object's members: end them before they go.
  Shutdown();
}

StreamTime CDisplayCtrlThread::AdvanceClock(StreamTime clock, int speed) {
  const uint32_t d = static_cast<uint32_t>(speed < 0 ? -speed : speed) * kMicrosPerMilli;
  if (speed >= 0) {
    clock.microseconds += d;
    if (clock.microseconds > kMicrosPerSecond - 1) {
      clock.microseconds -= kMicrosPerSecond;
      clock.seconds += 1;
    }
  } else {
    if (clock.microseconds < d) {
      clock.seconds -= 1;
      clock.microseconds += kMicrosPerSecond;
    }
    clock.microseconds -= d;
  }
  return clock;
}

StreamTime CDisplayCtrlThread::AdvanceClockBy(StreamTime clock, int64_t ms) {
  // Seconds wrap as the 32-bit field of AdvanceClock does.
  constexpr int64_t kMicros = kMicrosPerSecond;
  const int64_t total = int64_t{clock.microseconds} + ms * kMicrosPerMilli;
  int64_t carry = total / kMicros;
  int64_t micros = total % kMicros;
  if (micros < 0) {
    micros += kMicros;
    carry -= 1;
  }
  clock.seconds = static_cast<uint32_t>(static_cast<int64_t>(clock.seconds) + carry);
  clock.microseconds = static_cast<uint32_t>(micros);
  return clock;
}

void CDisplayCtrlThread::PublishSeek(SeekCommand kind, StreamTime t) {
  {
    std::lock_guard<std::mutex> lock(seekLock_);
    // A hold looks nothing up: the time last asked for stays the seek time.
    const StreamTime time = kind == SeekCommand::kHold ? seekRequest_.time : t;
    seekRequest_ = SeekRequest{kind, time, seekRequest_.serial + 1};
  }
  WakeWorkLoop();
}

CDisplayCtrlThread::SeekRequest CDisplayCtrlThread::LatestSeekRequest() const {
  std::lock_guard<std::mutex> lock(seekLock_);
  return seekRequest_;
}

SeekCommand CDisplayCtrlThread::PendingSeek() const {
  std::lock_guard<std::mutex> lock(seekLock_);
  return seekRequest_.serial != doneSerial_ ? seekRequest_.kind : SeekCommand::kNone;
}

bool CDisplayCtrlThread::StepsAtClock() const {
  return PendingSeek() == SeekCommand::kNone && !holdingClock_.load(std::memory_order_relaxed);
}

void CDisplayCtrlThread::StepPicture(int direction) {
  if (direction == 0 || GetState() != EngineState::kStopped) return;
  // Steps asked for faster than they are made add up.
  stepRequest_.fetch_add(direction > 0 ? 1 : -1);
  WakeWorkLoop();
}

StreamTime CDisplayCtrlThread::ShownPictureTime(int channel) const {
  if (channel < 0 || channel >= static_cast<int>(shownTimes_.size())) return StreamTime{};
  return UnpackTime(shownTimes_[static_cast<size_t>(channel)].load(std::memory_order_acquire));
}

void CDisplayCtrlThread::RememberShownTime(int channel, StreamTime t) {
  if (channel < 0 || channel >= static_cast<int>(shownTimes_.size())) return;
  shownTimes_[static_cast<size_t>(channel)].store(PackTime(t), std::memory_order_release);
}

void CDisplayCtrlThread::ForgetShownTime(int channel) { RememberShownTime(channel, StreamTime{}); }

StreamTime CDisplayCtrlThread::SeekTime() const { return LatestSeekRequest().time; }

int CDisplayCtrlThread::GetSpeed() const {
  std::lock_guard<std::mutex> lock(speedLock_);
  return speed_;
}

void CDisplayCtrlThread::SetSpeed(int speed) {
  std::lock_guard<std::mutex> lock(speedLock_);
  speed_ = speed;
  // The ticks so far at the old speed, the next ones at the new.
  std::lock_guard<std::mutex> clockLock(clockLock_);
  RebaseClockLocked(std::chrono::steady_clock::now());
  clockRate_ = speed;
}

int64_t CDisplayCtrlThread::ClockTicksLocked(SteadyTime now) const {
  if (!clockRunning_ || clockStill_ || now <= clockBaseAt_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - clockBaseAt_).count();
}

StreamTime CDisplayCtrlThread::ClockAtLocked(SteadyTime now) const {
  return AdvanceClockBy(clockBase_, ClockTicksLocked(now) * clockRate_);
}

void CDisplayCtrlThread::HoldThroughStopLocked(SteadyTime now) const {
  int64_t continued = LastContinueNs();
  // After a stop every thread runs again at once, and the first read may
  // come before the continue's handler has noted it: a long pause since the
  // last read waits a moment for the note rather than let the clock jump.
  const bool moving = clockRunning_ && !clockStill_;
  if (moving && continued == continueSeenNs_ && clockReadAt_ != SteadyTime{} && now - clockReadAt_ > kStopSuspectGap) {
    for (int i = 0; i < kContinueNoteWaits && continued == continueSeenNs_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continued = LastContinueNs();
    }
  }
  if (continued != continueSeenNs_) {
    continueSeenNs_ = continued;
    const SteadyTime at{std::chrono::nanoseconds(continued)};
    // The process stopped some time after the last read and ran again at
    // `at`: the clock stood still for that time, as in a dialog.
    if (moving && clockReadAt_ != SteadyTime{} && at > clockReadAt_) {
      const SteadyTime from = std::max(clockReadAt_, clockBaseAt_);
      if (at > from) clockBaseAt_ += std::chrono::duration_cast<std::chrono::milliseconds>(at - from);
    }
  }
  clockReadAt_ = now;
}

void CDisplayCtrlThread::RebaseClockLocked(SteadyTime now) {
  HoldThroughStopLocked(now);
  // Whole ticks only, so that the next one comes when it would have.
  const int64_t ticks = ClockTicksLocked(now);
  clockBase_ = AdvanceClockBy(clockBase_, ticks * clockRate_);
  clockBaseAt_ += std::chrono::milliseconds(ticks);
}

void CDisplayCtrlThread::SetClockMotionLocked(bool running, bool frozen, SteadyTime now) {
  const bool moved = clockRunning_ && !clockStill_;
  RebaseClockLocked(now);
  clockRunning_ = running;
  clockStill_ = frozen;
  // A clock that starts moving ticks first one millisecond from now.
  if (!moved && running && !frozen) clockBaseAt_ = now;
}

StreamTime CDisplayCtrlThread::GetClock() const {
  std::lock_guard<std::mutex> lock(clockLock_);
  const SteadyTime now = std::chrono::steady_clock::now();
  HoldThroughStopLocked(now);
  return ClockAtLocked(now);
}

void CDisplayCtrlThread::SetClock(StreamTime t) {
  std::lock_guard<std::mutex> lock(clockLock_);
  RebaseClockLocked(std::chrono::steady_clock::now());
  clockBase_ = t;
}

void CDisplayCtrlThread::SetClockFrozen(bool frozen) {
  clockFrozen_.store(frozen ? 1 : 0);
  std::lock_guard<std::mutex> lock(clockLock_);
  SetClockMotionLocked(clockRunning_, frozen, std::chrono::steady_clock::now());
}

void CDisplayCtrlThread::LoadRecordings(const std::vector<std::string>* paths, bool singleMode) {
  PostThreadMessage(kMsgEngineSetRecordings, reinterpret_cast<uintptr_t>(paths), singleMode ? 1 : 0);
  PostThreadMessage(kMsgEngineStart);
}

bool CDisplayCtrlThread::StopAndWait(uint32_t timeoutMs) {
  stoppedEvent_.Reset();
  // needsOpen 1: the next start reopens; reportRange 0: no position report.
  if (!PostThreadMessage(kMsgEngineStop, 1, 0)) return false;
  return stoppedEvent_.Wait(timeoutMs);
}

void CDisplayCtrlThread::StopAndQuit(uint32_t timeoutMs) {
  if (IsRunning()) StopAndWait(timeoutMs);
  Shutdown();
}

void CDisplayCtrlThread::Play(bool restart) { PostThreadMessage(kMsgEnginePlayPause, 1, restart ? 1 : 0); }

void CDisplayCtrlThread::Pause() { PostThreadMessage(kMsgEnginePlayPause, 0, 0); }

bool CDisplayCtrlThread::PauseAndWait(uint32_t timeoutMs) {
  stoppedEvent_.Reset();
  if (!PostThreadMessage(kMsgEnginePlayPause, 0, 0)) return false;
  return stoppedEvent_.Wait(timeoutMs);
}

void CDisplayCtrlThread::ChangeSpeed(int speed) {
  PostThreadMessage(kMsgEngineSpeed, static_cast<uintptr_t>(static_cast<intptr_t>(speed)), 0);
}

void CDisplayCtrlThread::ShowPanes(int count, bool fromButton) {
  PostThreadMessage(kMsgEnginePanes, static_cast<uintptr_t>(count), fromButton ? 1 : 0);
}

void CDisplayCtrlThread::ChangeVolume(int volume) {
  PostThreadMessage(kMsgEngineVolume, static_cast<uintptr_t>(volume), 0);
}

void CDisplayCtrlThread::RequestVolume(int volume) {
  volumeRequest_.store(volume, std::memory_order_relaxed);
  WakeWorkLoop();
}

void CDisplayCtrlThread::ApplyWmSetting(int value) {
  PostThreadMessage(kMsgEngineWmSetting, static_cast<uintptr_t>(static_cast<intptr_t>(value)), 0);
}

// The clock shows the time asked for at once; the step carries out the
// rest of the request.
bool CDisplayCtrlThread::HoldClockAt(StreamTime t) {
  if (!IsStepping()) return false;
  SetClock(t);
  reportRange_.store(0);
  PublishSeek(SeekCommand::kHold, t);  // the clock shows t
  return true;
}

bool CDisplayCtrlThread::Scrub(StreamTime t) {
  if (!IsStepping()) return false;
  SetClockFrozen(true);
  SetClock(t);
  reportRange_.store(0);
  PublishSeek(SeekCommand::kScrub, t);
  return true;
}

bool CDisplayCtrlThread::SeekTo(StreamTime t) {
  if (!IsStepping()) return false;
  SetClock(t);
  reportRange_.store(0);
  SetClockFrozen(false);
  PublishSeek(SeekCommand::kSeek, t);
  return true;
}

void CDisplayCtrlThread::SuspendForDialog() {
  if (GetState() != EngineState::kRunning) return;
  suspended_.store(1);
  SetClockFrozen(true);
}

void CDisplayCtrlThread::ResumeAfterDialog() {
  SetClockFrozen(false);
  suspended_.store(0);
  WakeWorkLoop();
}

// The clock moves only while running.
void CDisplayCtrlThread::OnStateChanged(EngineState state) {
  std::lock_guard<std::mutex> lock(clockLock_);
  SetClockMotionLocked(state == EngineState::kRunning, clockStill_, std::chrono::steady_clock::now());
}

bool CDisplayCtrlThread::HasClipRange() {
  if (GetState() == EngineState::kFinished) return true;
  CSingleLock lock(processingLock_);
  return rangeBegin_ != StreamTime{} && rangeEnd_ != StreamTime{};
}

bool CDisplayCtrlThread::DueDeadline(SteadyTime* deadline) const {
  if (nextDueUnknown_ || !nextDueKnown_) return false;
  std::lock_guard<std::mutex> lock(clockLock_);
  if (!clockRunning_ || clockStill_ || clockRate_ == 0) return false;
  // The first tick n after clockBaseAt_ at which the clock reaches the
  // due time: forward at or after it, back at or before it.
  const auto micros = [](StreamTime t) { return int64_t{t.seconds} * kMicrosPerSecond + t.microseconds; };
  const int64_t distance = clockRate_ > 0 ? micros(nextDue_) - micros(clockBase_) : micros(clockBase_) - micros(nextDue_);
  const int64_t perTick = int64_t{clockRate_ > 0 ? clockRate_ : -clockRate_} * kMicrosPerMilli;
  const int64_t ticks = (distance + perTick - 1) / perTick;
  if (distance <= 0 || ticks <= ClockTicksLocked(std::chrono::steady_clock::now())) return false;
  *deadline = clockBaseAt_ + std::chrono::milliseconds(ticks);
  return true;
}

void CDisplayCtrlThread::PostToOwner(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (auto owner = owner_.lock()) owner->OnEngineMessage(id, wParam, lParam);
}

std::string CDisplayCtrlThread::MessageCaption() {
  std::string caption;
  if (auto owner = owner_.lock()) caption = owner->WindowTitle();
  if (caption.empty()) caption = LoadStringById(IDS_APP_TITLE);
  return caption;
}

bool CDisplayCtrlThread::OnInitialize() {
  if (auto view = view_.lock()) view->Redraw();
  return true;
}

void CDisplayCtrlThread::OnExit() { SetState(EngineState::kQuitting); }

void CDisplayCtrlThread::OnMessage(const ThreadMessage& msg) {
  switch (msg.id) {
    case kMsgEngineStop:
      HandleStop(msg);
      break;
    case kMsgEngineQuit:
      HandleQuit(msg);
      break;
    case kMsgEngineSetRecordings:
      HandleSetRecordings(msg);
      break;
    case kMsgEnginePlayPause:
      HandlePlayPause(msg);
      break;
    case kMsgEngineSpeed:
      HandleSpeed(msg);
      break;
    case kMsgEnginePanes:
      HandlePanes(msg);
      break;
    case kMsgEngineVolume:
      HandleVolume(msg);
      break;
    case kMsgEngineWmSetting:
    case kMsgEngineReserved:
      break;
    default:
      CMsgThread::OnMessage(msg);
      break;
  }
  // Whatever the message changed, the next step sees it now.
  WakeWorkLoop();
}

// As with a pause, the end of playback may end the run first; it then
// reports with its own flags, and the stop's flags apply from here on.
void CDisplayCtrlThread::HandleStop(const ThreadMessage& msg) {
  const bool stopped = ChangeState(EngineState::kRunning, EngineState::kStopped);
  {
    // Not while an OnStop of the work thread reads them.
    CSingleLock lock(processingLock_);
    needsOpen_.store(msg.wParam != 0 ? 1 : 0);
    reportRange_.store(msg.lParam != 0 ? 1 : 0);
  }
  if (stopped) OnStop();
  OnStopped();
}

void CDisplayCtrlThread::HandleQuit(const ThreadMessage& msg) {
  CMsgThread::OnMessage(msg);
  if (auto view = view_.lock()) view->Redraw();
  SleepMs(kSettleMs);
}

// Only between recordings: while files are open for playing (needsOpen
// clear) a new list would not be opened anyway.
void CDisplayCtrlThread::HandleSetRecordings(const ThreadMessage& msg) {
  CSingleLock lock(processingLock_);
  if (needsOpen_.load() == 0) return;
  const EngineState state = GetState();
  const auto* list = reinterpret_cast<const std::vector<std::string>*>(msg.wParam);
  if ((state == EngineState::kReady || state == EngineState::kStopped || state == EngineState::kFinished) && list) {
    dataManager_->CloseAll(false);
    indexManager_->CloseAll(false);
    paths_ = *list;
  }
  singleMode_.store(msg.lParam != 0 ? 1 : 0);
}

void CDisplayCtrlThread::HandlePlayPause(const ThreadMessage& msg) {
  needsOpen_.store(0);
  if (msg.wParam != 0) {
    reportRange_.store(msg.lParam != 0 && GetState() == EngineState::kFinished ? 1 : 0);
    SetSpeed(1);
    {
      CSingleLock lock(processingLock_);
      holdingClock_.store(false, std::memory_order_relaxed);
      if (savedSpeed_.load() < 0) {
        indexManager_->ResetCursorsAll();
        seekMode_ = SeekMode::kResync;
      }
    }
    if (GetState() != EngineState::kRunning && OnStart()) SetState(EngineState::kRunning);
    return;
  }
  // The end of playback may be ending the same run on the work thread:
  // whichever changes the state first runs OnStop. A pause that comes
  // second leaves the finished run its speed and its final-position report.
  const int speed = GetSpeed();
  const bool paused = ChangeState(EngineState::kRunning, EngineState::kStopped);
  if (paused || GetState() != EngineState::kFinished) {
    reportRange_.store(0);
    savedSpeed_.store(speed);
    SetSpeed(0);
  }
  if (paused) OnStop();
  OnStopped();
}

void CDisplayCtrlThread::HandleSpeed(const ThreadMessage& msg) {
  const int speed = static_cast<int>(static_cast<intptr_t>(msg.wParam));
  if (speed == 0) return;
  CSingleLock lock(processingLock_);
  SetSpeed(speed);
  reverse_ = speed < 0;
  indexManager_->ResetCursorsAll();
  seekMode_ = SeekMode::kResync;
}

void CDisplayCtrlThread::HandlePanes(const ThreadMessage& msg) {
  if (singleMode_.load() != 0) return;
  const int count = static_cast<int>(static_cast<intptr_t>(msg.wParam));
  {
    CSingleLock stateLock(StateLock());
    if (msg.lParam != 0) {
      if (auto view = view_.lock()) ApplyPaneCommand(*view, count);
    }
    paneCount_.store(count);
  }
  // Taken after the state lock is released: the processing lock comes
  // first wherever both are held.
  CSingleLock lock(processingLock_);
  seekMode_ = SeekMode::kResync;
  // Paused, no step runs at the clock: the panes shown now get a paused
  // seek of their own, or they would show pictures of an older time.
  if (GetState() != EngineState::kRunning) layoutSeekPending_ = true;
}

// The page a split button shows never hides every recording (pane_pages.h).
void CDisplayCtrlThread::ApplyPaneCommand(IPlayerViewPort& view, int count) {
  const PageChoice page =
      ChoosePage(view.PaneOrder(), count, view.PaneCount(), view.SelectedChannel(), recordedSlots_.load());
  view.SelectSlot(page.selectSlot);
  view.SetSplit(count, page.startSlot);
}

void CDisplayCtrlThread::HandleVolume(const ThreadMessage& msg) {
  volume_.store(static_cast<int>(msg.wParam));
  if (auto view = view_.lock()) view->SetVolume(volume_.load());
}

bool CDisplayCtrlThread::OnStart() {
  int failure = 0;
  {
    CSingleLock lock(processingLock_);
    failure = StartLocked();
  }
  if (failure == 0) return true;
  // Shown without the processing lock, so the work thread is not held up
  // while the box is open.
  ShowMessageBox(MessageCaption(), LoadStringById(failure));
  return false;
}

int CDisplayCtrlThread::StartLocked() {
  auto view = view_.lock();
  if (needsOpen_.load() != 0) {
    int failure = 0;
    if (!OpenRecordingsLocked(view.get(), &failure)) return failure;
  }
  if (reportRange_.load() != 0) {
    const StreamTime b = indexManager_->beginTime();
    const StreamTime e = indexManager_->endTime();
    // An empty clip (begin all bits set, end zero) ends here too.
    if (e.seconds < b.seconds || e.seconds - b.seconds > kMaxSpanSeconds) {
      return FailStartLocked(IDS_HUGE_DIFFERENCE);
    }
    rangeBegin_ = b;
    {
      // The span starts the seek history: a request not taken yet stays.
      std::lock_guard<std::mutex> lock(seekLock_);
      if (seekRequest_.serial == takenSerial_) seekRequest_.time = b;
    }
    lastSeek_ = b;
    SetClock(b);
    rangeEnd_ = e;
    SetSpeed(1);
    indexManager_->ResetCursorsAll();
    ReportRange();
  }
  PostToOwner(kMsgPlaying, static_cast<uintptr_t>(static_cast<intptr_t>(GetSpeed())), 0);
  if (view) SetChannelTitles(*view);
  indexManager_->ResetCursorsAll();
  seekMode_ = SeekMode::kResync;
  layoutSeekPending_ = false;  // the start's resync shows every pane
  // The clock starts moving once the state is running; the resync is at
  // the time it starts from, however late the first step comes.
  startResyncAt_ = GetClock();
  startResyncPending_ = true;
  return 0;
}

bool CDisplayCtrlThread::OpenRecordingsLocked(IPlayerViewPort* view, int* failure) {
  if (view) {
    for (int i = 0; i < kChannelCount; ++i) view->AssignChannel(i, i, 1);
  }
  noRecordingShown_.fill(false);  // AssignChannel turned the cues off
  if (!LoadIndexFiles(*indexManager_, paths_)) {
    *failure = FailStartLocked(IDS_CANNOT_OPEN_INDEX);
    return false;
  }
  if (!LoadDataFiles(*dataManager_, paths_)) {
    *failure = FailStartLocked(IDS_CANNOT_OPEN_MEDIA);
    return false;
  }
  if (!indexManager_->AllSorted()) {
    *failure = FailStartLocked(IDS_NOT_SORTED);
    return false;
  }
  reportRange_.store(1);
  uint32_t mask = 0;
  if (view) {
    LayOutPanes(*view, &mask);
  } else {
    paneCount_.store(singleMode_.load() != 0 ? 1 : kViewSlotCount);
    for (const auto& file : indexManager_->files()) {
      mask |= ChannelBit(file->channel());
    }
  }
  PostToOwner(kMsgChannels, mask, 0);
  return true;
}

void CDisplayCtrlThread::LayOutPanes(IPlayerViewPort& view, uint32_t* mask) {
  view.Invalidate();
  const bool single = singleMode_.load() != 0;
  paneCount_.store(single ? 1 : kViewSlotCount);
  SlotOrder identity;
  std::iota(identity.begin(), identity.end(), 0);
  view.SetChannelOrder(identity);
  view.SetChannelCount(kViewSlotCount);
  view.ResetDisplayOrder();
  selectedChannel_.store(view.PaneOrder()[0]);

  const auto& files = indexManager_->files();
  if (single && !files.empty()) {
    const uint32_t channel = files.front()->channel();
    selectedChannel_.store(static_cast<int>(channel));
    view.SelectSlot(static_cast<int>(channel));
    view.SetSplit(1, static_cast<int>(channel));
    recordedSlots_.store(channel < static_cast<uint32_t>(kChannelCount) ? SlotBit(static_cast<int>(channel)) : 0);
    // A channel beyond the mask has no bit in it.
    *mask = ChannelBit(channel);
    return;
  }
  uint64_t recorded = 0;
  for (const auto& file : files) {
    const uint32_t channel = file->channel();
    *mask |= ChannelBit(channel);
    if (channel < static_cast<uint32_t>(kChannelCount)) recorded |= SlotBit(static_cast<int>(channel));
  }
  recordedSlots_.store(recorded);
  // Every recording shows at start, and the first pane that shows one is
  // selected, so its sound is heard.
  selectedChannel_.store(FirstRecordedSlot(recorded));
  view.SelectSlot(selectedChannel_.load());
  view.SetSplit(StartPaneCount(recorded), view.PaneOrder()[0]);
}

void CDisplayCtrlThread::ReportRange() {
  uintptr_t dlsStart = 0;
  intptr_t dlsEnd = 0;
  if (auto first = indexManager_->FileAt(0); first && first->dlsFlag() != 0) {
    dlsStart = first->dlsStart();
    dlsEnd = first->dlsEnd();
  }
  PostToOwner(kMsgDlsRange, dlsStart, dlsEnd);
  PostToOwner(kMsgBeginTime, rangeBegin_.seconds, rangeBegin_.microseconds);
  PostToOwner(kMsgEndTime, rangeEnd_.seconds, rangeEnd_.microseconds);
}

int CDisplayCtrlThread::FailStartLocked(int stringId) {
  needsOpen_.store(1);
  reportRange_.store(1);
  OnStop();
  SetState(EngineState::kFinished);
  return stringId;
}

void CDisplayCtrlThread::OnStop() {
  {
    CSingleLock lock(processingLock_);
    if (reportRange_.load() != 0) {
      const StreamTime position = GetSpeed() <= 0 ? rangeBegin_ : rangeEnd_;
      PostToOwner(kMsgFinalPosition, position.seconds, position.microseconds);
      SetClock(StreamTime{});
      rangeBegin_ = StreamTime{};
      rangeEnd_ = StreamTime{};
    }
    if (needsOpen_.load() != 0) {
      if (auto view = view_.lock()) {
        view->Redraw();
        for (int i = 0; i < kChannelCount; ++i) view->AssignChannel(i, i, 0);
      }
      noRecordingShown_.fill(false);
      dataManager_->CloseAll(false);
      indexManager_->CloseAll(false);
    }
  }
  SleepMs(kSettleMs);
  PostToOwner(kMsgStopped, static_cast<uintptr_t>(static_cast<intptr_t>(GetSpeed())),
              GetState() == EngineState::kFinished ? 1 : 0);
}

void CDisplayCtrlThread::OnStopped() {
  if (auto view = view_.lock()) view->Redraw();
  stoppedEvent_.Set();
}

}  // namespace korvo
