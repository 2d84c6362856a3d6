#include "codec/decode_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "codec/shown_picture_size.h"
#include "platform/debug_log.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {

// Pauses of the worker loop, in milliseconds: before the first look (the
// view finishes its layout), and before trying again after an allocation
// failed (a retry at once would fail the same way).
constexpr uint32_t kStartDelayMs = 10;
constexpr uint32_t kRetrySleepMs = 10;
constexpr int kDefaultFramesPerKeyFrame = 30;
// The workers run this many nice levels below the rest of the player: when
// the processors are short, the render thread, the engine, the sound and the
// window are served first, and a picture that was decoded is also shown.
constexpr int kWorkerNiceLevels = 2;
// A group is kept for resuming after a drain while it stays this small;
// a larger one resumes at the next key frame instead.
constexpr size_t kMaxKeptGroupBytes = 16u << 20;
// Spare zero bytes behind the payload buffer.
constexpr uint32_t kPayloadSlack = 64;
// Pictures held back for reordering are shown once no frame has come for
// this many gaps between the last two frames (paused, a seek done, the end
// of a recording), at least kMinIdleDrainMs and at most kMaxIdleDrainMs
// after the last frame: at 30 pictures a second the delay is far above a
// gap, and a burst of frames (a seek's group) drains soon after it.
constexpr uint32_t kIdleDrainGaps = 4;
// Longest a worker waits for its stored picture to be composed before it
// stores the next one that is already queued: a frame at 25 fps, so a
// render thread without a device delays decoding by at most that.
constexpr uint32_t kCompositionWaitMs = 40;
constexpr uint32_t kMinIdleDrainMs = 250;
constexpr uint32_t kMaxIdleDrainMs = 3000;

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
  if (a.channel != lastChannel_ || a.streamId != lastStreamId_) {
    // What the decoder holds is the previous channel's: never shown here.
    if (decoding_) DiscardVideoPictures(&decoder_);
    decoding_ = false;
  }
  lastChannel_ = a.channel;
  lastStreamId_ = a.streamId;
  if (a.channel < 0 || a.streamId < 0 || !a.ownsDecoder) return -1;
  if (a.channel >= sink_->GetChannelCount() || a.channel >= kViewSlotCount) return -1;
  streamId_ = a.streamId;
  return a.channel;
}

uint8_t* CDecodeSession::PayloadBuffer(uint32_t atLeast) {
  const uint32_t wanted = std::max(std::min(atLeast, kMaxFrameBytes), kWorkerPayloadCapacity);
  if (payload_ && wanted <= payloadCapacity_) return payload_.get();
  // The parsers look up to four bytes past a payload's end: spare bytes.
  std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[wanted + kPayloadSlack]);
  if (larger) {
    payload_ = std::move(larger);
    payloadCapacity_ = wanted;
    std::memset(payload_.get() + wanted, 0, kPayloadSlack);
  }
  return payload_.get();
}

void CDecodeSession::CreateDecoder(int kind, int width, int height, int threads) {
  FinishDecoder();
  CreateVideoDecoderThreaded(&decoder_, kind, width, height, threads);
  orderKnown_ = false;
  reorderSeen_ = false;
}

bool CDecodeSession::StreamReorders() const {
  // A frame-threaded decoder tells of its stream's order only once it has
  // brought out a picture (and not always after a drain): until then the
  // stream counts as one that may reorder.
  return reorderSeen_ || VideoDecoderReorders(&decoder_) || (decoder_.threads > 1 && !orderKnown_);
}

int CDecodeSession::CatchUpThreads() const {
  // Every visible pane catches up at once after a seek or a step: the
  // machine's cores are shared among them, so a full 16-pane view keeps one
  // thread per worker and a single view gets several.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int panes = std::max(1, sink_->GetSplitCount());
  return std::clamp(cores / panes, 1, kMaxDecoderThreads);
}

void CDecodeSession::FinishDecoder() {
  RestartDecoder();
  DestroyVideoDecoder(&decoder_);
}

void CDecodeSession::RestartDecoder() {
  DrainHeldPictures();
  ForgetDecodedPictures();
}

void CDecodeSession::ForgetDecodedPictures() {
  DiscardVideoPictures(&decoder_);
  hasCandidate_ = false;
  decoding_ = false;
  orderKnown_ = false;
  reorderSeen_ = false;
  // Without its references the group cannot be resumed: the next one starts
  // at a key frame.
  DropGroup();
  drained_ = false;
  resumeUntil_ = -1;
}

