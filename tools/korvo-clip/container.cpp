/*
 * Works out the whole clip's layout from sizes alone, then writes it front to back, and describes
 * the result as JSON. WriteClipFile builds the index segments in memory and sends everything
 * through one ClipOutput, which mixes kernel copies with buffered writes on a single descriptor.
 * DescribeClip never reads the clip back: it takes the counts WriteClipFile stored in WrittenClip
 * and walks the same entries, so it runs second and the caller must keep those entries alive. The
 * descriptors of the data pieces also stay the caller's; nothing here closes them.
 */
#include "container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace korvo::clip {
namespace {

// Serves as both the limit of the write buffer and the read size of the fallback copy (1 MiB).
constexpr size_t kCopyChunk = 1 << 20;
// The segments of an unused trailer entry: a tiny data segment and an index
// segment with one audio entry pointing at it.
constexpr uint32_t kExtraDataBytes = 32;

// Shifting keeps the output little-endian on any host: 0x1C00 becomes 00 1C 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> IndexSegment(uint32_t channel, const DlsRange& dls, const std::vector<IndexEntry>& entries) {
  std::vector<uint8_t> out;
  out.reserve(kIndexHeaderBytes + kIndexEntryBytes * entries.size());
  PutU32(out, 0);
  PutU32(out, channel);
  PutU32(out, dls.valid ? 1 : 0);
  PutU32(out, dls.valid ? dls.start : 0);
  PutU32(out, dls.valid ? dls.end : 0);
  // The five words above take 20 bytes; zeros fill the header up to 40, so entries start at a
  // fixed place. Each entry is five words, 20 bytes, and the size arithmetic in WriteClipFile
  // relies on both figures.
  out.resize(kIndexHeaderBytes, 0);
  for (const IndexEntry& e : entries) {
    PutU32(out, e.type);
    PutU32(out, e.size);
    PutU32(out, e.offset);
    PutU32(out, e.seconds);
    PutU32(out, e.micros);
  }
  return out;
}

