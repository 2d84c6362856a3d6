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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  // The payload buffer frames are popped into: kWorkerPayloadCapacity
  // bytes at first, grown to `atLeast` (up to kMaxFrameBytes) when a larger
  // frame is next. Null when it cannot be had; a failed growth keeps the
  // buffer as it was (the large frame is then dropped by the pop).
  uint8_t* PayloadBuffer(uint32_t atLeast = kWorkerPayloadCapacity);
  uint32_t PayloadCapacity() const { return payloadCapacity_; }
  // Decodes one popped frame whose payload is in PayloadBuffer() or
  // `payload`, storing every picture it brings out, in display order; a
  // drain request (a target that ends its run, without bytes) drains the
  // decoder.
  FrameOutcome ProcessFrame(const QueuedFrameHeader& header, const uint8_t* payload);
  // Stores every picture the decoder holds back for reordering (streams
  // with B pictures). Frames that continue the same group are still
  // decoded afterwards: the decoder is first brought back to where it
  // stood by decoding the group again, showing nothing twice. kSkipped
  // when nothing was held.
  FrameOutcome DrainHeldPictures();
  // True when the decoder holds pictures that only a drain or more frames
  // bring out.
  bool HoldsPictures() const;

  // Called while no frame comes. A worker whose slot the layout hides gets
  // no frames until the slot is shown again, and would hold its decoder's
  // references, its kept group and its conversion room all that time: the
  // decoder forgets its pictures (as a new one would; it resumes at a key
  // frame) and the group and the converter's room are given back, once
  // until the next frame. Nothing while the slot is shown: its next frame
  // restarts the decoder if the layout changed.
  void FollowLayoutWhileIdle();

  // True while the slot is hidden and its room given back: nothing is due
  // until its next frame.
  bool IsParked() const { return parked_; }

  const VideoDecoder& Decoder() const { return decoder_; }
  const CPictureConverter& Converter() const { return converter_; }
  bool IsDecoding() const { return decoding_; }
  // Bytes of room held for the payloads of the group being decoded.
  size_t KeptGroupCapacity() const { return groupBytes_.capacity(); }

 private:
  void CreateDecoder(int kind, int width, int height, int threads);
  // Decoding threads for a seek's catch-up (see CreateVideoDecoderThreaded).
  int CatchUpThreads() const;
  // True while a playing seek's target (targetOrdinal_, targetTag_) is not
  // out yet and `picture` comes before it on screen: passed over.
  bool IsBeforePlayingTarget(const DecodedPicture& picture, bool ofGroup);
  // True when the stream may show pictures in another order than it codes
  // them (B pictures), as far as this decoder has shown.
  bool StreamReorders() const;
  // RestartDecoder, then destroys the decoder.
  void FinishDecoder();
  // Drains what the decoder holds (stored) and has it forget its pictures
  // and references; decoding waits for the next key frame, as it would for
  // a new decoder. The instance, its context and its picture pool are kept:
  // a layout change restarts every worker at once, and destroying and
  // creating 16 or 36 decoders each time left the allocator's heaps more
  // fragmented with every change over a long run.
  void RestartDecoder();
  // RestartDecoder without the drain: what the decoder holds is dropped.
  void ForgetDecodedPictures();
  // A frame of a newer seek serial than the frames before it: every payload
  // sent from now on is of the time the seek went to, and a paused target
  // of the time it left is no longer due.
  void TakeSeekSerial(uint32_t serial);
  // The picture came from a payload sent before the last seek serial's
  // first frame.
  bool IsOfAnEarlierSeek(const DecodedPicture& picture) const { return picture.tag < serialFirstTag_; }
  // True when split count or first displayed slot differ from the layout
  // the session follows; TakeLayoutChange also makes the new one followed.
  bool LayoutChanged() const;
  bool TakeLayoutChange();
  void StartGroup();
  void KeepInGroup(const uint8_t* payload, uint32_t length, int64_t tag);
  // Forgets the kept group and gives its room back; resuming then waits
  // for the next key frame.
  void DropGroup();
  bool ResumeGroup();
  // Which of the pictures a payload brings out are stored: all, none (they
  // come before a seek's target), or only the group's targetOrdinal_-th
  // (a paused seek's target).
  enum class Showing { kAll, kNone, kTarget };
  // The end of a paused seek's run: drains what the decoder holds, stores
  // the target if it was not out yet (or the group's latest picture before
  // it, when the target gave none); `outcome` is the last frame's.
  FrameOutcome FinishTargetRun(FrameOutcome outcome);
  // RestartDecoder for a layout change taken at a seek's key frame: what
  // the decoder still holds comes out only as a pending target would,
  // never as pictures behind a paused target, which are not due.
  void RestartDecoderWithinSeekRun();
  // Sends one payload (or, with null, drains) and stores what comes out.
  FrameOutcome DecodeAndStore(const uint8_t* payload, uint32_t length, int64_t tag, Showing show);
  static int64_t PictureId(const DecodedPicture& picture);
  bool WasShown(const DecodedPicture& picture) const;
  FrameOutcome StoreDecodedPicture(const DecodedPicture& picture, int streamId, int bytesPerPixel,
                                   int colorSpace);
  FrameOutcome StoreLastPicture(int streamId, int bytesPerPixel);
  // Converts `picture` (its first `height` rows) at the size its panes
  // want (whole unless `mayReduce`) and hands it to the sink; false when
  // the conversion failed.
  bool ConvertAndHandOver(const DecodedPicture& picture, int height, int streamId, int bytesPerPixel,
                          int colorSpace, bool mayReduce);

  // One payload of the current group, kept for ResumeGroup: its bytes at
  // groupBytes_[offset, offset + length).
  struct GroupPayload {
    size_t offset = 0;
    uint32_t length = 0;
    int64_t tag = 0;
  };

  IPictureSink* sink_;
  int slot_;
  std::function<void(uint32_t)> sleep_;
  CH264Parser h264Parser_;
  CH265Parser h265Parser_;
  VideoDecoder decoder_;
  CPictureConverter converter_;
  std::unique_ptr<uint8_t[]> payload_;
  uint32_t payloadCapacity_ = 0;
  int lastChannel_ = 0;
  int lastStreamId_ = 0;
  int streamId_ = 0;
  int pictureWidth_ = 0;   // size of the last stored picture
  int pictureHeight_ = 0;
  int pictureBytes_ = 0;   // its bytes per pixel; 0 while none is held
  CKeptPicture lastPicture_;  // the decoded picture stored last
  int spsWidth_ = 0;       // GetPictureSize outputs, kept across frames
  int spsHeight_ = 0;
  int framesSinceKey_ = 0;
  bool decoding_ = false;
  int64_t nextTag_ = 0;          // tag of the next payload sent
  // The payloads sent since the group's key frame, while they stay within
  // kMaxKeptGroupBytes (groupKept_), and the pictures stored since the
  // previous group's key frame (tag * kMaxUnitsPerPayload + unit, in
  // storing order; the previous group's last pictures may still come out
  // after the next key frame), the current group's from shownGroupStart_.
  std::vector<GroupPayload> group_;
  std::vector<uint8_t> groupBytes_;  // keeps its room from group to group, until dropped
  bool groupKept_ = false;
  std::vector<int64_t> shown_;
  size_t shownGroupStart_ = 0;
  bool drained_ = false;         // drained: the decoder has no references left
  // The frame in hand was pushed ahead of its time: the pictures it brings
  // out wait in the slot for its recorder time (ms), -1 for at once; and
  // the epoch of pictures ahead it belongs to (HandedPicture).
  int64_t frameDueMs_ = -1;
  uint8_t frameAheadEpoch_ = 0;
  int64_t lastShownId_ = -1;     // the picture stored last
  int64_t resumeUntil_ = -1;     // after ResumeGroup: pictures are passed over up to this one
  // A paused seek's target: with B pictures the group's targetOrdinal_-th
  // picture out (1 = its key picture), counted by groupPicturesOut_ over
  // pictures of tags from groupFirstTag_ on (those before are the previous
  // group's); without, the picture of tag targetTag_.
  int64_t groupFirstTag_ = 0;
  int groupPicturesOut_ = 0;
  int targetOrdinal_ = 0;
  int64_t targetTag_ = -1;       // the target frame's tag
  bool onSeekWay_ = false;       // the group's frames so far were decode-only
  bool hidingBeforeTarget_ = false;  // a playing seek's target is set and not shown yet
  bool orderKnown_ = false;      // the decoder has brought out a picture
  bool reorderSeen_ = false;     // ... and said that its stream reorders
  bool targetPending_ = false;   // announced and not out yet
  DecodedPicture candidate_;     // the group's latest picture out, while it is the record's latest
  bool hasCandidate_ = false;
  bool parked_ = false;          // hidden, room given back; until the next frame
  uint32_t seekSerial_ = 0;      // seek serial of the frames taken last
  int64_t serialFirstTag_ = 0;   // tag of its first payload: pictures of lower tags are never stored
  int splitCount_;
  int firstSlot_;
};