bool CDecodeSession::LayoutChanged() const {
  return sink_->GetSplitCount() != splitCount_ || sink_->GetFirstDisplayedSlot() != firstSlot_;
}

bool CDecodeSession::TakeLayoutChange() {
  if (!LayoutChanged()) return false;
  splitCount_ = sink_->GetSplitCount();
  firstSlot_ = sink_->GetFirstDisplayedSlot();
  return true;
}

void CDecodeSession::FollowLayoutWhileIdle() {
  if (parked_) return;
  // A slot still on screen restarts at its next frame, which stores the
  // pictures its decoder holds back at its new pane's size.
  if (sink_->IsSlotShown(slot_)) return;
  TakeLayoutChange();
  // Stored now they would be converted for no pane; the store keeps the
  // picture last shown, which is what the slot shows when it comes back.
  ForgetDecodedPictures();
  converter_.ReleaseRoom();
  parked_ = true;
}

void CDecodeSession::DropGroup() {
  group_.clear();
  // The room goes too: grown by doubling, it would otherwise stay at up to
  // twice the largest group this worker has ever kept.
  std::vector<uint8_t>().swap(groupBytes_);
  groupKept_ = false;
}

bool CDecodeSession::HoldsPictures() const { return VideoDecoderHoldsPictures(&decoder_); }

FrameOutcome CDecodeSession::DrainHeldPictures() {
  if (!HoldsPictures()) return FrameOutcome::kSkipped;
  // What a drain brings out is of frames before the one in hand (a layout
  // change) or before a pause in the frames: due already. The frame in
  // hand still waits for its time.
  const int64_t frameDue = frameDueMs_;
  frameDueMs_ = -1;
  const FrameOutcome outcome = DecodeAndStore(nullptr, 0, 0, Showing::kAll);
  frameDueMs_ = frameDue;
  drained_ = true;
  return outcome;
}

void CDecodeSession::StartGroup() {
  group_.clear();
  groupBytes_.clear();
  groupKept_ = true;
  shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(shownGroupStart_));
  shownGroupStart_ = shown_.size();
  drained_ = false;
  groupFirstTag_ = nextTag_;
  groupPicturesOut_ = 0;
  targetPending_ = false;
  hasCandidate_ = false;
  onSeekWay_ = false;
  hidingBeforeTarget_ = false;
}

void CDecodeSession::KeepInGroup(const uint8_t* payload, uint32_t length, int64_t tag) {
  if (!groupKept_) return;
  if (groupBytes_.size() + length > kMaxKeptGroupBytes) {
    DropGroup();
    return;
  }
  GroupPayload kept;
  kept.offset = groupBytes_.size();
  kept.length = length;
  kept.tag = tag;
  groupBytes_.insert(groupBytes_.end(), payload, payload + length);
  group_.push_back(kept);
}

bool CDecodeSession::ResumeGroup() {
  drained_ = false;
  if (!groupKept_ || group_.empty()) return false;
  // Pictures that come out before the last one shown precede it on screen:
  // shown now they would step back in time.
  resumeUntil_ = shown_.empty() ? -1 : lastShownId_;
  // The pictures that come out again were shown before the drain: the
  // store passes over them.
  for (const GroupPayload& kept : group_) {
    DecodeAndStore(groupBytes_.data() + kept.offset, kept.length, kept.tag, Showing::kAll);
    if (!decoder_.handle) return false;
  }
  return true;
}

int64_t CDecodeSession::PictureId(const DecodedPicture& picture) {
  return picture.tag * kMaxUnitsPerPayload + picture.unit;
}

bool CDecodeSession::WasShown(const DecodedPicture& picture) const {
  const int64_t id = PictureId(picture);
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
    if (*it == id) return true;
  }
  return false;
}

