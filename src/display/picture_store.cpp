#include "display/picture_store.h"

#include <cstring>
#include <new>

namespace korvo {

size_t PictureBuffer::PictureBytes() const {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
}

bool PictureBuffer::HasPicture() const {
  const size_t bytes = PictureBytes();
  return bytes != 0 && pixels_ && bytes <= capacity_;
}

bool PictureBuffer::EnsureCapacity(size_t bytes) {
  if (bytes <= capacity_ && pixels_) return true;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]);
  if (!grown) return false;
  pixels_ = std::move(grown);
  capacity_ = bytes;
  return true;
}

void PictureBuffer::Clear() {
  slot = tag = width = height = bytesPerPixel = reserved = 0;
  if (pixels_) std::memset(pixels_.get(), 0, capacity_);
}

bool PictureBuffer::CopyFrom(const PictureBuffer& from) {
  const size_t bytes = from.PictureBytes();
  if (!EnsureCapacity(bytes == 0 ? 1 : bytes)) return false;
  slot = from.slot;
  tag = from.tag;
  width = from.width;
  height = from.height;
  bytesPerPixel = from.bytesPerPixel;
  reserved = from.reserved;
  if (bytes != 0) std::memcpy(pixels_.get(), from.Pixels(), bytes);
  return true;
}

bool IsStorablePictureSize(int width, int height, int bytesPerPixel) {
  return width > 0 && height > 0 && bytesPerPixel > 0 && bytesPerPixel <= 4 &&
         width <= kMaxPictureWidth && height <= kMaxPictureHeight;
}

}  // namespace korvo
