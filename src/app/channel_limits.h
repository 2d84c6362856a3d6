// The two fixed sizes of the player's tables.
#pragma once

#include <cstdint>

namespace korvo {

// Channels a clip can carry: numbers 0..31, one bit each in the 32-bit
// channel masks. Recordings of higher channel numbers are skipped by
// playback and export.
constexpr int kChannelCount = 32;

// Slots of the view: panes, picture stores, decode workers and their input
// queues. The largest layout shows 6 x 6 panes; slots past the last
// channel never carry one.
constexpr int kViewSlotCount = 36;

// The mask bit of `channel`, 0 for a channel number the mask cannot hold.
constexpr uint32_t ChannelBit(uint32_t channel) {
  return channel < static_cast<uint32_t>(kChannelCount) ? 1u << channel : 0u;
}

}  // namespace korvo
