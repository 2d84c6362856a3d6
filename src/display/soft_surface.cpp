#include "display/soft_surface.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvo {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

PixelRect Intersect(const PixelRect& a, int width, int height) {
  return {std::max(a.left, 0), std::max(a.top, 0), std::min(a.right, width), std::min(a.bottom, height)};
}

// Source coordinate under the centre of target pixel `d` of a span of
// `dstSpan` pixels mapped from `srcSpan` source pixels.
int SourceUnderCentre(int d, int srcSpan, int dstSpan) {
  return static_cast<int>((static_cast<int64_t>(2 * d + 1) * srcSpan) / (2 * static_cast<int64_t>(dstSpan)));
}

// Copies `count` pixels and sets their X bytes. Pictures converted to their
// pane's size take this path for every row, hundreds of times a second; the
// plain loop is not vectorised at our optimisation level and cost over two
// copies' worth per row.
void CopyRowOpaque(const uint32_t* src, uint32_t* dst, int count) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  for (; x + 8 <= count; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(a, opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_or_si128(b, opaque));
  }
#endif
  for (; x < count; ++x) dst[x] = src[x] | kOpaque;
}

}  // namespace

void FillSurfaceRect(const SurfaceView& dst, const PixelRect& rect, uint32_t color) {
  const PixelRect r = Intersect(rect, dst.width, dst.height);
  if (r.IsEmpty() || !dst.bits) return;
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* row = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.stridePixels;
    std::fill(row + r.left, row + r.right, color);
  }
}

void StretchSurfaceRect(const ConstSurfaceView& src, const PixelRect& srcRect, const SurfaceView& dst,
                        const PixelRect& dstRect, bool sourceOpaque) {
  if (!src.bits || !dst.bits || dstRect.IsEmpty()) return;
  const PixelRect s = Intersect(srcRect, src.width, src.height);
  const PixelRect visible = Intersect(dstRect, dst.width, dst.height);
  if (s.IsEmpty() || visible.IsEmpty()) return;

  const int sw = s.Width();
  const int sh = s.Height();
  const int dw = dstRect.Width();
  const int dh = dstRect.Height();

  const int visibleWidth = visible.Width();
  if (sw == dw) {
    // Columns one to one (a picture converted to its pane's size): no map.
    const int firstColumn = s.left + visible.left - dstRect.left;
    for (int y = visible.top; y < visible.bottom; ++y) {
      const int sy = s.top + SourceUnderCentre(y - dstRect.top, sh, dh);
      const uint32_t* srow = src.bits + static_cast<std::ptrdiff_t>(sy) * src.stridePixels + firstColumn;
      uint32_t* drow = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.stridePixels + visible.left;
      if (sourceOpaque) {
        std::memcpy(drow, srow, static_cast<size_t>(visibleWidth) * sizeof(uint32_t));
      } else {
        CopyRowOpaque(srow, drow, visibleWidth);
      }
    }
    return;
  }
  // One column map per call; the render thread reuses its buffer.
  thread_local std::vector<int> columnMap;
  if (columnMap.size() < static_cast<size_t>(visibleWidth)) columnMap.resize(visibleWidth);
  for (int x = 0; x < visibleWidth; ++x)
    columnMap[x] = s.left + SourceUnderCentre(visible.left - dstRect.left + x, sw, dw);

  const int* map = columnMap.data();
  for (int y = visible.top; y < visible.bottom; ++y) {
    const int sy = s.top + SourceUnderCentre(y - dstRect.top, sh, dh);
    const uint32_t* srow = src.bits + static_cast<std::ptrdiff_t>(sy) * src.stridePixels;
    uint32_t* drow = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.stridePixels + visible.left;
    for (int x = 0; x < visibleWidth; ++x) drow[x] = srow[map[x]] | kOpaque;
  }
}

void CopySurface(const ConstSurfaceView& src, const SurfaceView& dst) {
  if (!src.bits || !dst.bits) return;
  const int width = std::min(src.width, dst.width);
  const int height = std::min(src.height, dst.height);
  if (width <= 0 || height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint32_t);
  if (src.stridePixels == dst.stridePixels && src.stridePixels == width) {
    std::memcpy(dst.bits, src.bits, rowBytes * static_cast<size_t>(height));
    return;
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(dst.bits + static_cast<std::ptrdiff_t>(y) * dst.stridePixels,
                src.bits + static_cast<std::ptrdiff_t>(y) * src.stridePixels, rowBytes);
}

}  // namespace korvo
