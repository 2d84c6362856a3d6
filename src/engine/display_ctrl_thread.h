// CDisplayCtrlThread: the playback engine.
//
// The main window creates it suspended, gives it the view and itself as
// owner, resumes it and drives it with thread messages 1025..1034 (see
// engine_messages.h) and a few shared fields. The engine opens the clip's
// recordings through its file managers, keeps the playback clock that its
// 1 ms timer advances at the chosen speed, and on its work thread performs
// playback steps: every step brings every visible channel to the clock,
// handing pictures and the selected channel's sound to the view. It reports
// the clip's span, the position and play/pause/stop to its owner with
// messages 1035..1041.
//
// Threads: the command thread (message handlers, OnStart, OnStop from
// messages), the work thread (DoStep; OnStop at the end of playback), the
// timer thread (OnTimer) and the owner's thread (the public fields below).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_owner.h"
#include "engine/mm_timer.h"
#include "engine/msg_thread.h"
#include "engine/player_view_port.h"
#include "platform/sync.h"
#include "store/file_manager.h"
#include "store/stream_time.h"

namespace korvo {

class CDisplayCtrlThread : public CMsgThread, public CMMTimerListener {
 public:
  CDisplayCtrlThread();
  ~CDisplayCtrlThread() override;

  // Both are set before the thread is resumed and never change afterwards.
  void SetView(std::weak_ptr<IPlayerViewPort> view) { view_ = std::move(view); }
  void SetOwner(std::weak_ptr<IEngineOwner> owner) { owner_ = std::move(owner); }

  // The clock one timer tick later at `speed`: |speed| ms forward or back,
  // carrying across second boundaries.
  static StreamTime AdvanceClock(StreamTime clock, int speed);

  // --- Fields the owner reads or writes directly (lock-free; each is read
  // by the engine at its next tick or step, so a stale value costs at most
  // one step).
  CEvent stoppedEvent{true, false};  // set by OnStopped; the owner resets it
  std::atomic<int> clockFrozen{0};   // non-zero: ticks leave the clock alone
  std::atomic<int> suspended{0};     // non-zero: steps do nothing
  std::atomic<int> seekCommand{0};   // 0 none, 1 scrub, 2 seek
  std::atomic<int> playStep{1};      // 0: steps do not advance at the clock
  std::atomic<int> volumeRequest{-1};  // 0..15, -1 none
  std::atomic<int> reportRange{1};   // OnStart reports the span, OnStop the position
  std::atomic<int> paneCount{1};     // last pane count requested with 1031

  // seekTime: written by the owner before seekCommand (release), read by
  // the step after it (acquire).
  void SetSeekTime(StreamTime t);
  StreamTime SeekTime() const;
  // Speed under the speed lock.
  int GetSpeed() const;
  // Clock under the clock lock.
  StreamTime GetClock() const;
  void SetClock(StreamTime t);

  int selectedChannel() const { return selectedChannel_.load(std::memory_order_relaxed); }
  bool singleMode() const { return singleMode_.load(std::memory_order_relaxed) != 0; }
  int volume() const { return volume_.load(std::memory_order_relaxed); }

  // The speed saved by the last pause; one value for the whole process.
  static int SavedSpeed() { return savedSpeed_.load(std::memory_order_relaxed); }

  void OnTimer(CMMTimer& timer) override;

 protected:
  bool OnInitialize() override;
  void OnExit() override;
  bool DoStep() override;
  bool OnStart() override;
  void OnStop() override;
  void OnStopped() override;
  void OnMessage(const ThreadMessage& msg) override;

 private:
  // The view's layout as one playback step sees it.
  struct ViewLayout {
    int paneCount = 0;
    int selectedChannel = -1;
    SlotOrder order{};
  };

  void HandleStop(const ThreadMessage& msg);
  void HandleQuit(const ThreadMessage& msg);
  void HandleSetRecordings(const ThreadMessage& msg);
  void HandlePlayPause(const ThreadMessage& msg);
  void HandleSpeed(const ThreadMessage& msg);
  void HandlePanes(const ThreadMessage& msg);
  void HandleVolume(const ThreadMessage& msg);
  void ApplyPaneCommand(IPlayerViewPort& view, int count);

  // OnStart with the processing lock held; 0 on success, else the string
  // of the message box to show once the lock is released.
  int StartLocked();
  bool OpenRecordingsLocked(IPlayerViewPort* view, int* failure);
  int FailStartLocked(int stringId);
  void LayOutPanes(IPlayerViewPort& view, uint32_t* mask);
  void ReportRange();

  // Playback step (processing lock held).
  StreamTime Step(StreamTime t);
  bool IsVisible(const ViewLayout& layout, uint32_t channel) const;
  // Hands the read frames to the view; sound only when `withSound` (a
  // normal step at speed 1 for the selected channel).
  void Present(IPlayerViewPort& view, const ViewLayout& layout, const CIndexFile& index,
               const CDataFile& data, int speed, bool withSound);
  void SetChannelTitles(IPlayerViewPort& view);

  void SetSpeed(int speed);
  void PostToOwner(uint32_t id, uintptr_t wParam, intptr_t lParam);
  std::string MessageCaption();

  // Lock order when nested: processingLock_, then speedLock_, then
  // clockLock_. The timer thread takes speedLock_ and clockLock_ one at a
  // time and reads the state without a lock. The state lock of CMsgThread
  // is never taken while holding speedLock_ or clockLock_.

  // --- processingLock_ (re-entrant) serialises steps with OnStart, OnStop,
  // 1028, 1030, the resync of 1029 and the seek request of 1031. It guards:
  CRecursiveLock processingLock_;
  std::vector<std::string> paths_;
  std::shared_ptr<CIndexFileManager> indexManager_;
  std::shared_ptr<CDataFileManager> dataManager_;
  bool reverse_ = false;
  int seekMode_ = 0;  // 0 none, 1 scrub, 2 seek and resync
  StreamTime rangeBegin_;
  StreamTime rangeEnd_;
  StreamTime lastSeek_;
  int volumeApplied_ = -1;

  // --- speedLock_ guards speed_.
  mutable std::mutex speedLock_;
  int speed_ = 1;

  // --- clockLock_ guards clock_.
  mutable std::mutex clockLock_;
  StreamTime clock_;

  // Lock-free flags: written by one thread and polled by another.
  std::atomic<int> needsOpen_{1};
  std::atomic<int> singleMode_{0};
  std::atomic<int> selectedChannel_{0};
  std::atomic<int> volume_{12};
  std::atomic<uint64_t> seekTime_{0};  // seconds << 32 | microseconds

  // Set before the thread runs, read-only afterwards.
  std::weak_ptr<IPlayerViewPort> view_;
  std::weak_ptr<IEngineOwner> owner_;

  CMMTimer timer_;

  static std::atomic<int> savedSpeed_;
};

}  // namespace korvo
