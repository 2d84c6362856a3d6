// A rectangle in pixels with an exclusive right and bottom edge, as the
// composition and the hit testing use it.
#pragma once

namespace korvo {

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  PixelRect Deflated(int by) const { return {left + by, top + by, right - by, bottom - by}; }
  bool operator==(const PixelRect&) const = default;
};

}  // namespace korvo
