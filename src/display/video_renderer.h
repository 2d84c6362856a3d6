// The renderer: composes the pictures of up to 36 slots into the panes of
// the player view and draws the titles over them.
//
// The "device" is software: a back buffer and a composition target of the
// view's client size in X8R8G8B8 (QImage::Format_RGB32, 0xFFRRGGBB words),
// point-sampled stretches and colour fills. A present hands the finished
// back buffer to the view through a callback; the view paints it on its own
// thread.
//
// Threads: the render thread composes and presents; decode workers store
// pictures; the view's UI thread and the engine thread change the layout,
// the slot tables and the titles and make requests.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/picture_sink.h"
#include "display/on_screen_text.h"
#include "display/pass_helpers.h"
#include "display/picture_store.h"
#include "display/pixel_rect.h"
#include "display/soft_surface.h"
#include "platform/sync.h"

namespace korvo {

class CDecodeWorkers;
class CDecoderInputQueueSet;

// A finished frame handed to the view. `image` shares the renderer's back
// buffer; the renderer never writes into a buffer the view still holds, so
// the view may keep it until it has painted it. `generation` counts
// presents, starting at 1.
struct PresentedFrame {
  QImage image;
  uint64_t generation = 0;
  // Keep it as long as `image` may still be read, and drop it after the
  // image: the renderer writes into the buffer again only once every hold
  // of it is gone (this, not the image's reference count, orders the
  // view's last read before the renderer's next write).
  std::shared_ptr<void> hold;
  // Where `image` differs from the frame presented before it (in client
  // coordinates); the whole frame when that is not known. A view that
  // skips frames repaints the union of the regions of all it skipped.
  QRegion changed;
};

// Called on the render thread, with the render lock held, once per present.
// It must not block: post the frame to the GUI thread (a queued call) and
// return. It must never touch a widget directly.
using PresentCallback = std::function<void(const PresentedFrame&)>;

// Surface format the software device composes in, and its published values.
// Largest side of a device surface; a larger client area fails creation.
constexpr int kMaxSurfaceSide = 16384;
// Length of a title, in UTF-16 units.
constexpr int kMaxTitleLength = 40;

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
  // The view's client size; the next device creation takes it.
  void SetClientSize(int width, int height);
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
  CRecursiveLock& RenderLock() { return renderLock_; }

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
  int GetCompositionWidth() const;
  int GetCompositionHeight() const;
  // Pictures of the slot composed into a pane so far, each once (mirrors
  // and redraws of the same picture do not count); any thread.
  uint64_t PresentedPictureCount(int slot);
  // The back buffer of the last present (shared, not copied); null before.
  QImage GetBackBuffer() const;
  uint64_t GetPresentGeneration() const;

 private:
  // True when pane `pane` of the layout shows `slot`'s pictures.
  bool PaneShowsSlot(int pane, int slot) const;
  enum RequestKind { kCreateRequest = 0, kFullRequest = 1, kPresentRequest = 2, kRequestKinds = 3 };

  // A rectangle whose edges other threads read one by one.
  struct AtomicRect {
    std::atomic<int> left{0}, top{0}, right{0}, bottom{0};
    PixelRect Load() const;
    void Store(const PixelRect& rect);
  };

  // What a pass last stretched into a pane of the composition target.
  struct PaneContent {
    int sourceSlot = -1;
    uint64_t generation = 0;
    PixelRect from;
    PixelRect target;
    bool operator==(const PaneContent&) const = default;
  };

  struct AtomicAssignment {
    std::atomic<int> channel{-1}, streamId{-1}, sourceSlot{0}, ownsDecoder{1};
  };

