#include "store/data_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "app/recording_source.h"

namespace korvo {

namespace {

bool AllocateBuffer(FrameBuffer& buffer, uint32_t capacity) {
  buffer.bytes.reset(new (std::nothrow) uint8_t[capacity]);
  buffer.capacity = buffer.bytes ? capacity : 0;
  buffer.length = 0;
  return buffer.bytes != nullptr;
}

}  // namespace

CDataFile::CDataFile() {
  // A failed allocation leaves capacity 0; the first read then allocates.
  AllocateBuffer(videoBuffer_, kInitialBufferCapacity);
  AllocateBuffer(audioBuffer_, kInitialBufferCapacity);
}

bool CDataFile::Open(const std::string& path, unsigned flags) {
  RecordingLocation location;
  if (!LocateRecording(path, fileOrdinal_, &location)) return false;
  if (!CFile::Open(location.data.path, flags)) return false;
  const int64_t length = GetLength();
  if (length < 0) {
    Close();
    return false;
  }
  fileLength_ = static_cast<uint64_t>(length);
  dataStart_ = location.data.offset;
  // Frames are read from the segment only: an entry reaching past it would
  // otherwise be handed the next segment's bytes (an index, another
  // recording) as its picture.
  const uint64_t available = fileLength_ > dataStart_ ? fileLength_ - dataStart_ : 0;
  segmentLength_ = std::min(location.data.size, available);
  return true;
}

// Grows `buffer` to exactly `total` bytes, keeping what it holds.
bool CDataFile::EnsureCapacity(FrameBuffer& buffer, uint64_t total) {
  if (buffer.capacity >= total) return true;
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
  if (!grown) return false;
  if (buffer.length > 0) std::memcpy(grown.get(), buffer.bytes.get(), buffer.length);
  buffer.bytes = std::move(grown);
  buffer.capacity = static_cast<uint32_t>(total);
  return true;
}

bool CDataFile::ReadFrames(const std::vector<FrameIndexEntry>& entries, bool audioOnly) {
  return ReadFrames(entries.data(), entries.size(), audioOnly);
}

bool CDataFile::ReadFrames(const FrameIndexEntry* entries, size_t count, bool audioOnly) {
  videoBuffer_.length = 0;
  audioBuffer_.length = 0;
  hasGopStart_ = false;
  // A frame lies inside its data segment when its last byte does.
  const auto insideFile = [this](const FrameIndexEntry& e) {
    return e.offset <= segmentLength_ && e.size <= segmentLength_ - e.offset;
  };
  // The batch total sizes the buffers. Frames that cannot lie inside the
  // segment fail the read when they are reached, so they do not count: an
  // entry claiming gigabytes must not make the buffer grow to gigabytes.
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (insideFile(entries[i])) total += entries[i].size;
  }
  for (size_t i = 0; i < count; ++i) {
    const FrameIndexEntry& e = entries[i];
    const bool audio = IsAudioType(e.type);
    if (audioOnly && !audio) continue;
    if (!insideFile(e)) return false;
    FrameBuffer& target = audio ? audioBuffer_ : videoBuffer_;
    const uint64_t needed = static_cast<uint64_t>(target.length) + e.size;
    if (!EnsureCapacity(target, std::max(total, needed))) return false;
    if (Seek(static_cast<int64_t>(dataStart_ + e.offset), begin) < 0) return false;
    if (e.size > 0 && Read(target.bytes.get() + target.length, e.size) != static_cast<int64_t>(e.size)) {
      return false;
    }
    target.length += e.size;
    if (IsGopStartKind(KindBits(e.type))) hasGopStart_ = true;
  }
  return true;
}

}  // namespace korvo
