// The software stand-in for the display device's surfaces: 32-bit
// X8R8G8B8 pixels (0xFFRRGGBB words, B G R X in memory), point-sampled
// stretches and colour fills.
#pragma once

#include <cstdint>

#include "display/pixel_rect.h"

namespace korvo {

// A view of 32-bit pixel memory owned by someone else.
struct SurfaceView {
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stridePixels = 0;  // pixels from one row to the next
};

struct ConstSurfaceView {
  const uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stridePixels = 0;
};

constexpr uint32_t OpaqueRgb(int r, int g, int b) {
  return 0xFF000000u | (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
         static_cast<uint32_t>(b & 0xFF);
}

// Fills the part of `rect` that lies on the surface.
void FillSurfaceRect(const SurfaceView& dst, const PixelRect& rect, uint32_t color);

// Stretches `srcRect` of `src` over `dstRect` of `dst` without filtering and
// without keeping the aspect ratio: every target pixel takes the source
// pixel under its centre. The source rectangle is first cut to the source
// surface; target pixels off the surface are skipped. The X byte of every
// written pixel is set to 0xFF; with `sourceOpaque` (every source pixel's
// is already) rows whose columns map one to one are copied as they are.
void StretchSurfaceRect(const ConstSurfaceView& src, const PixelRect& srcRect, const SurfaceView& dst,
                        const PixelRect& dstRect, bool sourceOpaque = false);

// Copies `src` onto `dst` at (0, 0), over the size both share.
void CopySurface(const ConstSurfaceView& src, const SurfaceView& dst);

}  // namespace korvo
