/*
 * Keeps the view state in one table under one lock, and each slot's pictures in a store with its
 * own lock. StorePicture copies a picture in and replaces the shown one, while HandOverPicture
 * trades pixel blocks and may queue the picture until its time. ShowPicturesDue moves the clock on
 * and releases queued pictures, and ShowNextDuePictures repeats the release at the same clock. A
 * change of the shown picture raises the store's generation, and comparing that with
 * presentedGeneration tells whether the picture has been composed. Where both locks are needed,
 * the store's is taken first and the table's inside it.
 */
#include "display/pane_slots.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/picture_converter.h"
#include "codec/video_decoder.h"

namespace korvo {

namespace {

constexpr int kMaxFramesPerKeyFrame = 30;
constexpr int kMaxZoomLevel = 99;

}  // namespace

// Starts with identity mappings: pane i shows slot i, and each slot is its own picture source
// until SetAssignment names another.
SlotTable::SlotTable() {
  for (int slot = 0; slot < kViewSlotCount; ++slot) {
    assignment[slot].sourceSlot = slot;
    framesPerKeyFrame[slot] = kDefaultFramesPerKeyFrame;
    channelOrder[slot] = slot;
    displayOrder[slot] = slot;
  }
}

// Compares with the source of the slot in the pane, not with that slot itself: if pane 0 holds
// slot 3 and slot 3 takes its pictures from slot 7, the answer is true for 7 and false for 3.
// `pane` indexes displayOrder unchecked, so the caller must keep it below kViewSlotCount.
bool SlotTable::PaneShowsSlot(int pane, int slot) const {
  const int shown = displayOrder[pane];
  return IsViewSlot(shown) && assignment[shown].channel >= 0 && assignment[shown].sourceSlot == slot;
}

int SlotTable::PaneSourceSlot(int pane) const {
  const int slot = displayOrder[pane];
  if (!IsViewSlot(slot) || assignment[slot].channel < 0) return -1;
  const int source = assignment[slot].sourceSlot;
  // The assignment is stored as given, so its source is checked here before a caller can index
  // with it.
  return IsViewSlot(source) ? source : -1;
}

// Copies the whole table under the lock, so later setters cannot alter what the holder of the copy
// sees.
SlotTable PaneSlots::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return table_;
}

// --- Layout.

bool PaneSlots::ApplySplit(int count, int slot) {
  std::lock_guard<std::mutex> guard(lock_);
  SlotTable& t = table_;
  const int channels = t.channelCount;
  // Also guarantees at least one channel below, so the modulo never divides by zero.
  if (channels < count || count <= 0) return false;
  // Single view is not recorded, so lastSplitCount keeps the multi-pane layout to go back to, even
  // when single view is applied twice in a row.
  if (t.splitCount != 1) t.lastSplitCount = t.splitCount;
  int start = 0;
  // With as many panes as channels everything is visible anyway, so the order stays unrotated. A
  // slot missing from the channel order also leaves the start at 0.
  if (count != channels) {
    for (int i = 0; i < channels; ++i) {
      if (t.channelOrder[i] == slot) {
        start = i;
        break;
      }
    }
  }
  // With 16 channels in identity order, 4 panes and slot 14, start is 14 and the panes show slots
  // 14, 15, 0 and 1. Entries from `channels` upward keep their former values.
  for (int i = 0; i < channels; ++i) t.displayOrder[i] = t.channelOrder[(start + i) % channels];
  const int first = t.displayOrder[0];
  t.firstDisplayedSlot = first;
  t.splitCount = count;
  // Single view begins with the whole picture: the part to show is set back to the full rectangle
  // last recorded for the slot.
  if (IsViewSlot(first)) t.zoomRect[first] = t.fullRect[first];
  if (count != 1) t.zoomActive = false;
  t.zoomLevel = 0;
  return true;
}

void PaneSlots::ResetDisplayOrder() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int i = 0; i < kViewSlotCount; ++i) {
    table_.channelOrder[i] = i;
    table_.displayOrder[i] = i;
  }
  table_.firstDisplayedSlot = table_.displayOrder[0];
}

