// The renderer's compositor: the software device (a composition target and
// three back buffers in X8R8G8B8, QImage::Format_RGB32), the render passes
// that stretch the slots' pictures into the panes, and the text drawn over
// them (titles, the "No recording" cue, the navigator of single view).
//
// The device has the view's size in device pixels (its client size times
// the screen's device pixel ratio), so that pictures and text are as sharp
// as the screen allows; frames, offsets and fonts scale with the ratio. The
// back buffers carry the ratio, so that Qt paints them 1:1.
//
// Threads: passes, device creation and release run on the render thread;
// the snapshot and the print use the device from the UI thread under the
// render lock; the device's size and present count are read by any thread.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "display/on_screen_text.h"
#include "display/pane_slots.h"
#include "display/pass_helpers.h"
#include "display/picture_store.h"
#include "display/pixel_rect.h"
#include "display/soft_surface.h"
#include "platform/sync.h"

namespace korvo {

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
  // coordinates, not device pixels); the whole frame when that is not known. A view that
  // skips frames repaints the union of the regions of all it skipped.
  QRegion changed;
};

// Called on the render thread, with the render lock held, once per present.
// It must not block: post the frame to the GUI thread (a queued call) and
// return. It must never touch a widget directly.
using PresentCallback = std::function<void(const PresentedFrame&)>;

// Largest side of a device surface; a larger client area fails creation.
constexpr int kMaxSurfaceSide = 16384;
// Bytes per pixel of the only surface format the software device has.
constexpr int kDevicePixelBytes = 4;

class Compositor {
 public:
  // Fonts are made here: construct on the GUI thread (font families are
  // resolved there, so the render thread only builds fonts of known ones).
  Compositor(PresentCallback present, PaneSlots* paneSlots);
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Serialises every pass, device creation and release, and the snapshot
  // and print while they use the device.
  CRecursiveLock& Lock() const { return lock_; }

  // --- Render thread (each takes the lock).
  // A device for a width x height client at `ratio` device pixels per
  // client pixel; false when that size cannot be made (the device is then
  // released).
  bool CreateDevice(int width, int height, double ratio);
  void ReleaseDevice();
  // A full pass repaints the pane backgrounds too; a present pass only the
  // panes whose picture changed. `client`: the view's size now (the
  // navigator's size and outline follow it).
  void RenderPass(bool full, PixelSize client);
  // No more presents (the view is going away).
  void DetachPresent();

  // --- Any thread.
  bool HasDevice() const { return DeviceSize().width > 0; }
  // In device pixels; 0 x 0 without a device.
  PixelSize DeviceSize() const;
  // The client size and ratio the device was made for (1 without one).
  PixelSize ClientSizeOfDevice() const;
  double DeviceRatio() const;
  uint64_t PresentGeneration() const { return presentGeneration_.load(std::memory_order_acquire); }
  // The inner size of the largest pane showing the slot's pictures in a
  // layout of several panes; 0 x 0 in single view, while the slot is not
  // shown or without a device.
  PixelSize PaneSize(int slot) const;
  // The back buffer of the last present (shared, not copied); null before.
  QImage BackBuffer() const;
  // The channel labels of the current layout onto a picture surface (the
  // snapshot's, laid out at the client size); 0, or -1 without a surface.
  int DrawChannelLabels(QImage* surface) const;

 private:
  // What a pass last stretched into a pane of the composition target.
  struct PaneContent {
    int sourceSlot = -1;
    uint64_t generation = 0;
    PixelRect from;
    PixelRect target;
    bool operator==(const PaneContent&) const = default;
  };

  // Where a pane shows which slot's picture.
  struct PaneSource {
    int slot = -1;
    int sourceSlot = -1;  // -1: the pane's slot has no channel
    PixelRect zoom;       // part of the picture shown; empty: all of it
    PixelRect target;
    bool whole = false;   // shown in single view: a reduced picture is made whole first
  };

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

  // Sizes of what is drawn around and over the pictures, in device pixels.
  struct DeviceMetrics {
    double ratio = 1;
    int paneFrame = 2;  // every pane keeps this much of its background as a frame
    int titleOffset = 6;
    int shadow = 1;     // the text shadow's offset
    int navigatorMargin = 10;
    static DeviceMetrics For(double ratio);
  };

  static int PassHelperCount();
  // A QImage over the back buffer's pixels at ratio 1, for painting in
  // device pixels (a painter on the back buffer itself would scale).
  static QImage DevicePixelsOf(QImage* back);
  // A rectangle of device pixels in client coordinates, rounded outwards.
  QRect ClientRectOf(const PixelRect& device) const;
  QImage MakeBackBuffer(int width, int height) const;
  int BandsFor(int width, int height) const;
  void CopyInBands(const ConstSurfaceView& from, const SurfaceView& to);
  void DrawPaneBackgrounds(const SlotTable& table, const SurfaceView& target, int count);
  void DrawPanePictures(const SlotTable& table, const SurfaceView& target, int count, bool full);
  int64_t PaneStretchBytes(const SlotTable& table, const SurfaceView& target, int pane, int count, bool full);
  static PaneSource PaneSourceOf(const SlotTable& table, const SurfaceView& target, int pane, int count,
                                 const PixelRect& inner);
  static bool ContentOf(const PictureStore& store, const PaneSource& source, PaneContent* content,
                        PixelRect* pictureRect);
  bool DrawPanePicture(const SlotTable& table, const SurfaceView& target, int pane, int count,
                       const PixelRect& inner);
  // With `direct`, a picture of its pane's size is not stretched into
  // `surface` but left in its store (*direct set): the back buffers copy it
  // from there (StretchDirectPane), which saves writing it twice.
  bool StretchSlotPicture(const PaneSource& source, const SurfaceView& surface, PixelRect* pictureRect,
                          PaneContent* composed, bool* direct = nullptr);
  // Brings a pane's picture from its store into `to`; false when the store
  // holds neither that picture nor a later one.
  bool StretchDirectPane(int pane, const SurfaceView& to);
  // A direct pane whose store lost its picture: the composition gets the
  // picture it showed (kept by the store when cleared).
  void KeepDirectPane(int pane, const SurfaceView& composition);
  // Copies the pane from the composition into `to`: all of it, or only
  // the frame around its picture when that comes straight from the store.
  void CopyPaneFromComposition(int pane, const PixelRect& paneRect, const SurfaceView& to);