// How long a worker whose queue is empty waits for the push that wakes it
// before it looks at its slot again: a layout that hides the slot sends it
// no frame, and the look gives its decoder's room back (FollowLayoutWhileIdle).
// While playing, the next push always comes first. A slot that decodes
// nothing, or whose room was given back, has nothing to look at: it waits
// for a push or a stop without a limit.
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
    // The worker sleeps on wake until a stop or a push for its channel: one
    // lock and one condition, so that a wake-up costs one switch and no
    // poll. wakeLock is a leaf lock (no other lock is taken under it).
    std::mutex wakeLock;
    std::condition_variable wake;
    // --- guarded by wakeLock
    bool stopAsked = false;  // set by StopWorker / StopAll, cleared by StartWorker
    bool dataPushed = false; // set by WakeWorker, cleared by the worker's look
  };

  void Run(int slot);
  // Waits up to `waitMs` (0: only looks; kWaitForever: no limit) for a
  // stop or a push, and takes the push; true when the worker is to stop.
  static constexpr uint32_t kWaitForever = UINT32_MAX;
  static bool WaitForStopOrData(Worker& w, uint32_t waitMs);
  static void AskToStop(Worker& w);

  IPictureSink* sink_;
  CDecoderInputQueueSet* queues_;
  const uint32_t emptyQueueWaitMs_;
  std::array<std::unique_ptr<Worker>, kViewSlotCount> workers_;
};

}  // namespace korvo