FrameOutcome CDecodeSession::DecodeAndStore(const uint8_t* payload, uint32_t length, int64_t tag, Showing show) {
  const OutputPixelFormat format = sink_->GetOutputFormat();
  const int bytesPerPixel = format.bitsPerPixel / 8;
  int status = payload ? SendVideoPayload(&decoder_, payload, length, tag) : DrainVideoDecoder(&decoder_);
  FrameOutcome outcome = FrameOutcome::kNothing;
  if (status == 0) {
    DecodedPicture picture;
    while ((status = ReceiveVideoPicture(&decoder_, &picture)) == 0) {
      // The planes of an earlier picture are gone with this one.
      hasCandidate_ = false;
      orderKnown_ = true;
      reorderSeen_ = reorderSeen_ || VideoDecoderReorders(&decoder_);
      if (resumeUntil_ >= 0) {
        if (PictureId(picture) == resumeUntil_) resumeUntil_ = -1;
        if (!WasShown(picture)) shown_.push_back(PictureId(picture));
        continue;
      }
      if (WasShown(picture)) continue;
      if (IsOfAnEarlierSeek(picture)) {
        // Held back for reordering (or in a frame thread) when the seek
        // came: of the time it left.
        shown_.push_back(PictureId(picture));
        if (outcome != FrameOutcome::kStored) outcome = FrameOutcome::kHidden;
        continue;
      }
      const bool ofGroup = picture.tag >= groupFirstTag_;
      if (ofGroup) ++groupPicturesOut_;
      if (show == Showing::kAll && IsBeforePlayingTarget(picture, ofGroup)) {
        shown_.push_back(PictureId(picture));
        if (outcome != FrameOutcome::kStored) outcome = FrameOutcome::kHidden;
        continue;
      }
      if (show == Showing::kAll) {
        // Several pictures out of one call (a drain at the end of a
        // recording, a payload of several pictures, a frame thread's
        // backlog): each is composed before the next takes its place.
        if (outcome == FrameOutcome::kStored) sink_->WaitForComposition(kCompositionWaitMs);
        const FrameOutcome stored = StoreDecodedPicture(picture, streamId_, bytesPerPixel, format.colorSpace);
        if (stored == FrameOutcome::kStored) {
          shown_.push_back(PictureId(picture));
          lastShownId_ = PictureId(picture);
        }
        if (outcome != FrameOutcome::kStored) outcome = stored;
        continue;
      }
      // A picture passed over counts as shown: a group decoded again after
      // a drain does not bring it back.
      shown_.push_back(PictureId(picture));
      // With B pictures the target is the group's targetOrdinal_-th picture
      // out; without, pictures come out in decoding order and the target is
      // the one its own frame carried (a frame that gave no picture does
      // not make a later one stand in for it).
      const bool reorders = StreamReorders();
      const bool isTarget = reorders ? groupPicturesOut_ == targetOrdinal_ : picture.tag == targetTag_;
      if (show == Showing::kTarget && ofGroup && targetPending_ && isTarget) {
        // Without reordering, a later access unit of the target's own
        // payload is a later picture of the same time: it takes the place.
        targetPending_ = !reorders;
        const FrameOutcome stored = StoreDecodedPicture(picture, streamId_, bytesPerPixel, format.colorSpace);
        if (stored == FrameOutcome::kStored) lastShownId_ = PictureId(picture);
        outcome = stored;
        continue;
      }
      // The group's latest picture out: shown in the target's place when the
      // group brings out fewer pictures than it had frames.
      if (!reorders && picture.tag > targetTag_) targetPending_ = false;  // past the target's payload
      hasCandidate_ = ofGroup && targetPending_ && (reorders || picture.tag <= targetTag_);
      if (hasCandidate_) candidate_ = picture;
      if (outcome != FrameOutcome::kStored) outcome = FrameOutcome::kHidden;
    }
  }
  if (outcome != FrameOutcome::kNothing) return outcome;
  if (status == kDecodeNothing) return FrameOutcome::kNothing;
  if (status == kDecodeUnusable) {
    hasCandidate_ = false;
    DestroyVideoDecoder(&decoder_);
    return FrameOutcome::kDecoderBroken;
  }
  if (show == Showing::kNone) return FrameOutcome::kNothing;
  return StoreLastPicture(streamId_, bytesPerPixel);
}

bool CDecodeSession::IsBeforePlayingTarget(const DecodedPicture& picture, bool ofGroup) {
  if (!hidingBeforeTarget_) return false;
  // Pictures of the time the seek left, and the group's pictures before the
  // target on screen (they come out late with B pictures or frame threads).
  const bool before = !ofGroup || (StreamReorders() ? groupPicturesOut_ < targetOrdinal_ : picture.tag < targetTag_);
  if (!before) hidingBeforeTarget_ = false;  // display order: all later ones follow it
  return before;
}

