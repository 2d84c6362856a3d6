// The decode workers: one thread per display slot. A worker takes the
// frames of its slot's channel from the decoder input queues, waits for a
// key frame, (re)creates its decoder when codec or picture size change,
// decodes, converts the picture to the display's pixel format and stores it
// in its slot through IPictureSink.
//
// Threads: each worker owns its CDecodeSession (decoder, parsers, buffers)
// exclusively. What it reads from the sink is read without a lock and may be
// one frame stale. StorePicture takes the slot's picture lock, never the
// render lock, so the order render lock -> slot lock is kept.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "codec/codec_parser.h"
#include "codec/decoder_input_queue.h"
#include "codec/picture_converter.h"
#include "codec/picture_sink.h"
#include "codec/video_decoder.h"
#include "engine/player_view_port.h"
#include "platform/sync.h"

namespace korvo {

// What a decode session did with one frame.
enum class FrameOutcome {
  kSkipped,        // no decoder or not decoding (waiting for a key frame / over the limit)
  kNothing,        // decoded, no picture yet (status -2)
  kStored,         // a new picture was stored
  kHidden,         // decoded a picture marked decode-only (before a seek's target): not stored
  kRestored,       // a decode error: the previous picture was stored again
  kDropped,        // decoded, but not storable (too large, conversion failed)
  kDecoderBroken,  // status -3: the decoder was destroyed
};

// The decoding state of one slot, driven one frame at a time. The worker
// thread runs it; tests and the fuzz target drive it directly.
class CDecodeSession {
 public:
  // `sleep` is how the session pauses (SleepMs on a worker thread).
  CDecodeSession(IPictureSink* sink, int slot, std::function<void(uint32_t)> sleep);
  ~CDecodeSession();
  CDecodeSession(const CDecodeSession&) = delete;
  CDecodeSession& operator=(const CDecodeSession&) = delete;

  // Reads the slot's assignment; a change of channel or stream id stops
  // decoding until the next key frame. The channel to pop for, or -1 when
  // the slot decodes nothing now.
  int ChannelToDecode();
  // The payload buffer frames are popped into (allocated on first use, null
  // when that fails), kWorkerPayloadCapacity bytes.
  uint8_t* PayloadBuffer();
  // Decodes one popped frame whose payload is in PayloadBuffer() or `payload`.
  FrameOutcome ProcessFrame(const QueuedFrameHeader& header, const uint8_t* payload);

  const VideoDecoder& Decoder() const { return decoder_; }
  bool IsDecoding() const { return decoding_; }

 private:
  void CreateDecoder(int kind, int width, int height, int refLimit);
  FrameOutcome StoreDecodedPicture(const DecodedPicture& picture, int streamId, int bytesPerPixel,
                                   int colorSpace);
  FrameOutcome StoreLastPicture(int streamId, int bytesPerPixel);

  IPictureSink* sink_;
  int slot_;
  std::function<void(uint32_t)> sleep_;
  CH264Parser h264Parser_;
  CH265Parser h265Parser_;
  VideoDecoder decoder_;
  CPictureConverter converter_;
  std::unique_ptr<uint8_t[]> payload_;
  int lastChannel_ = 0;
  int lastStreamId_ = 0;
  int streamId_ = 0;
  int pictureWidth_ = 0;   // size of the last stored picture
  int pictureHeight_ = 0;
  int pictureBytes_ = 0;   // its bytes per pixel; 0 while none is held
  int spsWidth_ = 0;       // GetPictureSize outputs, kept across frames
  int spsHeight_ = 0;
  int framesSinceKey_ = 0;
  bool decoding_ = false;
  int splitCount_;
  int firstSlot_;
};

// How long a worker whose queue is empty waits for the push that wakes it
// before it looks at its assignment and its queue again. The push always
// wakes it, so this only bounds what a missed wake could cost; a paused
// player's workers then sleep instead of waking 20 times a second each.
constexpr uint32_t kEmptyQueueWaitMs = 1000;

// The 36 decode workers of a display.
class CDecodeWorkers {
 public:
  // Neither pointer may be null; both must outlive the workers.
  CDecodeWorkers(IPictureSink* sink, CDecoderInputQueueSet* queues,
                 uint32_t emptyQueueWaitMs = kEmptyQueueWaitMs);
  // Stops every worker.
  ~CDecodeWorkers();
  CDecodeWorkers(const CDecodeWorkers&) = delete;
  CDecodeWorkers& operator=(const CDecodeWorkers&) = delete;

  // Starts slot's thread; false when the slot is out of range, already
  // running or the thread cannot be started.
  bool StartWorker(int slot);
  // Stops slot's thread and waits for it; nothing when none runs.
  void StopWorker(int slot);
  void StartAll();
  void StopAll();
  bool IsRunning(int slot) const;
  // Wakes the worker of `slot` (a frame was pushed for the channel of the
  // same number).
  void WakeWorker(int slot);
  // A frame was pushed for `channel`: wakes the worker of the slot of the
  // same number and every worker that decodes the channel for its slot, so
  // that a worker with an empty queue can wait for the push instead of
  // polling for it.
  void WakeWorkersOf(int channel);

 private:
  struct Worker {
    std::atomic<int> running{0};  // cleared by StopWorker and by the thread
    std::thread thread;           // touched by the owner's thread only
    CEvent stopEvent{true, false};
    CEvent dataEvent{false, false};
    int eventCount = 2;
  };

  void Run(int slot);
  bool QueueIsEmpty(int channel);

  IPictureSink* sink_;
  CDecoderInputQueueSet* queues_;
  const uint32_t emptyQueueWaitMs_;
  std::array<std::unique_ptr<Worker>, kSlotCount> workers_;
};

}  // namespace korvo
