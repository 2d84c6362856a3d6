// Per-channel queues of compressed video frames between the playback engine
// (the producer, PushFrame) and the decode workers (the consumers, PopFrame).
//
// Each queue entry is a QueuedFrameHeader followed directly by its payload.
// A queue's buffer is allocated on its first push (kQueueBufferSize) and
// kept until the queue is destroyed; room a seek's group grew it by (see
// kMaxSeekQueueBytes), and the pages a deep queue wrote, are given back once
// the queue has emptied, so that a channel does not keep the largest group
// or backlog it ever held (a long run would otherwise ratchet up to it). A
// frame larger than kWorkerPayloadCapacity grows it to what the frame needs,
// up to kMaxFrameBytes a frame, and raises the reset threshold by that
// frame's size, so that one large key picture is never taken for a backlog.
// When the queued bytes pass the threshold everything queued is discarded
// and the queue waits for the next key frame; a frame that cannot be held
// (larger than kMaxFrameBytes, no memory, or larger than the popper's
// payload buffer) is discarded in the same way, so a decoder is never fed a
// frame whose reference chain was broken.
//
// Every frame carries the serial of the seek the engine carried out last.
// A frame of a newer serial than the queued ones empties the queue first:
// what was queued belongs to the time the seek left, and decoded after it
// would show that time again. The queue then waits for the next key frame
// as after a backlog (a seek's frames start at one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/channel_limits.h"
#include "engine/player_view_port.h"

namespace korvo {

// Bytes of one queue's buffer.
constexpr uint32_t kQueueBufferSize = 1572864;  // 1.5 MiB
// A push that leaves more than this many bytes queued empties the queue.
constexpr uint32_t kQueueResetThreshold = 1179648;  // 1.125 MiB
// A seek's frames (decode only up to its target, the target, look-ahead)
// come all at once and are no backlog: they are held up to this many bytes
// queued, so that the group of a high-rate channel still reaches its target.
constexpr uint32_t kMaxSeekQueueBytes = 16u << 20;  // 16 MiB, as a group a worker keeps
// A queue that emptied after it had been written deeper than this into its
// buffer gets a fresh buffer: the pages a seek's group or a backlog wrote
// would otherwise stay resident, each channel's up to its deepest ever.
// Playing, a queue holds a frame or two: about the largest frame of a CIF
// or D1 channel. Larger frames and every seek's group take a fresh buffer
// once they are through, at the cost of a mapping and the faults of the
// pages written next.
constexpr uint32_t kQueueTouchedKeepBytes = 64 * 1024;
// Payload buffer of a decode worker as first allocated: the capacity it
// passes to PopFrame until a larger frame comes.
constexpr uint32_t kWorkerPayloadCapacity = 524288;  // 512 KiB
// Largest frame a queue and a worker take (a key picture of a high-rate
// 4K channel); the buffers grow to the frame that needs it, no further.
constexpr uint32_t kMaxFrameBytes = 16u << 20;  // 16 MiB

// PushFrame's result when the queue buffer cannot be allocated (-ENOSPC).
constexpr int kQueueNoBuffer = -28;

// Header of one queued frame: nine 32-bit fields, in this order.
struct QueuedFrameHeader {
  uint32_t seconds = 0;       // frame time, whole seconds
  uint32_t milliseconds = 0;  // frame time, microseconds / 1000
  FrameUse use;               // what the decoder does with the frame (one word)
  uint32_t length = 0;        // payload bytes behind the header
  uint32_t channel = 0;       // 0-based channel
  uint32_t seekSerial = 0;    // the engine's seek serial when it was pushed (low 32 bits)
  uint32_t reserved = 0;
  uint32_t h265 = 0;          // 1: H.265, 0: H.264
  uint32_t source = 0;        // low 32 bits of the payload's address when queued
};
static_assert(sizeof(QueuedFrameHeader) == 36, "nine 32-bit fields");

// What a pop leaves queued, read under the same lock as the pop.
struct QueueLeft {
  uint32_t frames = 0;      // whole frames still queued
  uint32_t nextLength = 0;  // payload bytes of the oldest of them, 0 when none
};

class CDecoderInputQueue {
 public:
  CDecoderInputQueue() = default;
  CDecoderInputQueue(const CDecoderInputQueue&) = delete;
  CDecoderInputQueue& operator=(const CDecoderInputQueue&) = delete;

