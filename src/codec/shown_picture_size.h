// The picture size a viewer is shown for a key-frame payload: the size its
// SPS announces, with the field height of interlaced D1 material doubled
// and the coded heights that carry padding rows (1088 and the like) turned
// into their display heights. Used by `--info` and by the decode workers.
//
// The codec layer is the one reader of parameter sets; floors below it that
// describe pictures (the store's clip description) are handed
// ProbeCodecAndSize instead of parsing for themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

// Coded height → displayed height: 128 → 120, 192 → 180, 368 → 360,
// 544 → 540, 1088 → 1080; other heights stay.
int DisplayHeight(int codedHeight);

// True with the shown size when `data` begins with the parameter sets of
// its codec (H.264: SPS; H.265: VPS then SPS) and the SPS gives a non-zero
// size; false, with the outputs untouched, otherwise.
bool ProbePictureSize(const uint8_t* data, size_t len, bool h265, int* width, int* height);

// Codec and shown picture size of a recording's first group (GopStart
// bytes, then its KeyPicture), for `--info`: `codec` is h264, h265, mpeg4
// or unknown by the start code (ClassifyPayloadCodec; `h265Flag` is bit 14
// of the GopStart's type word), and for H.264 / H.265 the size is read as
// ProbePictureSize reads it. The size is 0 x 0 when none can be read (always
// for MPEG-4 Part 2). True when a size was read. Matches PictureProbe of
// store/clip_info.h.
bool ProbeCodecAndSize(const uint8_t* bytes, size_t length, bool h265Flag, std::string* codec,
                       int* width, int* height);

}  // namespace korvo