void CDecodeSession::TakeSeekSerial(uint32_t serial) {
  seekSerial_ = serial;
  serialFirstTag_ = nextTag_;
  targetPending_ = false;
  hasCandidate_ = false;
  hidingBeforeTarget_ = false;
}

FrameOutcome CDecodeSession::ProcessFrame(const QueuedFrameHeader& header, const uint8_t* payload) {
  parked_ = false;
  frameDueMs_ = header.use.untilDue ? int64_t{header.seconds} * 1000 + header.milliseconds : -1;
  frameAheadEpoch_ = header.use.aheadEpoch;
  // The queue drops what a seek left behind; a frame handed over directly
  // is judged the same way.
  if (IsOlderSerial(header.seekSerial, seekSerial_)) return FrameOutcome::kSkipped;
  if (header.seekSerial != seekSerial_) TakeSeekSerial(header.seekSerial);
  const FrameRole role = header.use.role;
  const bool endsRun = header.use.endsRun;
  if (role == FrameRole::kTarget && endsRun && header.length == 0) return DrainHeldPictures();
  const bool lookAhead = role == FrameRole::kLookAhead;
  if (lookAhead && (!targetPending_ || !StreamReorders())) {
    // The target is out, or its stream shows pictures in decoding order so
    // that later frames cannot bring it: the look-ahead is not needed.
    return endsRun ? FinishTargetRun(FrameOutcome::kSkipped) : FrameOutcome::kSkipped;
  }
  int limit = sink_->GetFramesPerKeyFrame(slot_);
  if (limit < 1) limit = kDefaultFramesPerKeyFrame;

  const bool h265 = header.h265 != 0;
  const CCodecParser& parser = h265 ? static_cast<const CCodecParser&>(h265Parser_)
                                    : static_cast<const CCodecParser&>(h264Parser_);
  const bool keyFrame = parser.GetPictureSize(payload, header.length, &spsWidth_, &spsHeight_) == 1;

  // A new layout starts every decoder again at its next key frame. A seek's
  // run (decode-only, target and look-ahead frames) is not cut: a restart
  // within it would bring out what the decoder holds before the frames the
  // target needs, so the change waits for a key frame or for playing.
  if (role == FrameRole::kShow) {
    if (TakeLayoutChange()) RestartDecoder();
  } else if (keyFrame && TakeLayoutChange()) {
    RestartDecoderWithinSeekRun();
  }
  if (keyFrame) {
    const int width = spsWidth_;
    const int height = ApplyFieldHeightRule(spsWidth_, spsHeight_);
    if (width > 0) {
      const int kind = h265 ? kDecoderH265 : kDecoderH264;
      // A group that starts decode-only is a seek's way to its target:
      // nothing is shown before its end, so frame threads shorten the wait
      // at no cost. Playing from a key frame goes back to one thread, but
      // not at the end of a seek's way: the group before (an open group's
      // leading pictures refer to it) is in this decoder's references.
      const bool seekWay = role != FrameRole::kShow || onSeekWay_;
      const int threads = seekWay ? CatchUpThreads() : 1;
      if (decoder_.kind != kDecoderNone && decoder_.kind != kind) FinishDecoder();
      if (decoder_.handle && decoder_.threads != threads && threads > 1) {
        // What the decoder still holds is of the time the seek leaves: it
        // would be passed over anyway.
        DiscardVideoPictures(&decoder_);
      }
      // A record whose creation failed has no handle: try again here.
      if (!decoder_.handle || decoder_.width != width || decoder_.height != height ||
          decoder_.threads != threads) {
        CreateDecoder(kind, width, height, threads);
      }
    }
    decoding_ = true;
    framesSinceKey_ = 1;
    StartGroup();
  } else if (role == FrameRole::kShow) {
    if (framesSinceKey_ >= limit) {
      decoding_ = false;
      return FrameOutcome::kSkipped;
    }
    ++framesSinceKey_;
  } else {
    // The way of a seek to its target picture: neither paced nor cut by
    // the frame limit, or the target would come late or never.
    ++framesSinceKey_;
  }
  if (!decoder_.handle || !decoding_) return FrameOutcome::kSkipped;
  // A frame of the other codec waits for its own key frame and decoder.
  if (decoder_.kind != (h265 ? kDecoderH265 : kDecoderH264)) return FrameOutcome::kSkipped;
  // A drained decoder has no references: the group is decoded again up to
  // here, or, when it was not kept, the next key frame is waited for.
  if (drained_ && !ResumeGroup()) {
    decoding_ = false;
    return FrameOutcome::kSkipped;
  }

  const int64_t tag = nextTag_++;
  KeepInGroup(payload, header.length, tag);
  if (role == FrameRole::kDecodeOnly) {
    onSeekWay_ = true;
    return DecodeAndStore(payload, header.length, tag, Showing::kNone);
  }
  if (role == FrameRole::kShow) {
    if (onSeekWay_) {
      // A seek's target while playing: shown, and every picture after it.
      onSeekWay_ = false;
      targetOrdinal_ = framesSinceKey_;
      targetTag_ = tag;
      hidingBeforeTarget_ = true;
    }
    return DecodeAndStore(payload, header.length, tag, Showing::kAll);
  }
  onSeekWay_ = false;
  // A paused seek's target, or a look-ahead frame behind it: the picture
  // shown is the group's n-th in display order for its n-th frame.
  if (!lookAhead) {
    targetOrdinal_ = framesSinceKey_;
    targetTag_ = tag;
    targetPending_ = true;
  }
  const FrameOutcome outcome = DecodeAndStore(payload, header.length, tag, Showing::kTarget);
  return endsRun ? FinishTargetRun(outcome) : outcome;
}