  // Appends `header` (its length field must equal `length`) and the payload.
  // 0, or kQueueNoBuffer when the buffer cannot be allocated.
  int PushFrame(const QueuedFrameHeader& header, const uint8_t* payload);
  // Takes the oldest frame: its header into `header`, its payload into
  // `payload` (room for `capacity` bytes). 0 when a frame was taken; -1 when
  // nothing is queued or the frame taken was dropped (waiting for a key
  // frame, or larger than `capacity`). `left`, when given, gets what is
  // still queued after the pop, so that a popper needs no second look.
  int PopFrame(QueuedFrameHeader* header, uint8_t* payload, uint32_t capacity, QueueLeft* left = nullptr);

  // Payload bytes of the oldest frame, 0 when none is queued: a popper
  // grows its buffer to it first.
  uint32_t NextFrameLength() const;
  // Bytes queued (headers included); the need-key-frame flag; the buffer's
  // size and how deep it has been written since it was allocated, for tests.
  uint32_t QueuedBytes() const;
  // Frames queued and not yet taken: a decoder keeping up leaves a frame or
  // two.
  uint32_t QueuedFrames() const;
  bool NeedsKeyFrame() const;
  size_t BufferSize() const;
  size_t TouchedBytes() const;

 private:
  void DiscardAllLocked();
  // Makes room for `needed` bytes queued (those queued now included).
  bool GrowLocked(size_t needed);
  // Moves the queued bytes to the buffer's start.
  void CompactLocked();
  int PopFrameLocked(QueuedFrameHeader* header, uint8_t* payload, uint32_t capacity);
  // Once the queue is empty: gives back the room a seek's group grew the
  // buffer by, and the pages a deep queue wrote (kQueueTouchedKeepBytes).
  void ReleaseRoomLocked();

  mutable std::mutex lock_;
  // --- guarded by lock_
  std::unique_ptr<uint8_t[]> buffer_;  // bufferSize_ bytes once allocated
  size_t bufferSize_ = 0;
  uint32_t largestFrame_ = 0;          // largest entry above kWorkerPayloadCapacity so far
  // Entries lie in [readOffset_, writeOffset_). A pop only moves the read
  // offset (the bytes behind it are not moved); both go back to 0 when the
  // queue empties, and a push that would write past the deepest point
  // written so far (or the buffer's end) moves the entries to its start
  // first.
  uint32_t readOffset_ = 0;
  uint32_t writeOffset_ = 0;
  size_t touched_ = 0;                 // deepest writeOffset_ since buffer_ was allocated
  uint32_t frames_ = 0;                // whole entries between readOffset_ and writeOffset_
  bool needKeyFrame_ = false;
  uint32_t newestSerial_ = 0;          // seek serial of the newest frame pushed
};

// The 36 channel queues of a player view.
class CDecoderInputQueueSet {
 public:
  CDecoderInputQueueSet() = default;
  CDecoderInputQueueSet(const CDecoderInputQueueSet&) = delete;
  CDecoderInputQueueSet& operator=(const CDecoderInputQueueSet&) = delete;

  // Fills the header from the arguments and queues the frame on `channel`,
  // then tells the push listener. 0; kQueueNoBuffer when the queue buffer
  // cannot be allocated; -1 for a channel outside 0..35 or a null payload
  // with a non-zero length.
  int PushFrame(int channel, const uint8_t* payload, uint32_t length, bool h265,
                uint32_t seconds, uint32_t milliseconds, FrameUse use = kFrameShow, uint32_t seekSerial = 0);
  // CDecoderInputQueue::NextFrameLength of `channel`; 0 outside 0..35.
  uint32_t NextFrameLength(int channel);
  // CDecoderInputQueue::PopFrame of `channel`; -1 for a channel outside 0..35.
  int PopFrame(int channel, QueuedFrameHeader* header, uint8_t* payload, uint32_t capacity,
               QueueLeft* left = nullptr);

  // Called after every push with the channel (the decode workers' owner
  // wakes the worker whose slot number equals it). Set it before frames are
  // pushed and clear it (empty function) before the listener's target goes
  // away; it is called without any queue lock held.
  void SetPushListener(std::function<void(int channel)> listener);

  // The queue of `channel`, or null outside 0..35.
  CDecoderInputQueue* Queue(int channel);

 private:
  CDecoderInputQueue queues_[kViewSlotCount];
  mutable std::mutex listenerLock_;
  // --- guarded by listenerLock_ (taken after no queue lock)
  std::function<void(int)> listener_;
};

}  // namespace korvo
