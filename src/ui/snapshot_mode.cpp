#include "ui/snapshot_mode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/channel_limits.h"
#include "app/dls_range.h"
#include "app/payload.h"
#include "app/settings.h"
#include "codec/picture_converter.h"
#include "codec/shown_picture_size.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "platform/paths.h"
#include "store/clip_info.h"
#include "ui/capture_name.h"

namespace korvo {

namespace {

// How long a picture of the channel may take to arrive.
constexpr int kPictureTimeoutMs = 10000;
// Pictures of the first moments of play settle within this quiet time.
constexpr int kSettleMs = 300;
// The view's size: a capture in single view has the picture's own size,
// so this only sizes the screen the engine lays out on.
constexpr int kViewWidth = 704;
constexpr int kViewHeight = 480;

// Collects the engine's reports; read on the UI thread under the lock.
class SnapshotOwner final : public IEngineOwner {
 public:
  void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (id == kMsgDlsRange) overlap_ = {static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam)};
    if (id == kMsgBeginTime) begin_ = static_cast<uint32_t>(wParam);
    if (id == kMsgEndTime) end_ = static_cast<uint32_t>(wParam);
    if (id == kMsgChannels) mask_ = static_cast<uint32_t>(wParam), hasMask_ = true;
    if (id == kMsgPlaying) ++playing_;
    if (id == kMsgStopped) ++stopped_;
  }
  std::string WindowTitle() override { return "korvo-player"; }

  struct Reports {
    uint32_t begin = 0, end = 0, mask = 0;
    bool hasMask = false;
    int playing = 0, stopped = 0;
    OverlapRange overlap;
  };
  Reports Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return {begin_, end_, mask_, hasMask_, playing_, stopped_, overlap_};
  }

 private:
  // --- lock_ guards every field below.
  std::mutex lock_;
  uint32_t begin_ = 0, end_ = 0, mask_ = 0;
  bool hasMask_ = false;
  int playing_ = 0, stopped_ = 0;
  OverlapRange overlap_;
};

// Runs the event loop until `done` holds or `timeoutMs` passes.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && (path.back() == '/' || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
}

class SnapshotRun {
 public:
  SnapshotRun(const std::string& file, int channel, uint32_t at, std::vector<std::string> recordings)
      : file_(file), channel_(channel), at_(at), paths_(std::move(recordings)) {}
  ~SnapshotRun() { ShutDown(); }

  // Why the run failed, empty when it did not.
  const std::string& failure() const { return failure_; }

  int Run() {
    view_ = CDlgPlayerCtrl::Create(nullptr, PlayerViewOptions{false, false});
    view_->resize(kViewWidth, kViewHeight);
    view_->show();
    VideoRenderer* renderer = view_->renderer();
    renderer->SetTitleSwitch(true);
    view_->SetDateFormat(ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType));

    engine_ = std::make_shared<CDisplayCtrlThread>();
    engine_->SetView(std::weak_ptr<IPlayerViewPort>(view_));
    engine_->SetOwner(std::weak_ptr<IEngineOwner>(owner_));
    if (!engine_->CreateThread(false)) return Failed("cannot start the playback engine");
    started_ = true;

    engine_->LoadRecordings(&paths_, paths_.size() == 1);
    // Started (kMsgPlaying) or failed (finished, its message already on
    // stderr).
    if (!PumpUntil([this] { return owner_->Get().playing > 0 || engine_->GetState() == EngineState::kFinished; },
                   kPictureTimeoutMs) ||
        owner_->Get().playing == 0)
      return Failed("the clip cannot be played");
    if (!engine_->PauseAndWait(kPictureTimeoutMs)) return Failed("the clip cannot be paused");

    const SnapshotOwner::Reports reports = owner_->Get();
    if (reports.hasMask && (reports.mask & ChannelBit(static_cast<uint32_t>(channel_))) == 0)
      return Failed("the clip has no recording of that channel");
    if (at_ < reports.begin || at_ > reports.end) return Failed("the time is outside the clip");