// Buffered sequential writer of the clip file.
class ClipOutput {
 public:
  ~ClipOutput() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path, std::string& error) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd_ < 0) {
      error = "cannot create '" + path + "': " + std::strerror(errno);
      return false;
    }
    return true;
  }
  bool Write(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Flushing before a large block goes straight to the file keeps the bytes in call order. A
    // block of kCopyChunk or more is never buffered.
    if (buffer_.size() + n > kCopyChunk && !Flush()) return false;
    if (n >= kCopyChunk) return WriteAll(b, n);
    buffer_.insert(buffer_.end(), b, b + n);
    return true;
  }
  // Appends `length` bytes of `src` from offset 0, in the kernel when it can.
  bool Copy(int src, uint64_t length) {
    // The kernel copy writes at the descriptor's own position, so buffered bytes must reach the
    // file first.
    if (!Flush()) return false;
    loff_t in = 0;
    while (length > 0) {
      // The null output offset makes the call advance the position of fd_, so later writes land
      // behind the copied bytes. The source is read through `in`, which leaves its own file
      // position alone.
      const ssize_t n = copy_file_range(src, &in, fd_, nullptr, std::min<uint64_t>(length, 1ull << 30), 0);
      if (n > 0) {
        length -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return false;  // the source is shorter than promised
      if (errno == EINTR) continue;
      // These errors mean the kernel can't copy between this pair of files. The fallback resumes
      // at `in` with the remaining length, so bytes already copied are not repeated.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      return CopyByReading(src, static_cast<uint64_t>(in), length);
    }
    return true;
  }
  bool Flush() {
    const bool ok = WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  bool Close() {
    // The mode given to open() is reduced by the umask and ignored for an existing file, so the
    // executable bits are set explicitly here.
    const bool ok = Flush() && fchmod(fd_, 0755) == 0 && close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      // write() may accept fewer bytes than asked, hence the loop over the remainder.
      const ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool CopyByReading(int src, uint64_t from, uint64_t length) {
    std::vector<uint8_t> chunk(kCopyChunk);
    while (length > 0) {
      const ssize_t r = pread(src, chunk.data(), std::min<uint64_t>(length, chunk.size()), static_cast<off_t>(from));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !WriteAll(chunk.data(), static_cast<size_t>(r))) return false;
      from += static_cast<uint64_t>(r);
      length -= static_cast<uint64_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

// Seconds of an entry time with the microseconds cut to milliseconds, as the
// player's time table keeps them; compared seconds first.
struct TableTime {
  uint32_t seconds = 0, millis = 0;
  bool operator<(const TableTime& o) const { return seconds != o.seconds ? seconds < o.seconds : millis < o.millis; }
};
// Integer division drops the rest: 123000 and 123999 microseconds both give 123 ms and compare
// equal.
TableTime TimeOf(const IndexEntry& e) { return TableTime{e.seconds, e.micros / 1000}; }

}  // namespace

bool WriteClipFile(const ClipOptions& options, std::vector<RecordingSegments>& recordings, WrittenClip& written,
                   std::string& error) {
  const int player = open(options.playerPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (player < 0 || fstat(player, &st) != 0) {
    error = "cannot read the player '" + options.playerPath + "': " + std::strerror(errno);
    if (player >= 0) close(player);
    return false;
  }
  const uint64_t imageSize = static_cast<uint64_t>(st.st_size);
  struct stat outSt {};
  // Comparing device and inode also catches links and other spellings of the path. It has to
  // happen before Open, whose O_TRUNC would empty the player.
  if (stat(options.outPath.c_str(), &outSt) == 0 && outSt.st_dev == st.st_dev && outSt.st_ino == st.st_ino) {
    close(player);
    error = "--out must not be the player itself";
    return false;
  }

  // Layout first, so an entry can be made to point exactly past the end of the file.
  const uint32_t used = static_cast<uint32_t>(recordings.size());
  const uint32_t total = used + options.extraEntries;
  std::vector<std::vector<uint8_t>> indexSegments;
  std::vector<uint64_t> dataStart;
  uint64_t payloadEnd = imageSize;
  for (RecordingSegments& r : recordings) {
    dataStart.push_back(payloadEnd);
    payloadEnd += r.dataBytes + kIndexHeaderBytes + kIndexEntryBytes * r.entries->size();
  }
  const uint64_t extraBytes = static_cast<uint64_t>(options.extraEntries) *
                              (kExtraDataBytes + kIndexHeaderBytes + kIndexEntryBytes);
  // 8 bytes of image size, 16 per entry and two 4-byte counts: 16 * (total + 1).
  const uint64_t trailerBytes = 16ull * (total + 1);
  const uint64_t fileSize = payloadEnd + extraBytes + trailerBytes + options.appendBytes;
  for (size_t k = 0; k < recordings.size(); ++k) {
    RecordingSegments& r = recordings[k];
    if (r.badEntry >= 0) {
      // Offsets count from the data segment, so this one lands exactly on the file's end. With a
      // 1000-byte image and one recording of 320 data bytes and one entry, the payload ends at
      // 1380, the trailer adds 32, and the offset is 1412 - 1000 = 412. badEntry must be a valid
      // index; CheckFaults in main.cpp ensures that.
      const uint64_t pastEnd = fileSize - dataStart[k];
      if (pastEnd > 0xFFFFFFFFull) {
        close(player);
        error = "badentry: the clip is too large for an offset past its end";
        return false;
      }
      (*r.entries)[static_cast<size_t>(r.badEntry)].offset = static_cast<uint32_t>(pastEnd);
    }
    // Serialised only after the offset above is patched, since the segment is a copy of the
    // entries.
    indexSegments.push_back(IndexSegment(r.channel, r.dls, *r.entries));
  }

  ClipOutput out;
  bool ok = out.Open(options.outPath, error);
  if (ok) ok = out.Copy(player, imageSize);
  close(player);
  for (size_t k = 0; ok && k < recordings.size(); ++k) {
    uint64_t left = recordings[k].dataBytes;
    for (const DataPiece& piece : recordings[k].pieces) {
      // Truncation cuts from the end: pieces of 500 and 300 bytes with dataBytes 700 give 500 and
      // then 200. The index still lists every entry.
      const uint64_t n = std::min(left, piece.bytes);
      if (!(ok = out.Copy(piece.fd, n))) break;
      left -= n;
    }
    ok = ok && left == 0 && out.Write(indexSegments[k].data(), indexSegments[k].size());
  }
  for (uint32_t k = 0; ok && k < options.extraEntries; ++k) {
    uint8_t data[kExtraDataBytes];
    for (uint32_t i = 0; i < kExtraDataBytes; ++i) data[i] = static_cast<uint8_t>(k + i);
    IndexEntry e{kTypeAudio, kExtraDataBytes, 0, 0, 0};
    const std::vector<uint8_t> index = IndexSegment(0, DlsRange{}, {e});
    ok = out.Write(data, sizeof(data)) && out.Write(index.data(), index.size());
  }
  std::vector<uint8_t> trailer;
  PutU64(trailer, options.zeroFirst ? 0 : imageSize);
  for (size_t k = 0; k < total; ++k) {
    // zeroFirst blanks only the trailer's numbers; the image and segments are still in the file,
    // so the layout and fileSize don't change.
    const bool zero = options.zeroFirst && k == 0;
    const bool usedEntry = k < recordings.size();
    PutU64(trailer, zero ? 0 : usedEntry ? recordings[k].dataBytes : kExtraDataBytes);
    PutU64(trailer, zero ? 0 : usedEntry ? indexSegments[k].size() : kIndexHeaderBytes + kIndexEntryBytes);
  }
  PutU32(trailer, used);
  PutU32(trailer, total);
  ok = ok && out.Write(trailer.data(), trailer.size());
  // The junk behind the trailer: a fixed pattern, so clips are reproducible.
  for (uint64_t done = 0; ok && done < options.appendBytes;) {
    uint8_t junk[4096];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(junk), options.appendBytes - done));
    // The pattern follows the position in the junk, not in the block, so the 4096-byte block size
    // leaves no trace.
    for (size_t i = 0; i < n; ++i) junk[i] = static_cast<uint8_t>(0xA5 ^ (done + i));
    ok = out.Write(junk, n);
    done += n;
  }
  if (!ok || !out.Close()) {
    if (error.empty()) error = "writing '" + options.outPath + "' failed: " + std::strerror(errno);
    // A partly written clip is not left behind.
    unlink(options.outPath.c_str());
    return false;
  }
  written.imageSize = options.zeroFirst ? 0 : imageSize;
  written.usedEntries = used;
  written.totalEntries = total;
  written.fileSize = fileSize;
  return true;
}

std::string DescribeClip(const WrittenClip& written, const std::vector<RecordingSegments>& recordings) {
  std::ostringstream j;
  // begin and end are the earliest first entry and the latest last entry
  // over the recordings, audio included, the way the player sets its time span.
  bool any = false;
  // Only each recording's first and last entries are compared, not its true minimum and maximum.
  // Milliseconds decide the comparison, though only seconds are printed.
  TableTime begin, end;
  for (const RecordingSegments& r : recordings) {
    if (r.entries->empty()) continue;
    const TableTime first = TimeOf(r.entries->front()), last = TimeOf(r.entries->back());
    if (!any || first < begin) begin = first;
    if (!any || end < last) end = last;
    any = true;
  }
  j << "{\n  \"entries\": " << written.usedEntries << ",\n  \"total_entries\": " << written.totalEntries
    << ",\n  \"image_size\": " << written.imageSize << ",\n";
  if (any)
    j << "  \"begin\": " << begin.seconds << ",\n  \"end\": " << end.seconds << ",\n";
  else
    j << "  \"begin\": null,\n  \"end\": null,\n";
  // The clip's daylight-saving range is the first recording's.
  if (!recordings.empty() && recordings[0].dls.valid)
    j << "  \"dls\": {\"start\": " << recordings[0].dls.start << ", \"end\": " << recordings[0].dls.end << "},\n";
  else
    j << "  \"dls\": null,\n";
  j << "  \"recordings\": [";
  for (size_t k = 0; k < recordings.size(); ++k) {
    const RecordingSegments& r = recordings[k];
    int64_t video = 0, audio = 0, gops = 0;
    bool sorted = true;
    bool haveVideo = false;
    TableTime latest;
    for (const IndexEntry& e : *r.entries) {
      if (IsAudioType(e.type)) {
        ++audio;
        continue;
      }
      ++video;
      if (IsGopStartType(e.type)) ++gops;
      // Only video times count for the order; equal times keep it sorted.
      const TableTime t = TimeOf(e);
      // `latest` is the highest video time so far. A step back within one millisecond, such as 900
      // to 100 microseconds, still counts as sorted.
      if (haveVideo && t < latest) sorted = false;
      if (!haveVideo || latest < t) latest = t;
      haveVideo = true;
    }
    j << (k ? ",\n" : "\n") << "    {\"ordinal\": " << k << ", \"channel\": " << r.channel << ", \"codec\": \""
      << CodecName(r.codec) << "\", \"width\": " << r.width << ", \"height\": " << r.height
      << ", \"video_entries\": " << video << ", \"audio_entries\": " << audio << ", \"gop_starts\": " << gops;
    if (r.entries->empty())
      j << ", \"first\": null, \"last\": null";
    else
      j << ", \"first\": " << r.entries->front().seconds << ", \"last\": " << r.entries->back().seconds;
    j << ", \"sorted\": " << (sorted ? "true" : "false") << "}";
  }
  j << (recordings.empty() ? "]\n}\n" : "\n  ]\n}\n");
  return j.str();
}

}  // namespace korvo::clip
