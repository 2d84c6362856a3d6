// SkinBitmap: one skin bitmap resource by id, drawn sharp at the screen's
// device pixel ratio (the 2x art above 1x).
//
// GUI thread only (it hands out QPixmaps). Cheap to copy; the pixmaps are
// decoded once per id and scale and kept in QPixmapCache.
#pragma once

#include <QPixmap>
#include <QSize>

namespace korvo {

struct SkinImage;

class SkinBitmap {
 public:
  SkinBitmap() = default;
  // The bitmap of resource `id`; a null bitmap when there is none (0 or an
  // unknown id), which callers treat as an empty slot.
  static SkinBitmap Load(int id);

  bool isNull() const { return image_ == nullptr; }
  int id() const;
  // Size in device-independent pixels (empty for a null bitmap).
  QSize size() const;
  // The art for `devicePixelRatio`, carrying its own ratio, so that
  // QPainter draws it at size() logical pixels. Null for a null bitmap.
  QPixmap Pixmap(qreal devicePixelRatio) const;

 private:
  explicit SkinBitmap(const SkinImage* image) : image_(image) {}
  const SkinImage* image_ = nullptr;
};

}  // namespace korvo
