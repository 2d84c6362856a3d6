#include "codec/picture_handover.h"

#include <new>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

namespace korvo {

bool PixelBlock::Reserve(size_t size) {
  // Each slot's blocks follow the pictures it carries now. Kept at their
  // largest, every slot once shown alone (or in a pane larger than its
  // picture) would hold two whole pictures for the player's life: with 32
  // channels of 1080p over 500 MB after each had been looked at once.
  const bool fits = bytes && size <= capacity;
  const bool oversized = fits && capacity / 2 > size && capacity - size >= kMinShrinkBytes;
  if (fits && !oversized) return true;
  std::unique_ptr<uint8_t[]> replacement(new (std::nothrow) uint8_t[size]);
  if (!replacement) return fits;  // a smaller block is only a saving
  bytes = std::move(replacement);
  capacity = size;
  return true;
}

void PixelBlock::Swap(PixelBlock& other) noexcept {
  bytes.swap(other.bytes);
  std::swap(capacity, other.capacity);
}

bool CKeptPicture::Keep(const DecodedPicture& picture) {
  Reset();
  const auto* source = static_cast<const AVFrame*>(picture.frame);
  // Only the frame that still holds these planes can keep them.
  if (!source || source->data[0] != picture.y) return false;
  AVFrame* kept = av_frame_alloc();
  if (!kept) return false;
  if (av_frame_ref(kept, source) < 0) {
    av_frame_free(&kept);
    return false;
  }
  frame_.reset(kept, [](AVFrame* frame) { av_frame_free(&frame); });
  // The same planes: a reference shares the buffers, so the pointers the
  // decoder handed out stay as they are.
  picture_ = picture;
  picture_.frame = kept;
  return true;
}

void CKeptPicture::Reset() {
  frame_.reset();
  picture_ = DecodedPicture{};
}

}  // namespace korvo
