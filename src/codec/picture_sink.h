// What a decode worker reads from the display and hands to it. The worker
// sees only plain numbers and bytes, so it needs nothing of the display.
//
// Every getter reads a value another thread may change at any time, without
// a lock; a worker must tolerate a stale value for one frame. All calls may
// be made from any worker thread at any time while the sink exists.
#pragma once

#include <cstdint>

#include "app/channel_limits.h"
#include "codec/picture_handover.h"

namespace korvo {

// Which channel a slot shows and whether it decodes it itself.
struct SlotAssignment {
  int channel = -1;      // -1 none
  int streamId = -1;     // -1 none, 0 assigned
  int sourceSlot = 0;    // the slot whose picture this one shows
  int ownsDecoder = 1;   // 0: mirrors sourceSlot, decodes nothing
};

// A size in pixels; 0 x 0 when there is none.
struct PixelSize {
  int width = 0;
  int height = 0;
};

// The header of a picture handed over with HandOverPicture.
struct HandedPicture {
  int width = 0;          // the converted picture
  int height = 0;
  int bytesPerPixel = 0;
  int decodedWidth = 0;   // the picture as decoded (and shown at height 1080 for 1088)
  int decodedHeight = 0;
  int colorSpace = 0;     // what it was converted to (kCsp... of picture_converter.h)
  // The recorder time (ms) the picture waits for before it is shown, -1
  // to show it at once; a picture waiting is dropped unless it is of the
  // display's current `aheadEpoch` (FrameUse::aheadEpoch of its frame).
  int64_t dueMs = -1;
  uint8_t aheadEpoch = 0;
};

// The pixel format pictures must be converted to before StorePicture.
struct OutputPixelFormat {
  int bitsPerPixel = 32;
  int colorSpace = 1 << 6;  // kCspBgra of picture_converter.h: BGRA, as the compositor keeps it
};

class IPictureSink {
 public:
  virtual ~IPictureSink() = default;

  // False once the display has no view any more: the worker stops.
  virtual bool HasView() const = 0;
  virtual SlotAssignment GetSlotAssignment(int slot) const = 0;
  // Pictures decoded after each key frame, 1..30.
  virtual int GetFramesPerKeyFrame(int slot) const = 0;
  virtual int GetChannelCount() const = 0;
  // Split count and first displayed slot: a change of either makes the
  // worker re-create its decoder at the next key frame.
  virtual int GetSplitCount() const = 0;
  virtual int GetFirstDisplayedSlot() const = 0;
  virtual OutputPixelFormat GetOutputFormat() const = 0;

  // The slot's picture size changed: its zoom rectangle becomes the whole
  // (0, 0, width, height) picture and the zoom level 0.
  virtual void ResetSlotZoom(int slot, int width, int height) = 0;
  // One picture was decoded (feeds the view's pictures-per-second count).
  virtual void CountDecodedPicture() = 0;
  // Stores a converted picture for the slot: `height` rows of
  // width * bytesPerPixel bytes, `pitch` bytes apart (pitch 0 = packed).
  // `tag` is the slot's stream id. Returns 1 when stored, 0 when dropped
  // (a zero size, larger than 8192 x 8192, pitch too small, no memory).
  virtual int StorePicture(int slot, int tag, int width, int height, int bytesPerPixel,
                           const uint8_t* pixels, int pitch) = 0;

  // A decoded picture of the slot was dropped for being larger than
  // kMaxDecodedWidth x kMaxDecodedHeight (any decode thread). A sink that
  // says nothing ignores it.
  virtual void ReportPictureTooLarge(int /*slot*/, int /*width*/, int /*height*/) {}

  // The size the slot's pictures are best converted to: the largest pane
  // that shows them in a layout of several panes (where nothing zooms), or
  // 0 x 0 when they are to be converted whole. A sink that says nothing
  // gets whole pictures.
  virtual PixelSize GetPaneSize(int /*slot*/) const { return {}; }
  // True while a pane of the layout shows the slot's pictures (its own or
  // a slot's that mirrors it). A sink that says nothing shows every slot.
  virtual bool IsSlotShown(int /*slot*/) const { return true; }
  // Returns once every picture stored so far has been composed, or after
  // `timeoutMs`. A worker that has the next frame in hand already calls it
  // before storing again, so that a picture is never replaced before it
  // was shown. A sink that composes nothing returns at once.
  virtual void WaitForComposition(uint32_t /*timeoutMs*/) {}
  // Stores a converted picture (packed rows) by trading blocks: `pixels`
  // takes the place of the slot's previous block, which comes back in
  // `pixels` for the next conversion, so no bytes are copied. `source` is
  // the decoded picture, kept by the store when the picture is smaller
  // than it was decoded, so that the whole picture can be made when asked;
  // empty otherwise. Returns as StorePicture. The default copies the
  // pixels through StorePicture.
  // Pictures of the slot that wait for their time (HandedPicture::dueMs).
  // A worker stores no more ahead of the clock than kMaxPicturesAhead: it
  // waits for their composition first.
  static constexpr int kMaxPicturesAhead = 8;
  virtual int PicturesAhead(int /*slot*/) { return 0; }
  virtual int HandOverPicture(int slot, int tag, const HandedPicture& picture, PixelBlock* pixels,
                              const CKeptPicture& /*source*/) {
    return StorePicture(slot, tag, picture.width, picture.height, picture.bytesPerPixel, pixels->bytes.get(), 0);
  }
};

}  // namespace korvo
