// CDlgPlayerCtrl: the player view, the child window that fills the video
// area of the main window.
//
// It is where the video path meets the user: the playback engine pushes
// frames into its 36 per-channel decoder input queues and sound into its 36
// audio players; its VideoRenderer decodes, composes and presents; the user
// selects, swaps, zooms and pans panes with the mouse. It also takes
// snapshots (message 1226), hands the composed picture to the print, and
// holds the AVI writer slot of the backup.
//
// Ownership: made by Create() and held by std::shared_ptr (the main window,
// the engine through a weak reference, the backup worker through the
// view's writer slot, WriterSlotOf). The last holder may let go on any
// thread; the widget is then deleted on its own thread.
//
// Threads: the widget's handlers run on the UI thread. The engine's threads
// call the IPlayerViewPort operations; the backup worker calls the writer
// slot itself (which locks its own maker) and never the view. The widget paints only finished frames handed over by the render
// thread; it never reads a picture store off the UI thread.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/decoder_input_queue.h"
#include "display/pixel_rect.h"
#include "display/video_renderer.h"
#include "engine/tick_timers.h"
#include "engine/player_view_port.h"
#include "export/avi_message_sink.h"
#include "export/avi_writer_slot.h"
#include "platform/audio_player.h"

namespace korvo {

class WinMessageEvent;

// Window messages of the view.
constexpr uint32_t kMsgViewSnapshot = 1226;       // wParam time, lParam kind
constexpr uint32_t kMsgViewPaneDoubleClick = 1057;  // to the parent: x, y
// Channels (0..63) a slot may be assigned.
constexpr int kMaxAssignableChannel = 63;

// What a view is built with; tests shorten or silence parts of it.
struct PlayerViewOptions {
  // Open the 36 audio players on KORVO_AUDIO_DEVICE (else "default").
  bool openAudio = true;
  // Start the once-a-second pictures-per-second timer.
  bool startStatsTimer = true;
};

class CDlgPlayerCtrl final : public QWidget, public IPlayerViewPort, public IAviMessageSink {
  Q_OBJECT

 public:
  // Sends a thread message to the engine (1031 (0, 0) on a double click).
  using EngineCommand = std::function<void(uint32_t id, uintptr_t wParam, intptr_t lParam)>;

  static std::shared_ptr<CDlgPlayerCtrl> Create(QWidget* parent, const PlayerViewOptions& options = {});
  ~CDlgPlayerCtrl() override;

  // --- IPlayerViewPort (engine threads).
  int AssignChannel(int slot, int channel, int assign) override;
  int SetChannelOrder(const SlotOrder& order) override;
  int ResetDisplayOrder() override;
  int SetChannelCount(int count) override;
  int SelectSlot(int slot) override;
  int SetSplit(int count, int slot) override;
  int SetChannelTitle(int slot, const std::string& title) override;
  void Redraw() override;
  void Invalidate() override;
  int PushFrame(int channel, const uint8_t* bytes, uint32_t length, bool h265, uint32_t seconds,
                uint32_t milliseconds, FrameUse use, uint32_t seekSerial) override;
  void PushAudio(int channel, const uint8_t* bytes, uint32_t length) override;
  void SetVolume(int level) override;
  void ShowNoRecording(int channel, bool on) override;
  void ShowPicturesDue(uint32_t seconds, uint32_t milliseconds) override;
  void DropPicturesAhead(uint8_t epoch) override;
  int PicturesAheadRoom(int channel) override;
  int SelectedChannel() override;
  int PaneCount() override;
  SlotOrder PaneOrder() override;

  // --- Capture (UI thread).
  // Keeps `path` (cut to 128 characters) and posts 1226 (time, kind) to
  // the view. -1 without a renderer.
  int RequestCapture(const std::string& path, uint32_t time, int kind);
  // The snapshot handler of 1226: writes the capture path's bitmap. 0 when
  // written whole; -1 when nothing was written (no device, no path, file
  // error), with the cause in captureError().
  int TakeSnapshot(uint32_t time, int kind);
  const std::string& captureError() const { return captureError_; }
  // Told the outcome of every snapshot the view takes for 1226, right after
  // the write: result 0 or -1 as TakeSnapshot, the path, and the cause of a
  // failure. The capture command reports to the user from it.
  using CaptureReport = std::function<void(int result, const std::string& path, const std::string& error)>;
  void SetCaptureReport(CaptureReport report);
  // The composed picture for the print: rows bottom-up into `buffer`
  // (resized to fit). 0 delivered; -1 no buffer, renderer or device; 1 no
  // drawing surface (outputs untouched).
  int CopyViewPicture(std::vector<uint8_t>* buffer, int* width, int* height, int* bitsPerPixel, uint32_t time,
                      int kind);
  const std::string& capturePath() const { return capturePath_; }
  void SetDateFormat(int code) { dateFormat_ = code; }
  int dateFormat() const { return dateFormat_; }

  // --- The AVI writer slot, for the backup worker to hold and call.
  // It shares the view's ownership: the view, the sink of the writer's
  // messages, lives as long as the worker holds the slot.
  static std::shared_ptr<IAviWriterSlot> WriterSlotOf(const std::shared_ptr<CDlgPlayerCtrl>& view);
  // The writer's 1200/1201 go to this object (the backup dialog); none by
  // default. User-interface thread only.
  void SetAviMessageTarget(QObject* target);
  void OnAviMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;