void CDecodeSession::RestartDecoderWithinSeekRun() {
  if (HoldsPictures()) DecodeAndStore(nullptr, 0, 0, Showing::kTarget);
  ForgetDecodedPictures();
}

FrameOutcome CDecodeSession::FinishTargetRun(FrameOutcome outcome) {
  // Nothing follows: what the decoder holds back comes out too, and the run
  // ends with nothing held, or an idle drain would later show the pictures
  // behind the target.
  if (HoldsPictures()) {
    const FrameOutcome drained = DecodeAndStore(nullptr, 0, 0, Showing::kTarget);
    if (drained == FrameOutcome::kStored || drained == FrameOutcome::kDropped) outcome = drained;
    drained_ = true;
  }
  if (targetPending_) {
    targetPending_ = false;
    if (hasCandidate_) {
      const OutputPixelFormat format = sink_->GetOutputFormat();
      outcome = StoreDecodedPicture(candidate_, streamId_, format.bitsPerPixel / 8, format.colorSpace);
      if (outcome == FrameOutcome::kStored) lastShownId_ = PictureId(candidate_);
    }
  }
  hasCandidate_ = false;
  return outcome;
}

FrameOutcome CDecodeSession::StoreDecodedPicture(const DecodedPicture& picture, int streamId,
                                                 int bytesPerPixel, int colorSpace) {
  const int width = picture.width;
  const int height = DisplayHeight(picture.height);
  sink_->CountDecodedPicture();
  // Larger pictures would overrun the conversion image: dropped.
  if (width > kMaxDecodedWidth || height > kMaxDecodedHeight) {
    sink_->ReportPictureTooLarge(slot_, width, height);
    return FrameOutcome::kDropped;
  }
  if (BytesPerPixelOf(colorSpace) != bytesPerPixel) return FrameOutcome::kDropped;
  if (width != pictureWidth_ || height != pictureHeight_) {
    sink_->ResetSlotZoom(slot_, width, height);
    pictureWidth_ = width;
    pictureHeight_ = height;
  }
  // Kept for restoring it after a decode error and for the store to make
  // the whole picture of a reduced one; a picture that cannot be kept is
  // converted whole.
  const bool kept = lastPicture_.Keep(picture);
  if (!ConvertAndHandOver(kept ? lastPicture_.Picture() : picture, height, streamId, bytesPerPixel, colorSpace,
                          kept)) {
    lastPicture_.Reset();
    pictureBytes_ = 0;  // nothing whole to restore
    if (converter_.OutputCapacity() == 0) {
      decoding_ = false;
      sleep_(kRetrySleepMs);
    }
    return FrameOutcome::kDropped;
  }
  pictureBytes_ = kept ? bytesPerPixel : 0;
  return FrameOutcome::kStored;
}

