// The renderer's slot table: what each of the 36 slots holds (its channel
// assignment, title, "No recording" state and picture store) and what the
// panes show (split count, order lists, selection, zoom, and the navigator
// and rubber band of single view).
//
// Threads: the engine thread and the view's UI thread change the table,
// decode workers read it for every picture and store pictures, the render
// thread takes a copy of it once per pass. Every call may come from any
// thread.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "codec/picture_sink.h"
#include "display/picture_store.h"
#include "display/pixel_rect.h"

namespace korvo {

// Length of a title, in UTF-16 units.
constexpr int kMaxTitleLength = 40;

inline bool IsViewSlot(int slot) { return slot >= 0 && slot < kViewSlotCount; }

// One consistent state of the table. A pass composes from one copy of it,
// so that a layout change made while the pass runs shows whole in the next
// pass, never half in this one.
struct SlotTable {
  static constexpr int kDefaultFramesPerKeyFrame = 30;

  SlotTable();

  std::array<SlotAssignment, kViewSlotCount> assignment;
  std::array<int, kViewSlotCount> framesPerKeyFrame;
  std::array<int, kViewSlotCount> channelOrder;
  std::array<int, kViewSlotCount> displayOrder;
  // The picture rectangle of the slot as last composed, and the part of
  // it single view shows.
  std::array<PixelRect, kViewSlotCount> fullRect;
  std::array<PixelRect, kViewSlotCount> zoomRect;
  std::array<bool, kViewSlotCount> noRecording{};
  std::array<QString, kViewSlotCount> titles;
  int splitCount = 16;
  int lastSplitCount = 16;
  int firstDisplayedSlot = 0;
  int selectedSlot = 0;
  int channelCount = 16;
  int zoomLevel = 0;
  bool zoomActive = false;
  PixelRect rubberBand;  // in client (logical) coordinates
  bool rubberBandActive = false;
  bool titleSwitch = false;
  bool openHint = false;
  // Milliseconds the navigator still shows, as of navigatorLastUpdate.
  int64_t navigatorTimeLeft = 0;
  int64_t navigatorLastUpdate = 0;

  // True when pane `pane` of the layout shows `slot`'s pictures.
  bool PaneShowsSlot(int pane, int slot) const;
  // The source slot of the pane's slot, or -1 when that has no channel.
  int PaneSourceSlot(int pane) const;
};

class PaneSlots {
 public:
  PaneSlots() = default;
  PaneSlots(const PaneSlots&) = delete;
  PaneSlots& operator=(const PaneSlots&) = delete;

  SlotTable Snapshot() const;

  // --- Layout, order lists and selection.
  // Makes `count` panes the layout, the display order the channel order
  // rotated to start at `slot` (unless every channel is shown). False,
  // nothing changed, when the channel count is below `count`.
  bool ApplySplit(int count, int slot);
  void ResetDisplayOrder();
  int SplitCount() const;
  int LastSplitCount() const;
  int FirstDisplayedSlot() const;
  void SetFirstDisplayedSlot(int slot);
  int SelectedSlot() const;
  void SetSelectedSlot(int slot);
  int ChannelCount() const;
  void SetChannelCount(int count);  // kept within 0..36
  int ChannelOrder(int index) const;
  void SetChannelOrder(int index, int slot);
  int DisplayOrder(int index) const;
  void SetDisplayOrder(int index, int slot);

  // --- Per slot. Out-of-range slots return -1 / change nothing.
  SlotAssignment Assignment(int slot) const;
  int SetAssignment(int slot, const SlotAssignment& assignment);
  int FramesPerKeyFrame(int slot) const;
  int SetFramesPerKeyFrame(int slot, int limit);  // kept within 1..30
  int SetTitle(int slot, const QString& text);
  QString Title(int slot) const;
  // Empties the title and the full rectangle.
  int ClearInfo(int slot);
  PixelRect FullRect(int slot) const;
  void SetFullRect(int slot, const PixelRect& rect);
  PixelRect ZoomRect(int slot) const;
  int SetZoomRect(int slot, const PixelRect& rect);
  // The zoom rectangle becomes the whole width x height picture, level 0.
  void ResetZoom(int slot, int width, int height);
  // True when the state changed.
  bool SetNoRecording(int slot, bool on);
  bool NoRecording(int slot) const;
  void SetTitleSwitch(bool on);
  bool TitleSwitch() const;
  void SetOpenHint(bool on);
  bool OpenHint() const;

