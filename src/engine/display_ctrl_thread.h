// CDisplayCtrlThread: the playback engine.
//
// The main window creates it suspended, gives it the view and itself as
// owner, resumes it and drives it through the owner operations below
// (thread messages of engine_messages.h, and seek requests published whole
// with a serial). The engine opens the clip's
// recordings through its file managers, keeps the playback clock that moves
// in 1 ms ticks at the chosen speed, and on its work thread performs
// playback steps: every step brings every visible channel to the clock,
// handing pictures and the selected channel's sound to the view. It reports
// the clip's span, the position and play/pause/stop to its owner with the
// window messages kMsgDlsRange..kMsgChannels.
//
// Threads: the command thread (message handlers, OnStart, OnStop from
// messages), the work thread (DoStep; OnStop at the end of playback) and
// the owner's thread (the owner operations). No thread ticks the clock: it
// is computed from the steady clock when read, and a playing step with
// nothing due sleeps until the tick that brings the next picture's time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_owner.h"
#include "engine/tick_timers.h"
#include "engine/command_thread.h"
#include "engine/player_view_port.h"
#include "platform/sync.h"
#include "store/file_manager.h"
#include "store/stream_time.h"

namespace korvo {

// What the owner asks the next step to do with the seek time; the numbers
// are the system's own.
enum class SeekCommand : int {
  kNone = 0,
  kScrub = 1,  // show the group at the seek time, clock frozen
  kSeek = 2,   // resync every channel at the seek time
  kHold = 3,   // the slider is dragged: steps stop at the clock, nothing is looked up
};

class CDisplayCtrlThread : public CMsgThread {
 public:
  const char* ThreadName() const override { return "korvo-engine"; }
  CDisplayCtrlThread();
  ~CDisplayCtrlThread() override;

  // Both are set before the thread is resumed and never change afterwards.
  void SetView(std::weak_ptr<IPlayerViewPort> view) { view_ = std::move(view); }
  void SetOwner(std::weak_ptr<IEngineOwner> owner) { owner_ = std::move(owner); }

  // The clock one timer tick later at `speed`: |speed| ms forward or back,
  // carrying across second boundaries.
  static StreamTime AdvanceClock(StreamTime clock, int speed);
  // The clock after `ms` milliseconds of clock time forward (or back, when
  // negative) at once: AdvanceClock repeated, in one step.
  static StreamTime AdvanceClockBy(StreamTime clock, int64_t ms);

  // --- Operations of the owner (the main window, the headless modes).
  // Each is one step of the engine's command protocol: a thread message,
  // or a seek request. Call them from one owner thread.

  // Hands the recordings to the engine and starts playing them
  // (kMsgEngineSetRecordings, then kMsgEngineStart). `paths` is read on the
  // command thread later: it must outlive the engine or the next load.
  void LoadRecordings(const std::vector<std::string>* paths, bool singleMode);
  // Stops and closes the recordings (kMsgEngineStop with needsOpen set)
  // and waits for OnStopped. False when the thread does not run or the
  // wait timed out.
  bool StopAndWait(uint32_t timeoutMs = kInfinite);
  // StopAndWait, then kMsgEngineQuit and the join of both threads. Safe
  // when the thread never started or has ended.
  void StopAndQuit(uint32_t timeoutMs = kInfinite);

  // kMsgEnginePlayPause. Play at speed 1; `restart` plays a finished
  // recording again from its beginning.
  void Play(bool restart = false);
  // kMsgEnginePlayPause: saves the speed and stops stepping at the clock.
  void Pause();
  // Pause, then waits for OnStopped. False on time-out.
  bool PauseAndWait(uint32_t timeoutMs = kInfinite);
  // kMsgEngineSpeed: 1 normal, 2/4/8 fast forward, -1/-2/-4/-8 reverse; 0
  // is ignored.
  void ChangeSpeed(int speed);
  // kMsgEnginePanes. With `fromButton`, pressing the current layout's
  // button again pages through the slots; without, the layout is only
  // recorded (the view toggles itself). Ignored for a single recording.
  void ShowPanes(int count, bool fromButton);
  // kMsgEngineVolume: applies 0..15 at once.
  void ChangeVolume(int volume);
  // The volume the next step gives the view (0..15, the volume slider).
  void RequestVolume(int volume);
  // kMsgEngineWmSetting with the setting's value (accepted, no effect).
  void ApplyWmSetting(int value);

