// The decode path on arbitrary payloads: frames go through a channel queue
// into one decode session (a worker's per-frame step, without its thread)
// and its decoder adapter and colour conversion.
//
// Input: byte 0 bit 0 selects H.265, bit 1 a frames-per-key-frame limit of
// 1; then frames, each a 16-bit big-endian length and that many bytes
// (the last one takes what is left).
#include <cstdint>
#include <cstring>

#include "codec/decode_worker.h"
#include "codec/decoder_input_queue.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

class FuzzSink : public korvo::IPictureSink {
 public:
  bool HasView() const override { return true; }
  korvo::SlotAssignment GetSlotAssignment(int slot) const override { return {0, 0, slot, 1}; }
  int GetFramesPerKeyFrame(int) const override { return limit; }
  int GetChannelCount() const override { return 16; }
  int GetSplitCount() const override { return 16; }
  int GetFirstDisplayedSlot() const override { return 0; }
  korvo::OutputPixelFormat GetOutputFormat() const override { return {32, 1 << 6}; }
  void ResetSlotZoom(int, int width, int height) override {
    if (width <= 0 || height <= 0) __builtin_trap();
  }
  void CountDecodedPicture() override {}
  int StorePicture(int, int, int width, int height, int bytesPerPixel, const uint8_t* pixels,
                   int pitch) override {
    if (width <= 0 || height <= 0 || width > korvo::kMaxDecodedWidth ||
        height > korvo::kMaxDecodedHeight || bytesPerPixel != 4 || !pixels || pitch != 0) {
      __builtin_trap();
    }
    // Touch the first and the last byte: the buffer must hold the picture.
    volatile uint8_t sum = pixels[0];
    sum = sum + pixels[static_cast<size_t>(width) * height * 4 - 1];
    (void)sum;
    return 1;
  }
  int limit = 30;
};

}  // namespace

// libavcodec's complaints about broken input would drown the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool h265 = (data[0] & 1) != 0;
  FuzzSink sink;
  sink.limit = (data[0] & 2) ? 1 : 30;
  korvo::CDecoderInputQueueSet queues;
  korvo::CDecodeSession session(&sink, 0, [](uint32_t) {});
  size_t at = 1;
  while (at < size) {
    size_t length = size - at;
    if (length >= 2) {
      const size_t announced = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
      at += 2;
      length = announced < size - at ? announced : size - at;
    }
    queues.PushFrame(0, data + at, static_cast<uint32_t>(length), h265, 0, 0);
    at += length;
    if (session.ChannelToDecode() != 0) __builtin_trap();
    uint8_t* payload = session.PayloadBuffer();
    korvo::QueuedFrameHeader header;
    while (queues.PopFrame(0, &header, payload, korvo::kWorkerPayloadCapacity) == 0) {
      if (header.length > korvo::kWorkerPayloadCapacity) __builtin_trap();
      session.ProcessFrame(header, payload);
    }
  }
  return 0;
}
