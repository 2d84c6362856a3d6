// What a decode worker hands to the display with a converted picture: the
// pixel memory itself (PixelBlock, which changes owner instead of being
// copied) and, when the picture was converted smaller than it was decoded
// (a pane of a split view), the decoded picture it was made from
// (CKeptPicture), from which the whole picture can be converted when it is
// asked for (single view, zoom, snapshot, print).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/video_decoder.h"

struct AVFrame;

namespace korvo {

// Pixel memory that moves between a decode worker and the display.
struct PixelBlock {
  static constexpr size_t kMinShrinkBytes = 64 * 1024;

  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;

  // Makes room for `size` bytes; the contents are lost when the block is
  // replaced. A block more than twice as large as `size` (and larger by at
  // least kMinShrinkBytes) is replaced by one of `size`: the room of a whole
  // picture is not kept for the small pictures of a split view's pane. False,
  // block unchanged, when a block large enough cannot be had.
  bool Reserve(size_t size);
  void Swap(PixelBlock& other) noexcept;
};

// A decoded picture kept past the next call on its decoder. It shares the
// decoder's frame buffers (reference counted), so keeping one costs no
// copy; the decoder never writes into a buffer still referenced. Copies
// share the same picture; any thread may read it and drop its copy.
class CKeptPicture {
 public:
  // Keeps `picture` (filled by ReceiveVideoPicture); false, and empty,
  // when it carries no decoder frame or memory runs out.
  bool Keep(const DecodedPicture& picture);
  void Reset();
  bool Empty() const { return !frame_; }
  // The kept planes; valid while this object (or a copy) keeps them.
  const DecodedPicture& Picture() const { return picture_; }

 private:
  std::shared_ptr<AVFrame> frame_;
  DecodedPicture picture_;
};

}  // namespace korvo
