// A converted picture with its header, and a slot's store of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/picture_handover.h"

namespace korvo {

// Largest picture a store accepts (the decoders' limit); larger ones are
// dropped.
constexpr int kMaxPictureWidth = 8192;
constexpr int kMaxPictureHeight = 8192;

// Header fields {slot, tag, width, height, bytes per pixel, reserved} and a
// packed pixel buffer (rows of width * bytesPerPixel bytes). The buffer is
// sized at first use for the picture it holds and grows only when a larger
// picture arrives.
class PictureBuffer {
 public:
  int slot = 0;
  int tag = 0;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  int reserved = 0;
  // Every pixel's X byte is 0xFF already (a conversion made it, see
  // ConvertsOpaque): a stretch at the picture's size copies rows as they
  // are.
  bool opaque = false;

  uint8_t* Pixels() { return pixels_.bytes.get(); }
  const uint8_t* Pixels() const { return pixels_.bytes.get(); }
  size_t Capacity() const { return pixels_.capacity; }
  size_t PictureBytes() const;
  // True when header and buffer describe a picture.
  bool HasPicture() const;
  // Makes room for `bytes`; false (buffer unchanged) when memory runs out.
  bool EnsureCapacity(size_t bytes);
  // Zeroes the header and the whole buffer (the buffer is kept).
  void Clear();
  // Copies header and picture of `from`; false when memory runs out.
  bool CopyFrom(const PictureBuffer& from);
  // Trades the pixel memory with `block` (the header is left as it is).
  void SwapPixels(PixelBlock* block) { pixels_.Swap(*block); }

 private:
  PixelBlock pixels_;
};

// A converted picture that waits in its slot for its time.
struct AheadPicture {
  PictureBuffer picture;
  int decodedWidth = 0;
  int decodedHeight = 0;
  int colorSpace = 0;
  CKeptPicture decoded;  // as PictureStore::decoded
  int64_t dueMs = -1;    // recorder time it is shown at; -1: once those before it are
};

// One slot's picture: written by its decode worker, read by the render
// thread, the snapshot and the print.
struct PictureStore {
  // Guards every field below. Taken after the renderer's render lock,
  // never before.
  std::mutex lock;
  PictureBuffer picture;
  // The picture as decoded: its size (that of `picture` unless reduced)
  // and, while `picture` is a reduced conversion of it (a pane of a split
  // view), the decoded picture itself and the colour space `picture` is
  // in, from which the whole picture is made when it is asked for. Empty
  // while `picture` is whole.
  int decodedWidth = 0;
  int decodedHeight = 0;
  int colorSpace = 0;
  CKeptPicture decoded;
  // Counts changes of the picture, so a pass can tell what it composed.
  uint64_t generation = 0;
  // Pictures composed into a pane so far, each counted once (what playback
  // measurements call presented), and the generation counted last.
  uint64_t presentedPictures = 0;
  uint64_t presentedGeneration = 0;
  // The picture the store held before it was cleared, and its generation:
  // a pane that shows its picture straight from the store (not from the
  // composition) goes on showing it, as a pane whose picture is cleared
  // does until the next full pass.
  PictureBuffer retired;
  uint64_t retiredGeneration = 0;
  // Pictures decoded ahead of their time, in display order, each shown in
  // turn once the clock reaches it; and pixel blocks they gave back, for
  // the worker's next conversions.
  std::deque<AheadPicture> ahead;
  std::vector<PixelBlock> spareBlocks;
};

// True when a width x height picture of bytesPerPixel fits a store.
bool IsStorablePictureSize(int width, int height, int bytesPerPixel);

// True while the store's picture is a reduced conversion of the decoded one
// (call with the store's lock, as the two below).
bool HoldsReducedPicture(const PictureStore& store);
// Converts the store's decoded picture whole into `into` (header from the
// store's picture, size the decoded one). False when the store holds no
// reduced picture, the conversion fails or memory runs out.
bool ConvertWholePicture(const PictureStore& store, PictureBuffer* into);
// Replaces a reduced picture by the whole one, with the same generation
// (it is the same picture). False, store unchanged, when that fails.
bool MakePictureWhole(PictureStore* store);

}  // namespace korvo
