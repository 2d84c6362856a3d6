// The renderer: composes the pictures of up to 36 slots into the panes of
// the player view and draws the titles over them.
//
// A thin owner of three parts: the slot table and picture stores
// (PaneSlots), the compositor with the software device (Compositor), and
// the render thread that serves requests for passes (PassRequests). It
// also owns the decode workers, which store pictures through it.
//
// Threads: the render thread composes and presents; decode workers store
// pictures; the view's UI thread and the engine thread change the layout,
// the slot tables and the titles and make requests.
#pragma once

#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/picture_sink.h"
#include "display/compositor.h"
#include "display/pane_slots.h"
#include "display/pass_requests.h"
#include "display/picture_store.h"
#include "display/pixel_rect.h"
#include "platform/sync.h"

namespace korvo {

class CDecodeWorkers;
class CDecoderInputQueueSet;

class VideoRenderer final : public IPictureSink {
 public:
  // A null callback means no view: nothing is created or drawn and
  // SetSplit fails. Needs a QGuiApplication (fonts).
  // With `decodeSource` the 36 decode workers start at once, taking their
  // frames from it; it must outlive the renderer (or a later attach).
  explicit VideoRenderer(PresentCallback present, CDecoderInputQueueSet* decodeSource = nullptr);
  // Stops the decode workers first, then the render thread.
  ~VideoRenderer() override;
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  // --- The view.
  // The view's client size and its screen's device pixels per client
  // pixel; the next device creation takes them (the device is made at
  // width x height times the ratio).
  void SetClientSize(int width, int height, double devicePixelRatio = 1.0);
  double GetDevicePixelRatio() const;
  int GetClientWidth() const;
  int GetClientHeight() const;
  // The view is going away: no more presents; workers stop (HasView).
  void DetachView();
  bool HasView() const override;

  // --- Decode workers. Stops the workers of the previous source, if any,
  // and starts 36 workers on `source` (none for null). Owner's thread only.
  void AttachDecodeSource(CDecoderInputQueueSet* source);
  bool IsDecodeWorkerRunning(int slot) const;

  // --- Requests to the render thread (each counts one request of its kind;
  // requests not yet taken are served together by one pass).
  void RequestCreateDevice();
  void Redraw();   // full composition with pane backgrounds
  void Present();  // pictures only
  void PresentEach(int changed);  // one Present for each of `changed` pictures
  // Waits until every request made before the call has been carried out.
  // False on time-out (for example while no device can be created).
  bool WaitForPendingPasses(uint32_t timeoutMs);
  // A time-out only ends the wait: the worker goes on decoding.
  void WaitForComposition(uint32_t timeoutMs) override { static_cast<void>(WaitForPendingPasses(timeoutMs)); }

  // --- Layout, order lists and selection.
  // 1 on success, -1 without a view or when the channel count is below
  // `count`. Rotates the channel order so that the display starts at `slot`.
  int SetSplit(int count, int slot);
  void ResetDisplayOrder();
  static PixelRect GetPaneRect(int width, int height, int pane, int count);
  // Slot shown under a client-area point, or -1.
  int HitTestPane(int x, int y) const;
  int GetSplitCount() const override;
  int GetLastSplitCount() const;
  int GetFirstDisplayedSlot() const override;
  void SetFirstDisplayedSlot(int slot);
  int GetSelectedSlot() const;
  void SetSelectedSlot(int slot);
  int GetChannelCount() const override;
  void SetChannelCount(int count);  // kept within 0..36
  int GetChannelOrder(int index) const;
  void SetChannelOrder(int index, int slot);
  int GetDisplayOrder(int index) const;
  void SetDisplayOrder(int index, int slot);

  // --- Slot tables. Out-of-range slots return -1 / change nothing.
  SlotAssignment GetSlotAssignment(int slot) const override;
  int SetSlotAssignment(int slot, const SlotAssignment& assignment);
  int GetFramesPerKeyFrame(int slot) const override;
  int SetFramesPerKeyFrame(int slot, int limit);  // kept within 1..30
  int SetSlotTitle(int slot, const QString& text);
  QString GetSlotTitle(int slot) const;
  // Empties the slot's title and its full rectangle.
  int ClearSlotInfo(int slot);
  PixelRect GetFullRect(int slot) const;
  PixelRect GetZoomRect(int slot) const;
  int SetZoomRect(int slot, const PixelRect& rect);
  void SetTitleSwitch(bool on);
  // Panes without a picture say how to open a clip (nothing is loaded).
  void SetOpenHint(bool on);
  bool OpenHint() const;
  bool GetTitleSwitch() const;
  // The slot's panes say "No recording" over their picture, dimmed (no
  // picture stands for the clock's time); a redraw follows a change.
  int SetSlotNoRecording(int slot, bool on);
  bool SlotSaysNoRecording(int slot) const;