bool CDecodeSession::ConvertAndHandOver(const DecodedPicture& picture, int height, int streamId, int bytesPerPixel,
                                        int colorSpace, bool mayReduce) {
  const int width = picture.width;
  // A pane smaller than the picture gets a picture of its own size; the
  // store keeps the decoded picture for whoever needs it whole.
  const PixelSize pane = mayReduce ? sink_->GetPaneSize(slot_) : PixelSize{};
  const bool reduce = pane.width > 0 && pane.height > 0 && pane.width <= width && pane.height <= height &&
                      (pane.width < width || pane.height < height);
  const int outWidth = reduce ? pane.width : width;
  const int outHeight = reduce ? pane.height : height;
  if (!converter_.ConvertToSize(picture, height, colorSpace, outWidth, outHeight)) return false;
  const HandedPicture handed{outWidth, outHeight, bytesPerPixel, width, height, colorSpace, frameDueMs_,
                             frameAheadEpoch_};
  sink_->HandOverPicture(slot_, streamId, handed, converter_.Output(), reduce ? lastPicture_ : CKeptPicture{});
  return true;
}

FrameOutcome CDecodeSession::StoreLastPicture(int streamId, int bytesPerPixel) {
  if (pictureBytes_ == 0 || pictureBytes_ != bytesPerPixel || lastPicture_.Empty()) {
    return FrameOutcome::kSkipped;
  }
  const int colorSpace = sink_->GetOutputFormat().colorSpace;
  if (BytesPerPixelOf(colorSpace) != bytesPerPixel) return FrameOutcome::kSkipped;
  if (!ConvertAndHandOver(lastPicture_.Picture(), pictureHeight_, streamId, bytesPerPixel, colorSpace, true)) {
    return FrameOutcome::kSkipped;
  }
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
  if (slot < 0 || slot >= kViewSlotCount) return false;
  Worker& w = *workers_[slot];
  if (w.thread.joinable()) return false;
  {
    std::lock_guard<std::mutex> guard(w.wakeLock);
    w.stopAsked = false;
    w.dataPushed = false;
  }
  w.running.store(1);
  w.thread = std::thread([this, slot] { Run(slot); });
  return true;
}

void CDecodeWorkers::AskToStop(Worker& w) {
  w.running.store(0);
  {
    std::lock_guard<std::mutex> guard(w.wakeLock);
    w.stopAsked = true;
  }
  w.wake.notify_one();
}

bool CDecodeWorkers::WaitForStopOrData(Worker& w, uint32_t waitMs) {
  std::unique_lock<std::mutex> lock(w.wakeLock);
  const auto woken = [&w] { return w.stopAsked || w.dataPushed; };
  if (waitMs == kWaitForever) {
    w.wake.wait(lock, woken);
  } else if (waitMs > 0 && !woken()) {
    w.wake.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
  }
  w.dataPushed = false;
  return w.stopAsked;
}

void CDecodeWorkers::StopWorker(int slot) {
  if (slot < 0 || slot >= kViewSlotCount) return;
  Worker& w = *workers_[slot];
  if (!w.thread.joinable()) return;
  // The thread leaves its loop once it sees the stop, after the frame in
  // hand.
  AskToStop(w);
  w.thread.join();
}

void CDecodeWorkers::StartAll() {
  for (int slot = 0; slot < kViewSlotCount; ++slot) StartWorker(slot);
}

void CDecodeWorkers::StopAll() {
  // Signal all first so that they wind down together.
  for (auto& worker : workers_) AskToStop(*worker);
  for (int slot = 0; slot < kViewSlotCount; ++slot) StopWorker(slot);
}

bool CDecodeWorkers::IsRunning(int slot) const {
  return slot >= 0 && slot < kViewSlotCount && workers_[slot]->running.load() != 0;
}

void CDecodeWorkers::WakeWorker(int slot) {
  if (slot < 0 || slot >= kViewSlotCount) return;
  Worker& w = *workers_[slot];
  {
    std::lock_guard<std::mutex> guard(w.wakeLock);
    w.dataPushed = true;
  }
  // Notified after the lock is let go: a worker woken under it would at
  // once block on the lock again, a second switch for every frame. The
  // worker outlives every call (workers_ lives as long as this object).
  w.wake.notify_one();
}

void CDecodeWorkers::WakeWorkersOf(int channel) {
  WakeWorker(channel);
  for (int slot = 0; slot < kViewSlotCount; ++slot) {
    if (slot == channel) continue;
    const SlotAssignment a = sink_->GetSlotAssignment(slot);
    if (a.channel == channel && a.ownsDecoder) WakeWorker(slot);
  }
}

