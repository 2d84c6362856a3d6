#include "display/player_view.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "display/soft_surface.h"
#include "engine/engine_messages.h"
#include "export/bmp_writer.h"
#include "platform/debug_log.h"
#include "platform/posted_call.h"
#include "platform/win_message.h"

namespace korvo {

namespace {

// The slot that decodes `channel`'s pictures, or -1.
int SlotShowingChannel(const VideoRenderer& renderer, int channel) {
  for (int slot = 0; slot < kViewSlotCount; ++slot) {
    const SlotAssignment a = renderer.GetSlotAssignment(slot);
    if (a.channel == channel && a.ownsDecoder != 0) return slot;
  }
  return -1;
}

// The navigator stays this long after the last mouse move in single view.
constexpr int kNavigatorMs = 1500;
// Zoom levels: the wheel moves in steps of 5 up to 90; a rubber band may
// reach 99, above which the wheel no longer zooms in.
constexpr int kWheelStep = 120;
constexpr int kZoomStep = 5;
constexpr int kWheelZoomCap = 90;
constexpr int kWheelZoomLimit = 98;
// Paints follow presents at most at a screen's refresh rate.
constexpr qint64 kMinPaintIntervalMs = 16;
// Only every fourth move with the button down is worked on.
constexpr int kMoveDivider = 4;
// The rubber band is kept in a 3840 x 2160 space in the recorder's player;
// here it is kept (and drawn) in client coordinates.

bool IsSlot(int slot) { return slot >= 0 && slot < kViewSlotCount; }

ConstSurfaceView ConstViewOf(const QImage& image) {
  return {reinterpret_cast<const uint32_t*>(image.constBits()), image.width(), image.height(),
          static_cast<int>(image.bytesPerLine() / 4)};
}

SurfaceView ViewOf(QImage* image) {
  return {reinterpret_cast<uint32_t*>(image->bits()), image->width(), image->height(),
          static_cast<int>(image->bytesPerLine() / 4)};
}

// A zoom rectangle moved onto even edges and then shifted to lie inside
// `full`: a negative left or top moves it right or down, a right or bottom
// beyond `full` moves it left or up, in this order.
PixelRect EvenAndInside(PixelRect z, const PixelRect& full) {
  if (z.left & 1) {
    z.left += 1;
    z.right += 1;
  }
  if (z.top & 1) {
    z.top += 1;
    z.bottom += 1;
  }
  if (z.left < 0) {
    z.right -= z.left;
    z.left = 0;
  }
  if (z.top < 0) {
    z.bottom -= z.top;
    z.top = 0;
  }
  if (z.right > full.right) {
    z.left -= z.right - full.right;
    z.right = full.right;
  }
  if (z.bottom > full.bottom) {
    z.top -= z.bottom - full.bottom;
    z.bottom = full.bottom;
  }
  return z;
}

// The part of `z` inside `full`.
PixelRect ClampInto(const PixelRect& z, const PixelRect& full) {
  return {std::clamp(z.left, full.left, full.right), std::clamp(z.top, full.top, full.bottom),
          std::clamp(z.right, full.left, full.right), std::clamp(z.bottom, full.top, full.bottom)};
}

int FloorToInt(double value) { return static_cast<int>(std::floor(value)); }

}  // namespace

// --- Life cycle.

std::shared_ptr<CDlgPlayerCtrl> CDlgPlayerCtrl::Create(QWidget* parent, const PlayerViewOptions& options) {
  auto* view = new CDlgPlayerCtrl(parent, options);
  // The last holder may be an engine or worker thread: the widget then
  // goes on its own thread's event loop.
  return std::shared_ptr<CDlgPlayerCtrl>(view, [](CDlgPlayerCtrl* v) {
    if (QThread::currentThread() == v->thread()) {
      delete v;
    } else {
      v->deleteLater();
    }
  });
}

CDlgPlayerCtrl::CDlgPlayerCtrl(QWidget* parent, const PlayerViewOptions& options)
    : QWidget(parent), aviSlot_(this) {
  setObjectName(QStringLiteral("CDlgPlayerCtrl"));
  // The renderer paints every pixel: no background erase.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);

  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, [this] { RepaintChanged(); });

  if (options.openAudio) OpenAudioPlayers();

  // The 36 decode workers start with the renderer, on the view's queues.
  renderer_ = std::make_unique<VideoRenderer>([this](const PresentedFrame& frame) { OnFramePresented(frame); },
                                              &queues_);

