#include "store/index_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/recording_source.h"
#include "store/index_read.h"
#include "store/index_scan.h"

namespace korvo {

namespace {

// The header is copied straight into host words.
static_assert(std::endian::native == std::endian::little, "index segments are little-endian");

constexpr uint32_t kHeaderBytes = sizeof(IndexHeader);
constexpr uint32_t kRecordBytes = sizeof(FrameIndexEntry);
static_assert(kIndexChunkBytes % kRecordBytes == 0, "a full chunk holds whole records");

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

FrameIndexEntry DecodeEntry(const uint8_t* p) {
  FrameIndexEntry e;
  e.type = ReadU32(p);
  e.size = ReadU32(p + 4);
  e.offset = ReadU32(p + 8);
  e.seconds = ReadU32(p + 12);
  e.microseconds = ReadU32(p + 16);
  return e;
}

// The index reader's own file as the source of its entry area.
class FileSource final : public IndexByteSource {
 public:
  explicit FileSource(CFile& file) : file_(file) {}
  int64_t SeekTo(uint64_t offset) override { return file_.Seek(static_cast<int64_t>(offset), CFile::begin); }
  int64_t Read(uint8_t* buffer, uint32_t count) override { return file_.Read(buffer, count); }

 private:
  CFile& file_;
};

// Scans each chunk's complete records into the tables, never more than
// they have room for.
class TableSink final : public IndexChunkSink {
 public:
  TableSink(StreamTime* times, VideoEntryRef* videos, size_t capacity, IndexScanState& state)
      : times_(times), videos_(videos), capacity_(capacity), state_(state) {}
  void Take(const uint8_t* bytes, size_t count) override {
    const size_t records = std::min<size_t>(count / kRecordBytes, capacity_ - state_.times);
    ScanIndexRecords(bytes, records, times_, videos_, state_);
  }

 private:
  StreamTime* times_;
  VideoEntryRef* videos_;
  size_t capacity_;
  IndexScanState& state_;
};

}  // namespace

bool CIndexFile::Open(const std::string& path, unsigned flags) {
  // The ordinal must name a recording of the path's clip (or the path a
  // recording of its own).
  RecordingLocation location;
  if (!LocateRecording(path, fileOrdinal_, &location)) return false;
  // The entry count is taken from the low 32 bits of the segment size. A
  // segment shorter than its header would make that count wrap to billions,
  // so such a segment cannot be opened.
  const uint32_t size32 = static_cast<uint32_t>(location.index.size);
  if (size32 < kHeaderBytes) return false;
  if (!CFile::Open(location.index.path, flags)) return false;
  indexStart_ = location.index.offset;
  uint8_t raw[kHeaderBytes];
  if (Seek(static_cast<int64_t>(indexStart_), begin) < 0 || Read(raw, sizeof raw) != kHeaderBytes) {
    Close();
    return false;
  }
  std::memcpy(&header_, raw, sizeof header_);  // little-endian host
  entryBytes_ = size32 - kHeaderBytes;
  return true;
}

bool CIndexFile::Parse() {
  timeTable_.Release();
  videoEntries_.Release();
  isSorted_ = true;
  lastKeyTime_ = StreamTime{};
  const uint32_t n = entryBytes_ / kRecordBytes;
  // Sized once for every entry the segment can hold inside this file; a
  // segment size that claims more than the file holds must not reserve it.
  const int64_t fileLength = GetLength();
  if (fileLength < 0) return false;
  const uint64_t entriesStart = indexStart_ + kHeaderBytes;
  const uint64_t available =
      static_cast<uint64_t>(fileLength) > entriesStart ? (static_cast<uint64_t>(fileLength) - entriesStart) / kRecordBytes : 0;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(n, available));
  if (!timeTable_.Allocate(capacity) || !videoEntries_.Allocate(capacity)) {
    timeTable_.Release();
    return false;
  }
  StreamTime* times = timeTable_.WritableData();
  VideoEntryRef* videos = videoEntries_.WritableData();
  IndexScanState state;
  FileSource source(*this);
  TableSink sink(times, videos, capacity, state);
  const bool read = ReadIndexChunks(source, entriesStart, entryBytes_, sink);
  timeTable_.SetSize(state.times);
  videoEntries_.SetSize(state.videos);
  isSorted_ = state.sorted;
  // The last KeyPicture in file order, found from the end of the list rather
  // than remembered for every record.
  for (size_t p = videoEntries_.size(); p > 0; --p) {
    if (IsKeyPictureKind(KindAt(p - 1))) {
      lastKeyTime_ = TimeAt(p - 1);
      break;
    }
  }
  if (!read) return false;
  ResetCursors();
  return true;
}

