// Fixtures for the decoding tests: Annex B streams encoded by the ffmpeg
// program, their access units, an independent decode of them by the ffmpeg
// program, grey-level PSNR, and a picture sink that records what a decode
// worker stores.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "codec/picture_sink.h"
#include "codec_fixtures.h"

namespace korvo::test {

struct EncodedStream {
  std::string path;                 // the Annex B file
  int width = 0;
  int height = 0;
  bool h265 = false;
  std::vector<Bytes> accessUnits;   // key units carry their parameter sets
  std::vector<bool> keyUnit;        // per unit: begins with parameter sets
};

// How a test stream is coded beyond its size and groups.
struct EncodeExtras {
  std::string pixelFormat = "yuv420p";  // what the encoder is given: yuvj420p, yuv422p, yuv420p10le...
  std::string colourArgs;               // e.g. "-color_range pc" or "-colorspace bt709"
  int bframes = 0;                      // B pictures between references
  bool still = false;                   // every picture shows the source's first one
  std::string preset = "ultrafast";     // the encoder's preset
  bool openGop = false;                 // open groups: leading pictures refer to the group before
  std::string params = "";              // more encoder parameters, ":key=value" each
};

// Encodes `frames` pictures of a moving test source at `width` x `height`
// with libx264 or libx265, one key frame every `gop` pictures, parameter
// sets before every key frame, closed groups unless `extras` open them. `name` makes the file name
// unique. False on failure.
bool EncodeStream(const std::string& name, bool h265, int width, int height, int frames, int gop,
                  EncodedStream* stream, const EncodeExtras& extras = {});

// Access units of an Annex B stream (start codes kept, made four bytes).
std::vector<Bytes> SplitAccessUnits(const Bytes& stream, bool h265);

// Decodes `path` with the ffmpeg program into packed BGRA pictures of the
// coded size, in display order, converted as the stream's range, matrix and
// chroma format say. Empty on failure.
std::vector<Bytes> ReferenceDecode(const std::string& path, int width, int height);

// PSNR in dB of the grey levels of two packed BGRA pictures, over the first
// `height` rows of `width` pixels (99 when they are equal).
double GreyPsnr(const uint8_t* a, const uint8_t* b, int width, int height);

// PSNR in dB over the blue, green and red samples of two packed BGRA
// pictures, rows [top, bottom) of `width` pixels, both `width` * 4 bytes a
// row (99 when they are equal). Unlike the grey level it also sees a wrong
// matrix, which keeps the grey of every pixel but shifts its colour.
double ColourPsnr(const uint8_t* a, const uint8_t* b, int width, int top, int bottom);

// One StorePicture call.
struct StoredPicture {
  int slot = 0;
  int tag = 0;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  Bytes pixels;
  // Handed over: the time it waits for (-1: shown at once) and its epoch.
  int64_t dueMs = -1;
  int aheadEpoch = 0;
};

// A display as a decode worker sees it; settings are plain atomics the test
// changes, calls are recorded.
class RecordingSink : public IPictureSink {
 public:
  RecordingSink();

  bool HasView() const override { return hasView.load(); }
  SlotAssignment GetSlotAssignment(int slot) const override;
  int GetFramesPerKeyFrame(int) const override { return framesPerKeyFrame.load(); }
  int GetChannelCount() const override { return channelCount.load(); }
  int GetSplitCount() const override { return splitCount.load(); }
  int GetFirstDisplayedSlot() const override { return firstSlot.load(); }
  OutputPixelFormat GetOutputFormat() const override { return {32, 1 << 6}; }
  bool IsSlotShown(int) const override { return shown.load(); }
  void ResetSlotZoom(int slot, int width, int height) override;
  void CountDecodedPicture() override { decoded.fetch_add(1); }
  void WaitForComposition(uint32_t) override { compositionWaits.fetch_add(1); }
  int StorePicture(int slot, int tag, int width, int height, int bytesPerPixel, const uint8_t* pixels,
                   int pitch) override;
  int HandOverPicture(int slot, int tag, const HandedPicture& picture, PixelBlock* pixels,
                      const CKeptPicture& source) override;

  // Assigns `channel` to `slot` (stream id 0, owns its decoder).
  void Assign(int slot, int channel);
  std::vector<StoredPicture> Stored() const;
  size_t StoredCount() const;
  std::vector<std::array<int, 3>> ZoomResets() const;  // slot, width, height

  std::atomic<bool> hasView{true};
  std::atomic<int> framesPerKeyFrame{30};
  std::atomic<int> channelCount{16};
  std::atomic<int> splitCount{16};
  std::atomic<int> firstSlot{0};
  std::atomic<bool> shown{true};  // every slot on screen, or none
  std::atomic<int> decoded{0};
  std::atomic<int> compositionWaits{0};  // calls of WaitForComposition

 private:
  std::array<std::atomic<int>, kViewSlotCount> channel_;
  mutable std::mutex lock_;
  // --- guarded by lock_
  std::vector<StoredPicture> stored_;
  std::vector<std::array<int, 3>> zoomResets_;
};

}  // namespace korvo::test
