/*
 * Turns files on disk into recordings. An Annex B stream is mapped, split into NAL units and
 * grouped into access units, which an emitter passes to the writer at times counted from the
 * pictures already written; its first key picture is then decoded to learn the shown size. A text
 * list is instead parsed whole and written as pattern entries. Reading and writing report failure
 * as false with a line of text in `error`.
 */
#include "sources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "nal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace korvo::clip {
namespace {

// A read-only mapping of a whole file, so large streams are never copied into memory.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ && data_ != MAP_FAILED) munmap(data_, size_);
  }
  bool Open(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      error = "cannot open '" + path + "': " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file opens with data_ null and size 0.
    if (size_ > 0) {
      data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data_ == MAP_FAILED) {
        error = "cannot map '" + path + "': " + std::strerror(errno);
        close(fd);
        return false;
      }
      madvise(data_, size_, MADV_SEQUENTIAL);
    }
    // The mapping outlives its descriptor.
    close(fd);
    return true;
  }
  const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Looks at the first NAL unit alone; the H.265 type sits in bits 1 to 6, so 0x40 gives 32, the
// VPS.
Codec DetectCodec(const std::vector<ByteSpan>& nals) {
  // 0x40 0x01: an H.265 VPS header; H.264 has no NAL unit type 0 with that byte.
  if (!nals.empty() && nals[0].size >= 2 && nals[0].data[0] == 0x40 && nals[0].data[1] == 0x01) return Codec::H265;
  return Codec::H264;
}

struct DecoderDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

bool ParseU32(const std::string& text, int base, uint32_t& value) {
  // strtoull would accept a sign and turn -1 into a huge value, and would read an empty string as
  // 0.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but never clears it.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ProbeShownSize(Codec codec, const std::vector<uint8_t>& bytes, int& width, int& height) {
  width = height = 0;
  const AVCodec* dec = avcodec_find_decoder(codec == Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!dec || bytes.empty()) return false;
  std::unique_ptr<AVCodecContext, DecoderDeleter> ctx(avcodec_alloc_context3(dec));
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  // av_new_packet adds the padding a decoder may read past the data, which a plain vector does not
  // promise.
  if (ctx && packet && frame && avcodec_open2(ctx.get(), dec, nullptr) >= 0 &&
      av_new_packet(packet, static_cast<int>(bytes.size())) >= 0) {
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // The null packet starts draining, so the decoder gives up a picture it would otherwise hold
    // back for reordering.
    if (avcodec_send_packet(ctx.get(), packet) >= 0 && avcodec_send_packet(ctx.get(), nullptr) >= 0 &&
        avcodec_receive_frame(ctx.get(), frame) >= 0) {
      width = frame->width;
      height = frame->height;
      ok = true;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  // A 720x288 field is reported as 720x576; other sizes stay as decoded.
  if (ok && width == 720 && (height == 240 || height == 288)) height *= 2;
  return ok;
}

bool WriteAnnexBRecording(const RecordingRequest& request, RecordingWriter& writer, Codec& codec,
                          SourceSummary& summary, std::string& error) {
  MappedFile stream;
  if (!stream.Open(request.path, error)) return false;
  // The spans do not own their bytes, so `stream` has to stay mapped until the last one is
  // written.
  const std::vector<ByteSpan> nals = SplitNalUnits(stream.data(), stream.size());
  if (nals.empty()) {
    error = "'" + request.path + "' holds no NAL units";
    return false;
  }
  codec = request.codecGiven ? request.codec : DetectCodec(nals);
  std::unique_ptr<FileAudioSource> audio;
  if (!request.audioPath.empty()) {
    audio = std::make_unique<FileAudioSource>();
    if (!audio->Open(request.audioPath, request.start, error)) return false;
    // The writer keeps a bare pointer, which is why it is reset below before `audio` goes away.
    writer.SetAudioSource(audio.get());
  }
  AccessUnitEmitter emitter(codec, writer);
  int64_t written = 0;
  // A gap delays every access unit from its start on: the stream itself
  // goes on unbroken, as a recorder's would after a pause.
  const Micros gapAt = request.faults.gapAt >= 0 ? std::llround(request.faults.gapAt * 1e6) : -1;
  const Micros gapLen = gapAt >= 0 ? std::llround(request.faults.gapLen * 1e6) : 0;
  AccessUnitSplitter splitter(codec, [&](const std::vector<ByteSpan>& au) {
    bool emitted = false;
    const Micros offset = FrameOffset(written, request.rate);
    // At rate 25 with a gap of 5 s at 2 s, picture 49 stays at 1.96 s and picture 50 moves from 2
    // s to 7 s after the start.
    const Micros time = request.start + offset + (gapAt >= 0 && offset >= gapAt ? gapLen : 0);
    if (!emitter.Emit(au, time, emitted)) return false;
    // Units the emitter leaves out take up no time slot, so the pictures written stay evenly
    // spaced.
    if (emitted) ++written;
    return true;
  });
  bool ok = true;
  for (const ByteSpan& nal : nals)
    if (!(ok = splitter.Add(nal))) break;
  // Flush can still hand over a last access unit, whose earlier audio must go first, so Finish
  // follows it.
  ok = ok && splitter.Flush() && writer.Finish();
  writer.SetAudioSource(nullptr);
  if (!ok) {
    error = writer.error().empty() ? "writing the data segment failed" : writer.error();
    return false;
  }
  if (written == 0) {
    error = "'" + request.path + "' holds no key picture with its parameter sets";
    return false;
  }
  if (!ProbeShownSize(codec, emitter.firstKeyBytes(), summary.width, summary.height)) {
    error = "'" + request.path + "': the first key picture does not decode as " + CodecName(codec);
    return false;
  }
  return true;
}

bool ReadEntryList(const std::string& path, std::vector<ListedEntry>& entries, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "--entries: cannot open '" + path + "'";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    // The fifth slot catches a surplus word: count reaches 5 and the line is refused.
    std::string f[5];
    int count = 0;
    while (count < 5 && fields >> f[count]) ++count;
    // Blank and comment-only lines are skipped but still counted in `number`, so an error names
    // the right line.
    if (count == 0) continue;
    ListedEntry e;
    if (count != 4 || !ParseU32(f[0], 16, e.type) || !ParseU32(f[1], 10, e.seconds) ||
        !ParseU32(f[2], 10, e.micros) || !ParseU32(f[3], 10, e.size)) {
      error = "--entries: " + path + ":" + std::to_string(number) + ": expected 'TYPE SECONDS MICROS SIZE'";
      return false;
    }
    entries.push_back(e);
  }
  return true;
}

bool WriteListedEntries(const std::vector<ListedEntry>& entries, RecordingWriter& writer, std::string& error) {
  for (size_t j = 0; j < entries.size(); ++j) {
    const ListedEntry& e = entries[j];
    // The list position seeds the byte pattern, so neighbouring entries of equal size differ.
    if (!writer.AddPatternEntry(e.type, e.seconds, e.micros, e.size, static_cast<uint32_t>(j))) {
      error = writer.error();
      return false;
    }
  }
  return true;
}

}  // namespace korvo::clip
