#include "codec/decode_worker.h"

#include <new>
#include <utility>

#include "codec/picture_probe.h"

namespace korvo {

namespace {

// Pauses of the worker loop, in milliseconds.
constexpr uint32_t kStartDelayMs = 10;
constexpr uint32_t kEventWaitMs = 1;
constexpr uint32_t kPollSleepMs = 1;
constexpr uint32_t kRetrySleepMs = 10;
// A frame without parameter sets costs this pause, which caps such frames
// at about 200 a second per worker.
constexpr uint32_t kPictureSleepMs = 5;
constexpr int kDefaultFramesPerKeyFrame = 30;
// A slot that shows no channel (or mirrors another slot) has nothing to
// fall behind on: it checks its assignment this often instead of every
// millisecond. Once assigned, the next push for its channel wakes it
// (WakeWorkersOf looks at the assignments), and it starts at its next key
// frame anyway.
constexpr uint32_t kIdleSlotWaitMs = 1000;

}  // namespace

// --- CDecodeSession

CDecodeSession::CDecodeSession(IPictureSink* sink, int slot, std::function<void(uint32_t)> sleep)
    : sink_(sink),
      slot_(slot),
      sleep_(std::move(sleep)),
      splitCount_(sink->GetSplitCount()),
      firstSlot_(sink->GetFirstDisplayedSlot()) {}

CDecodeSession::~CDecodeSession() { DestroyVideoDecoder(&decoder_); }

int CDecodeSession::ChannelToDecode() {
  const SlotAssignment a = sink_->GetSlotAssignment(slot_);
  if (a.channel != lastChannel_ || a.streamId != lastStreamId_) decoding_ = false;
  lastChannel_ = a.channel;
  lastStreamId_ = a.streamId;
  if (a.channel < 0 || a.streamId < 0 || !a.ownsDecoder) return -1;
  if (a.channel >= sink_->GetChannelCount() || a.channel >= kQueueChannelCount) return -1;
  streamId_ = a.streamId;
  return a.channel;
}

uint8_t* CDecodeSession::PayloadBuffer() {
  if (!payload_) payload_.reset(new (std::nothrow) uint8_t[kWorkerPayloadCapacity]);
  return payload_.get();
}

void CDecodeSession::CreateDecoder(int kind, int width, int height, int refLimit) {
  DestroyVideoDecoder(&decoder_);
  CreateVideoDecoder(&decoder_, kind, width, height, refLimit);
}

FrameOutcome CDecodeSession::ProcessFrame(const QueuedFrameHeader& header, const uint8_t* payload) {
  const OutputPixelFormat format = sink_->GetOutputFormat();
  const int bytesPerPixel = format.bitsPerPixel / 8;
  int limit = sink_->GetFramesPerKeyFrame(slot_);
  if (limit < 1) limit = kDefaultFramesPerKeyFrame;

  // A new layout starts every decoder again at its next key frame.
  const int split = sink_->GetSplitCount();
  const int first = sink_->GetFirstDisplayedSlot();
  if (split != splitCount_ || first != firstSlot_) {
    splitCount_ = split;
    firstSlot_ = first;
    DestroyVideoDecoder(&decoder_);
  }

  const bool h265 = header.h265 != 0;
  const CCodecParser& parser = h265 ? static_cast<const CCodecParser&>(h265Parser_)
                                    : static_cast<const CCodecParser&>(h264Parser_);
  if (parser.GetPictureSize(payload, header.length, &spsWidth_, &spsHeight_) == 1) {
    const int width = spsWidth_;
    const int height = ApplyFieldHeightRule(spsWidth_, spsHeight_);
    if (width > 0) {
      const int kind = h265 ? kDecoderH265 : kDecoderH264;
      if (decoder_.kind != kDecoderNone && decoder_.kind != kind) DestroyVideoDecoder(&decoder_);
      // A record whose creation failed has no handle: try again here.
      if (!decoder_.handle) {
        CreateDecoder(kind, width, height, bytesPerPixel);
      } else if (decoder_.width != width || decoder_.height != height) {
        CreateDecoder(kind, width, height, bytesPerPixel);
      }
    }
    decoding_ = true;
    framesSinceKey_ = 1;
  } else if (header.flags == kFrameShow) {
    if (framesSinceKey_ >= limit) {
      decoding_ = false;
      return FrameOutcome::kSkipped;
    }
    ++framesSinceKey_;
    sleep_(kPictureSleepMs);
  } else {
    // The way of a seek to its target picture: neither paced nor cut by
    // the frame limit, or the target would come late or never.
    ++framesSinceKey_;
  }
  if (!decoder_.handle || !decoding_) return FrameOutcome::kSkipped;
  // A frame of the other codec waits for its own key frame and decoder.
  if (decoder_.kind != (h265 ? kDecoderH265 : kDecoderH264)) return FrameOutcome::kSkipped;

  DecodedPicture picture;
  const int status = DecodeVideoFrame(&decoder_, payload, header.length, &picture);
  // A picture before a seek's target is a reference only.
  const bool hidden = header.flags == kFrameDecodeOnly;
  if (status == 0 && hidden) return FrameOutcome::kHidden;
  if (status == 0) return StoreDecodedPicture(picture, streamId_, bytesPerPixel, format.xvidColorSpace);
  if (status == kDecodeNothing) return FrameOutcome::kNothing;
  if (status == kDecodeUnusable) {
    DestroyVideoDecoder(&decoder_);
    return FrameOutcome::kDecoderBroken;
  }
  if (hidden) return FrameOutcome::kNothing;
  return StoreLastPicture(streamId_, bytesPerPixel);
}

FrameOutcome CDecodeSession::StoreDecodedPicture(const DecodedPicture& picture, int streamId,
                                                 int bytesPerPixel, int colorSpace) {
  const int width = picture.width;
  const int height = DisplayHeight(picture.height);
  sink_->CountDecodedPicture();
  // Larger pictures would overrun the conversion image: dropped.
  if (width > kMaxDecodedWidth || height > kMaxDecodedHeight) return FrameOutcome::kDropped;
  if (BytesPerPixelOf(colorSpace) != bytesPerPixel) return FrameOutcome::kDropped;
  if (width != pictureWidth_ || height != pictureHeight_) {
    sink_->ResetSlotZoom(slot_, width, height);
    pictureWidth_ = width;
    pictureHeight_ = height;
  }
  if (!converter_.Convert(picture, height, colorSpace)) {
    pictureBytes_ = 0;  // the output no longer holds a whole picture
    if (converter_.OutputCapacity() == 0) {
      decoding_ = false;
      sleep_(kRetrySleepMs);
    }
    return FrameOutcome::kDropped;
  }
  pictureBytes_ = bytesPerPixel;
  sink_->StorePicture(slot_, streamId, width, height, bytesPerPixel, converter_.Pixels(), 0);
  return FrameOutcome::kStored;
}

FrameOutcome CDecodeSession::StoreLastPicture(int streamId, int bytesPerPixel) {
  if (pictureBytes_ == 0 || pictureBytes_ != bytesPerPixel || !converter_.Pixels()) {
    return FrameOutcome::kSkipped;
  }
  sink_->StorePicture(slot_, streamId, pictureWidth_, pictureHeight_, pictureBytes_,
                      converter_.Pixels(), 0);
  return FrameOutcome::kRestored;
}

// --- CDecodeWorkers

CDecodeWorkers::CDecodeWorkers(IPictureSink* sink, CDecoderInputQueueSet* queues, uint32_t emptyQueueWaitMs)
    : sink_(sink), queues_(queues), emptyQueueWaitMs_(emptyQueueWaitMs) {
  for (auto& worker : workers_) worker = std::make_unique<Worker>();
  queues_->SetPushListener([this](int channel) { WakeWorkersOf(channel); });
}

CDecodeWorkers::~CDecodeWorkers() {
  queues_->SetPushListener({});
  StopAll();
}

bool CDecodeWorkers::StartWorker(int slot) {
  if (slot < 0 || slot >= kSlotCount) return false;
  Worker& w = *workers_[slot];
  if (w.thread.joinable()) return false;
  w.stopEvent.Reset();
  w.dataEvent.Reset();
  w.eventCount = 2;
  w.running.store(1);
  w.thread = std::thread([this, slot] { Run(slot); });
  return true;
}

void CDecodeWorkers::StopWorker(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  Worker& w = *workers_[slot];
  if (!w.thread.joinable()) return;
  // The thread leaves its loop within one pass (about 2 ms plus the frame
  // in hand) once it sees either signal.
  w.stopEvent.Set();
  w.running.store(0);
  w.thread.join();
  w.stopEvent.Reset();
  w.dataEvent.Reset();
}

void CDecodeWorkers::StartAll() {
  for (int slot = 0; slot < kSlotCount; ++slot) StartWorker(slot);
}

void CDecodeWorkers::StopAll() {
  // Signal all first so that they wind down together.
  for (auto& worker : workers_) {
    worker->stopEvent.Set();
    worker->running.store(0);
  }
  for (int slot = 0; slot < kSlotCount; ++slot) StopWorker(slot);
}

bool CDecodeWorkers::IsRunning(int slot) const {
  return slot >= 0 && slot < kSlotCount && workers_[slot]->running.load() != 0;
}

void CDecodeWorkers::WakeWorker(int slot) {
  if (slot >= 0 && slot < kSlotCount) workers_[slot]->dataEvent.Set();
}

void CDecodeWorkers::WakeWorkersOf(int channel) {
  WakeWorker(channel);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (slot == channel) continue;
    const SlotAssignment a = sink_->GetSlotAssignment(slot);
    if (a.channel == channel && a.ownsDecoder) WakeWorker(slot);
  }
}

