#include "store/index_read.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "platform/processors.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {

uint32_t RequestAt(uint32_t position, uint32_t length) { return std::min(kIndexChunkBytes, length - position); }

// One chunk's calls: a seek when the file position is not where the chunk
// starts, then the read. -1 when either failed.
int64_t ReadChunk(IndexByteSource& source, uint64_t offset, uint32_t request, bool positioned, uint8_t* into) {
  if (!positioned && source.SeekTo(offset) < 0) return -1;
  return source.Read(into, request);
}

// Chunks a thread reads in one turn before it lets the other thread read.
// The bytes then stay in the cache of the core that reads them and hands
// them to the sink (moving 20 MB between cores costs more than reading
// it), and the file's and the tables' state moves between cores once per
// eight reads rather than every read.
constexpr uint32_t kTurnChunks = 8;

// A wait spins this long before it sleeps: while the other thread runs, a
// turn ends within some tens of microseconds, and putting a thread to sleep
// and waking it would cost more than that.
constexpr std::chrono::microseconds kSpinTime{200};
// A thread that has slept this long in all waiting for the other one is on
// a machine busier than its cores: the other thread is not running when it
// is due, and every hand-over could wait as long again for the scheduler.
// From then on the caller's thread reads alone.
constexpr std::chrono::microseconds kAloneAfterSleeping{1000};

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Returns once `counter` has reached `value`, with the time it slept
// (zero when the spin was enough).
std::chrono::steady_clock::duration WaitUntilReached(const std::atomic<uint32_t>& counter, uint32_t value) {
  const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned round = 1;; ++round) {
    if (counter.load(std::memory_order_acquire) >= value) return {};
    CpuRelax();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil) break;
  }
  const auto asleep = std::chrono::steady_clock::now();
  uint32_t now = counter.load(std::memory_order_acquire);
  while (now < value) {
    counter.wait(now, std::memory_order_acquire);
    now = counter.load(std::memory_order_acquire);
  }
  return std::chrono::steady_clock::now() - asleep;
}

void Publish(std::atomic<uint32_t>& counter, uint32_t value) {
  counter.store(value, std::memory_order_release);
  counter.notify_all();
}

// The area is read in turns of up to kTurnChunks chunks. A thread that is
// free claims the next turn, reads its chunks once the turn before has read
// all of its, and hands them to the sink once the turn before has handed
// over all of its; so the reads keep the inline loop's order and the sink
// sees the chunks in file order, while one thread's sink work runs beside
// the other's reads. A thread that does not get going leaves every turn to
// the other: nothing waits for it but the final join. Once either thread
// has slept long waiting for the other, the helper takes no further turn.
//
// No lock: the counters order every access.
// - `claimed`: the next turn to claim (fetch_add; a turn has one thread).
// - `alone`: set by a thread that slept long; the helper claims no turn
//   after seeing it (it still finishes a turn it holds).
// - `read` (turns whose reads are done; release after the fields below,
//   acquire before reading them) guards position, positioned, ended,
//   failed and error: turn t's thread touches them only once read == t.
// - `taken` (turns whose chunks the sink has had) guards the sink and all
//   it writes: turn t's thread calls it only once taken == t.
// Each thread's chunk buffer is its own (Turn).
struct Turns {
  Turns(IndexByteSource& s, uint64_t st, uint32_t len, IndexChunkSink& sk)
      : source(s), start(st), length(len), sink(sk) {}
  IndexByteSource& source;
  const uint64_t start;
  const uint32_t length;
  IndexChunkSink& sink;

  uint32_t position = 0;    // bytes of the area requested so far
  bool positioned = false;  // the file stands where the next chunk starts
  bool ended = false;       // a chunk ended the area: no turn reads after it
  bool failed = false;      // ... by a failed seek or read
  int error = 0;            // errno of that failure
  alignas(64) std::atomic<uint32_t> claimed{0};
  std::atomic<bool> alone{false};
  alignas(64) std::atomic<uint32_t> read{0};
  alignas(64) std::atomic<uint32_t> taken{0};
};

// One thread's part: turns claimed one after the other until the area ends.
class Turn {
 public:
  Turn(Turns& turns, bool helper) : turns_(turns), helper_(helper) {}

