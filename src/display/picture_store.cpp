/*
 * Sizes, copies and clears packed pictures, and turns a store's reduced picture into a whole one.
 * The byte count derived from the header decides whether a buffer holds a picture and how much a
 * copy moves. A kept decoded picture marks the store's picture as reduced, and the whole one is
 * converted from it.
 */
#include "display/picture_store.h"

#include <cstring>
#include <new>

#include "codec/picture_converter.h"

namespace korvo {

size_t PictureBuffer::PictureBytes() const {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
  // Widened before multiplying: 30000 x 30000 x 4 is 3,600,000,000 bytes, more than a 32-bit int
  // holds.
  return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
}

bool PictureBuffer::HasPicture() const {
  const size_t bytes = PictureBytes();
  return bytes != 0 && pixels_.bytes && bytes <= pixels_.capacity;
}

bool PictureBuffer::EnsureCapacity(size_t bytes) { return pixels_.Reserve(bytes); }

void PictureBuffer::Clear() {
  slot = tag = width = height = bytesPerPixel = reserved = 0;
  opaque = false;
  if (pixels_.bytes) std::memset(pixels_.bytes.get(), 0, pixels_.capacity);
}

bool PictureBuffer::CopyFrom(const PictureBuffer& from) {
  const size_t bytes = from.PictureBytes();
  // Room is made before any header field changes, so a failed copy leaves the old header with the
  // old pixels.
  if (!EnsureCapacity(bytes == 0 ? 1 : bytes)) return false;
  slot = from.slot;
  tag = from.tag;
  width = from.width;
  height = from.height;
  bytesPerPixel = from.bytesPerPixel;
  reserved = from.reserved;
  opaque = from.opaque;
  if (bytes != 0) std::memcpy(pixels_.bytes.get(), from.Pixels(), bytes);
  return true;
}

bool IsStorablePictureSize(int width, int height, int bytesPerPixel) {
  return width > 0 && height > 0 && bytesPerPixel > 0 && bytesPerPixel <= 4 &&
         width <= kMaxPictureWidth && height <= kMaxPictureHeight;
}

bool HoldsReducedPicture(const PictureStore& store) { return !store.decoded.Empty(); }

bool ConvertWholePicture(const PictureStore& store, PictureBuffer* into) {
  if (!HoldsReducedPicture(store) || !into) return false;
  const int bytesPerPixel = BytesPerPixelOf(store.colorSpace);
  if (bytesPerPixel != store.picture.bytesPerPixel) return false;
  // Made seldom (a snapshot, a print, a change to single view): a
  // converter of its own each time costs less than keeping 36.
  CPictureConverter converter;
  if (!converter.Convert(store.decoded.Picture(), store.decodedHeight, store.colorSpace)) return false;
  // Trades blocks instead of copying pixels; until here every failure has left `into` untouched.
  into->SwapPixels(converter.Output());
  into->slot = store.picture.slot;
  into->tag = store.picture.tag;
  into->width = store.decodedWidth;
  into->height = store.decodedHeight;
  into->bytesPerPixel = bytesPerPixel;
  into->reserved = 0;
  into->opaque = ConvertsOpaque(store.colorSpace);
  return true;
}

bool MakePictureWhole(PictureStore* store) {
  PictureBuffer whole;
  if (!ConvertWholePicture(*store, &whole)) return false;
  store->picture = std::move(whole);
  // With the decoded picture gone the store counts as whole, so a second call returns false and
  // changes nothing.
  store->decoded.Reset();
  return true;
}

}  // namespace korvo