  // Seeks; each acts only while IsStepping() (running, paused or
  // finished) and returns false otherwise.
  // The slider is being dragged: steps stop advancing at the clock and the
  // clock shows `t`, nothing is looked up yet.
  bool HoldClockAt(StreamTime t);
  // One scrub request: the clock is frozen at `t` and every step shows the
  // group at `t` until a committed seek (SeekTo) resyncs.
  bool Scrub(StreamTime t);
  // The committed seek: the next step resyncs every channel at `t`, moves
  // the clock there and goes on as before (playing on, or idle when
  // paused). Reports no span or position.
  bool SeekTo(StreamTime t);

  // Paused only: every visible pane one picture forward (direction > 0) or
  // back (< 0) by the selected channel's pictures; the other panes show
  // their own last picture at or before that picture's time, and the clock
  // shows it to the millisecond. Ignored while not paused; steps asked for
  // before the engine made the last one add up.
  void StepPicture(int direction);

  // Around a modal dialog that reads the recordings itself (the AVI
  // backup): while running, steps stop and the clock stands still; resuming
  // always releases both.
  void SuspendForDialog();
  void ResumeAfterDialog();

  // --- What the owner reads.
  // Speed under the speed lock.
  int GetSpeed() const;
  // Clock under the clock lock.
  StreamTime GetClock() const;
  // The seek time last requested.
  StreamTime SeekTime() const;
  // The kind of the last seek request while no step has carried it out,
  // else kNone.
  SeekCommand PendingSeek() const;
  // False between a seek request and the step that carries it out, and
  // while the slider holds the clock.
  bool StepsAtClock() const;
  bool ClockFrozen() const { return clockFrozen_.load(std::memory_order_relaxed) != 0; }
  // The pane count last requested with ShowPanes (or set by OnStart).
  int RequestedPaneCount() const { return paneCount_.load(std::memory_order_relaxed); }
  // The clip's span is known (both ends non-zero) or playback finished:
  // the recordings can be exported.
  bool HasClipRange();

  // Time of the last picture handed to the view to be shown for `channel`
  // (0..31): after a paused seek or step, the picture its pane shows. Zero
  // before any, or when the last seek found nothing for the channel.
  StreamTime ShownPictureTime(int channel) const;

  int selectedChannel() const { return selectedChannel_.load(std::memory_order_relaxed); }
  bool singleMode() const { return singleMode_.load(std::memory_order_relaxed) != 0; }
  int volume() const { return volume_.load(std::memory_order_relaxed); }

  // The speed saved by the last pause; one value for the whole process.
  static int SavedSpeed() { return savedSpeed_.load(std::memory_order_relaxed); }

  // Pushing ahead of the clock. While playing forward at 1x or 2x, a shown
  // channel's frames go to its decoder in bursts: once its next picture is
  // due within kBurstStartMs of the clock, every picture due within
  // kBurstReachMs goes at once, held in the pane's slot until its time
  // (the view shows them as the clock reaches them). One wake-up of the
  // decoder serves several pictures, and its caches stay warm between
  // them. The sound of the selected channel is heard as its pictures come
  // due. Times in wall milliseconds, scaled by the speed.
  static constexpr int64_t kBurstStartMs = 40;
  static constexpr int64_t kBurstReachMs = 160;
  // At most this many pictures a burst (2x, or more than 30 pictures a
  // second), so that what waits in a slot stays within its room.
  static constexpr int kBurstPictures = 6;

 protected:
  bool OnInitialize() override;
  void OnExit() override;
  bool DoStep() override;
  bool OnStart() override;
  void OnStop() override;
  void OnStopped() override;
  void OnStateChanged(EngineState state) override;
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