  statsLine_ = DebugOutputEnabled();
  if (options.startStatsTimer) {
    statsTimer_.SetSink([this](uint32_t id, uintptr_t wParam, intptr_t lParam) {
      // The timer is stopped before the view goes, so `this` is alive.
      PostWinMessage(this, id, static_cast<uintptr_t>(renderer_->TakeDecodedPictureCount()) + wParam, lParam);
    });
    statsTimer_.Start();
  }
  renderer_->SetClientSize(width(), height(), devicePixelRatioF());
  renderer_->RequestCreateDevice();
}

CDlgPlayerCtrl::~CDlgPlayerCtrl() {
  statsTimer_.Stop();
  // A backup's writer threads post to this view: they end first.
  aviSlot_.CloseAviWriter(nullptr);
  if (renderer_) {
    // No presents into a dying widget; then the workers and the render
    // thread stop with the renderer.
    renderer_->DetachView();
    renderer_.reset();
  }
  for (AudioPlayer& player : audio_) player.Close();
}

void CDlgPlayerCtrl::OpenAudioPlayers() {
  for (AudioPlayer& player : audio_) {
    // A channel whose device does not open stays silent.
    if (player.Open()) player.SetRawVolume(kAudioInitialVolume, kAudioInitialVolume);
  }
}

// --- Frames from the render thread.

void CDlgPlayerCtrl::OnFramePresented(const PresentedFrame& frame) {
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(frameLock_);
    pendingFrame_ = frame;
    pendingChanged_ += frame.changed;
    post = !framePosted_;
    framePosted_ = true;
  }
  // One queued call for any number of presents: the UI shows the newest.
  if (post) PostGuiCall(this, [this] { ShowPendingFrame(); });
}

void CDlgPlayerCtrl::ShowPendingFrame() {
  PresentedFrame frame;
  QRegion changed;
  {
    std::lock_guard<std::mutex> guard(frameLock_);
    frame = std::move(pendingFrame_);
    pendingFrame_ = PresentedFrame{};
    changed = std::move(pendingChanged_);
    pendingChanged_ = QRegion();
    framePosted_ = false;
  }
  if (frame.image.isNull()) return;
  // A frame of another size (a new device) replaces all of the old one.
  if (shown_.isNull() || shown_.size() != frame.image.size()) changed = QRegion(rect());
  unpainted_ += changed;
  // Letting the previous frame go first (image, then hold) hands its
  // buffer back to the renderer.
  shown_ = QImage();
  shownHold_.reset();
  shown_ = std::move(frame.image);
  shownHold_ = std::move(frame.hold);
  shownGeneration_ = frame.generation;
  ScheduleRepaint();
}

// The screen needs at most one paint per refresh, and on X11 without shared
// memory every paint copies the whole frame to the server. The renderer
// sends a tick's pictures in one present: it is painted at once, unless
// the last paint was less than a refresh ago.
void CDlgPlayerCtrl::ScheduleRepaint() {
  if (paintTimer_.isActive()) return;
  const qint64 since = sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : kMinPaintIntervalMs;
  if (since >= kMinPaintIntervalMs) {
    RepaintChanged();
    return;
  }
  paintTimer_.start(static_cast<int>(kMinPaintIntervalMs - since));
}

void CDlgPlayerCtrl::RepaintChanged() {
  if (unpainted_.isEmpty()) return;
  update(unpainted_);
  unpainted_ = QRegion();
}

void CDlgPlayerCtrl::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (shown_.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  sinceLastPaint_.restart();
  // Only what Qt asks for: the backing store keeps the rest of the frame
  // painted before, and every byte painted goes on to the screen.
  // Each part under a clip of its own rectangle: under the clip of the
  // whole region (several rectangles) Qt blends span by span on its thread
  // pool instead of copying rows.
  // A frame of device pixels (its ratio that of the screen) is drawn
  // whole at the origin under the clip, so that Qt maps it 1:1 onto the
  // backing store's pixels; a part of it would start between two device
  // pixels at a fractional ratio.
  const bool devicePixels = shown_.devicePixelRatio() != 1.0;
  const QSize shownSize = devicePixels ? shown_.deviceIndependentSize().toSize() : shown_.size();
  const QRect frame(QPoint(0, 0), shownSize);
  for (const QRect& asked : event->region()) {
    const QRect part = asked & frame;
    if (part.isEmpty()) continue;
    painter.setClipRect(part);
    if (devicePixels) {
      painter.drawImage(QPointF(0, 0), shown_);
    } else {
      painter.drawImage(part.topLeft(), shown_, part);
    }
  }
  painter.setClipping(false);
  // Between a resize and the next device creation the frame is smaller.
  const QRect right(shownSize.width(), 0, width() - shownSize.width(), height());
  const QRect below(0, shownSize.height(), width(), height() - shownSize.height());
  if (right.width() > 0) painter.fillRect(right, Qt::black);
  if (below.height() > 0) painter.fillRect(below, Qt::black);
  ++paintedFrames_;
  if (statsLine_ && !everyPaneShownReported_) ReportEveryPaneShown();
}

void CDlgPlayerCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!renderer_) return;
  renderer_->SetClientSize(event->size().width(), event->size().height(), devicePixelRatioF());
  renderer_->RequestCreateDevice();
}

// A window moved to a screen of another device pixel ratio gets a device
// of that ratio.
void CDlgPlayerCtrl::FollowDevicePixelRatio() {
  if (!renderer_) return;
  const double ratio = devicePixelRatioF();
  if (ratio == renderer_->GetDevicePixelRatio()) return;
  renderer_->SetClientSize(width(), height(), ratio);
  renderer_->RequestCreateDevice();
}

// --- Window messages.

bool CDlgPlayerCtrl::event(QEvent* event) {
  if (WinMessageEvent* message = WinMessageEvent::Received(event)) {
    HandleWinMessage(message);
    return true;
  }
  if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show) FollowDevicePixelRatio();
  return QWidget::event(event);
}

void CDlgPlayerCtrl::HandleWinMessage(WinMessageEvent* message) {
  switch (message->id) {
    case kMsgViewSnapshot: {
      const int written = TakeSnapshot(static_cast<uint32_t>(message->wParam), static_cast<int>(message->lParam));
      if (captureReport_) captureReport_(written, capturePath_, captureError_);
      message->result = 0;
      break;
    }
    case kMsgAviProgress:
    case kMsgAviWriteError:
      if (aviTarget_) PostWinMessage(aviTarget_.data(), message->id, message->wParam, message->lParam);
      message->result = 0;
      break;
    case kMsgPicturesPerSecond:
      picturesPerSecond_.store(static_cast<int>(message->wParam), std::memory_order_relaxed);
      if (statsLine_) WriteStatsLine(static_cast<int>(message->wParam));
      message->result = 0;
      break;
    default:
      break;
  }
}

// One debug log line a second for scripts measuring playback: pictures
// decoded in the last second, frames painted, and per channel the pictures
// pushed and the pictures presented (composed into a pane) so far.
void CDlgPlayerCtrl::WriteStatsLine(int decodedLastSecond) {
  std::string line = "korvo-view: decoded " + std::to_string(decodedLastSecond) + " painted " +
                     std::to_string(paintedFrames_) + " pushed";
  std::string presented = " presented";
  for (int c = 0; c < kViewSlotCount; ++c) {
    const uint64_t n = pushedPictures_[static_cast<size_t>(c)].load(std::memory_order_relaxed);
    if (n == 0) continue;
    line += " " + std::to_string(c) + ":" + std::to_string(n);
    const int slot = renderer_ ? SlotShowingChannel(*renderer_, c) : -1;
    const uint64_t shown = slot >= 0 ? renderer_->PresentedPictureCount(slot) : 0;
    presented += " " + std::to_string(c) + ":" + std::to_string(shown);
  }
  DebugOutput(line + presented);
}

// Once, for scripts measuring start-up (a debug log line): when the first
// frame painted after every pane with a channel has shown a picture, the
// wall clock (CLOCK_REALTIME, milliseconds since 1970).
void CDlgPlayerCtrl::ReportEveryPaneShown() {
  if (!renderer_) return;
  VideoRenderer& r = *renderer_;
  int panes = 0;
  for (int pane = 0; pane < r.GetSplitCount(); ++pane) {
    const SlotAssignment a = r.GetSlotAssignment(r.GetDisplayOrder(pane));
    if (a.channel < 0) continue;
    if (r.PresentedPictureCount(a.sourceSlot) == 0) return;
    ++panes;
  }
  if (panes == 0) return;
  everyPaneShownReported_ = true;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  DebugOutput("korvo-view: every pane shown at " +
              std::to_string(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) + " ms (" +
              std::to_string(panes) + " panes)");
}

// --- Keys: Enter and Escape belong to the main window.

