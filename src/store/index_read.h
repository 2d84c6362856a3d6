// The reads of an index segment's entry area, handed chunk by chunk to
// whoever turns the records into tables.
//
// The entry area is read with fixed requests of kIndexChunkBytes (the last
// one shorter): a seek to the area's start, then reads one after the other.
// A read that delivers fewer bytes than asked moves the position on by the
// whole request all the same, and the next chunk starts with a seek to its
// place. A read of no bytes ends the area (the container ends there); a seek
// or read that fails ends it with failure. Every chunk that delivered bytes
// reaches the sink, in file order, with the bytes it delivered (partial
// records included: the sink uses what it can).
//
// A large segment is read by two threads taking turns of a few chunks:
// while one hands the chunks it has just read to the sink, the other reads
// the next ones, so that the sink's work runs beside the reads. The calls on
// the source, their order and arguments, what the sink receives and in
// which order, and the result (also errno after a failure) are the same
// either way. A segment below kIndexTurnsMinBytes, one read while no
// processor is free for a second thread (more runnable threads than
// processors), or one whose second thread cannot be had, is read on the
// caller's thread alone; and a helper that turns out not to get a
// processor when due hands the rest of the segment to the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// Bytes per read request: 1000 records of 20 bytes.
constexpr uint32_t kIndexChunkBytes = 20000;
// From this many bytes of entries on, a second thread pays for starting it
// (measured: below about 6 MiB, some 300,000 entries, starting and joining
// the thread costs more than the overlap gains).
constexpr uint32_t kIndexTurnsMinBytes = 8u << 20;

// Where the bytes come from: the index reader's own file in the player.
// Same results as CFile: the new position or -1; the bytes read, 0 at the
// end of the file, -1 on an error (errno set).
class IndexByteSource {
 public:
  virtual ~IndexByteSource() = default;
  virtual int64_t SeekTo(uint64_t offset) = 0;
  virtual int64_t Read(uint8_t* buffer, uint32_t count) = 0;
};

// Receives the chunks in file order; `count` (> 0) bytes at `bytes`, which
// stay valid only during the call. When two threads read, either may make
// the call, never both at once, and each call happens after the one before
// has returned (what it wrote is seen by the next).
class IndexChunkSink {
 public:
  virtual ~IndexChunkSink() = default;
  virtual void Take(const uint8_t* bytes, size_t count) = 0;
};

// Reads `length` bytes of entries from `start`; false when a seek or read
// failed (the chunks before the failure have been handed over). Chooses
// between the two forms below by `length`.
bool ReadIndexChunks(IndexByteSource& source, uint64_t start, uint32_t length, IndexChunkSink& sink);

// On the caller's thread.
bool ReadIndexChunksInline(IndexByteSource& source, uint64_t start, uint32_t length, IndexChunkSink& sink);
// With a second thread, taking turns of a few chunks each; that thread has
// ended when this returns. Inline when it cannot be had.
bool ReadIndexChunksInTurns(IndexByteSource& source, uint64_t start, uint32_t length, IndexChunkSink& sink);

}  // namespace korvo