  static bool IsSlot(int slot) { return slot >= 0 && slot < kViewSlotCount; }
  static int PassHelperCount();
  void Request(RequestKind kind);
  void RenderThreadMain();
  // The next request to serve, in priority order (create, full, present),
  // and the count it serves up to; false when stopping. Waits while nothing
  // is pending.
  bool TakeRequest(RequestKind* kind, uint64_t* upTo);
  void CompleteRequest(RequestKind kind, uint64_t upTo);
  bool CreateDevice();
  void ReleaseDevice();
  // Where a pane shows which slot's picture.
  struct PaneSource {
    int slot = -1;
    int sourceSlot = -1;  // -1: the pane's slot has no channel
    PixelRect zoom;       // part of the picture shown; empty: all of it
    PixelRect target;
    bool whole = false;   // shown in single view: a reduced picture is made whole first
  };

  void RenderPass(bool full);
  int BandsFor(int width, int height) const;
  void CopyInBands(const ConstSurfaceView& from, const SurfaceView& to);
  void DrawPaneBackgrounds(const SurfaceView& target, int count);
  void DrawPanePictures(const SurfaceView& target, int count, bool full);
  int64_t PaneStretchBytes(const SurfaceView& target, int pane, int count, bool full);
  PaneSource PaneSourceOf(const SurfaceView& target, int pane, int count, const PixelRect& inner) const;
  static bool ContentOf(const PictureStore& store, const PaneSource& source, PaneContent* content,
                        PixelRect* pictureRect);
  bool DrawPanePicture(const SurfaceView& target, int pane, int count, const PixelRect& inner);
  bool StretchSlotPicture(const PaneSource& source, const SurfaceView& surface, PixelRect* pictureRect,
                          PaneContent* composed);
  // A title as a pass draws it over its pane.
  struct PaneTitle {
    QString text;  // empty: none
    bool selected = false;
    bool noRecording = false;  // the cue over a dimmed pane
    bool operator==(const PaneTitle&) const = default;
  };
  using PaneTitles = std::array<PaneTitle, kViewSlotCount>;
  using PaneMask = std::array<bool, kViewSlotCount>;

  // What a back buffer shows, so that a pass brings it up to date by
  // copying only the panes whose picture or title changed since.
  struct BackBufferRecord {
    uint64_t epoch = 0;  // the composition epoch of its last whole copy; 0: none
    int split = 0;
    std::array<PaneContent, kViewSlotCount> panes;
    PaneTitles titles;
    bool titlesInPanes = false;  // every one of `titles` stays inside its pane
    uint64_t pass = 0;           // when it was last brought up (backBufferPasses_); 0: never
  };

  QImage* AcquireBackBuffer();
  // Brings the back buffer to the composition and draws what goes over it.
  void UpdateBackBuffer(QImage* back, BackBufferRecord* record, int count);
  PaneTitles CurrentTitles(int count) const;
  // True when every title stays inside its pane, so that copying other
  // panes never cuts one.
  bool TitlesStayInPanes(const PaneTitles& titles, int width, int height, int count) const;
  void DrawNavigator(QImage* back);
  void DrawTitles(QImage* back, const PaneTitles& titles, const PaneMask& panes, int count);
  void DrawNoRecording(QPainter* painter, const QImage& back, const PixelRect& pane);
  // Where a back buffer showing `now` differs from one showing `before`
  // (null: nothing shown before).
  QRegion ChangedRegion(const BackBufferRecord* before, const BackBufferRecord& now, int count) const;
  void PublishFrame(QImage* back, QRegion changed);

  // --- Read and written by any thread without a lock; a pass may see a
  // mixture of old and new values for one frame.
  std::array<AtomicAssignment, kViewSlotCount> assignment_;
  std::array<std::atomic<int>, kViewSlotCount> framesPerKeyFrame_;
  std::array<std::atomic<int>, kViewSlotCount> channelOrder_;
  std::array<std::atomic<int>, kViewSlotCount> displayOrder_;
  std::array<AtomicRect, kViewSlotCount> fullRect_;
  std::array<AtomicRect, kViewSlotCount> zoomRect_;
  std::array<std::atomic<bool>, kViewSlotCount> noRecording_{};
  std::atomic<int> splitCount_{16};
  std::atomic<int> lastSplitCount_{16};
  std::atomic<int> firstDisplayedSlot_{0};
  std::atomic<int> selectedSlot_{0};
  std::atomic<int> channelCount_{16};
  std::atomic<int> zoomLevel_{0};
  std::atomic<bool> zoomActive_{false};
  std::atomic<int64_t> navigatorTimeLeft_{0};
  std::atomic<int64_t> navigatorLastUpdate_{0};
  AtomicRect rubberBand_;
  std::atomic<bool> rubberBandActive_{false};
  std::atomic<bool> titleSwitch_{false};
  std::atomic<bool> openHint_{false};
  std::atomic<bool> hasView_{false};
  std::atomic<int64_t> clientSize_{0};  // width in the high half, height in the low
  std::atomic<int> compositionWidth_{0};
  std::atomic<int> compositionHeight_{0};
  std::atomic<bool> hasDevice_{false};
  std::atomic<int> decodedPictures_{0};
  std::atomic<uint64_t> presentGeneration_{0};

