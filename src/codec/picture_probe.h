// The picture size a viewer is shown for a key-frame payload: the size its
// SPS announces, with the field height of interlaced D1 material doubled
// and the coded heights that carry padding rows (1088 and the like) turned
// into their display heights. Used by `--info` and by the decode workers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// Coded height → displayed height: 128 → 120, 192 → 180, 368 → 360,
// 544 → 540, 1088 → 1080; other heights stay.
int DisplayHeight(int codedHeight);

// True with the shown size when `data` begins with the parameter sets of
// its codec (H.264: SPS; H.265: VPS then SPS) and the SPS gives a non-zero
// size; false, with the outputs untouched, otherwise.
bool ProbePictureSize(const uint8_t* data, size_t len, bool h265, int* width, int* height);

}  // namespace korvo