int PaneSlots::SplitCount() const { return Field(&SlotTable::splitCount); }

int PaneSlots::LastSplitCount() const { return Field(&SlotTable::lastSplitCount); }

int PaneSlots::FirstDisplayedSlot() const { return Field(&SlotTable::firstDisplayedSlot); }

void PaneSlots::SetFirstDisplayedSlot(int slot) {
  if (!IsViewSlot(slot)) return;
  std::lock_guard<std::mutex> guard(lock_);
  table_.firstDisplayedSlot = slot;
}

int PaneSlots::SelectedSlot() const { return Field(&SlotTable::selectedSlot); }

void PaneSlots::SetSelectedSlot(int slot) {
  if (!IsViewSlot(slot)) return;
  std::lock_guard<std::mutex> guard(lock_);
  table_.selectedSlot = slot;
}

int PaneSlots::ChannelCount() const { return Field(&SlotTable::channelCount); }

void PaneSlots::SetChannelCount(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  // The clamp keeps ApplySplit's loops over the channels inside the order arrays.
  table_.channelCount = std::clamp(count, 0, kViewSlotCount);
}

int PaneSlots::ChannelOrder(int index) const {
  if (!IsViewSlot(index)) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  return table_.channelOrder[index];
}

// Changes the channel order only; the panes follow when ApplySplit next derives the display order
// from it. Duplicates are not looked for.
void PaneSlots::SetChannelOrder(int index, int slot) {
  if (!IsViewSlot(index) || !IsViewSlot(slot)) return;
  std::lock_guard<std::mutex> guard(lock_);
  table_.channelOrder[index] = slot;
}

int PaneSlots::DisplayOrder(int index) const {
  if (!IsViewSlot(index)) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  return table_.displayOrder[index];
}

// Takes effect on the pane directly, but lasts only until ApplySplit or ResetDisplayOrder rewrites
// the display order.
void PaneSlots::SetDisplayOrder(int index, int slot) {
  if (!IsViewSlot(index) || !IsViewSlot(slot)) return;
  std::lock_guard<std::mutex> guard(lock_);
  table_.displayOrder[index] = slot;
}

// --- Per slot.

SlotAssignment PaneSlots::Assignment(int slot) const {
  if (!IsViewSlot(slot)) return {};
  std::lock_guard<std::mutex> guard(lock_);
  return table_.assignment[slot];
}

int PaneSlots::SetAssignment(int slot, const SlotAssignment& assignment) {
  if (!IsViewSlot(slot)) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  table_.assignment[slot] = assignment;
  return 0;
}

int PaneSlots::FramesPerKeyFrame(int slot) const {
  if (!IsViewSlot(slot)) return SlotTable::kDefaultFramesPerKeyFrame;
  std::lock_guard<std::mutex> guard(lock_);
  return table_.framesPerKeyFrame[slot];
}

int PaneSlots::SetFramesPerKeyFrame(int slot, int limit) {
  if (!IsViewSlot(slot)) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  // Values out of range are pulled to the nearest limit and still count as success: 0 becomes 1
  // and 50 becomes 30.
  table_.framesPerKeyFrame[slot] = std::clamp(limit, 1, kMaxFramesPerKeyFrame);
  return 0;
}

int PaneSlots::SetTitle(int slot, const QString& text) {
  if (!IsViewSlot(slot)) return -1;
  // Cut outside the lock: the copy allocates.
  const QString cut = text.left(kMaxTitleLength);
  std::lock_guard<std::mutex> guard(lock_);
  table_.titles[slot] = cut;
  return 0;
}

QString PaneSlots::Title(int slot) const {
  if (!IsViewSlot(slot)) return {};
  std::lock_guard<std::mutex> guard(lock_);
  return table_.titles[slot];
}

int PaneSlots::ClearInfo(int slot) {
  if (!IsViewSlot(slot)) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  table_.titles[slot].clear();
  table_.fullRect[slot] = {};
  return 0;
}

PixelRect PaneSlots::FullRect(int slot) const {
  if (!IsViewSlot(slot)) return {};
  std::lock_guard<std::mutex> guard(lock_);
  return table_.fullRect[slot];
}