  // --- Zoom and mouse state of single view.
  int ZoomLevel() const;
  void SetZoomLevel(int level);
  bool ZoomActive() const;
  void SetZoomActive(bool active);
  void ShowNavigator(int ms, int64_t nowMs);
  // Counts the navigator's time down to `nowMs`; the milliseconds left.
  int64_t TakeNavigatorTime(int64_t nowMs);
  void SetRubberBand(const PixelRect& rect, bool active);

  // --- What the decode workers read.
  bool IsSlotShown(int slot) const;

  // --- Pictures. Each store guards itself (PictureStore::lock).
  PictureStore& Store(int slot) { return stores_[static_cast<size_t>(slot)]; }
  int StorePicture(int slot, int tag, int width, int height, int bytesPerPixel, const uint8_t* pixels, int pitch);
  int HandOverPicture(int slot, int tag, const HandedPicture& picture, PixelBlock* pixels,
                      const CKeptPicture& source);
  int CopyPicture(int slot, PictureBuffer* destination);
  int ClearPicture(int slot);
  uint64_t PresentedPictureCount(int slot);

  // --- Pictures decoded ahead of their time (HandedPicture::dueMs).
  // HandOverPicture returns kHeldAhead for a picture that waits.
  static constexpr int kHeldAhead = 2;
  // More than this wait in one slot only when nothing is composed (no
  // device): the oldest then goes.
  static constexpr size_t kMaxAheadPictures = 12;
  int PicturesAhead(int slot);
  // The clock reached `ms`: every slot shows the next picture due by then,
  // unless the one it shows was not composed yet (the pass that composes
  // it shows the next: ShowNextDuePictures). The number of slots whose
  // picture changed.
  int ShowPicturesDue(int64_t ms);
  int ShowNextDuePictures();
  // Every picture waiting goes; from now on only pictures of `epoch` wait.
  void DropPicturesAhead(uint8_t epoch);
  // All the pictures waiting in the shown panes' slots may hold this much
  // memory (converted pictures, and the decoded ones kept for them).
  static constexpr size_t kAheadBudgetBytes = size_t{256} << 20;
  // How many pictures of the slot may wait, from the size of the one it
  // shows and its share of kAheadBudgetBytes; 1 before it shows one (its
  // size is not known yet) and for pictures decoded with frame threads
  // (larger than kPixelsPerDecodeThread), at most kMaxAheadPictures.
  int AheadRoom(int slot);

 private:
  // One field of the table, read under the lock.
  template <typename T>
  T Field(T SlotTable::*field) const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.*field;
  }
  // Guards table_. A leaf lock: nothing else is taken while it is held,
  // so it may be taken inside the render lock and a store's lock. Held
  // for a few reads or writes only (decode workers take it per picture).
  mutable std::mutex lock_;
  SlotTable table_;

  // Shows the first picture waiting in `store` when it is due (store's
  // lock held); true when it did.
  bool ShowDueLocked(int slot, PictureStore& store);
  bool ShowNextDueLocked(int slot, PictureStore& store);
  void DropAheadLocked(PictureStore& store);
  // `pixels` (traded for what `into` held) with the header of `handed`.
  static void TakeHandedPicture(int slot, int tag, const HandedPicture& handed, PixelBlock* pixels,
                                PictureBuffer* into);
  // Keeps `block` for a later conversion of the slot's worker, while fewer
  // than kMaxAheadPictures are kept.
  static void KeepSpareBlock(PictureStore& store, PixelBlock block);

  std::array<PictureStore, kViewSlotCount> stores_;
  // The recorder time (ms) the clock has reached as the engine last said,
  // -1 after a drop; and the epoch of the pictures that may wait. Written
  // by the engine's thread, read by workers and the render thread under a
  // store's lock (atomics: no lock of their own).
  std::atomic<int64_t> releasedMs_{-1};
  std::atomic<uint8_t> aheadEpoch_{0};
};

}  // namespace korvo