void CDlgPlayerCtrl::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    if (QWidget* parent = parentWidget()) {
      QCoreApplication::postEvent(parent, new QKeyEvent(QEvent::KeyPress, key, event->modifiers(), event->text()));
    }
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- Slots and layout (engine threads).

int CDlgPlayerCtrl::AssignChannel(int slot, int channel, int assign) {
  if (!renderer_ || !IsSlot(slot)) return -1;
  if (assign == 1 && (channel < 0 || channel > kMaxAssignableChannel)) return -1;
  VideoRenderer& r = *renderer_;
  const SlotAssignment old = r.GetSlotAssignment(slot);

  SlotAssignment now;
  if (assign == 1) {
    int owner = -1;
    for (int j = 0; j < kViewSlotCount && owner < 0; ++j) {
      const SlotAssignment a = r.GetSlotAssignment(j);
      if (a.channel == channel && a.streamId == 0 && a.ownsDecoder == 1) owner = j;
    }
    now.channel = channel;
    now.streamId = 0;
    now.ownsDecoder = owner >= 0 && owner != slot ? 0 : 1;
    now.sourceSlot = owner >= 0 ? owner : slot;
  } else {
    now = SlotAssignment{-1, -1, slot, 1};
  }
  r.SetSlotAssignment(slot, now);
  r.ClearSlotInfo(slot);
  r.ClearPicture(slot);
  r.SetSlotNoRecording(slot, false);

  // The slots that mirrored this one need an owner of their own.
  if (old.ownsDecoder == 1 && old.channel >= 0) {
    int firstCarrier = -1;
    for (int j = 0; j < kViewSlotCount; ++j) {
      const SlotAssignment a = r.GetSlotAssignment(j);
      if (a.channel != old.channel || a.streamId != old.streamId) continue;
      if (a.ownsDecoder == 1) return 0;
      if (firstCarrier < 0) firstCarrier = j;
    }
    if (firstCarrier >= 0) {
      for (int j = 0; j < kViewSlotCount; ++j) {
        SlotAssignment a = r.GetSlotAssignment(j);
        if (a.channel != old.channel || a.streamId != old.streamId) continue;
        a.sourceSlot = firstCarrier;
        a.ownsDecoder = j == firstCarrier ? 1 : 0;
        r.SetSlotAssignment(j, a);
      }
    }
  }
  return 0;
}

int CDlgPlayerCtrl::SetChannelOrder(const SlotOrder& order) {
  if (!renderer_) return -1;
  std::array<bool, kViewSlotCount> seen{};
  bool inRange = true;
  for (int slot : order) {
    if (!IsSlot(slot)) {
      inRange = false;
      continue;
    }
    if (seen[static_cast<size_t>(slot)]) return -1;
    seen[static_cast<size_t>(slot)] = true;
  }
  if (inRange) {
    for (int i = 0; i < kViewSlotCount; ++i) {
      renderer_->SetChannelOrder(i, order[static_cast<size_t>(i)]);
      renderer_->SetDisplayOrder(i, order[static_cast<size_t>(i)]);
    }
  }
  renderer_->SetFirstDisplayedSlot(renderer_->GetDisplayOrder(0));
  return 0;
}

int CDlgPlayerCtrl::ResetDisplayOrder() {
  if (!renderer_) return -1;
  renderer_->ResetDisplayOrder();
  return 0;
}

int CDlgPlayerCtrl::SetChannelCount(int count) {
  if (!renderer_) return -1;
  renderer_->SetChannelCount(count);
  return 0;
}

int CDlgPlayerCtrl::SelectSlot(int slot) {
  if (!renderer_ || !IsSlot(slot)) return -1;
  if (renderer_->GetSelectedSlot() != slot) {
    renderer_->SetSelectedSlot(slot);
    renderer_->Redraw();
  }
  return 0;
}

int CDlgPlayerCtrl::SetSplit(int count, int slot) {
  if (!renderer_) return -1;
  return renderer_->SetSplit(count, slot);
}

int CDlgPlayerCtrl::SetChannelTitle(int slot, const std::string& title) {
  if (!renderer_ || !IsSlot(slot)) return -1;
  return renderer_->SetSlotTitle(slot, QString::fromStdString(title));
}

void CDlgPlayerCtrl::Redraw() {
  if (renderer_) renderer_->Redraw();
}

void CDlgPlayerCtrl::Invalidate() {
  // update() belongs to the UI thread.
  PostGuiCall(this, [this] { update(); });
}