    // Single view of the channel, emptied, then the paused seek fills it.
    const int slot = channel_;
    view_->SelectSlot(slot);
    if (view_->SetSplit(1, slot) != 1) return Failed("cannot show the channel in single view");
    WaitForQuietSlot(slot);
    renderer->ClearPicture(slot);
    // The picture shown is the latest due at the second. Each seek request
    // has a serial of its own, so a paused engine carries it out even when
    // its start seek went to the same time.
    engine_->SeekTo(StreamTime{at_, 0});
    PictureBuffer probe;
    // No picture stands for the time (more than a second into a gap): the
    // pane says "No recording", and there is nothing to capture.
    const auto noRecording = [&] {
      return engine_->PendingSeek() == SeekCommand::kNone && renderer->SlotSaysNoRecording(slot);
    };
    if (!PumpUntil([&] { return (renderer->CopyPicture(slot, &probe) == 1 && HasPresentedSlot(slot)) || noRecording(); },
                   kPictureTimeoutMs))
      return Failed(WithCause("no picture of the channel came within 10 seconds"));
    if (noRecording()) return Failed(WithCause("the channel has no recording within a second of that time"));

    // Stamped, and named when a folder was given, with the time of the
    // picture shown (the last one at or before the time asked for), in the
    // daylight-saving form the time line and the export give that second.
    StreamTime shown = engine_->ShownPictureTime(channel_);
    if (shown == StreamTime{}) shown = StreamTime{at_, 0};
    const int kind = static_cast<int>(ClassifyDls(shown.seconds, reports.overlap));
    const std::string path =
        IsFolder(file_) ? MakeCapturePath(file_, MakeCaptureName(shown.seconds, kind, view_->dateFormat())) : file_;
    // The write's own outcome decides: an older file of the name proves
    // nothing.
    bool reported = false;
    int result = -1;
    std::string writeError;
    view_->SetCaptureReport([&](int written, const std::string&, const std::string& why) {
      reported = true;
      result = written;
      writeError = why;
    });
    const int requested = view_->RequestCapture(path, shown.seconds, kind);
    if (requested == 0) QCoreApplication::sendPostedEvents(view_.get());
    view_->SetCaptureReport(nullptr);
    if (requested != 0) return Failed("capture failed: no display device");
    if (!reported || result != 0)
      return Failed("the bitmap could not be written: " + (writeError.empty() ? path : writeError));
    return 0;
  }

 void ShutDown() {
    if (engine_ && started_) engine_->StopAndQuit(kPictureTimeoutMs);
    started_ = false;
    engine_.reset();
    view_.reset();
  }

 private:
  // A message that no picture came, with the cause where the index tells it.
  std::string WithCause(const std::string& text) const {
    const std::string why = ExplainNoPicture(paths_, static_cast<uint32_t>(channel_), at_, &ProbeCodecAndSize,
                                             kMaxDecodedWidth, kMaxDecodedHeight);
    return text + (why.empty() ? std::string() : ": " + why);
  }

  // Kept until the engine and its decoders have stopped, so that the
  // message is the run's last line on stderr.
  int Failed(const std::string& text) {
    failure_ = text;
    return 1;
  }

  // Lets pictures queued in the first moments of play land before the slot
  // is emptied (they would otherwise look like the seek's picture).
  void WaitForQuietSlot(int slot) {
    VideoRenderer* renderer = view_->renderer();
    PictureBuffer picture;
    uint64_t generation = renderer->GetPresentGeneration();
    QElapsedTimer quiet;
    quiet.start();
    PumpUntil(
        [&] {
          const uint64_t now = renderer->GetPresentGeneration();
          if (now != generation) {
            generation = now;
            quiet.restart();
          }
          return quiet.elapsed() >= kSettleMs;
        },
        kPictureTimeoutMs);
  }

  // The picture has been composed into a presented back buffer.
  bool HasPresentedSlot(int slot) {
    VideoRenderer* renderer = view_->renderer();
    return !renderer->GetFullRect(slot).IsEmpty() && renderer->WaitForPendingPasses(50) &&
           !renderer->GetBackBuffer().isNull();
  }

  std::string file_;
  std::string failure_;
  int channel_;
  uint32_t at_;
  std::shared_ptr<SnapshotOwner> owner_ = std::make_shared<SnapshotOwner>();
  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::shared_ptr<CDisplayCtrlThread> engine_;
  bool started_ = false;
  // Read by the engine's LoadRecordings: lives as long as the run.
  std::vector<std::string> paths_;
};

}  // namespace

bool TakeSnapshot(const std::string& file, int channel, uint32_t at, const std::vector<std::string>& recordings,
                  std::string* failure) {
  SnapshotRun run(file, channel, at, recordings);
  const int status = run.Run();
  run.ShutDown();
  *failure = run.failure();
  if (status != 0 && failure->empty()) *failure = "the snapshot was not taken";
  return status == 0 && failure->empty();
}

}  // namespace korvo