  void Run() {
    for (;;) {
      if (helper_ && turns_.alone.load(std::memory_order_relaxed)) return;
      const uint32_t t = turns_.claimed.fetch_add(1, std::memory_order_relaxed);
      Slept(WaitUntilReached(turns_.read, t));
      // A turn claimed after the last one reads nothing.
      if (turns_.ended) return;
      const bool last = ReadChunks();
      Publish(turns_.read, t + 1);
      Slept(WaitUntilReached(turns_.taken, t));
      for (uint32_t i = 0; i < count_; ++i) {
        if (got_[i] > 0) turns_.sink.Take(bytes_[i], static_cast<size_t>(got_[i]));
      }
      Publish(turns_.taken, t + 1);
      if (last) return;
    }
  }

 private:
  void Slept(std::chrono::steady_clock::duration d) {
    slept_ += d;
    if (slept_ > kAloneAfterSleeping) turns_.alone.store(true, std::memory_order_relaxed);
  }

  // This turn's reads: the inline loop's steps for up to kTurnChunks
  // chunks. True when one of them ended the area.
  bool ReadChunks() {
    count_ = 0;
    bool stopped = false;  // a read failed or delivered nothing
    while (!stopped && count_ < kTurnChunks && turns_.position < turns_.length) {
      const uint32_t request = RequestAt(turns_.position, turns_.length);
      const int64_t got =
          ReadChunk(turns_.source, turns_.start + turns_.position, request, turns_.positioned, bytes_[count_]);
      got_[count_++] = got;
      if (got < 0) {
        turns_.failed = true;
        turns_.error = errno;
        stopped = true;
        break;
      }
      turns_.position += request;
      turns_.positioned = got == request;
      stopped = got == 0;
    }
    turns_.ended = stopped || turns_.position >= turns_.length;
    return turns_.ended;
  }

  Turns& turns_;
  const bool helper_;  // the second thread, not the caller's
  std::chrono::steady_clock::duration slept_{};  // in all, waiting for the other
  uint32_t count_ = 0;  // chunks read in the current turn
  int64_t got_[kTurnChunks];
  alignas(64) uint8_t bytes_[kTurnChunks][kIndexChunkBytes];
};

}  // namespace

bool ReadIndexChunksInline(IndexByteSource& source, uint64_t start, uint32_t length, IndexChunkSink& sink) {
  uint8_t chunk[kIndexChunkBytes];
  bool positioned = false;
  for (uint32_t position = 0; position < length;) {
    const uint32_t request = RequestAt(position, length);
    const int64_t got = ReadChunk(source, start + position, request, positioned, chunk);
    if (got < 0) return false;
    position += request;
    positioned = got == request;
    if (got == 0) return true;
    sink.Take(chunk, static_cast<size_t>(got));
  }
  return true;
}

bool ReadIndexChunksInTurns(IndexByteSource& source, uint64_t start, uint32_t length, IndexChunkSink& sink) {
  Turns turns(source, start, length, sink);
  std::unique_ptr<Turn> mine(new (std::nothrow) Turn(turns, false));
  std::unique_ptr<Turn> other(new (std::nothrow) Turn(turns, true));
  if (!mine || !other) return ReadIndexChunksInline(source, start, length, sink);
  std::thread helper;
  // Starting a thread is the one library call here that reports failure by
  // throwing; no read has happened yet, so the inline loop does them all.
  try {
    helper = std::thread([&other] {
      NameCallingThread("korvo-index");
      other->Run();
    });
  } catch (const std::system_error&) {
    return ReadIndexChunksInline(source, start, length, sink);
  } catch (const std::bad_alloc&) {
    return ReadIndexChunksInline(source, start, length, sink);
  }
  mine->Run();
  // The helper ends at the latest with the turn it claims after the last,
  // or with the one it holds when it sees `alone`.
  helper.join();
  if (turns.failed) errno = turns.error;
  return !turns.failed;
}

namespace {

// A second thread gains only if a processor is free to run it now: on a
// machine with more runnable threads than processors each hand-over waits
// for the scheduler, and two threads take several times as long as one.
bool ProcessorFreeForHelper() {
  const int runnable = RunnableThreadCount();
  return runnable >= 0 && runnable < UsableProcessorCount();
}

}  // namespace

bool ReadIndexChunks(IndexByteSource& source, uint64_t start, uint32_t length, IndexChunkSink& sink) {
  if (length >= kIndexTurnsMinBytes && ProcessorFreeForHelper()) {
    return ReadIndexChunksInTurns(source, start, length, sink);
  }
  return ReadIndexChunksInline(source, start, length, sink);
}

}  // namespace korvo