  // --- Lock order: renderLock_, then a store's lock, then titleLock_.
  // renderLock_ serialises every pass, device creation and release, and the
  // snapshot and print while they use the device or the staging picture.
  mutable CRecursiveLock renderLock_;
  // Guarded by renderLock_:
  PresentCallback present_;
  QImage composition_;
  // Three: the view may hold two (the frame it shows and the next one
  // posted to it) while the next pass needs a free one.
  static constexpr int kBackBufferCount = 3;
  std::array<QImage, kBackBufferCount> backBuffers_;
  // Per back buffer, how many PresentedFrame holds of it are alive; each
  // buffer gets a new counter, which its holds share.
  std::array<std::shared_ptr<std::atomic<int>>, kBackBufferCount> backBufferHolds_;
  std::array<BackBufferRecord, kBackBufferCount> backBufferRecords_;
  int lastBackBuffer_ = -1;
  // Counts the passes that brought a back buffer up.
  uint64_t backBufferPasses_ = 0;
  // Counts the passes that changed the composition outside the pane
  // records (backgrounds, frames, logos; a new layout); starts at 1.
  uint64_t compositionEpoch_ = 1;
  QFont titleFont_;
  // The titles as last laid out, per pane.
  std::array<CShadowedText, kViewSlotCount> titleTexts_;
  PictureBuffer staging_;
  // A present pass skips panes whose content would not change; a full pass
  // (which repaints the backgrounds) forgets them all. During a pass the
  // helpers each write the records of the panes they draw, nothing else.
  std::array<PaneContent, kViewSlotCount> composed_;
  int composedSplit_ = 0;  // split count the records of composed_ belong to

  // Share the pixel work of large passes; used by the render thread only.
  CPassHelpers helpers_{PassHelperCount()};

  // Each store guards itself (PictureStore::lock).
  std::array<PictureStore, kViewSlotCount> stores_;

  // Guards titles_ only; nothing else is locked while it is held.
  // A leaf lock: guards tooLarge_ only.
  std::mutex tooLargeLock_;
  TooLargePicture tooLarge_;
  mutable std::mutex titleLock_;
  std::array<QString, kViewSlotCount> titles_;

  // Made in the constructor, read only afterwards.
  QFont labelFont_;

  std::thread renderThread_;

  // The decode workers; made, replaced and destroyed on the owner's thread.
  std::unique_ptr<CDecodeWorkers> decodeWorkers_;

  // The hand-off to the render thread: requests are counted per kind; a
  // kind is pending while more were requested than completed. The render
  // thread waits on requestCond_ for a pending kind or stopping_; waiters of
  // WaitForPendingPasses wait on it for completions. A leaf lock: never held
  // during a pass.
  // --- requestLock_ guards requested_, completed_ and stopping_.
  std::mutex requestLock_;
  std::condition_variable requestCond_;
  std::array<uint64_t, kRequestKinds> requested_{};
  std::array<uint64_t, kRequestKinds> completed_{};
  bool stopping_ = false;
};

// Pen width of the single-view outlines for a client area that differs from
// the composition size (2 while they agree to within 10%).
int OutlinePenWidth(int clientWidth, int clientHeight, int compositionWidth, int compositionHeight);

}  // namespace korvo
