// CIndexFile: the reader of one recording's index segment inside the clip.
//
// Contract:
// - SetFileOrdinal(k) before Open; Open(path, flags) opens the container and
//   reads the 40-byte header of index segment k (placed by the clip payload
//   table). A segment shorter than its header is unopenable.
// - Parse() loads every entry's time (microseconds cut to milliseconds) into
//   the time table and lists the video entries; it sets isSorted and
//   lastKeyTime and puts both cursors at the end.
// - Lookups work on positions in the video-entry list (0 .. VideoCount());
//   VideoCount() itself is the end position and means "not positioned".
//   SeekRange says where playback resumes after a jump, NextRange what is due
//   at the playback clock; both answer entry numbers, (-1, -1) for nothing.
//   A range may reach the end of the list: the last video entry is presented
//   like any other, and its cursor is then spent (nothing more comes in that
//   direction until the cursors are reset or set).
// - ReadEntries(range) reads those records afresh into entries().
// Not internally locked: the owner serialises every call (the engine holds
// its processing lock; the backup worker has files of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/frame_index.h"
#include "store/record_table.h"
#include "store/stream_time.h"

namespace korvo {

class CIndexFile : public CFile {
 public:
  CIndexFile() = default;
  ~CIndexFile() override = default;

  bool Open(const std::string& path, unsigned flags) override;
  bool Parse();
  bool ReadEntries(FrameRange r);

  // A jump to t: the group that holds t (the last GopStart of kind 0x1C00 or
  // 0x4000 at or before t) from its GopStart up to and including its
  // KeyPicture, when a video entry lies within one second of t
  // (GroupWindowHolds). Forward, the forward cursor goes after the
  // KeyPicture, so that NextRange at t then yields the group's pictures up
  // to the last one at or before t, one at a time; backward, the reverse
  // cursor goes before the GopStart. When nothing is shown now (t in a gap
  // or beyond the recording, or before its first group) the cursor is put
  // where the clock will reach the recording: forward on the first group
  // starting after t, backward on the last picture at or before t.
  FrameRange SeekRange(StreamTime t, bool reverse);
  FrameRange NextRange(StreamTime t, int speed, int visibleChannels, bool trimToGop);
  void ResetCursors();

  // Position of the first video entry later than t, accepted only within one
  // second of t's seconds; VideoCount() otherwise.
  size_t UpperBoundNear(StreamTime t) const;
  // Positions of the first video entry at or after t, and after t (binary
  // searches on the time order; VideoCount() when there is none).
  size_t LowerBound(StreamTime t) const;
  size_t UpperBound(StreamTime t) const;
  // The group that holds t: the position of the last GopStart of kind
  // 0x1C00 or 0x4000 at or before t, or of the first one after t when t
  // precedes them all; VideoCount() when the list has none.
  size_t GroupStartFor(StreamTime t) const;
  // A video entry lies within one second of t's seconds, at or before t or
  // after it: a seek to t finds something (else t is deep in a gap, or more
  // than a second before or past the recording).
  bool GroupWindowHolds(StreamTime t) const;
  // The group of pictures around p: a GopStart up to and including the next
  // KeyPicture; {end, end} or a range ending at the end when there is none.
  EntryRange FindGop(size_t p, bool backward) const;
  EntryRange NextFromCursor(StreamTime t, int speed, int visibleChannels, size_t cursor) const;
  // first < last and first is not the end of the list (last may be).
  bool IsUsable(const EntryRange& r) const;

  int fileOrdinal() const { return fileOrdinal_; }
  void SetFileOrdinal(int k) { fileOrdinal_ = k; }

  const IndexHeader& header() const { return header_; }
  uint32_t channel() const { return header_.channel; }
  uint32_t dlsFlag() const { return header_.dlsFlag; }
  uint32_t dlsStart() const { return header_.dlsStart; }
  uint32_t dlsEnd() const { return header_.dlsEnd; }
  // Bytes of entries in the segment: the low 32 bits of its size, less 40.
  uint32_t entryBytes() const { return entryBytes_; }

  bool isSorted() const { return isSorted_; }
  StreamTime lastKeyTime() const { return lastKeyTime_; }

  // All entries' times (audio included), in file order, millisecond-truncated.
  const RecordTable<StreamTime>& timeTable() const { return timeTable_; }
  bool HasTimes() const { return !timeTable_.empty(); }
  // First and last time of the time table; zero when it is empty.
  StreamTime FirstTime() const;
  StreamTime LastTime() const;

  const RecordTable<VideoEntryRef>& videoEntries() const { return videoEntries_; }
  size_t VideoCount() const { return videoEntries_.size(); }
  // Time, kind and entry number of video position p (p < VideoCount()).
  StreamTime TimeAt(size_t p) const { return timeTable_[videoEntries_[p].entryNumber]; }
  uint32_t KindAt(size_t p) const { return videoEntries_[p].kind; }
  int64_t EntryNumberAt(size_t p) const { return videoEntries_[p].entryNumber; }

  bool needsGopStart() const { return needsGopStart_; }
  void SetNeedsGopStart(bool v) { needsGopStart_ = v; }
  size_t forwardCursor() const { return forwardCursor_; }
  void SetForwardCursor(size_t p) {
    forwardCursor_ = p;
    forwardSpent_ = false;
  }
  size_t reverseCursor() const { return reverseCursor_; }
  void SetReverseCursor(size_t p) {
    reverseCursor_ = p;
    reverseSpent_ = false;
  }
  // The cursor presented the last (forward) or first (backward) element of
  // the list: NextRange yields nothing more in that direction until the
  // cursor is reset or set.
  bool forwardSpent() const { return forwardSpent_; }
  bool reverseSpent() const { return reverseSpent_; }

  // The records read by the last ReadEntries.
  const std::vector<FrameIndexEntry>& entries() const { return entries_; }
  size_t entryCount() const { return entries_.size(); }

 private:
  size_t EndPos() const { return videoEntries_.size(); }
  size_t WalkToKeyPicture(size_t p) const;
  bool IsGopStartAt(size_t p) const;
  // The entry number that ends a range at position p: the entry number at
  // p, or the number of entries when p is the end of the list.
  int64_t EntryNumberEnding(size_t p) const;
  // From position p forward, the first GopStart of kind 0x1C00 or 0x4000.
  size_t NextSeekGroupStart(size_t p) const;
  // Where the cursors wait after a seek that shows nothing now.
  void ParkCursor(StreamTime t, bool reverse);

  int fileOrdinal_ = -1;
  uint64_t indexStart_ = 0;  // file offset of the segment's header
  uint32_t entryBytes_ = 0;
  IndexHeader header_;
  RecordTable<StreamTime> timeTable_;
  RecordTable<VideoEntryRef> videoEntries_;
  bool isSorted_ = true;
  StreamTime lastKeyTime_;
  size_t forwardCursor_ = 0;  // == VideoCount(): not positioned
  size_t reverseCursor_ = 0;
  bool forwardSpent_ = false;
  bool reverseSpent_ = false;
  bool needsGopStart_ = false;
  std::vector<FrameIndexEntry> entries_;
};

}  // namespace korvo
