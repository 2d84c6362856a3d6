#include "codec/picture_handover.h"

#include <new>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

namespace korvo {

bool PixelBlock::Reserve(size_t size) {
  if (bytes && size <= capacity) return true;
  std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[size]);
  if (!larger) return false;
  bytes = std::move(larger);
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