  using SteadyTime = std::chrono::steady_clock::time_point;
  // DoStep under the processing lock; sets *waitMs to how long the work
  // thread may then wait for a command or the due wake (0: step again after
  // the usual pause).
  // When *hasDeadline is set, the wait is until *deadline (the next
  // picture's tick) instead, at most kMaxDueWaitMs.
  bool StepLocked(uint32_t* waitMs, SteadyTime* deadline, bool* hasDeadline);
  // Playback step (processing lock held). A resync leaves out the
  // channels of `keep` (their panes show the picture for t already).
  StreamTime Step(StreamTime t, uint32_t keep = 0);
  // The paused seek of a layout change, at the clock.
  void SeekNewlyShownPanes();
  // Notes when `index`'s cursor for `speed` is next due after a normal step
  // at t (into nextDue_ / nextDueUnknown_).
  void NoteNextDue(const CIndexFile& index, StreamTime t, int speed, int64_t leadUs = 0);
  // The recorder-time lead of a burst at `speed`, 0 when the channel goes
  // at its time.
  static int64_t BurstLeadUs(int speed, int64_t wallMs);
  static bool PushesAhead(int speed, bool shown);
  // At `speed` with `visible` channels shown, every picture is read (as the
  // index's NextRange does); faster over many panes, key pictures only.
  static bool ReadsEveryPicture(int speed, int visible);
  // Pushes every picture of `index` due by t + kBurstReachMs (scaled) once
  // the next is due by t + kBurstStartMs, each held to its time, as many
  // as the view has room for. False, nothing pushed, when it has room for
  // fewer than two: the channel's pictures then go at their time.
  bool PushBurst(IPlayerViewPort& view, const ViewLayout& layout, CIndexFile& index, CDataFile& data,
                 StreamTime t, int speed, int visible, bool trimToGop);
  // Tells the view the clock reached t when a picture pushed ahead is due
  // by then; the channels whose pictures came due show them as their own.
  void ShowPicturesDueBy(IPlayerViewPort& view, StreamTime t);
  // Forgets the pictures pushed ahead, and has the view drop them.
  void DropPicturesAhead(IPlayerViewPort& view);
  // After a normal step while running: the moment the clock reaches the
  // earliest picture a visible channel waits for; false when no such time
  // is known (the step polls as before) or the clock is there already.
  bool DueDeadline(std::chrono::steady_clock::time_point* deadline) const;
  // The work loop waits for the clock no longer than this; a layout change
  // the view makes by itself (a channel shown that was not) is seen within
  // it.
  static constexpr uint32_t kMaxDueWaitMs = 40;
  bool IsVisible(const ViewLayout& layout, uint32_t channel) const;
  // One channel's part of a seek or scrub at t (every channel the same t).
  void SeekChannel(IPlayerViewPort& view, const ViewLayout& layout, CIndexFile& index, CDataFile* data,
                   StreamTime t, int speed, int visible, bool shown);
  // A picture of a seek's way to its target, kept until the next one with
  // bytes (`next`, read into while the held one waits) is known.
  struct HeldBytes {
    std::vector<uint8_t> bytes;
    bool h265 = false;
    StreamTime time;
  };
  struct HeldPicture : HeldBytes {
    HeldBytes next;
    // The picture read last becomes the one held (its buffer is reused).
    void TakeNext() {
      std::swap(bytes, next.bytes);
      h265 = next.h265;
      time = next.time;
    }
  };
  // Pictures of the target's group behind a paused seek's target that go
  // with it (kFrameLookAhead): a stream with B pictures brings out the
  // target's picture that many frames late at most.
  static constexpr int kSeekLookAheadPictures = 4;
  void PushPausedTarget(IPlayerViewPort& view, int channel, CIndexFile& index, CDataFile& data, int visible,
                        HeldPicture& held);
  // Position of the picture that stands for t: the last one at or before t
  // when it lies within a second of t, else the first one after t when it
  // does; VideoCount() for none.
  static size_t StandingPicture(const CIndexFile& index, StreamTime t);
  // Nothing stands for t: the cursors wait where the clock reaches the
  // recording again.
  static void ParkCursorsInGap(CIndexFile& index, StreamTime t, bool backward);
  // The view's "No recording" cue for `channel`, told on a change only.
  void ShowNoRecording(IPlayerViewPort& view, int channel, bool on);
  // A normal step presented nothing for a shown channel: when no picture
  // stands for t any more (playing into a gap), the cue goes on.
  void NoteGapWhilePlaying(IPlayerViewPort& view, const CIndexFile& index, StreamTime t);
  // Pushes, decode-only, the group before the one starting at position
  // `groupStart` (an open group's leading pictures refer to it).
  void PushGroupBefore(IPlayerViewPort& view, int channel, CIndexFile& index, CDataFile& data, size_t groupStart);
  // False when the group's key picture has no bytes (its group cannot be
  // decoded).
  static bool GroupHasKeyPictureBytes(CIndexFile& index, FrameRange group);
  // Reads the video bytes of `range` into `out`; false when it has none.
  static bool ReadHeld(CIndexFile& index, CDataFile& data, FrameRange range, HeldBytes* out);
  void PushHeld(IPlayerViewPort& view, int channel, const HeldBytes& held, FrameUse use);
  // The serial every pushed frame carries: that of the seek request taken
  // last (processing lock held), cut to the queue's 32 bits.
  uint32_t FrameSerial() const { return static_cast<uint32_t>(takenSerial_); }
  // The forward cursor stands on a picture at or before t.
  static bool HasPictureDue(const CIndexFile& index, StreamTime t);
  // Reads `range` and presents it; false when it cannot be read.
  bool PresentRange(IPlayerViewPort& view, const ViewLayout& layout, CIndexFile& index, CDataFile& data,
                    FrameRange range, int speed, FrameUse use, bool audioOnly, bool withSound);
  // Hands the read frames to the view with `flags` (FrameFlags); sound
  // only when `withSound` (a normal step at speed 1 for the selected
  // channel).
  void Present(IPlayerViewPort& view, const ViewLayout& layout, const CIndexFile& index,
               const CDataFile& data, int speed, bool withSound, FrameUse use);
  // `n` bytes of sound for `channel`, in pieces of one recorder block.
  static void PushSound(IPlayerViewPort& view, int channel, const uint8_t* bytes, size_t n);
  // The frame step of a paused engine (processing lock held): every
  // channel |direction| pictures of the selected channel forward
  // (direction > 0) or back. False when there is none that way.
  bool StepOnePicture(int direction);
  void RememberShownTime(int channel, StreamTime t);
  void ForgetShownTime(int channel);
  void SetChannelTitles(IPlayerViewPort& view);