bool CIndexFile::ReadEntries(FrameRange r) {
  entries_.clear();
  if (r.first >= r.last) return false;
  if (r.first < 0) return true;  // names no record: an empty range is used
  const int64_t fileLength = GetLength();
  const uint64_t from = indexStart_ + kHeaderBytes + static_cast<uint64_t>(r.first) * kRecordBytes;
  if (fileLength < 0 || from >= static_cast<uint64_t>(fileLength)) return true;
  // Reading the records as one block gives the same result as one read per
  // record stopping at the first short one, without reserving more than the
  // file can deliver.
  const uint64_t wanted = static_cast<uint64_t>(r.last - r.first);
  const uint64_t available = (static_cast<uint64_t>(fileLength) - from) / kRecordBytes;
  const size_t count = static_cast<size_t>(std::min(wanted, available));
  std::vector<uint8_t> raw(count * kRecordBytes);
  if (count == 0 || Seek(static_cast<int64_t>(from), begin) < 0) return true;
  const int64_t got = Read(raw.data(), raw.size());
  if (got <= 0) return true;
  const size_t records = static_cast<size_t>(got) / kRecordBytes;
  entries_.reserve(records);
  for (size_t i = 0; i < records; ++i) entries_.push_back(DecodeEntry(raw.data() + i * kRecordBytes));
  return true;
}

void CIndexFile::ResetCursors() {
  forwardCursor_ = EndPos();
  reverseCursor_ = EndPos();
  forwardSpent_ = false;
  reverseSpent_ = false;
}

StreamTime CIndexFile::FirstTime() const { return timeTable_.empty() ? StreamTime{} : timeTable_.front(); }
StreamTime CIndexFile::LastTime() const { return timeTable_.empty() ? StreamTime{} : timeTable_.back(); }

bool CIndexFile::IsUsable(const EntryRange& r) const {
  const size_t end = EndPos();
  return r.first < r.last && r.first < end && r.last <= end;
}

bool CIndexFile::IsGopStartAt(size_t p) const { return p < EndPos() && IsSeekGopStartKind(KindAt(p)); }

int64_t CIndexFile::EntryNumberEnding(size_t p) const {
  return p < EndPos() ? EntryNumberAt(p) : static_cast<int64_t>(timeTable_.size());
}

size_t CIndexFile::LowerBound(StreamTime t) const {
  const auto it = std::lower_bound(videoEntries_.begin(), videoEntries_.end(), t,
                                   [this](const VideoEntryRef& ref, const StreamTime& value) {
                                     return timeTable_[ref.entryNumber] < value;
                                   });
  return static_cast<size_t>(it - videoEntries_.begin());
}

size_t CIndexFile::UpperBound(StreamTime t) const {
  const auto it = std::upper_bound(videoEntries_.begin(), videoEntries_.end(), t,
                                   [this](const StreamTime& value, const VideoEntryRef& ref) {
                                     return value < timeTable_[ref.entryNumber];
                                   });
  return static_cast<size_t>(it - videoEntries_.begin());
}

size_t CIndexFile::UpperBoundNear(StreamTime t) const {
  const size_t u = UpperBound(t);
  if (u == EndPos()) return u;
  const int64_t diff = static_cast<int64_t>(TimeAt(u).seconds) - static_cast<int64_t>(t.seconds);
  return (diff >= -1 && diff <= 1) ? u : EndPos();
}

bool CIndexFile::GroupWindowHolds(StreamTime t) const {
  // The picture shown is the last one at or before t; one that follows t
  // counts as well (t just before a group).
  const size_t after = LowerBound(t);
  if (after != EndPos() && TimeAt(after).seconds - t.seconds <= 1) return true;
  const size_t upTo = UpperBound(t);
  return upTo != 0 && t.seconds - TimeAt(upTo - 1).seconds <= 1;
}

size_t CIndexFile::NextSeekGroupStart(size_t p) const {
  const size_t end = EndPos();
  while (p < end && !IsSeekGopStartKind(KindAt(p))) ++p;
  return p;
}

size_t CIndexFile::GroupStartFor(StreamTime t) const {
  // Back from the last entry at or before t to the group it belongs to.
  for (size_t p = UpperBound(t); p > 0; --p) {
    if (IsSeekGopStartKind(KindAt(p - 1))) return p - 1;
  }
  return NextSeekGroupStart(0);
}

// From p forward to the next KeyPicture, never past the last element.
size_t CIndexFile::WalkToKeyPicture(size_t p) const {
  const size_t lastElement = EndPos() - 1;
  while (p < lastElement && !IsKeyPictureKind(KindAt(p))) ++p;
  return p;
}