  // --- Zoom and mouse state of single view.
  int GetZoomLevel() const;
  void SetZoomLevel(int level);
  bool IsZoomActive() const;
  void SetZoomActive(bool active);
  // Shows the navigator for `ms` milliseconds from now.
  void ShowNavigator(int ms);
  // Rubber band in client coordinates.
  void SetRubberBand(const PixelRect& rect, bool active);

  // --- Pictures.
  int StorePicture(int slot, int tag, int width, int height, int bytesPerPixel, const uint8_t* pixels,
                   int pitch) override;
  int HandOverPicture(int slot, int tag, const HandedPicture& picture, PixelBlock* pixels,
                      const CKeptPicture& source) override;
  int PicturesAhead(int slot) override;
  // Pictures decoded ahead of their time: the clock reached `ms` (each slot
  // shows the next one due), or every one waiting goes (PaneSlots).
  void ShowPicturesDue(int64_t ms);
  void DropPicturesAhead(uint8_t epoch);
  int PicturesAheadRoom(int slot) { return slots_.AheadRoom(slot); }
  // 1 and a copy of header and pixels when the slot has a picture, else 0.
  // The copy is always the whole picture, also while the slot's panes show
  // a reduced one.
  int CopyPicture(int slot, PictureBuffer* destination);
  // Zeroes the slot's picture; 1, or 0 when the slot never held one.
  int ClearPicture(int slot);
  // The staging picture for snapshot and print: hold RenderLock() while
  // using it. CopyPictureToStaging fills it from the slot's source slot.
  int CopyPictureToStaging(int slot);
  const PictureBuffer& StagingPicture() const { return staging_; }
  CRecursiveLock& RenderLock() { return compositor_.Lock(); }

  // --- What the decode workers read.
  // The inner size of the largest pane showing the slot's picture in a
  // layout of several panes; 0 x 0 in single view (where the picture may be
  // zoomed), while the slot is not shown, or without a device.
  PixelSize GetPaneSize(int slot) const override;
  bool IsSlotShown(int slot) const override;
  void ResetSlotZoom(int slot, int width, int height) override;
  void CountDecodedPicture() override;
  int TakeDecodedPictureCount();
  // The last picture dropped for its size, with its slot, until taken:
  // the window names it once (any thread).
  struct TooLargePicture {
    int slot = -1;  // -1: none since the last take
    int width = 0;
    int height = 0;
  };
  void ReportPictureTooLarge(int slot, int width, int height) override;
  TooLargePicture TakeTooLargePicture();
  OutputPixelFormat GetOutputFormat() const override;

  // --- Text on picture surfaces (snapshot, print). 0, or -1 without one.
  int DrawChannelLabels(QImage* surface) const;
  static int DrawTimeStamp(QImage* surface, int64_t seconds, int kind, int dateFormat);

  // --- Device state.
  bool HasDevice() const;
  // In device pixels.
  int GetCompositionWidth() const;
  int GetCompositionHeight() const;
  // The device pixel ratio the device was made for (1 without one).
  double GetCompositionRatio() const;
  // Pictures of the slot composed into a pane so far, each once (mirrors
  // and redraws of the same picture do not count); any thread.
  uint64_t PresentedPictureCount(int slot);
  // The back buffer of the last present (shared, not copied); null before.
  QImage GetBackBuffer() const;
  uint64_t GetPresentGeneration() const;

 private:
  void RenderThreadMain();
  bool CreateDevice();
  PixelSize ClientSize() const;

  // Declared in this order: the compositor reads the slots, the render
  // thread and the workers use both.
  PaneSlots slots_;
  Compositor compositor_;
  PassRequests requests_;

  // Guarded by the compositor's lock (RenderLock()).
  PictureBuffer staging_;

  // A leaf lock: guards clientWidth_, clientHeight_ and clientRatio_
  // (written by the UI thread, read by the render thread and hit tests).
  mutable std::mutex clientLock_;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  double clientRatio_ = 1.0;

  // A leaf lock: guards tooLarge_ only.
  std::mutex tooLargeLock_;
  TooLargePicture tooLarge_;

  // True from construction (with a callback) until DetachView; decode
  // workers read it for every frame to know when to stop. Relaxed: it
  // publishes no other data (DetachView also clears the compositor's
  // callback under the render lock, which is what stops the presents).
  std::atomic<bool> hasView_{false};
  // Pictures decoded since the last take: a counter only, relaxed.
  std::atomic<int> decodedPictures_{0};

  std::thread renderThread_;

  // The decode workers; made, replaced and destroyed on the owner's thread.
  std::unique_ptr<CDecodeWorkers> decodeWorkers_;
};

}  // namespace korvo