  void SetSpeed(int speed);
  void SetClock(StreamTime t);
  // clockFrozen_ and the clock's motion together.
  void SetClockFrozen(bool frozen);
  // With clockLock_ held. The whole milliseconds the clock has moved for
  // since clockBaseAt_ (0 while it stands still); the clock at `now`;
  // clockBase_ brought up to the last whole millisecond before `now`;
  // the clock's motion set (it starts moving one millisecond after `now`).
  int64_t ClockTicksLocked(SteadyTime now) const;
  StreamTime ClockAtLocked(SteadyTime now) const;
  void RebaseClockLocked(SteadyTime now);
  void SetClockMotionLocked(bool running, bool frozen, SteadyTime now);
  // Moves the clock's base past a stop of the process since the last read,
  // then notes this read.
  void HoldThroughStopLocked(SteadyTime now) const;
  // A seek of the owner: one request, published whole with the next
  // serial; the step that sees a serial it has not taken carries it out.
  struct SeekRequest {
    SeekCommand kind = SeekCommand::kNone;
    StreamTime time;
    uint64_t serial = 0;  // 0: none asked for yet
  };
  void PublishSeek(SeekCommand kind, StreamTime t);
  SeekRequest LatestSeekRequest() const;
  // Takes `request` whole (processing lock held): looks it up, moves the
  // clock's stepping as it asks and marks it done.
  void CarryOutSeek(const SeekRequest& request);
  void PostToOwner(uint32_t id, uintptr_t wParam, intptr_t lParam);
  std::string MessageCaption();

  // Lock order when nested: processingLock_, then seekLock_, then
  // speedLock_, then clockLock_ (seekLock_ is held only to copy or write
  // the request, never around another lock); the state lock of CMsgThread may be held when clockLock_
  // is taken (OnStateChanged), never taken while holding speedLock_ or
  // clockLock_.