void PaneSlots::SetFullRect(int slot, const PixelRect& rect) {
  if (!IsViewSlot(slot)) return;
  std::lock_guard<std::mutex> guard(lock_);
  table_.fullRect[slot] = rect;
}

PixelRect PaneSlots::ZoomRect(int slot) const {
  if (!IsViewSlot(slot)) return {};
  std::lock_guard<std::mutex> guard(lock_);
  return table_.zoomRect[slot];
}

int PaneSlots::SetZoomRect(int slot, const PixelRect& rect) {
  if (!IsViewSlot(slot)) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  table_.zoomRect[slot] = rect;
  return 0;
}

void PaneSlots::ResetZoom(int slot, int width, int height) {
  if (!IsViewSlot(slot)) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Negative sizes become 0, so the rectangle never has its right edge left of its left edge.
  table_.zoomRect[slot] = {0, 0, std::max(width, 0), std::max(height, 0)};
  // There is one zoom level for the whole table, so resetting any slot resets it.
  table_.zoomLevel = 0;
}

bool PaneSlots::SetNoRecording(int slot, bool on) {
  if (!IsViewSlot(slot)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // Compared and written under one lock, so of two threads setting the same new state only one is
  // told that it changed.
  const bool changed = table_.noRecording[slot] != on;
  table_.noRecording[slot] = on;
  return changed;
}

bool PaneSlots::NoRecording(int slot) const {
  if (!IsViewSlot(slot)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return table_.noRecording[slot];
}

void PaneSlots::SetTitleSwitch(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  table_.titleSwitch = on;
}

bool PaneSlots::TitleSwitch() const { return Field(&SlotTable::titleSwitch); }

void PaneSlots::SetOpenHint(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  table_.openHint = on;
}

bool PaneSlots::OpenHint() const { return Field(&SlotTable::openHint); }

// --- Zoom and mouse state.

int PaneSlots::ZoomLevel() const { return Field(&SlotTable::zoomLevel); }

void PaneSlots::SetZoomLevel(int level) {
  std::lock_guard<std::mutex> guard(lock_);
  table_.zoomLevel = std::clamp(level, 0, kMaxZoomLevel);
}

bool PaneSlots::ZoomActive() const { return Field(&SlotTable::zoomActive); }

void PaneSlots::SetZoomActive(bool active) {
  std::lock_guard<std::mutex> guard(lock_);
  table_.zoomActive = active;
}

// The time left is meaningful only together with its time stamp, so both are written under one
// lock.
void PaneSlots::ShowNavigator(int ms, int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  table_.navigatorLastUpdate = nowMs;
  table_.navigatorTimeLeft = std::max(ms, 0);
}

// The stamp moves along with the countdown, so no stretch of time is subtracted twice. After
// ShowNavigator(3000, 1000), a call at 2200 leaves 1800, and a call at 5000 gives 1800 - 2800,
// which is raised to 0.
int64_t PaneSlots::TakeNavigatorTime(int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  const int64_t left = table_.navigatorTimeLeft - (nowMs - table_.navigatorLastUpdate);
  table_.navigatorLastUpdate = nowMs;
  table_.navigatorTimeLeft = std::max<int64_t>(left, 0);
  return table_.navigatorTimeLeft;
}

void PaneSlots::SetRubberBand(const PixelRect& rect, bool active) {
  std::lock_guard<std::mutex> guard(lock_);
  table_.rubberBand = rect;
  table_.rubberBandActive = active;
}

bool PaneSlots::IsSlotShown(int slot) const {
  if (!IsViewSlot(slot)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // Bounds the pane index for PaneShowsSlot, which does not check it; a split count of 0 or less
  // is treated as one pane.
  const int count = std::min(std::max(table_.splitCount, 1), kViewSlotCount);
  for (int pane = 0; pane < count; ++pane) {
    if (table_.PaneShowsSlot(pane, slot)) return true;
  }
  return false;
}

// --- Pictures.

int PaneSlots::StorePicture(int slot, int tag, int width, int height, int bytesPerPixel, const uint8_t* pixels,
                            int pitch) {
  if (!IsViewSlot(slot) || !pixels) return 0;
  // Larger pictures would not fit the conversion image either: dropped.
  if (!IsStorablePictureSize(width, height, bytesPerPixel)) return 0;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  // A pitch of 0 means tightly packed rows. For 100 pixels of 4 bytes, a row has 400 bytes: pitch
  // 0 or 400 allows one block copy, 512 needs a copy per row, and 300 is refused because rows
  // would overlap.
  const size_t sourcePitch = pitch == 0 ? rowBytes : static_cast<size_t>(pitch);
  if (pitch < 0 || sourcePitch < rowBytes) return 0;
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  PictureBuffer& picture = store.picture;
  // Memory comes first: the header fields below must not describe a picture the buffer has no room
  // for.
  if (!picture.EnsureCapacity(rowBytes * static_cast<size_t>(height))) return 0;
  picture.slot = slot;
  picture.tag = tag;
  picture.width = width;
  picture.height = height;
  picture.bytesPerPixel = bytesPerPixel;
  picture.reserved = 0;
  picture.opaque = false;  // bytes of the caller's, X bytes unknown
  store.decodedWidth = width;
  store.decodedHeight = height;
  // The pixels are now of full size, so a decoded picture kept for an earlier reduced one no
  // longer belongs to them.
  store.decoded.Reset();
  ++store.generation;
  uint8_t* to = picture.Pixels();
  if (sourcePitch == rowBytes) {
    std::memcpy(to, pixels, rowBytes * static_cast<size_t>(height));
  } else {
    for (int y = 0; y < height; ++y) std::memcpy(to + y * rowBytes, pixels + y * sourcePitch, rowBytes);
  }
  return 1;
}

// Returns 0 when the picture is refused, kHeldAhead when it waits, and 1 when the shown picture
// changed. On success the caller's block is traded away, and `pixels` holds a different block, or
// possibly none, for the next conversion.
int PaneSlots::HandOverPicture(int slot, int tag, const HandedPicture& handed, PixelBlock* pixels,
                               const CKeptPicture& source) {
  if (!IsViewSlot(slot) || !pixels || !pixels->bytes) return 0;
  if (!IsStorablePictureSize(handed.width, handed.height, handed.bytesPerPixel)) return 0;
  if (!IsStorablePictureSize(handed.decodedWidth, handed.decodedHeight, handed.bytesPerPixel)) return 0;
  const size_t bytes = static_cast<size_t>(handed.width) * static_cast<size_t>(handed.height) *
                       static_cast<size_t>(handed.bytesPerPixel);
  if (pixels->capacity < bytes) return 0;
  // The decoded source is kept only if the converted picture has another size; otherwise the
  // converted pixels already hold every picture element.
  const bool reduced = !source.Empty() && (handed.width != handed.decodedWidth || handed.height != handed.decodedHeight);
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  if (handed.dueMs >= 0 || !store.ahead.empty()) {
    // Behind pictures that wait, a picture to show at once waits its turn.
    if (handed.dueMs >= 0 && handed.aheadEpoch != aheadEpoch_.load(std::memory_order_relaxed)) return 0;
    // The oldest goes to make room, and its block is saved for reuse before the entry is removed.
    if (store.ahead.size() >= kMaxAheadPictures) {
      PixelBlock oldest;
      store.ahead.front().picture.SwapPixels(&oldest);
      KeepSpareBlock(store, std::move(oldest));
      store.ahead.pop_front();
    }
    AheadPicture& a = store.ahead.emplace_back();
    TakeHandedPicture(slot, tag, handed, pixels, &a.picture);
    a.decodedWidth = handed.decodedWidth;
    a.decodedHeight = handed.decodedHeight;
    a.colorSpace = handed.colorSpace;
    if (reduced) a.decoded = source;
    a.dueMs = handed.dueMs;
    // The worker converts its next picture into a block given back.
    if (!store.spareBlocks.empty()) {
      pixels->Swap(store.spareBlocks.back());
      store.spareBlocks.pop_back();
    }
    // The new picture may be due already. A result of 1 can also mean that an earlier one in the
    // queue was shown while this one still waits.
    return ShowDueLocked(slot, store) ? 1 : kHeldAhead;
  }
  // Nothing waits and no time is set, so the picture is shown directly, and the caller receives
  // the block of the picture it replaces.
  TakeHandedPicture(slot, tag, handed, pixels, &store.picture);
  store.decodedWidth = handed.decodedWidth;
  store.decodedHeight = handed.decodedHeight;
  store.colorSpace = handed.colorSpace;
  if (reduced) {
    store.decoded = source;
  } else {
    store.decoded.Reset();
  }
  ++store.generation;
  return 1;
}

int PaneSlots::CopyPicture(int slot, PictureBuffer* destination) {
  if (!IsViewSlot(slot) || !destination) return 0;
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  if (!store.picture.HasPicture()) return 0;
  // A reduced picture is not copied as it stands: the destination gets one converted from the
  // decoded picture that HandOverPicture kept.
  if (HoldsReducedPicture(store)) return ConvertWholePicture(store, destination) ? 1 : 0;
  return destination->CopyFrom(store.picture) ? 1 : 0;
}

int PaneSlots::ClearPicture(int slot) {
  if (!IsViewSlot(slot)) return 0;
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  if (!store.picture.Pixels()) return 0;
  // The last picture stays available in `retired` under the generation it had, which is why this
  // runs before the clear and the increment below. If no copy can be made, the retired one is
  // emptied too, so an older picture is not taken for this one.
  if (store.picture.HasPicture() && store.retired.CopyFrom(store.picture)) {
    store.retiredGeneration = store.generation;
  } else {
    store.retired.Clear();
    store.retiredGeneration = 0;
  }
  store.picture.Clear();
  store.decodedWidth = 0;
  store.decodedHeight = 0;
  store.decoded.Reset();
  DropAheadLocked(store);
  ++store.generation;
  return 1;
}

// Swaps blocks instead of copying pixels, so its cost does not grow with the picture size. The
// caller has checked the sizes and the capacity and holds the store's lock.
void PaneSlots::TakeHandedPicture(int slot, int tag, const HandedPicture& handed, PixelBlock* pixels,
                                  PictureBuffer* into) {
  into->SwapPixels(pixels);
  into->slot = slot;
  into->tag = tag;
  into->width = handed.width;
  into->height = handed.height;
  into->bytesPerPixel = handed.bytesPerPixel;
  into->reserved = 0;
  into->opaque = ConvertsOpaque(handed.colorSpace);
}

// --- Pictures ahead of their time.

int PaneSlots::PicturesAhead(int slot) {
  if (!IsViewSlot(slot)) return 0;
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  return static_cast<int>(store.ahead.size());
}

bool PaneSlots::ShowDueLocked(int slot, PictureStore& store) {
  bool changed = false;
  // Each picture of a shown slot is composed before the next replaces it;
  // a hidden slot catches up with the clock at once.
  while (ShowNextDueLocked(slot, store)) changed = true;
  return changed;
}

// Moves at most one picture from the queue to the screen. Only the front is examined, so order in
// the queue wins over due times; a negative due time means due as soon as it reaches the front.
bool PaneSlots::ShowNextDueLocked(int slot, PictureStore& store) {
  if (store.ahead.empty()) return false;
  AheadPicture& next = store.ahead.front();
  if (next.dueMs >= 0 && next.dueMs > releasedMs_.load(std::memory_order_relaxed)) return false;
  // If generation 7 is shown and presentedGeneration is 7, the next picture may replace it and
  // becomes generation 8. Until a pass has presented 8, a shown slot stops here, while a hidden
  // slot goes on through everything due.
  const bool composed = store.presentedGeneration == store.generation || !store.picture.HasPicture();
  // Takes the table's lock inside the store's lock, so no code may take a store's lock while
  // holding the table's.
  if (!composed && IsSlotShown(slot)) return false;
  // The waiting picture takes the shown one's place; the shown one's block
  // is kept for the worker's next conversions.
  std::swap(store.picture, next.picture);
  PixelBlock shown;
  // After the swap the queue entry holds the old picture; its block must be taken out before
  // pop_front destroys the entry.
  next.picture.SwapPixels(&shown);
  KeepSpareBlock(store, std::move(shown));
  store.decodedWidth = next.decodedWidth;
  store.decodedHeight = next.decodedHeight;
  store.colorSpace = next.colorSpace;
  store.decoded = std::move(next.decoded);
  ++store.generation;
  store.ahead.pop_front();
  return true;
}

// A block that is empty or beyond the limit is not kept and goes away with the parameter.
void PaneSlots::KeepSpareBlock(PictureStore& store, PixelBlock block) {
  if (!block.bytes || store.spareBlocks.size() >= kMaxAheadPictures) return;
  store.spareBlocks.push_back(std::move(block));
}

void PaneSlots::DropAheadLocked(PictureStore& store) {
  for (AheadPicture& a : store.ahead) {
    PixelBlock block;
    a.picture.SwapPixels(&block);
    KeepSpareBlock(store, std::move(block));
  }
  store.ahead.clear();
}

int PaneSlots::ShowPicturesDue(int64_t ms) {
  // The clock is set before the scan, because ShowNextDueLocked compares due times with this
  // value.
  releasedMs_.store(ms, std::memory_order_relaxed);
  return ShowNextDuePictures();
}

int PaneSlots::ShowNextDuePictures() {
  int changed = 0;
  for (int slot = 0; slot < kViewSlotCount; ++slot) {
    PictureStore& store = Store(slot);
    std::lock_guard<std::mutex> guard(store.lock);
    // Counts slots, not pictures: a hidden slot that skips through three due pictures adds one.
    if (ShowDueLocked(slot, store)) ++changed;
  }
  return changed;
}

// The budget is split evenly over the panes. With 16 panes each has 16,777,216 bytes, so pictures
// of 1,622,016 bytes give room for 10; with 4 panes 41 would fit, and the limit makes it 12. The
// result is 0 when a single picture exceeds the share.
int PaneSlots::AheadRoom(int slot) {
  if (!IsViewSlot(slot)) return 0;
  const size_t panes = static_cast<size_t>(std::clamp(SplitCount(), 1, kViewSlotCount));
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  if (!store.picture.HasPicture()) return 1;
  // Pictures large enough for frame threads are decoded several at once
  // by their decoder already; bursts only add hand-offs between its
  // threads.
  if (int64_t{store.decodedWidth} * store.decodedHeight > kPixelsPerDecodeThread) return 1;
  size_t bytes = store.picture.PictureBytes();
  // A decoded picture of 8-bit 4:2:0 (or more) kept beside a reduced one.
  if (HoldsReducedPicture(store)) {
    bytes += static_cast<size_t>(store.decodedWidth) * static_cast<size_t>(store.decodedHeight) * 3 / 2;
  }
  const size_t fit = kAheadBudgetBytes / panes / std::max<size_t>(bytes, 1);
  return static_cast<int>(std::min(fit, kMaxAheadPictures));
}

// The epoch is set before the stores are visited. A worker that queues an old picture before its
// store is reached has it dropped by the walk, and one that takes the lock afterwards sees the new
// epoch and is refused.
void PaneSlots::DropPicturesAhead(uint8_t epoch) {
  aheadEpoch_.store(epoch, std::memory_order_relaxed);
  // With the clock at -1, no picture with a due time is released until ShowPicturesDue sets a new
  // time.
  releasedMs_.store(-1, std::memory_order_relaxed);
  for (PictureStore& store : stores_) {
    std::lock_guard<std::mutex> guard(store.lock);
    DropAheadLocked(store);
  }
}

uint64_t PaneSlots::PresentedPictureCount(int slot) {
  if (!IsViewSlot(slot)) return 0;
  PictureStore& store = Store(slot);
  std::lock_guard<std::mutex> guard(store.lock);
  return store.presentedPictures;
}

}  // namespace korvo
