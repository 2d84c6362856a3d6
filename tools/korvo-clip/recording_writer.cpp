/*
 * Builds a recording's data segment in a nameless temporary file while its index entries gather in
 * memory, and supplies the audio that goes between the pictures. An entry is first recorded with
 * its offset and size, then its bytes are appended, so index and data stay in step. Adding a
 * picture first pulls the earlier blocks from the audio source by Peek and Take; Finish takes the
 * rest. Open has to succeed before anything is written.
 */
#include "recording_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvo::clip {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr size_t kFileBufferBytes = 1 << 20;
constexpr uint64_t kMaxSegmentOffset = 0xFFFFFFFFull;

// Where O_TMPFILE is missing or refused, a named file is made and unlinked at once; either way the
// file disappears when its last descriptor closes.
int OpenUnnamedFile(const std::string& directory) {
#ifdef O_TMPFILE
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = directory + "/.korvo-clip-XXXXXX";
  const int named = mkstemp(pattern.data());
  if (named < 0) return -1;
  unlink(pattern.c_str());
  return named;
}

}  // namespace

RecordingWriter::~RecordingWriter() {
  if (file_) fclose(file_);
}

bool RecordingWriter::Open(const std::string& directory, std::string& error) {
  const int fd = OpenUnnamedFile(directory);
  if (fd < 0) {
    error = "cannot create a temporary file in '" + directory + "': " + std::strerror(errno);
    return false;
  }
  file_ = fdopen(fd, "w+b");
  if (!file_) {
    error = std::string("fdopen: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  buffer_.resize(kFileBufferBytes);
  // setvbuf has to precede any other operation on the stream, and buffer_ must not be resized
  // afterwards, as stdio keeps its address.
  setvbuf(file_, reinterpret_cast<char*>(buffer_.data()), _IOFBF, buffer_.size());
  return true;
}

bool RecordingWriter::WriteBytes(const void* p, size_t n) {
  if (n == 0) return true;
  if (fwrite(p, 1, n, file_) != n) {
    error_ = std::string("writing the temporary data file: ") + std::strerror(errno);
    return false;
  }
  // Counted only after a complete write, as the total serves as the next entry's offset.
  dataBytes_ += n;
  return true;
}

// The entry takes the current end of the data as its offset, so the caller must append exactly
// `size` bytes next. A time of 5250000 is stored as 5 seconds and 250000 micros.
bool RecordingWriter::BeginEntry(uint32_t type, Micros time, uint64_t size) {
  // Offsets and sizes are 32-bit fields of the entry.
  if (dataBytes_ > kMaxSegmentOffset || size > kMaxSegmentOffset) {
    error_ = "a data segment cannot grow beyond 4 GiB";
    return false;
  }
  if (time < 0 || time / 1000000 > 0xFFFFFFFFll) {
    error_ = "an entry time does not fit 32-bit seconds";
    return false;
  }
  IndexEntry e;
  e.type = type;
  e.size = static_cast<uint32_t>(size);
  e.offset = static_cast<uint32_t>(dataBytes_);
  e.seconds = static_cast<uint32_t>(time / 1000000);
  e.micros = static_cast<uint32_t>(time % 1000000);
  entries_.push_back(e);
  return true;
}

// Peek leaves the block in place until Take moves on, so a block at or after `limit` waits for a
// later call. With `all` set the limit is ignored.
bool RecordingWriter::WriteAudioBefore(Micros limit, bool all) {
  if (!audio_) return true;
  Micros t = 0;
  while (audio_->Peek(t) && (all || t < limit)) {
    if (!audio_->Take(audioBlock_)) {
      error_ = "reading the audio file failed";
      return false;
    }
    if (!BeginEntry(kTypeAudio, t, audioBlock_.size()) || !WriteBytes(audioBlock_.data(), audioBlock_.size()))
      return false;
  }
  return true;
}

bool RecordingWriter::AddVideoNals(uint32_t type, const std::vector<ByteSpan>& nals, Micros time) {
  if (!WriteAudioBefore(time, false)) return false;
  uint64_t size = 0;
  for (const ByteSpan& n : nals) size += sizeof(kStartCode) + n.size;
  if (!BeginEntry(type, time, size)) return false;
  for (const ByteSpan& n : nals)
    if (!WriteBytes(kStartCode, sizeof(kStartCode)) || !WriteBytes(n.data, n.size)) return false;
  ++videoCount_;
  return true;
}

bool RecordingWriter::AddPatternEntry(uint32_t type, uint32_t seconds, uint32_t micros, uint32_t size,
                                      uint32_t seed) {
  // Micros of 1500000 passed through BeginEntry would carry into the seconds, so only whole
  // seconds go in and the field is set afterwards.
  if (!BeginEntry(type, static_cast<Micros>(seconds) * 1000000, size)) return false;
  entries_.back().micros = micros;  // kept exactly as listed, even above 999999
  uint8_t chunk[4096];
  uint32_t done = 0;
  while (done < size) {
    const uint32_t n = std::min<uint32_t>(sizeof(chunk), size - done);
    for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((seed * 31u + done + i) & 0xFF);
    if (!WriteBytes(chunk, n)) return false;
    done += n;
  }
  if (!IsAudioType(type)) ++videoCount_;
  return true;
}

bool RecordingWriter::Finish() { return WriteAudioBefore(0, true); }

int RecordingWriter::DataFd() {
  if (!file_ || fflush(file_) != 0) return -1;
  return fileno(file_);
}

ToneAudioSource::ToneAudioSource(Micros start, int64_t blocks, Micros gapBegin, Micros gapEnd, int channel,
                                 Micros from, Micros to, bool noise)
    : start_(start), blocks_(blocks), gapBegin_(gapBegin), gapEnd_(gapEnd), to_(to),
      frequency_(400.0 + 50.0 * channel), noise_(noise) {
  // Rounded up to the first block at or after `from`: 100 ms in gives (100000 + 39999) / 40000 =
  // 3, the block at 120 ms. Pieces that meet at `from` therefore never supply a block twice.
  if (from > start_) next_ = std::min(blocks_, (from - start_ + kAudioBlockMicros - 1) / kAudioBlockMicros);
  SkipGap();
}

void ToneAudioSource::SkipGap() {
  while (next_ < blocks_) {
    const Micros rel = next_ * kAudioBlockMicros;
    // A missing gap is passed as -1 and -1, which stops the loop at the first test.
    if (rel < gapBegin_ || rel >= gapEnd_) break;
    ++next_;
  }
}

bool ToneAudioSource::Peek(Micros& time) {
  if (next_ >= blocks_) return false;
  time = start_ + next_ * kAudioBlockMicros;
  return time < to_;
}

bool ToneAudioSource::Take(std::vector<uint8_t>& bytes) {
  bytes.resize(kAudioBlockBytes);
  // The phase follows the block number, so blocks after a gap continue the same tone.
  const int64_t first = next_ * kAudioBlockBytes;
  for (uint32_t i = 0; i < kAudioBlockBytes; ++i) {
    if (noise_) {
      // A hash of the sample number: no 320 bytes of it recur by chance.
      uint64_t h = static_cast<uint64_t>(first + i) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 32;
      bytes[i] = static_cast<uint8_t>(h);
      continue;
    }
    const double s = 8000.0 * std::sin(2.0 * M_PI * frequency_ * static_cast<double>(first + i) / 8000.0);
    bytes[i] = EncodeMuLaw(static_cast<int16_t>(std::lround(s)));
  }
  ++next_;
  // Keeps next_ out of the gap between calls, which Peek relies on.
  SkipGap();
  return true;
}

FileAudioSource::~FileAudioSource() {
  if (file_) fclose(file_);
}

bool FileAudioSource::Open(const std::string& path, Micros start, std::string& error) {
  file_ = fopen(path.c_str(), "rb");
  struct stat st {};
  if (!file_ || fstat(fileno(file_), &st) != 0) {
    error = "cannot open audio file '" + path + "': " + std::strerror(errno);
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  start_ = start;
  return true;
}

bool FileAudioSource::Peek(Micros& time) {
  if (position_ >= size_) return false;
  time = start_ + next_ * kAudioBlockMicros;
  return true;
}

bool FileAudioSource::Take(std::vector<uint8_t>& bytes) {
  // 800 bytes come out as blocks of 320, 320 and 160; a file that shrank since Open makes the read
  // fail.
  const uint64_t n = std::min<uint64_t>(kAudioBlockBytes, size_ - position_);
  bytes.resize(n);
  if (fread(bytes.data(), 1, n, file_) != n) return false;
  position_ += n;
  ++next_;
  return true;
}

uint8_t EncodeMuLaw(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  // Widened to int because the negative of -32768 does not fit 16 bits.
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  // Clipping at 32635 keeps the biased value within 15 bits, and the bias of 132 sets bit 7 or a
  // higher one, so the exponent search ends on a set bit. Sample 1000 becomes 1132: exponent 3,
  // mantissa 1, and 0x31 inverted is 0xCE.
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

}  // namespace korvo::clip
