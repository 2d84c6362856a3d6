#include "codec/decoder_input_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/nal.h"
#include "engine/player_view_port.h"

namespace korvo {

namespace {

// GetCodecType tests the header byte with the H.264 and the H.265 rule at
// once, so it takes the most common H.264 picture header (0x41, a
// reference P slice) for an H.265 VPS. Here the frame's codec is known:
// only that codec's key-frame header counts, so a decoder is never resumed
// in the middle of a reference chain.
bool IsKeyFrameOf(const uint8_t* payload, uint32_t length, bool h265) {
  int key = 0;
  if (GetCodecType(payload, length, &key) != VideoCodec::kH264 || !key) return false;
  const uint8_t header = payload[4];
  if (h265) return (header & 0x7E) == 0x40 || (header & 0x7E) == 0x42;
  return (header & 0x1F) == 7 || (header & 0x1F) == 6;
}

}  // namespace

bool CDecoderInputQueue::GrowLocked(size_t needed) {
  if (needed <= bufferSize_ && buffer_) return true;
  const size_t size = std::max<size_t>(needed, kQueueBufferSize);
  std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[size]);
  if (!larger) return false;
  const uint32_t queued = writeOffset_ - readOffset_;
  if (buffer_ && queued > 0) std::memcpy(larger.get(), buffer_.get() + readOffset_, queued);
  buffer_ = std::move(larger);
  bufferSize_ = size;
  readOffset_ = 0;
  writeOffset_ = queued;
  touched_ = writeOffset_;
  return true;
}

void CDecoderInputQueue::CompactLocked() {
  const uint32_t queued = writeOffset_ - readOffset_;
  if (readOffset_ > 0 && queued > 0) std::memmove(buffer_.get(), buffer_.get() + readOffset_, queued);
  readOffset_ = 0;
  writeOffset_ = queued;
}

// Room a seek's group grew the buffer by (beyond what the threshold and the
// largest frame need) goes back once the queue has emptied: a channel does
// not keep the largest group it ever held. So do the pages a deep queue
// wrote: a fresh buffer is untouched memory until frames are written into
// it. Kept when the new buffer cannot be had.
void CDecoderInputQueue::ReleaseRoomLocked() {
  if (writeOffset_ != 0) return;
  const size_t kept = std::max<size_t>(kQueueBufferSize, static_cast<size_t>(kQueueResetThreshold) + largestFrame_);
  if (bufferSize_ <= kept && touched_ <= kQueueTouchedKeepBytes) return;
  const size_t size = std::min(bufferSize_, kept);
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[size]);
  if (!fresh) return;
  buffer_ = std::move(fresh);
  bufferSize_ = size;
  touched_ = 0;
}

int CDecoderInputQueue::PushFrame(const QueuedFrameHeader& header, const uint8_t* payload) {
  std::lock_guard<std::mutex> guard(lock_);
  if (IsOlderSerial(header.seekSerial, newestSerial_)) return 0;  // of a time a seek has left
  if (IsOlderSerial(newestSerial_, header.seekSerial)) {
    newestSerial_ = header.seekSerial;
    // What is queued is of the time the seek left.
    if (frames_ > 0) DiscardAllLocked();
  }
  if (!buffer_) {
    readOffset_ = 0;
    writeOffset_ = 0;
    if (!GrowLocked(kQueueBufferSize)) return kQueueNoBuffer;
  }
  if (header.length > kMaxFrameBytes) {
    DiscardAllLocked();  // never held: its successors wait for a key frame
    return 0;
  }
  const uint32_t entry = static_cast<uint32_t>(sizeof(QueuedFrameHeader)) + header.length;
  if (header.length > kWorkerPayloadCapacity) largestFrame_ = std::max(largestFrame_, entry);
  const size_t after = static_cast<size_t>(writeOffset_ - readOffset_) + entry;
  const size_t backlog = static_cast<size_t>(kQueueResetThreshold) + largestFrame_;
  const size_t bound = header.use == kFrameShow ? backlog : std::max<size_t>(backlog, kMaxSeekQueueBytes);
  if (after > bound) {
    // A backlog: everything queued goes, this frame included.
    DiscardAllLocked();
    return 0;
  }
  // Bounded by the threshold: at most 1.125 MiB plus the largest frame
  // (16 MiB for a seek's frames).
  if (!GrowLocked(after)) {
    // It cannot be stored whole: dropped as a backlog is.
    DiscardAllLocked();
    return 0;
  }
  // A queue that does not empty between pops would creep through its
  // buffer and touch every page of it: the few entries queued move to the
  // start before a write would reach past the pages written so far.
  const size_t end = static_cast<size_t>(writeOffset_) + entry;
  if (readOffset_ > 0 && (end > touched_ || end > bufferSize_)) CompactLocked();
  std::memcpy(buffer_.get() + writeOffset_, &header, sizeof(header));
  if (header.length > 0) {
    std::memcpy(buffer_.get() + writeOffset_ + sizeof(header), payload, header.length);
  }
  writeOffset_ += entry;
  touched_ = std::max<size_t>(touched_, writeOffset_);
  ++frames_;
  return 0;
}