void CDlgPlayerCtrl::ShowNoRecording(int channel, bool on) {
  if (!renderer_) return;
  // Mirroring slots show the same picture: they say so too.
  for (int slot = 0; slot < kViewSlotCount; ++slot) {
    if (renderer_->GetSlotAssignment(slot).channel == channel) renderer_->SetSlotNoRecording(slot, on);
  }
}

int CDlgPlayerCtrl::PushFrame(int channel, const uint8_t* bytes, uint32_t length, bool h265, uint32_t seconds,
                              uint32_t milliseconds, FrameUse use, uint32_t seekSerial) {
  if (!renderer_) return -1;
  if (IsSlot(channel)) pushedPictures_[static_cast<size_t>(channel)].fetch_add(1, std::memory_order_relaxed);
  const CDecoderInputQueue* queue = queues_.Queue(channel);
  // Frames pushed ahead of their time queue up by design, a burst at a
  // time: late once the decoder is a whole burst behind as well.
  const uint32_t lateAt = use.untilDue ? kLateQueueFrames + IPictureSink::kMaxPicturesAhead : kLateQueueFrames;
  if (use.role == FrameRole::kShow && queue && queue->QueuedFrames() >= lateAt)
    latePictures_.fetch_add(1, std::memory_order_relaxed);
  return queues_.PushFrame(channel, bytes, length, h265, seconds, milliseconds, use, seekSerial) == 0 ? 0 : -1;
}

void CDlgPlayerCtrl::ShowPicturesDue(uint32_t seconds, uint32_t milliseconds) {
  if (renderer_) renderer_->ShowPicturesDue(int64_t{seconds} * 1000 + milliseconds);
}

void CDlgPlayerCtrl::DropPicturesAhead(uint8_t epoch) {
  if (renderer_) renderer_->DropPicturesAhead(epoch);
}

int CDlgPlayerCtrl::PicturesAheadRoom(int channel) {
  return renderer_ && IsSlot(channel) ? renderer_->PicturesAheadRoom(channel) : 0;
}

void CDlgPlayerCtrl::PushAudio(int channel, const uint8_t* bytes, uint32_t length) {
  if (!renderer_ || !IsSlot(channel)) return;
  // Only the channel of the selected pane is heard.
  if (SelectedChannel() != channel) return;
  heardAudioBytes_.fetch_add(length, std::memory_order_relaxed);
  audio_[static_cast<size_t>(channel)].Play(bytes, length);
}

void CDlgPlayerCtrl::SetVolume(int level) {
  // The volume is the device's: channel 0's player sets it for all.
  audio_[0].SetVolume(level);
}

int CDlgPlayerCtrl::SelectedChannel() {
  if (!renderer_) return -1;
  const int slot = renderer_->GetSelectedSlot();
  if (!IsSlot(slot)) return -1;
  const SlotAssignment a = renderer_->GetSlotAssignment(slot);
  return a.streamId == 0 ? a.channel : -1;
}

int CDlgPlayerCtrl::PaneCount() { return renderer_ ? renderer_->GetSplitCount() : 0; }

SlotOrder CDlgPlayerCtrl::PaneOrder() {
  SlotOrder order{};
  for (int i = 0; i < kViewSlotCount; ++i) order[static_cast<size_t>(i)] = renderer_ ? renderer_->GetDisplayOrder(i) : i;
  return order;
}

// --- AVI writer slot.

std::shared_ptr<IAviWriterSlot> CDlgPlayerCtrl::WriterSlotOf(const std::shared_ptr<CDlgPlayerCtrl>& view) {
  if (!view) return nullptr;
  return std::shared_ptr<IAviWriterSlot>(view, &view->aviSlot_);
}

void CDlgPlayerCtrl::SetAviMessageTarget(QObject* target) { aviTarget_ = target; }

void CDlgPlayerCtrl::OnAviMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  // Writer threads never touch the target: a QPointer only tells on the
  // target's own thread whether it still lives. The view outlives its
  // writers (its destructor closes them), so the message goes through the
  // view's queue and is passed on from the user-interface thread.
  PostWinMessage(this, id, wParam, lParam);
}

void CDlgPlayerCtrl::SetEngineCommand(EngineCommand command) { engineCommand_ = std::move(command); }

// --- Mouse.

bool CDlgPlayerCtrl::IsSingleView() const { return renderer_ && renderer_->GetSplitCount() == 1; }

PixelRect CDlgPlayerCtrl::RubberBandRect(const QPoint& from, const QPoint& to) const {
  return {std::min(from.x(), to.x()), std::min(from.y(), to.y()), std::max(from.x(), to.x()),
          std::max(from.y(), to.y())};
}

void CDlgPlayerCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !renderer_) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  setCursor(Qt::PointingHandCursor);
  const QPoint p = event->position().toPoint();
  const int slot = renderer_->HitTestPane(p.x(), p.y());
  if (slot < 0) {
    buttonDown_ = false;
    return;
  }
  renderer_->SetSelectedSlot(slot);
  if (IsSingleView()) {
    pressPoint_ = p;
    buttonDown_ = true;
    if (event->modifiers() & Qt::ControlModifier) {
      rubberBandArmed_ = true;  // stays armed for the life of the view
      rubberBandActive_ = true;
    } else {
      rubberBandActive_ = false;
    }
    renderer_->SetRubberBand({}, rubberBandActive_);
  } else {
    dragOrigin_ = slot;
    buttonDown_ = true;
  }
  renderer_->Redraw();
}

void CDlgPlayerCtrl::mouseMoveEvent(QMouseEvent* event) {
  if (!renderer_) return;
  const bool single = IsSingleView();
  if (single || buttonDown_) {
    if (single || buttonDown_) setCursor(Qt::PointingHandCursor);
    renderer_->ShowNavigator(kNavigatorMs);
  }
  if (!buttonDown_) return;
  if (++moveCount_ % kMoveDivider != 0) return;
  const QPoint current = event->position().toPoint();
  if (single) {
    if ((event->modifiers() & Qt::ControlModifier) && rubberBandArmed_) {
      rubberBandActive_ = true;
      renderer_->SetRubberBand(RubberBandRect(pressPoint_, current), true);
    } else {
      PanStep(current);
      rubberBandActive_ = false;
      renderer_->SetRubberBand({}, false);
    }
    renderer_->Present();
  } else {
    rubberBandActive_ = false;
    renderer_->SetRubberBand({}, false);
  }
}

void CDlgPlayerCtrl::mouseReleaseEvent(QMouseEvent* event) {
  setCursor(Qt::ArrowCursor);
  if (event->button() != Qt::LeftButton || !renderer_ || !buttonDown_) {
    buttonDown_ = false;
    return;
  }
  buttonDown_ = false;
  const QPoint p = event->position().toPoint();
  if (IsSingleView()) {
    const int slot = renderer_->GetSelectedSlot();
    if ((event->modifiers() & Qt::ControlModifier) && rubberBandArmed_) {
      ZoomToRubberBand(p);
    } else {
      PanStep(p);
    }
    const PixelRect full = renderer_->GetFullRect(slot);
    if (!full.IsEmpty()) renderer_->SetZoomRect(slot, ClampInto(renderer_->GetZoomRect(slot), full));
    rubberBandActive_ = false;
    renderer_->SetRubberBand({}, false);
    renderer_->Redraw();
    return;
  }
  const int target = renderer_->HitTestPane(p.x(), p.y());
  if (target < 0 || target == dragOrigin_ || !IsSlot(dragOrigin_)) return;
  // The two slots trade places in both order lists.
  for (int i = 0; i < kViewSlotCount; ++i) {
    const int c = renderer_->GetChannelOrder(i);
    if (c == dragOrigin_) renderer_->SetChannelOrder(i, target);
    if (c == target) renderer_->SetChannelOrder(i, dragOrigin_);
    const int d = renderer_->GetDisplayOrder(i);
    if (d == dragOrigin_) renderer_->SetDisplayOrder(i, target);
    if (d == target) renderer_->SetDisplayOrder(i, dragOrigin_);
  }
  renderer_->SetFirstDisplayedSlot(renderer_->GetDisplayOrder(0));
  renderer_->Redraw();
}

void CDlgPlayerCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  // Not passed on: Qt would treat it as another press.
  if (event->button() != Qt::LeftButton || !renderer_ || inputLock_) return;
  if (engineCommand_) engineCommand_(kMsgEnginePanes, 0, 0);
  const QPoint p = event->position().toPoint();
  if (IsSingleView()) {
    renderer_->SetSplit(renderer_->GetLastSplitCount(), firstBeforeSingle_);
  } else {
    const int slot = renderer_->HitTestPane(p.x(), p.y());
    // Off every pane nothing changes, and the main window is not told.
    if (slot < 0) return;
    firstBeforeSingle_ = renderer_->GetFirstDisplayedSlot();
    renderer_->SetSelectedSlot(slot);
    renderer_->SetSplit(1, slot);
  }
  if (QWidget* parent = parentWidget()) PostWinMessage(parent, kMsgViewPaneDoubleClick, p.x(), p.y());
}

