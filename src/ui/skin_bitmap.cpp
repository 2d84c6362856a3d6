/*
 * Looks up a skin image by id and turns its PNG bytes into a pixmap, decoding on the first request
 * and serving later ones from QPixmapCache.
 */
#include "ui/skin_bitmap.h"

#include <QPixmapCache>
#include <QString>

#include "platform/debug_log.h"
#include "platform/message_box.h"
#include "skin_images.h"

namespace korvo {

SkinBitmap SkinBitmap::Load(int id) {
  if (id == 0) return {};
  return SkinBitmap(FindSkinImage(id));
}

int SkinBitmap::id() const { return image_ ? image_->id : 0; }

QSize SkinBitmap::size() const { return image_ ? QSize(image_->width, image_->height) : QSize(); }

QPixmap SkinBitmap::Pixmap(qreal devicePixelRatio) const {
  if (image_ == nullptr) return {};
  // Ratios such as 1.25 take the 2x art too, so an id has at most two cache keys.
  const int scale = devicePixelRatio > 1.0 ? 2 : 1;
  const QString key = QStringLiteral("korvo-skin-%1@%2").arg(image_->id).arg(scale);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  const unsigned char* bytes = scale == 2 ? image_->png2x : image_->png1x;
  const size_t size = scale == 2 ? image_->png2xSize : image_->png1xSize;
  // A failed decode is not cached, so the next call tries and logs again.
  if (!pixmap.loadFromData(bytes, static_cast<uint>(size), "PNG")) {
    DebugOutput("skin bitmap " + std::to_string(image_->id) + " cannot be decoded");
    return {};
  }
  pixmap.setDevicePixelRatio(scale);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

}  // namespace korvo
