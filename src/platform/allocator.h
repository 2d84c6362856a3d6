// How the C library's allocator is set up for a long review, once at start,
// and a timer that hands its free pages back to the kernel.
//
// glibc serves a block of at least its mmap threshold that its heaps have no
// free room for with a mapping of its own, given back to the kernel when
// freed, instead of growing a heap. Out of the box that threshold rises to
// the size of every such block freed (up to 32 MiB), after which decoder
// contexts, whole pictures and frame buffers grow the per-thread heaps
// instead, and the holes they leave when freed are refilled by smaller
// blocks of other lifetimes: over a long review with layout changes and
// seeks the heaps, and the resident size with them, kept growing although
// the memory in use did not. A fixed threshold keeps the heaps from growing
// for large blocks for the whole run.
//
// Out of the box glibc also gives each thread that allocates a heap of its
// own, up to eight per core: the player's 36 decode workers, the decoders'
// frame threads and the render, sound and engine threads. Memory freed in
// one of them serves only the threads of that heap, and a heap gives pages
// back only from its top: each kept the high-water mark of what its threads
// ever held, so that the resident size followed the largest layout and
// speed of the run, not the current one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvo {

// Blocks of this size and above that the heaps have no free room for get
// mappings of their own: decoder contexts, parameter sets, picture planes
// of CIF and up, pixel blocks of all but the smallest panes, queue and
// payload buffers. Below it stay the decoders' tables, packets and small
// planes, whose sizes repeat and which the heaps reuse well. The cost is at
// most a mapping per such block, about 50 a second with 16 channels playing
// (a picture-parameter set per key picture), far below a thousandth of a
// core.
constexpr size_t kLargeBlockBytes = 64 * 1024;

// Heaps the threads share. A plain small block comes first from each
// thread's own cache of recently freed ones, which takes no lock, but an
// aligned one (every block libavcodec takes: frame and packet references,
// picture buffers of its pools, about 15 for each picture decoded) always
// locks its heap. With two heaps for 16 playing workers a worker waited for
// a heap lock about once for every picture (as many sleeps as its waits for
// frames), so a heap serves at most two or three of the workers of a full
// split view. The returner below hands the heaps' free pages back wherever
// they lie, so more heaps do not keep more of them resident.
constexpr int kAllocatorHeaps = 16;

// Fixes the mmap threshold at kLargeBlockBytes and the number of heaps at
// kAllocatorHeaps. Call before other threads start. False when the C
// library refuses (the player then runs with its defaults).
bool SetUpAllocator();

// Hands the heaps' free pages back to the kernel, wherever they lie in the
// heap; the pages of blocks in use stay.
void ReturnFreePages();

// How often a CFreePageReturner returns free pages: memory a layout change
// or the end of fast play freed goes back within this time. A return takes
// about 0.2 ms (2.5 ms at most, seen in a 16-channel run), a few hundredths
// of a percent of a core at this rate.
constexpr uint32_t kReturnFreePagesEveryMs = 1000;

// Returns free pages every kReturnFreePagesEveryMs while it runs, on a
// thread of its own; stops with the object.
class CFreePageReturner {
 public:
  CFreePageReturner() = default;
  ~CFreePageReturner();  // stops
  CFreePageReturner(const CFreePageReturner&) = delete;
  CFreePageReturner& operator=(const CFreePageReturner&) = delete;

  // False when already running or the thread cannot start.
  bool Start(uint32_t everyMs = kReturnFreePagesEveryMs);
  // Stops and joins the thread at once (it does not wait out the period).
  void Stop();

 private:
  void Run(uint32_t everyMs);

  std::thread thread_;  // touched by the owner's thread only
  // --- lock_ guards stop_ for wake_. A leaf lock.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace korvo