void CDlgPlayerCtrl::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!IsSingleView()) return;
  ZoomByWheel(event->angleDelta().y());
}

// --- Zoom arithmetic.

void CDlgPlayerCtrl::StoreZoom(int slot, PixelRect zoom, const PixelRect& full) {
  renderer_->SetZoomRect(slot, EvenAndInside(zoom, full));
}

void CDlgPlayerCtrl::ZoomByWheel(int delta) {
  int level = renderer_->GetZoomLevel();
  if (delta == kWheelStep) {
    if (level <= kWheelZoomLimit) level = std::min(level + kZoomStep, kWheelZoomCap);
  } else if (delta == -kWheelStep) {
    if (level > 0) level = std::max(level - kZoomStep, 0);
  }
  renderer_->SetZoomLevel(level);
  renderer_->SetZoomActive(true);
  const int slot = renderer_->GetSelectedSlot();
  const PixelRect full = renderer_->GetFullRect(slot);
  if (full.IsEmpty()) return;
  if (level == 0) {
    renderer_->SetZoomRect(slot, full);
  } else {
    PixelRect z = renderer_->GetZoomRect(slot);
    if (z.IsEmpty()) z = full;
    const int cx = (z.left + z.right) / 2;
    const int cy = (z.top + z.bottom) / 2;
    const int halfW = FloorToInt(full.Width() / 1000.0 * (100 - level) * 10 * 0.5);
    const int halfH = FloorToInt((100 - level) * 10.0 * full.Height() / 1000.0 * 0.5);
    if (halfW > 0 && halfH > 0) StoreZoom(slot, {cx - halfW, cy - halfH, cx + halfW, cy + halfH}, full);
  }
  renderer_->Present();
}

void CDlgPlayerCtrl::PanStep(const QPoint& current) {
  const int slot = renderer_->GetSelectedSlot();
  const PixelRect full = renderer_->GetFullRect(slot);
  const int cw = width();
  const int ch = height();
  if (full.IsEmpty() || cw <= 0 || ch <= 0) return;
  PixelRect z = renderer_->GetZoomRect(slot);
  if (z.IsEmpty()) z = full;
  const double k = (100 - renderer_->GetZoomLevel()) * 0.5 / 150;
  const int dx = FloorToInt(k * full.Width() / cw * (pressPoint_.x() - current.x()));
  const int dy = FloorToInt(k * full.Height() / ch * (pressPoint_.y() - current.y()));
  StoreZoom(slot, {z.left + dx, z.top + dy, z.right + dx, z.bottom + dy}, full);
}

void CDlgPlayerCtrl::ZoomToRubberBand(const QPoint& release) {
  const int slot = renderer_->GetSelectedSlot();
  const PixelRect full = renderer_->GetFullRect(slot);
  const int cw = width();
  const int ch = height();
  if (full.IsEmpty() || cw <= 0 || ch <= 0) return;
  PixelRect z = renderer_->GetZoomRect(slot);
  if (z.IsEmpty()) z = full;
  const PixelRect band = RubberBandRect(pressPoint_, release);
  const double sx = static_cast<double>(full.Width()) / cw;
  const double sy = static_cast<double>(full.Height()) / ch;
  const PixelRect picked{z.left + FloorToInt(band.left * sx), z.top + FloorToInt(band.top * sy),
                         z.right - FloorToInt((cw - band.right) * sx), z.bottom - FloorToInt((ch - band.bottom) * sy)};
  const int n = FloorToInt(static_cast<double>(picked.right - picked.left) / full.Width() * 100);
  if (n < 0) return;
  const int cx = (picked.left + picked.right) / 2;
  const int cy = (picked.top + picked.bottom) / 2;
  const int halfW = (n * (full.Width() / 100)) / 2;
  const int halfH = (n * (full.Height() / 100)) / 2;
  PixelRect zoom{cx - halfW, cy - halfH, cx + halfW, cy + halfH};
  if (zoom.Width() == 0 || zoom.Height() == 0) return;
  renderer_->SetZoomLevel(100 - n);
  StoreZoom(slot, zoom, full);
}

// --- Snapshot and print.

int CDlgPlayerCtrl::RequestCapture(const std::string& path, uint32_t time, int kind) {
  if (!renderer_) return -1;
  // The whole path: the file system alone says what it refuses (a name
  // too long, a folder it cannot make), and the write names that cause.
  capturePath_ = path;
  PostWinMessage(this, kMsgViewSnapshot, time, kind);
  return 0;
}