bool CDecodeWorkers::QueueIsEmpty(int channel) {
  const CDecoderInputQueue* queue = queues_->Queue(channel);
  return queue && queue->QueuedBytes() == 0;
}

void CDecodeWorkers::Run(int slot) {
  Worker& w = *workers_[slot];
  CDecodeSession session(sink_, slot, [](uint32_t ms) { SleepMs(ms); });
  SleepMs(kStartDelayMs);
  const std::vector<CEvent*> events = {&w.stopEvent, &w.dataEvent};
  bool idle = false;
  // The last pop found the queue empty. A push after that look sets the
  // data event (WakeWorkersOf), so the wait below cannot miss it.
  bool queueEmpty = false;
  while (w.running.load()) {
    // A worker whose queue is empty is woken by the next push for its
    // channel (WakeWorkersOf): it need not poll every millisecond for it.
    const uint32_t waitMs = idle ? kIdleSlotWaitMs : queueEmpty ? emptyQueueWaitMs_ : kEventWaitMs;
    if (WaitForAny(events, waitMs) == 0) {
      w.running.store(0);
      break;
    }
    if (!idle) SleepMs(kPollSleepMs);
    const int channel = session.ChannelToDecode();
    idle = channel < 0;
    queueEmpty = false;
    if (idle) continue;
    uint8_t* payload = session.PayloadBuffer();
    if (!payload) {
      SleepMs(kRetrySleepMs);
      continue;
    }
    if (!sink_->HasView()) {
      w.running.store(0);
      continue;
    }
    QueuedFrameHeader header;
    if (queues_->PopFrame(channel, &header, payload, kWorkerPayloadCapacity) != 0) {
      // A dropped frame may leave others queued: those are taken at the
      // usual pace.
      queueEmpty = QueueIsEmpty(channel);
      if (!queueEmpty) SleepMs(kPollSleepMs);
      continue;
    }
    session.ProcessFrame(header, payload);
    // Nothing left to take: the next frame comes with a push.
    queueEmpty = QueueIsEmpty(channel);
  }
}

}  // namespace korvo