  QImage* AcquireBackBuffer();
  // Brings the back buffer to the composition and draws what goes over it.
  void UpdateBackBuffer(const SlotTable& table, QImage* back, BackBufferRecord* record, int count,
                        PixelSize client);
  static PaneTitles CurrentTitles(const SlotTable& table, int count);
  // True when every title stays inside its pane, so that copying other
  // panes never cuts one.
  bool TitlesStayInPanes(const PaneTitles& titles, int width, int height, int count) const;
  void DrawNavigator(const SlotTable& table, QImage* back, PixelSize client);
  void DrawTitles(QImage* back, const PaneTitles& titles, const PaneMask& panes, int count);
  void DrawNoRecording(QPainter* painter, const QImage& back, const PixelRect& pane);
  // Where a back buffer showing `now` differs from one showing `before`
  // (null: nothing shown before).
  QRegion ChangedRegion(const BackBufferRecord* before, const BackBufferRecord& now, int count) const;
  void PublishFrame(QImage* back, QRegion changed);
  void PublishDeviceSize(int width, int height, int paneFrame);

  // The slot table and the picture stores; outlives the compositor.
  PaneSlots* const slots_;

  // --- Lock order: lock_, then a store's lock, then the slot table's lock.
  mutable CRecursiveLock lock_;
  // Guarded by lock_:
  PresentCallback present_;
  QImage composition_;
  // Three: the view may hold two (the frame it shows and the next one
  // posted to it) while the next pass needs a free one.
  static constexpr int kBackBufferCount = 3;
  std::array<QImage, kBackBufferCount> backBuffers_;
  // Per back buffer, how many PresentedFrame holds of it are alive; each
  // buffer gets a new counter, which its holds share. The view's thread
  // drops a hold with a release decrement; AcquireBackBuffer reads the
  // count with acquire, so the view's last read of the pixels happens
  // before the pass writes them again.
  std::array<std::shared_ptr<std::atomic<int>>, kBackBufferCount> backBufferHolds_;
  std::array<BackBufferRecord, kBackBufferCount> backBufferRecords_;
  int lastBackBuffer_ = -1;
  // Counts the passes that brought a back buffer up.
  uint64_t backBufferPasses_ = 0;
  // Counts the passes that changed the composition outside the pane
  // records (backgrounds, frames, logos; a new layout); starts at 1.
  uint64_t compositionEpoch_ = 1;
  QFont titleFont_;  // at the device's ratio
  DeviceMetrics metrics_;
  PixelSize client_;  // what the device was made for
  // The titles as last laid out, per pane.
  std::array<CShadowedText, kViewSlotCount> titleTexts_;
  // A present pass skips panes whose content would not change; a full pass
  // (which repaints the backgrounds) forgets them all. During a pass the
  // helpers each write the records of the panes they draw, nothing else.
  std::array<PaneContent, kViewSlotCount> composed_;
  // Per pane, true while its picture (composed_'s) is in its store, not in
  // composition_: a picture converted to its pane's size is copied from
  // the store into the back buffers directly. Reset with composed_;
  // written by the helper that draws the pane.
  std::array<bool, kViewSlotCount> direct_{};
  int composedSplit_ = 0;  // split count the records of composed_ belong to
  bool fullPass_ = false;  // the pass under way is a full one

  // Share the pixel work of large passes; used by the render thread only.
  CPassHelpers helpers_{PassHelperCount()};

  // Made in the constructor, read only afterwards.
  QFont labelFont_;

  // --- Written under lock_ by the render thread, read by any thread
  // without it.
  // The device's width (bits 32..63), height (16..31) and pane frame
  // (0..15); 0 without a device. One word, so that a reader never pairs
  // the size of one device with the frame of another. Relaxed: it carries
  // no other data (decode workers size their conversions by it, a stale
  // size costs one picture a stretch; whoever reads the device itself
  // takes lock_).
  std::atomic<uint64_t> deviceSize_{0};
  // Presents so far. Stored with release after the frame's buffer is
  // complete, so that a thread that sees a new count and then takes lock_
  // finds that frame in BackBuffer().
  std::atomic<uint64_t> presentGeneration_{0};
};

// Pen width of the single-view outlines for a client area that differs from
// the composition size (2 while they agree to within 10%).
int OutlinePenWidth(int clientWidth, int clientHeight, int compositionWidth, int compositionHeight);

}  // namespace korvo
