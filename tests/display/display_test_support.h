// Helpers shared by the display tests: pictures whose pixels name their own
// coordinates, and pixel look-ups on images.
#pragma once

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/pixel_rect.h"

namespace korvo::test {

// Pixel (x, y) of a coordinate picture: blue = x & 0xFF, green = y & 0xFF,
// red = high bits of x (low nibble) and y (high nibble); alpha 0 on purpose
// (decoders leave the X byte unset).
inline uint32_t CoordinatePixel(int x, int y) {
  const uint32_t high = static_cast<uint32_t>(((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4));
  return (high << 16) | (static_cast<uint32_t>(y & 0xFF) << 8) | static_cast<uint32_t>(x & 0xFF);
}

inline void DecodeCoordinate(uint32_t pixel, int* x, int* y) {
  const int high = static_cast<int>((pixel >> 16) & 0xFF);
  *x = static_cast<int>(pixel & 0xFF) | ((high & 0xF) << 8);
  *y = static_cast<int>((pixel >> 8) & 0xFF) | ((high >> 4) << 8);
}

inline std::vector<uint32_t> MakeCoordinatePicture(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = CoordinatePixel(x, y);
  return pixels;
}

inline uint32_t PixelAt(const QImage& image, int x, int y) {
  return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x];
}

// True when every pixel of `rect` holds `color`.
inline bool RectIsFilledWith(const QImage& image, const PixelRect& rect, uint32_t color) {
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (PixelAt(image, x, y) != color) return false;
  return true;
}

// Counts pixels of `rect` that differ between two images.
inline int CountDifferences(const QImage& a, const QImage& b, const PixelRect& rect) {
  int differences = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (PixelAt(a, x, y) != PixelAt(b, x, y)) ++differences;
  return differences;
}

// Bounding box of the pixels that differ; empty when none do.
inline PixelRect DifferenceBox(const QImage& a, const QImage& b) {
  PixelRect box{a.width(), a.height(), 0, 0};
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (PixelAt(a, x, y) != PixelAt(b, x, y)) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  return box.IsEmpty() ? PixelRect{} : box;
}

}  // namespace korvo::test