  // --- Set by the main window (UI thread).
  void SetEngineCommand(EngineCommand command);
  // While set, double clicks are ignored.
  void SetInputLock(bool locked) { inputLock_ = locked; }
  bool inputLock() const { return inputLock_; }

  VideoRenderer* renderer() const { return renderer_.get(); }
  CDecoderInputQueueSet& queues() { return queues_; }
  AudioPlayer& audioPlayer(int channel) { return audio_[static_cast<size_t>(channel)]; }
  // Pictures (coded frames) pushed for `channel` so far.
  uint64_t pushedPictures(int channel) const {
    return pushedPictures_[static_cast<size_t>(channel)].load(std::memory_order_relaxed);
  }
  // Pictures to show that found their channel's decoder still kLateQueueFrames
  // or more frames behind (more by a burst for frames pushed ahead of their
  // time): each will be shown after its time (the automatic
  // frame rate lowers the rate only while this grows).
  static constexpr uint32_t kLateQueueFrames = 4;
  uint64_t latePictures() const { return latePictures_.load(std::memory_order_relaxed); }
  // Sound bytes handed to the players of the heard channel so far.
  uint64_t heardAudioBytes() const { return heardAudioBytes_.load(std::memory_order_relaxed); }
  int picturesPerSecond() const { return picturesPerSecond_.load(std::memory_order_relaxed); }
  // Frames painted so far, and the present generation of the last one.
  uint64_t paintedFrames() const { return paintedFrames_; }
  uint64_t shownGeneration() const { return shownGeneration_; }
  // The frame the widget shows (UI thread).
  const QImage& shownFrame() const { return shown_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  CDlgPlayerCtrl(QWidget* parent, const PlayerViewOptions& options);

  void HandleWinMessage(WinMessageEvent* message);
  void FollowDevicePixelRatio();
  void OnFramePresented(const PresentedFrame& frame);
  // A slot invoked by name from the render thread: the hand-off then stays
  // inside Qt's own event queue.
  Q_INVOKABLE void ShowPendingFrame();
  void ScheduleRepaint();
  // Asks Qt to repaint what changed since the last request.
  void RepaintChanged();
  void OpenAudioPlayers();
  void WriteStatsLine(int decodedLastSecond);
  void ReportEveryPaneShown();

  // Zoom arithmetic of single view, on the selected slot's rectangles.
  void ZoomByWheel(int delta);
  void PanStep(const QPoint& current);
  void ZoomToRubberBand(const QPoint& release);
  void StoreZoom(int slot, PixelRect zoom, const PixelRect& full);
  bool IsSingleView() const;
  PixelRect RubberBandRect(const QPoint& from, const QPoint& to) const;

  QImage MakeSnapshotImage(uint32_t time, int kind, bool forPrint);

  // Declared first, destroyed last: the renderer's decode workers read the
  // queues until the renderer is gone.
  CDecoderInputQueueSet queues_;
  std::array<AudioPlayer, kViewSlotCount> audio_;
  CAviWriterSlot aviSlot_;
  CMyMMTimer statsTimer_;
  std::unique_ptr<VideoRenderer> renderer_;

  // --- UI thread only.
  std::string capturePath_;
  std::string captureError_;
  CaptureReport captureReport_;
  int dateFormat_ = 0;
  bool inputLock_ = false;
  int logoChoice_ = 0;
  EngineCommand engineCommand_;
  QImage shown_;
  std::shared_ptr<void> shownHold_;  // the renderer's hold on shown_'s buffer
  QTimer paintTimer_;
  // Where shown_ differs from what was last asked to be painted.
  QRegion unpainted_;
  QElapsedTimer sinceLastPaint_;
  uint64_t shownGeneration_ = 0;
  uint64_t paintedFrames_ = 0;
  // Mouse state.
  QPoint pressPoint_;
  bool buttonDown_ = false;
  bool rubberBandArmed_ = false;
  bool rubberBandActive_ = false;
  int dragOrigin_ = -1;
  int moveCount_ = 0;
  // First displayed slot before single view was entered by a double click.
  int firstBeforeSingle_ = 0;

  // Written by the stats timer's message (UI thread), read anywhere.
  std::atomic<int> picturesPerSecond_{0};
  // Written by the engine's thread (PushAudio).
  std::atomic<uint64_t> heardAudioBytes_{0};
  std::array<std::atomic<uint64_t>, kViewSlotCount> pushedPictures_{};
  std::atomic<uint64_t> latePictures_{0};  // engine's thread adds, any thread reads
  bool statsLine_ = false;  // set at construction
  bool everyPaneShownReported_ = false;  // GUI thread

  // --- frameLock_ guards pendingFrame_, pendingChanged_ and framePosted_
  // (a leaf lock, taken on the render thread inside the render lock and on
  // the UI thread).
  std::mutex frameLock_;
  PresentedFrame pendingFrame_;
  // The union of the changed regions of every frame presented since the UI
  // took one: the UI shows only the newest, but the others changed the
  // screen too.
  QRegion pendingChanged_;
  bool framePosted_ = false;

  // User-interface thread only (messages from the writer threads reach it
  // through the view's own queue).
  QPointer<QObject> aviTarget_;
};

}  // namespace korvo