namespace {

uint32_t IdleDrainDelayMs(uint32_t frameGapMs) {
  const uint64_t delay = static_cast<uint64_t>(frameGapMs) * kIdleDrainGaps;
  if (delay < kMinIdleDrainMs) return kMinIdleDrainMs;
  if (delay > kMaxIdleDrainMs) return kMaxIdleDrainMs;
  return static_cast<uint32_t>(delay);
}

}  // namespace

void CDecodeWorkers::Run(int slot) {
  NameCallingThread("korvo-dec-" + std::to_string(slot));
  using Clock = std::chrono::steady_clock;
  Worker& w = *workers_[slot];
  if (!LowerCallingThreadPriority(kWorkerNiceLevels)) {
    DebugOutput("korvo-decode: worker " + std::to_string(slot) + " keeps the player's priority");
  }
  CDecodeSession session(sink_, slot, [](uint32_t ms) { SleepMs(ms); });
  SleepMs(kStartDelayMs);
  bool idle = false;
  // The last pop found the queue empty. A push after that look sets
  // dataPushed (WakeWorkersOf), so the wait below cannot miss it. While
  // frames are queued the worker takes them one after another without a
  // pause: the engine pushes each at its time, so the queue holds only
  // what is due (or a seek's way to its target, where a pause is latency).
  bool queueEmpty = false;
  Clock::time_point lastFrameAt = Clock::now();
  uint32_t frameGapMs = 0;  // between the last two frames taken
  while (w.running.load()) {
    // A worker whose queue is empty is woken by the next push for its
    // channel (WakeWorkersOf): it need not poll for it, only wake for the
    // idle drain of what its decoder holds back, and, while its decoder
    // holds room, to see whether the layout still shows its slot.
    uint32_t waitMs = 0;
    if (idle || (queueEmpty && session.IsParked())) {
      waitMs = kWaitForever;
    } else if (queueEmpty) {
      waitMs = emptyQueueWaitMs_;
    }
    if (queueEmpty && session.HoldsPictures()) {
      const auto due = lastFrameAt + std::chrono::milliseconds(IdleDrainDelayMs(frameGapMs));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      if (left <= 0) {
        session.DrainHeldPictures();
        continue;
      }
      waitMs = std::min<uint32_t>(waitMs, static_cast<uint32_t>(left));
    }
    if (WaitForStopOrData(w, waitMs)) {
      w.running.store(0);
      break;
    }
    const int channel = session.ChannelToDecode();
    idle = channel < 0;
    queueEmpty = false;
    if (idle) continue;
    // Looked up now, not taken from the last pop: a seek's push since then
    // may have replaced what was queued by a larger key frame.
    uint8_t* payload = session.PayloadBuffer(queues_->NextFrameLength(channel));
    if (!payload) {
      SleepMs(kRetrySleepMs);
      continue;
    }
    if (!sink_->HasView()) {
      w.running.store(0);
      continue;
    }
    QueuedFrameHeader header;
    QueueLeft left;
    const int popped = queues_->PopFrame(channel, &header, payload, session.PayloadCapacity(), &left);
    if (popped != 0) {
      // A dropped frame may leave others queued: those are taken next.
      queueEmpty = left.frames == 0;
      if (queueEmpty) session.FollowLayoutWhileIdle();
      continue;
    }
    const Clock::time_point now = Clock::now();
    frameGapMs = static_cast<uint32_t>(
        std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFrameAt).count(),
                          kMaxIdleDrainMs));
    lastFrameAt = now;
    const FrameOutcome outcome = session.ProcessFrame(header, payload);
    // Nothing left to take: the next frame comes with a push. Frames pushed
    // while this one was decoded count too: each stored picture is
    // composed before the next one replaces it in the slot (frames that
    // queued up, a late tick, are decoded back to back).
    queueEmpty = left.frames == 0;
    if (outcome == FrameOutcome::kStored) {
      const CDecoderInputQueue* queue = queues_->Queue(channel);
      const uint32_t queued = queue ? queue->QueuedFrames() : 0;
      queueEmpty = queued == 0;
      // Pictures pushed ahead wait in the slot for their time: the next is
      // decoded at once, while the slot has room for it.
      const bool waits = header.use.untilDue ? sink_->PicturesAhead(slot) >= IPictureSink::kMaxPicturesAhead
                                             : queued > 0;
      if (waits) sink_->WaitForComposition(kCompositionWaitMs);
    }
  }
}

}  // namespace korvo