EntryRange CIndexFile::FindGop(size_t p, bool backward) const {
  const size_t end = EndPos();
  EntryRange result{end, end};
  if (p >= end) return result;
  const size_t lastElement = end - 1;
  // The walk ends at either end of the list, whatever the kind found there.
  while (p != 0 && p != lastElement && !IsGopStartKind(KindAt(p))) {
    p = backward ? p - 1 : p + 1;
  }
  result.first = p;
  // A group without its KeyPicture (the list ends first) cannot be decoded:
  // the range stays empty.
  const size_t key = WalkToKeyPicture(p);
  result.last = IsKeyPictureKind(KindAt(key)) ? key + 1 : p;
  return result;
}

EntryRange CIndexFile::NextFromCursor(StreamTime t, int speed, int visibleChannels, size_t cursor) const {
  const size_t end = EndPos();
  EntryRange result{end, end};
  if (cursor >= end) return result;
  const StreamTime c = TimeAt(cursor);
  // The clock has not reached the cursor yet.
  if (speed > 0 ? !(c <= t) : !(c >= t)) return result;
  if (speed <= 0) return FindGop(cursor, true);
  if (speed == 1 || static_cast<int64_t>(speed) * visibleChannels < 16) {
    if (IsGopStartKind(KindAt(cursor))) {
      const size_t key = WalkToKeyPicture(cursor);
      if (!IsKeyPictureKind(KindAt(key))) return result;
      return EntryRange{cursor, key + 1};
    }
    return EntryRange{cursor, cursor + 1};
  }
  // Fast forward over many panes shows key pictures only.
  const EntryRange gop = FindGop(cursor, false);
  return gop.first != end ? gop : result;
}

FrameRange CIndexFile::NextRange(StreamTime t, int speed, int visibleChannels, bool trimToGop) {
  const bool backward = speed <= 0;
  size_t& cursor = backward ? reverseCursor_ : forwardCursor_;
  bool& spent = backward ? reverseSpent_ : forwardSpent_;
  // Everything in this direction has been presented.
  if (spent) return FrameRange{};
  const size_t end = EndPos();
  EntryRange range{end, end};
  if (cursor >= end) {
    const size_t lo = LowerBound(t);
    range = EntryRange{lo, UpperBound(t)};
  } else {
    range = NextFromCursor(t, speed, visibleChannels, cursor);
  }
  const bool usable = IsUsable(range);
  if (usable) {
    if (backward) {
      // The first group presented backward is the last one there is.
      spent = range.first == 0;
      cursor = range.first == 0 ? 0 : range.first - 1;
    } else {
      spent = range.last == end;
      cursor = range.last;
    }
  }
  if (needsGopStart_) {
    // After a seek, only 0x1C00 and 0x4000 begin a group; 0x4400 does not.
    if (!IsGopStartAt(range.first)) return FrameRange{};
    needsGopStart_ = false;
  }
  if (!usable) return FrameRange{};
  const FrameRange result{EntryNumberAt(range.first), EntryNumberEnding(range.last)};
  if (!trimToGop) return result;
  if (!IsGopStartAt(range.first)) return FrameRange{result.first, result.first + 1};
  size_t q = std::min(range.last, end - 1);
  while (q > range.first && !IsKeyPictureKind(KindAt(q))) --q;
  // The walk starts at range.last itself; when that is a KeyPicture and the
  // last element of the list, the range is kept as it is.
  if (q + 1 == end) return result;
  return FrameRange{result.first, EntryNumberAt(q + 1)};
}

void CIndexFile::ParkCursor(StreamTime t, bool reverse) {
  if (reverse) {
    const size_t after = UpperBound(t);
    SetReverseCursor(after == 0 ? 0 : after - 1);
    // Nothing lies at or before t: going back never reaches the recording.
    reverseSpent_ = after == 0 && EndPos() != 0;
  } else {
    const size_t next = NextSeekGroupStart(LowerBound(t));
    SetForwardCursor(next);
    forwardSpent_ = next == EndPos() && EndPos() != 0;
  }
}

FrameRange CIndexFile::SeekRange(StreamTime t, bool reverse) {
  const size_t end = EndPos();
  const size_t group = GroupStartFor(t);
  // A group that starts after t is played when the clock reaches it; a
  // window without entries shows nothing.
  if (group == end || TimeAt(group) > t || !GroupWindowHolds(t)) {
    ParkCursor(t, reverse);
    return FrameRange{};
  }
  const size_t key = WalkToKeyPicture(group);
  if (!IsKeyPictureKind(KindAt(key))) {
    ParkCursor(t, reverse);
    return FrameRange{};
  }
  if (reverse) {
    SetReverseCursor(group == 0 ? 0 : group - 1);
    reverseSpent_ = group == 0;
  } else {
    SetForwardCursor(key + 1);
    forwardSpent_ = key + 1 == end;
  }
  return FrameRange{EntryNumberAt(group), EntryNumberEnding(key + 1)};
}

}  // namespace korvo
