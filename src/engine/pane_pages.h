// Which page of panes a layout shows, so that a recording is never hidden
// at start and a page turn never lands on panes without one.
//
// A page of `count` panes shows `count` consecutive entries of the view's
// display order, read as a ring of 36 slots; the layout call rotates the
// ring to start at the page's first slot. `recorded` has bit s set for
// every slot s that carries a recording (the engine puts channel s on slot
// s). Pure functions: no view, no locks.
#pragma once

#include <cstdint>

#include "engine/player_view_port.h"

namespace korvo {

// Bit of slot `slot` in a recorded-slot set; 0 outside 0..35.
constexpr uint64_t SlotBit(int slot) {
  return slot >= 0 && slot < kViewSlotCount ? uint64_t{1} << slot : 0;
}

// The smallest of the 1, 4, 9, 16 and 36-pane layouts whose first page
// (slots 0 .. count - 1) holds the highest recorded slot.
int StartPaneCount(uint64_t recorded);

// The first slot in the identity order that carries a recording; 0 when
// none does.
int FirstRecordedSlot(uint64_t recorded);

struct PageChoice {
  int startSlot = 0;   // the slot the layout starts at
  int selectSlot = 0;  // the slot selected afterwards
};

// The page shown when a split button of `count` panes is pressed while
// `currentCount` panes show the ring `order` (order[0] first on screen)
// with `selected` selected:
// - the button of the layout shown, pressed with the page's first
//   recording selected, turns to the next page that starts with a
//   recording; a page that holds every recording is kept;
// - otherwise the page holds every recording when they fit on one,
//   else it starts at the selection (at the next recording after it when
//   the selection's page would show none).
// The selection stays when its pane is shown and carries a recording;
// else it moves to the page's first recording. Without recordings the
// page starts at the selection, as the split buttons always did.
PageChoice ChoosePage(const SlotOrder& order, int count, int currentCount, int selected, uint64_t recorded);

}  // namespace korvo