  // --- processingLock_ (re-entrant) serialises steps with OnStart, OnStop,
  // kMsgEngineSetRecordings, kMsgEngineSpeed, the resync of
  // kMsgEnginePlayPause and the seek request of kMsgEnginePanes. It guards:
  CRecursiveLock processingLock_;
  std::vector<std::string> paths_;
  std::shared_ptr<CIndexFileManager> indexManager_;
  std::shared_ptr<CDataFileManager> dataManager_;
  bool reverse_ = false;
  // What the step in progress does with its time: look up normally, scrub
  // (repeated every step until a resync), or resync every channel.
  enum class SeekMode { kNone = 0, kScrub = 1, kResync = 2 };
  SeekMode seekMode_ = SeekMode::kNone;
  StreamTime rangeBegin_;
  StreamTime rangeEnd_;
  StreamTime lastSeek_;   // time of the last seek request taken (or frame step)
  uint64_t takenSerial_ = 0;  // serial of the last seek request taken
  int volumeApplied_ = -1;
  // The resync OnStart asks for, at the clock it starts from.
  StreamTime startResyncAt_;
  bool startResyncPending_ = false;
  // What the last normal step found next: the earliest time a shown or
  // selected channel's cursor waits for (nextDueKnown_), or that one of
  // them cannot say (nextDueUnknown_: not positioned, or due already).
  StreamTime nextDue_;
  bool nextDueKnown_ = false;
  bool nextDueUnknown_ = false;
  // A layout change while paused or finished waits for its paused seek at
  // the clock, for the channels whose panes were not shown at the last
  // resync (seekShown_, a bit per channel).
  bool layoutSeekPending_ = false;
  uint32_t seekShown_ = 0;
  // Per channel: the view was told that no picture stands for the clock.
  std::array<bool, kChannelCount> noRecordingShown_{};
  // Per channel: the pictures pushed ahead of the clock and not yet due,
  // oldest first (kept short: one burst), each with the sound recorded
  // with it, heard once the picture is due.
  struct PushedAhead {
    StreamTime at;
    std::vector<uint8_t> sound;
  };
  std::array<std::vector<PushedAhead>, kChannelCount> aheadTimes_{};
  bool anyAhead_ = false;
  uint8_t aheadEpoch_ = 0;  // FrameUse::aheadEpoch of the frames pushed ahead now

  // --- seekLock_ guards the last seek request published and the serial of
  // the last one carried out.
  mutable std::mutex seekLock_;
  SeekRequest seekRequest_;
  uint64_t doneSerial_ = 0;

  // --- speedLock_ guards speed_.
  mutable std::mutex speedLock_;
  int speed_ = 1;

  // --- clockLock_ guards the clock. It stood at clockBase_ when the steady
  // clock read clockBaseAt_, and while it moves (running and not frozen) it
  // has moved clockRate_ ms (the speed) on every whole millisecond since:
  // the ticks of a 1 ms timer, computed when read instead of counted by a
  // thread that would wake a thousand times a second.
  mutable std::mutex clockLock_;
  StreamTime clockBase_;
  // mutable: a read moves it past a stop of the process (HoldThroughStopLocked).
  mutable SteadyTime clockBaseAt_{};
  int clockRate_ = 1;           // speed_, set with it by SetSpeed
  bool clockRunning_ = false;   // the state is running (OnStateChanged)
  bool clockStill_ = false;     // clockFrozen_, set with it by SetClockFrozen
  // The last read of the clock, and the last continue after a stop taken
  // into account: a continue since the read means the process did not run
  // from about then, and the clock holds for that long.
  mutable SteadyTime clockReadAt_{};
  mutable int64_t continueSeenNs_ = 0;

  // Lock-free flags: written by one thread and polled by another. Each is
  // read by the engine at its next tick or step, so a stale value costs at
  // most one step.
  CEvent stoppedEvent_{true, false};       // set by OnStopped; StopAndWait/PauseAndWait reset it
  std::atomic<int> clockFrozen_{0};        // non-zero: ticks leave the clock alone
  std::atomic<int> suspended_{0};          // non-zero: steps do nothing
  // Written under processingLock_ (a hold taken, a seek or play ending
  // it), read by the owner through StepsAtClock: steps do not advance at
  // the clock while the slider holds it.
  std::atomic<bool> holdingClock_{false};
  std::atomic<int> volumeRequest_{-1};     // 0..15, -1 none
  std::atomic<int> reportRange_{1};        // OnStart reports the span, OnStop the position
  std::atomic<int> paneCount_{1};          // last pane count requested with kMsgEnginePanes
  std::atomic<int> needsOpen_{1};
  std::atomic<int> singleMode_{0};
  std::atomic<int> selectedChannel_{0};
  std::atomic<uint64_t> recordedSlots_{0};  // SlotBit of every slot with a recording; set on open
  std::atomic<int> volume_{12};
  std::atomic<int> stepRequest_{0};    // pictures to step at the next step (+ forward, - back), 0 none
  // Written by the work thread, read by the owner: per channel, the time of
  // the picture last handed over to be shown (seconds << 32 | microseconds).
  std::array<std::atomic<uint64_t>, kChannelCount> shownTimes_{};

  // Set before the thread runs, read-only afterwards.
  std::weak_ptr<IPlayerViewPort> view_;
  std::weak_ptr<IEngineOwner> owner_;

  static std::atomic<int> savedSpeed_;
};

}  // namespace korvo
