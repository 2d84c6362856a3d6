// A converted picture with its header, and a slot's store of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korvo {

// Largest picture a store accepts; larger ones are dropped.
constexpr int kMaxPictureWidth = 3840;
constexpr int kMaxPictureHeight = 2160;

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

  uint8_t* Pixels() { return pixels_.get(); }
  const uint8_t* Pixels() const { return pixels_.get(); }
  size_t Capacity() const { return capacity_; }
  size_t PictureBytes() const;
  // True when header and buffer describe a picture.
  bool HasPicture() const;
  // Makes room for `bytes`; false (buffer unchanged) when memory runs out.
  bool EnsureCapacity(size_t bytes);
  // Zeroes the header and the whole buffer (the buffer is kept).
  void Clear();
  // Copies header and picture of `from`; false when memory runs out.
  bool CopyFrom(const PictureBuffer& from);

 private:
  std::unique_ptr<uint8_t[]> pixels_;
  size_t capacity_ = 0;
};

// One slot's picture: written by its decode worker, read by the render
// thread, the snapshot and the print.
struct PictureStore {
  // Guards `picture` and `generation`. Taken after the renderer's render
  // lock, never before.
  std::mutex lock;
  PictureBuffer picture;
  // Counts changes of the picture, so a pass can tell what it composed.
  uint64_t generation = 0;
  // Pictures composed into a pane so far, each counted once (what playback
  // measurements call presented), and the generation counted last.
  uint64_t presentedPictures = 0;
  uint64_t presentedGeneration = 0;
};

// True when a width x height picture of bytesPerPixel fits a store.
bool IsStorablePictureSize(int width, int height, int bytesPerPixel);

}  // namespace korvo
