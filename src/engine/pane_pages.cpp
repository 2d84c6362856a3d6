#include "engine/pane_pages.h"

#include <bit>

namespace korvo {

namespace {

// The layouts a clip may start in, smallest first (the 10-pane layout
// shows its slots at two sizes and is only chosen by the user).
constexpr int kStartLayouts[] = {1, 4, 9, 16, kViewSlotCount};

bool IsRecorded(uint64_t recorded, int slot) { return (recorded & SlotBit(slot)) != 0; }

int Wrap(int offset) { return ((offset % kViewSlotCount) + kViewSlotCount) % kViewSlotCount; }

// Recorded slots among the `count` ring entries from `offset`.
uint64_t PageSlots(const SlotOrder& order, int offset, int count, uint64_t recorded) {
  uint64_t shown = 0;
  for (int i = 0; i < count && i < kViewSlotCount; ++i) shown |= SlotBit(order[Wrap(offset + i)]);
  return shown & recorded;
}

// Ring offset of the first recorded slot at or after `offset`, going round
// once; -1 when none is recorded.
int NextRecordedOffset(const SlotOrder& order, int offset, uint64_t recorded) {
  for (int i = 0; i < kViewSlotCount; ++i) {
    const int o = Wrap(offset + i);
    if (IsRecorded(recorded, order[o])) return o;
  }
  return -1;
}

int OffsetOf(const SlotOrder& order, int slot) {
  for (int i = 0; i < kViewSlotCount; ++i)
    if (order[i] == slot) return i;
  return -1;
}

// Ring offset of a page of `count` that holds every recording: the page
// shown first when it does, else the first one that starts with a
// recording; -1 when they do not fit on one page.
int OffsetHoldingAll(const SlotOrder& order, int count, uint64_t recorded) {
  if (PageSlots(order, 0, count, recorded) == recorded) return 0;
  for (int o = 1; o < kViewSlotCount; ++o) {
    if (IsRecorded(recorded, order[o]) && PageSlots(order, o, count, recorded) == recorded) return o;
  }
  return -1;
}

// The selection when the page from `offset` is shown.
int SelectionOnPage(const SlotOrder& order, int offset, int count, int selected, uint64_t recorded) {
  const uint64_t shown = PageSlots(order, offset, count, recorded);
  if ((shown & SlotBit(selected)) != 0) return selected;
  for (int i = 0; i < count && i < kViewSlotCount; ++i) {
    const int slot = order[Wrap(offset + i)];
    if (IsRecorded(shown, slot)) return slot;
  }
  return selected;
}

}  // namespace

int StartPaneCount(uint64_t recorded) {
  const int highest = recorded == 0 ? 0 : 63 - std::countl_zero(recorded);
  for (int count : kStartLayouts)
    if (highest < count) return count;
  return kViewSlotCount;
}

int FirstRecordedSlot(uint64_t recorded) { return recorded == 0 ? 0 : std::countr_zero(recorded); }

PageChoice ChoosePage(const SlotOrder& order, int count, int currentCount, int selected, uint64_t recorded) {
  recorded &= (uint64_t{1} << kViewSlotCount) - 1;
  if (recorded == 0 || count <= 0) return {selected, selected};
  if (count >= kViewSlotCount) return {order[0], SelectionOnPage(order, 0, kViewSlotCount, selected, recorded)};

  int offset = -1;
  const uint64_t shownNow = PageSlots(order, 0, currentCount, recorded);
  const int firstShown = shownNow == 0 ? -1 : order[NextRecordedOffset(order, 0, shownNow)];
  if (count == currentCount && (selected == firstShown || firstShown < 0)) {
    // A page turn; the page that already holds every recording stays.
    offset = shownNow == recorded ? 0 : NextRecordedOffset(order, count, recorded);
  } else {
    offset = OffsetHoldingAll(order, count, recorded);
    if (offset < 0) {
      const int at = OffsetOf(order, selected);
      offset = at < 0 ? 0 : at;
      if (PageSlots(order, offset, count, recorded) == 0) offset = NextRecordedOffset(order, offset, recorded);
    }
  }
  return {order[offset], SelectionOnPage(order, offset, count, selected, recorded)};
}

}  // namespace korvo
