// The records of an index segment and the ranges the index reader hands out.
//
// An index segment is a 40-byte IndexHeader followed by 20-byte
// FrameIndexEntry records in recording order (little-endian). A
// FrameIndexEntry together with the bytes it points to in the data segment is
// the frame record every consumer handles.
//
// Ranges: a FrameRange is a half-open range [first, last) of entry numbers
// (positions among all entries of the file); (-1, -1) means nothing to show.
// An EntryRange is a half-open range of positions in the list of video
// entries; the list's end position means "none".
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/stream_time.h"

namespace korvo {

struct FrameIndexEntry {
  uint32_t type = 0;          // type word: kind bits and the H.265 flag
  uint32_t size = 0;          // bytes of the frame in the data segment
  uint32_t offset = 0;        // from the start of the data segment
  uint32_t seconds = 0;       // recorder wall clock
  uint32_t microseconds = 0;  // 0..999999
};
static_assert(sizeof(FrameIndexEntry) == 20, "index records are 20 bytes");

struct IndexHeader {
  uint32_t reserved0 = 0;   // not interpreted
  uint32_t channel = 0;     // 0-based camera channel
  uint32_t dlsFlag = 0;     // non-zero: the overlap range below is valid
  uint32_t dlsStart = 0;    // daylight-saving overlap start, recorder seconds
  uint32_t dlsEnd = 0;      // daylight-saving overlap end, recorder seconds
  uint32_t reserved[5] = {};  // not interpreted
};
static_assert(sizeof(IndexHeader) == 40, "the index header is 40 bytes");

enum class FrameKind { Audio, GopStart, KeyPicture, Picture };

// Kind values (type word AND 0x7C00) the reader tests for.
constexpr uint32_t kKindMask = 0x7C00;
constexpr uint32_t kAudioMask = 0xFC00;
constexpr uint32_t kKindGopStartH264 = 0x1C00;
constexpr uint32_t kKindGopStartH265 = 0x4000;
constexpr uint32_t kKindGopStartOther = 0x4400;
constexpr uint32_t kKindKeyPictureH264 = 0x1400;
constexpr uint32_t kKindKeyPictureH265 = 0x5000;
// Bit 14 of the type word travels with the frame as the H.265 flag.
constexpr uint32_t kH265Flag = 0x4000;

constexpr bool IsAudioType(uint32_t type) { return (type & kAudioMask) == kAudioMask; }
constexpr uint32_t KindBits(uint32_t type) { return type & kKindMask; }
// 0x1C00, 0x4000 and 0x4400 open a group of pictures.
constexpr bool IsGopStartKind(uint32_t kind) {
  return kind == kKindGopStartH264 || kind == kKindGopStartH265 || kind == kKindGopStartOther;
}
// After a seek only these two count as the beginning of a group (not 0x4400).
constexpr bool IsSeekGopStartKind(uint32_t kind) {
  return kind == kKindGopStartH264 || kind == kKindGopStartH265;
}
constexpr bool IsKeyPictureKind(uint32_t kind) {
  return kind == kKindKeyPictureH264 || kind == kKindKeyPictureH265;
}
constexpr bool IsH265Type(uint32_t type) { return (type & kH265Flag) != 0; }

constexpr FrameKind ClassifyFrame(uint32_t type) {
  if (IsAudioType(type)) return FrameKind::Audio;
  const uint32_t kind = KindBits(type);
  if (IsGopStartKind(kind)) return FrameKind::GopStart;
  if (IsKeyPictureKind(kind)) return FrameKind::KeyPicture;
  return FrameKind::Picture;
}

constexpr StreamTime EntryTime(const FrameIndexEntry& e) {
  return StreamTime{e.seconds, e.microseconds};
}

// One video (non-audio) entry of an index file, in file order. Its time is
// timeTable[entryNumber] of the owning CIndexFile.
struct VideoEntryRef {
  uint32_t kind = 0;         // type word AND 0x7C00
  uint32_t entryNumber = 0;  // 0-based position among all entries of the file
};

struct FrameRange {
  int64_t first = -1;
  int64_t last = -1;
  bool IsNone() const { return first < 0 || last < 0; }
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

struct EntryRange {
  size_t first = 0;
  size_t last = 0;
};

}  // namespace korvo
