// How the C library's allocator hands out large blocks, set once at start.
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
#pragma once

#include <cstddef>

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

// Fixes the mmap threshold at kLargeBlockBytes. Call before other threads
// start. False when the C library refuses (the player then runs with its
// defaults).
bool FixLargeBlockThreshold();

}  // namespace korvo
