// The hand-off of work to the render thread: requests counted per kind. A
// kind is pending while more were requested than completed; the render
// thread serves every pending request of a kind with one pass.
//
// Threads: any thread requests and waits; the render thread takes and
// completes.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvo {

class PassRequests {
 public:
  // In priority order.
  enum Kind { kCreate = 0, kFull = 1, kPresent = 2, kKinds = 3 };
  // Long enough for a tick's pictures of 16 or 36 workers, well below a
  // frame of 60 fps video.
  static constexpr int kPresentGatherMs = 5;

  void Request(Kind kind);
  // The most urgent pending kind and the count its pass serves up to;
  // false once stopping. Waits while nothing is pending. Presents are
  // served once as many are pending as any of the last eight present
  // passes served (a tick's pictures, which arrive from every decode worker
  // within a few milliseconds), or once the first of them is
  // kPresentGatherMs old, so that a tick goes out in one pass; a more
  // urgent kind goes first at once.
  bool Take(Kind* kind, uint64_t* upTo);
  void Complete(Kind kind, uint64_t upTo);
  // Waits until every request made before the call has been completed;
  // false on time-out.
  bool WaitForCompletion(uint32_t timeoutMs);
  // Waits `timeoutMs` or until Stop; true when stopping.
  bool WaitForStop(uint32_t timeoutMs);
  void Stop();

 private:
  // True when the render thread, waiting in Take, has to look again after
  // a request of `kind` (call with lock_): a more urgent kind, the first
  // present of a tick (its gathering time starts), or the present that
  // completes a tick. The presents in between would only wake it to wait
  // again, once per picture of every decode worker.
  bool RequestEndsRenderWait(Kind kind) const;
  uint64_t PresentsExpected() const;

  // Guards every field below. A leaf lock, never held during a pass. The
  // render thread waits on renderCond_ for a request (Take) or a stop
  // (WaitForStop); WaitForCompletion waits on doneCond_ for completions,
  // so that requests, many a tick, do not wake the threads that wait for
  // their pictures to be composed.
  std::mutex lock_;
  std::condition_variable renderCond_;
  std::condition_variable doneCond_;
  std::array<uint64_t, kKinds> requested_{};
  std::array<uint64_t, kKinds> completed_{};
  // When the oldest present not yet taken was requested.
  std::chrono::steady_clock::time_point firstPresent_;
  // How many presents each of the last present passes served, the oldest
  // replaced first: enough of them that a tick whose last picture came
  // late (and went in a pass of its own) does not lower the count a tick
  // waits for.
  std::array<uint64_t, 8> presentBatches_{};
  size_t nextBatch_ = 0;
  bool stopping_ = false;
};

}  // namespace korvo