uint32_t CDecoderInputQueue::NextFrameLength() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!buffer_ || writeOffset_ - readOffset_ < sizeof(QueuedFrameHeader)) return 0;
  QueuedFrameHeader next;
  std::memcpy(&next, buffer_.get() + readOffset_, sizeof(next));
  return next.length;
}

int CDecoderInputQueue::PopFrame(QueuedFrameHeader* header, uint8_t* payload, uint32_t capacity, QueueLeft* left) {
  std::lock_guard<std::mutex> guard(lock_);
  const int result = PopFrameLocked(header, payload, capacity);
  if (left) {
    left->frames = frames_;
    left->nextLength = 0;
    if (buffer_ && writeOffset_ - readOffset_ >= sizeof(QueuedFrameHeader)) {
      QueuedFrameHeader next;
      std::memcpy(&next, buffer_.get() + readOffset_, sizeof(next));
      left->nextLength = next.length;
    }
  }
  return result;
}

int CDecoderInputQueue::PopFrameLocked(QueuedFrameHeader* header, uint8_t* payload, uint32_t capacity) {
  if (!buffer_ || writeOffset_ <= readOffset_) return -1;
  QueuedFrameHeader taken;
  const uint32_t queued = writeOffset_ - readOffset_;
  if (queued >= sizeof(taken)) std::memcpy(&taken, buffer_.get() + readOffset_, sizeof(taken));
  if (queued < sizeof(taken) || queued - sizeof(taken) < taken.length) {
    DiscardAllLocked();  // cannot happen with whole entries; never read past them
    return -1;
  }
  const uint8_t* data = buffer_.get() + readOffset_ + sizeof(taken);
  const bool fits = taken.length <= capacity;
  if (fits && taken.length > 0) std::memcpy(payload, data, taken.length);
  *header = taken;
  readOffset_ += static_cast<uint32_t>(sizeof(taken)) + taken.length;
  if (frames_ > 0) --frames_;
  if (readOffset_ == writeOffset_) {
    readOffset_ = 0;
    writeOffset_ = 0;
    ReleaseRoomLocked();
  }
  if (!fits) {
    // Its successors refer to it: wait for the next key frame.
    needKeyFrame_ = true;
    return -1;
  }
  if (needKeyFrame_) {
    if (!IsKeyFrameOf(payload, taken.length, taken.h265 != 0)) return -1;
    needKeyFrame_ = false;
  }
  return 0;
}

uint32_t CDecoderInputQueue::QueuedBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return writeOffset_ - readOffset_;
}

uint32_t CDecoderInputQueue::QueuedFrames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}

size_t CDecoderInputQueue::BufferSize() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bufferSize_;
}

size_t CDecoderInputQueue::TouchedBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return touched_;
}

bool CDecoderInputQueue::NeedsKeyFrame() const {
  std::lock_guard<std::mutex> guard(lock_);
  return needKeyFrame_;
}

void CDecoderInputQueue::DiscardAllLocked() {
  readOffset_ = 0;
  writeOffset_ = 0;
  frames_ = 0;
  needKeyFrame_ = true;
  ReleaseRoomLocked();
}

int CDecoderInputQueueSet::PushFrame(int channel, const uint8_t* payload, uint32_t length,
                                     bool h265, uint32_t seconds, uint32_t milliseconds, FrameUse use,
                                     uint32_t seekSerial) {
  CDecoderInputQueue* queue = Queue(channel);
  if (!queue || (!payload && length > 0)) return -1;
  QueuedFrameHeader header;
  header.seconds = seconds;
  header.milliseconds = milliseconds;
  header.use = use;
  header.length = length;
  header.channel = static_cast<uint32_t>(channel);
  header.h265 = h265 ? 1u : 0u;
  header.seekSerial = seekSerial;
  header.source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload));
  const int result = queue->PushFrame(header, payload);
  if (result != 0) return result;
  std::lock_guard<std::mutex> guard(listenerLock_);
  if (listener_) listener_(channel);
  return 0;
}

uint32_t CDecoderInputQueueSet::NextFrameLength(int channel) {
  const CDecoderInputQueue* queue = Queue(channel);
  return queue ? queue->NextFrameLength() : 0;
}

int CDecoderInputQueueSet::PopFrame(int channel, QueuedFrameHeader* header, uint8_t* payload,
                                    uint32_t capacity, QueueLeft* left) {
  CDecoderInputQueue* queue = Queue(channel);
  if (!queue || !header || (!payload && capacity > 0)) {
    if (left) *left = QueueLeft{};
    return -1;
  }
  return queue->PopFrame(header, payload, capacity, left);
}

void CDecoderInputQueueSet::SetPushListener(std::function<void(int channel)> listener) {
  std::lock_guard<std::mutex> guard(listenerLock_);
  listener_ = std::move(listener);
}

CDecoderInputQueue* CDecoderInputQueueSet::Queue(int channel) {
  if (channel < 0 || channel >= kViewSlotCount) return nullptr;
  return &queues_[channel];
}

}  // namespace korvo