// The picture a snapshot or print writes, made under the render lock.
// Snapshot in single view: the selected slot's own picture at its size (the
// zoomed part while wheel zoom is active) with its label; without one the
// screen. Print in single view: the screen at the picture's size. Split
// views: the screen. Null when there is no device or no surface.
QImage CDlgPlayerCtrl::MakeSnapshotImage(uint32_t time, int kind, bool forPrint) {
  VideoRenderer& r = *renderer_;
  CSingleLock lock(r.RenderLock());
  if (!r.HasDevice()) return {};
  const QImage back = r.GetBackBuffer();
  if (back.isNull()) return {};
  // The screen goes into a snapshot at the client's size, whatever the
  // screen's device pixel ratio: a capture is the same picture on every
  // screen.
  const QSize screen = back.devicePixelRatio() == 1.0 ? back.size() : back.deviceIndependentSize().toSize();
  QImage target;
  if (r.GetSplitCount() == 1) {
    const int slot = r.GetSelectedSlot();
    const PixelRect full = r.GetFullRect(slot);
    const int w = full.IsEmpty() ? screen.width() : full.Width();
    const int h = full.IsEmpty() ? screen.height() : full.Height();
    target = QImage(w, h, QImage::Format_RGB32);
    if (target.isNull()) return {};
    const bool picture = !forPrint && r.CopyPictureToStaging(slot) == 1;
    const PictureBuffer& staged = r.StagingPicture();
    if (picture && staged.bytesPerPixel == 4) {
      const ConstSurfaceView source{reinterpret_cast<const uint32_t*>(staged.Pixels()), staged.width,
                                    staged.height, staged.width};
      const PixelRect whole{0, 0, staged.width, staged.height};
      PixelRect from = whole;
      if (r.IsZoomActive()) {
        from = ClampInto(r.GetZoomRect(slot), whole);
        if (from.IsEmpty()) from = whole;
      }
      StretchSurfaceRect(source, from, ViewOf(&target), {0, 0, w, h});
      r.DrawChannelLabels(&target);
    } else {
      StretchSurfaceRect(ConstViewOf(back), {0, 0, back.width(), back.height()}, ViewOf(&target), {0, 0, w, h});
    }
  } else if (screen == back.size()) {
    target = back.copy();
    if (target.isNull()) return {};
  } else {
    target = QImage(screen, QImage::Format_RGB32);
    if (target.isNull()) return {};
    StretchSurfaceRect(ConstViewOf(back), {0, 0, back.width(), back.height()}, ViewOf(&target),
                       {0, 0, screen.width(), screen.height()});
  }
  if (time != 0 || kind != 0) VideoRenderer::DrawTimeStamp(&target, time, kind, dateFormat_);
  return target;
}

int CDlgPlayerCtrl::TakeSnapshot(uint32_t time, int kind) {
  captureError_.clear();
  if (!renderer_ || capturePath_.empty()) {
    captureError_ = "no capture requested";
    return -1;
  }
  CreateFoldersAlong(DefaultSnapshotFolder());
  CreateFoldersAlong(capturePath_);
  const QImage image = MakeSnapshotImage(time, kind, false);
  if (image.isNull()) {
    captureError_ = capturePath_ + ": no picture to capture (no display device)";
    return -1;
  }
  return WriteBmpFile(capturePath_, image.constBits(), image.width(), image.height(),
                      static_cast<int>(image.bytesPerLine()), 32, &captureError_)
             ? 0
             : -1;
}

void CDlgPlayerCtrl::SetCaptureReport(CaptureReport report) { captureReport_ = std::move(report); }

int CDlgPlayerCtrl::CopyViewPicture(std::vector<uint8_t>* buffer, int* width, int* height, int* bitsPerPixel,
                                    uint32_t time, int kind) {
  if (!buffer || !renderer_ || !renderer_->HasDevice()) return -1;
  const QImage image = MakeSnapshotImage(time, kind, true);
  if (image.isNull()) return 1;
  const int bits = 32;
  const size_t row = static_cast<size_t>(image.width()) * bits / 8;
  buffer->resize(row * static_cast<size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(buffer->data() + static_cast<size_t>(image.height() - 1 - y) * row, image.constScanLine(y), row);
  }
  if (width) *width = image.width();
  if (height) *height = image.height();
  if (bitsPerPixel) *bitsPerPixel = bits;
  return 0;
}

}  // namespace korvo
