/*
 * Writes one Matroska or MP4 file with a picture track, a sound track and a subtitle track showing
 * the recorder's clock. AddFrame opens the file at the first usable key picture, whose recorded
 * time becomes file time 0, and passes later data to AddPicture or AddSound. The header waits for
 * that first picture because its chapters are placed relative to it. Everything goes to a work
 * file, which gets its final name only when End has completed it. A failure goes through Fail,
 * which records the first cause and destroys the open state; after that AddFrame returns -2 and
 * End does nothing.
 */
#include "export/media_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "app/calendar_time.h"
#include "export/avi_picture_format.h"
#include "export/file_hash.h"
#include "platform/output_file.h"

namespace korvo {
namespace {

constexpr int kSoundRate = 8000;
// Times inside the writer are milliseconds from the file's start; each packet is rescaled from
// this base to its track's own.
constexpr AVRational kMs{1, 1000};
constexpr int kAacBitRate = 32000;
// A run of sound this much later than where the sound so far ends is put at
// its own time, silence before it; less is taken as the recorder's jitter.
constexpr int64_t kSoundJitterSamples = kSoundRate / 50;
constexpr int kIoBufferBytes = 1 << 16;
constexpr int kMaxNumberedMediaName = 999;

std::string AvError(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return text;
}

// G.711 µ-law to linear, scaled to [-1, 1).
float MulawSample(uint8_t u) {
  // Mu-law bytes are stored inverted. After the inversion the low four bits are the step, the next
  // three the shift and the top one the sign: 0xFF becomes 0x00 and gives 0, while 0x00 becomes
  // 0xFF and gives 132 - (252 << 7) = -32124, about -0.98.
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  const int linear = (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
  return static_cast<float>(linear) / 32768.0f;
}

// The parameter-set NAL units at the start of a group (H.264 SPS/PPS, H.265
// VPS/SPS/PPS) in Annex B form: the stream's global header, which MP4 and
// Matroska keep in the track's description.
std::vector<uint8_t> ParameterSets(VideoCodec codec, const uint8_t* data, uint32_t length) {
  // Stays empty when no header is found, which makes Open turn the picture down.
  std::vector<uint8_t> out;
  if (codec == VideoCodec::kMpeg4) {
    // Everything before the first video object plane: the VOS/VOL headers.
    for (uint32_t i = 0; i + 3 < length; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
        out.assign(data, data + i);
        break;
      }
    }
    return out;
  }
  std::vector<uint32_t> starts;  // offsets of the first byte after each start code
  // Only the three-byte code 00 00 01 is searched; it is also the tail of the four-byte form. In
  // 00 00 00 01 67 the match is at offset 1 and the unit starts at offset 4.
  for (uint32_t i = 0; i + 2 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint32_t s = starts[k];
    uint32_t e = k + 1 < starts.size() ? starts[k + 1] - 3 : length;
    while (e > s && data[e - 1] == 0) --e;  // the zero of a four-byte start code
    if (s >= e) continue;
    // The unit type sits in different bits of the first byte: 0x67 & 0x1F is 7, an H.264 SPS, and
    // (0x40 >> 1) & 0x3F is 32, an H.265 VPS.
    const int type = codec == VideoCodec::kH265 ? (data[s] >> 1) & 0x3F : data[s] & 0x1F;
    const bool parameterSet = codec == VideoCodec::kH265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
    if (!parameterSet) continue;
    static const uint8_t kStart[] = {0, 0, 0, 1};
    out.insert(out.end(), kStart, kStart + 4);
    out.insert(out.end(), data + s, data + e);
  }
  return out;
}

AVCodecID CodecIdOf(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264: return AV_CODEC_ID_H264;
    case VideoCodec::kH265: return AV_CODEC_ID_HEVC;
    case VideoCodec::kMpeg4: return AV_CODEC_ID_MPEG4;
    default: return AV_CODEC_ID_NONE;
  }
}

// `marked` puts an apostrophe after the hour, as in 02':30:00.
std::string ClockText(uint32_t shown, bool marked) {
  const CalendarTime t = CalendarFromSeconds(shown);
  char text[48];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d%s%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                marked ? "':" : ":", t.wMinute, t.wSecond);
  return text;
}

std::string ClockTextUs(int64_t us) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>((us % 1000000) / 1000));
  return ClockText(static_cast<uint32_t>(us / 1000000), false) + ms;
}

}  // namespace

// Any other name, "avi" included, returns false and leaves `out` untouched; the comparison is
// case-sensitive.
bool MediaContainerOf(const std::string& format, MediaContainer* out) {
  if (format == "mkv") {
    *out = MediaContainer::Matroska;
    return true;
  }
  if (format == "mp4") {
    *out = MediaContainer::Mp4;
    return true;
  }
  return false;
}

const char* MediaContainerExtension(MediaContainer container) {
  return container == MediaContainer::Matroska ? ".mkv" : ".mp4";
}

// The libavformat and libavcodec state of an open file. The output goes
// through our own descriptor (created new), never through a name
// libavformat would open itself.
struct CMediaWriter::Impl {
  int fd = -1;
  int ioErrno = 0;  // the first write or seek error of the descriptor
  std::string work, final;
  AVIOContext* io = nullptr;
  AVFormatContext* out = nullptr;
  AVStream* video = nullptr;
  AVStream* sound = nullptr;
  AVStream* clock = nullptr;
  AVCodecContext* aac = nullptr;
  AVFrame* frame = nullptr;
  bool headerWritten = false;
  int64_t originUs = 0;      // the first written picture's recorded time
  // -1 lets the first picture in at time 0, since AddPicture demands a strictly later time.
  int64_t lastPictureMs = -1;
  int64_t intervalMs = 0;    // between the last two pictures: the last one's duration
  int64_t soundEndMs = -1;   // Matroska: where the sound written so far ends
  std::vector<float> pending;  // MP4: samples not yet encoded
  int64_t pendingStart = 0;    // MP4: the sample number of pending[0]
  // Until the first sound arrives, even a lead shorter than the jitter limit is filled with
  // silence, so that the track starts in step with the pictures.
  bool soundStarted = false;
  uint32_t lastLineSecond = 0;
  bool anyLine = false;
  uint32_t firstLineSecond = 0;

  static int Write(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    int done = 0;
    // write may take only part of the buffer, so the rest is offered again. A result of 0 would
    // loop forever and is reported as a full disk.
    while (done < size) {
      const ssize_t n = ::write(self->fd, buf + done, static_cast<size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (self->ioErrno == 0) self->ioErrno = n < 0 ? errno : ENOSPC;
        return AVERROR(self->ioErrno);
      }
      done += static_cast<int>(n);
    }
    return size;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    // libavformat asks for the size through this pseudo-seek; the position has to be put back, or
    // the next write would land at the end.
    if (whence == AVSEEK_SIZE) {
      const off_t here = lseek(self->fd, 0, SEEK_CUR);
      const off_t size = lseek(self->fd, 0, SEEK_END);
      if (here < 0 || size < 0 || lseek(self->fd, here, SEEK_SET) < 0) return AVERROR(errno);
      return size;
    }
    // AVSEEK_FORCE is libavformat's own flag and means nothing to lseek, so it is masked out.
    const off_t at = lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0) {
      if (self->ioErrno == 0) self->ioErrno = errno;
      return AVERROR(errno);
    }
    return at;
  }

  // Frees without flushing: bytes still in the output buffer are lost, which is why End flushes
  // first. The buffer is freed through `io->buffer` because libavformat may have replaced the one
  // passed in, and avio_context_free does not free it.
  ~Impl() {
    if (aac != nullptr) avcodec_free_context(&aac);
    if (frame != nullptr) av_frame_free(&frame);
    if (out != nullptr) avformat_free_context(out);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
};

// Touches no file; that waits for the first usable key picture. `begin` and `end` are both
// inclusive recorder seconds and serve for counting, not for turning pictures away.
CMediaWriter::CMediaWriter(MediaContainer container, const std::string& name, uint32_t begin, uint32_t end,
                           int dlsMode, uint32_t dlsSwitch)
    : container_(container), name_(name), begin_(begin), end_(end), dlsMode_(dlsMode), dlsSwitch_(dlsSwitch) {
  stats_.soundNote = container == MediaContainer::Matroska
                         ? "sound: the recorded G.711 mu-law, 8000 Hz, byte for byte"
                         : "sound: converted from the recorded G.711 mu-law (8000 Hz) to AAC; "
                           "MP4 cannot carry mu-law (the MKV export keeps it as recorded)";
}

// A file still open here never went through End, so it is incomplete and its work file is removed.
CMediaWriter::~CMediaWriter() {
  if (impl_) Discard();
}

// Losses outside the requested range are not counted.
void CMediaWriter::Lose(PictureLoss loss, uint32_t seconds) {
  if (seconds >= begin_ && seconds <= end_) ++stats_.lost[static_cast<int>(loss)];
}

// Always returns false, so callers can return its result directly. It destroys `impl_`: a
// reference such as `m` is dead afterwards, and packets must be freed before or independently of
// it. The descriptor's errno is preferred over libavformat's code because it names the real cause,
// such as a full disk.
bool CMediaWriter::Fail(const std::string& what, int averror) {
  if (!stats_.failed) {
    stats_.failed = true;
    const std::string file = impl_ ? impl_->final : name_ + MediaContainerExtension(container_);
    std::string cause = impl_ && impl_->ioErrno != 0 ? std::strerror(impl_->ioErrno) : AvError(averror);
    stats_.error = "cannot " + what + " '" + file + "': " + cause;
  }
  Discard();
  return false;
}

// Removes the work file if there is one, and reports it under the final name. `work` is empty when
// creation failed, so a file of somebody else's is never unlinked.
void CMediaWriter::Discard() {
  if (!impl_) return;
  if (!impl_->work.empty() && ::unlink(impl_->work.c_str()) == 0) stats_.removed.push_back(impl_->final);
  impl_.reset();
}

// Returns -2 once the writer has failed and 0 otherwise, also for a picture or sound that was left
// out; the losses show in the statistics only.
int CMediaWriter::AddFrame(uint32_t seconds, uint32_t milliseconds, const uint8_t* data, uint32_t length,
                           bool isAudio, bool isKey) {
  if (stats_.failed) return -2;
  const int64_t us = int64_t{seconds} * 1000000 + int64_t{milliseconds} * 1000;
  if (!impl_) {
    if (isAudio) return 0;  // sound before the first picture has no place yet
    // Open may also decline without failing, when the picture's format or headers are not
    // recognised. Then nothing is open, the picture counts as lost and the next key picture gets
    // its chance.
    if (!isKey || !Open(data, length)) {
      if (stats_.failed) return -2;
      Lose(PictureLoss::NoKeyPicture, seconds);
      return 0;
    }
    impl_->originUs = us;
  }
  // Negative for sound recorded before the first picture. With an origin of 100.250 s, data of
  // 100.290 s gets 40.
  const int64_t ms = (us - impl_->originUs) / 1000;
  const int rc = isAudio ? AddSound(ms, data, length) : AddPicture(ms, seconds, data, length, isKey);
  return rc;
}

// Sets up the output and its three tracks from a key picture but writes nothing yet. False with
// `failed` unset means the picture cannot start a file; false with it set means Fail has already
// cleaned up.
bool CMediaWriter::Open(const uint8_t* data, uint32_t length) {
  PictureFormat format;
  if (!ProbePictureFormat(data, length, &format)) return false;
  const AVCodecID codecId = CodecIdOf(format.codec);
  const std::vector<uint8_t> header = ParameterSets(format.codec, data, length);
  // Checked before anything is created, so an unusable picture leaves no file behind.
  if (codecId == AV_CODEC_ID_NONE || header.empty()) return false;

  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  m.final = name_ + MediaContainerExtension(container_);
  m.work = WorkPathFor(m.final);
  m.fd = CreateNewFile(m.work);
  if (m.fd < 0) {
    m.ioErrno = errno;
    m.work.clear();  // not ours: nothing to remove
    return Fail("create", AVERROR(m.ioErrno));
  }
  // It must come from av_malloc, since libavformat may reallocate it. Until the context exists it
  // belongs to this method, hence the av_free below.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return Fail("allocate the output buffer of", AVERROR(ENOMEM));
  // The callbacks get the address of the Impl, which stays fixed because it lives on the heap for
  // as long as the context does.
  m.io = avio_alloc_context(buffer, kIoBufferBytes, 1, &m, nullptr, &Impl::Write, &Impl::Seek);
  if (m.io == nullptr) {
    av_free(buffer);
    return Fail("allocate the output of", AVERROR(ENOMEM));
  }
  const char* muxer = container_ == MediaContainer::Matroska ? "matroska" : "mp4";
  int rc = avformat_alloc_output_context2(&m.out, nullptr, muxer, nullptr);
  if (rc < 0 || m.out == nullptr) return Fail(std::string("find the ") + muxer + " muxer for", rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND);
  m.out->pb = m.io;
  m.out->flags |= AVFMT_FLAG_CUSTOM_IO;

  m.video = avformat_new_stream(m.out, nullptr);
  if (m.video == nullptr) return Fail("add the picture track to", AVERROR(ENOMEM));
  m.video->time_base = kMs;
  m.video->disposition = AV_DISPOSITION_DEFAULT;
  AVCodecParameters* vp = m.video->codecpar;
  vp->codec_type = AVMEDIA_TYPE_VIDEO;
  vp->codec_id = codecId;
  vp->width = format.width;
  vp->height = format.height;
  // hvc1 says that the parameter sets are in the track description. The muxer's default is hev1,
  // which some players refuse.
  if (container_ == MediaContainer::Mp4 && codecId == AV_CODEC_ID_HEVC) vp->codec_tag = MKTAG('h', 'v', 'c', '1');
  // libavcodec requires zeroed padding behind the extradata. The track owns the block and frees it
  // with the format context.
  vp->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (vp->extradata == nullptr) return Fail("allocate the picture header of", AVERROR(ENOMEM));
  std::memcpy(vp->extradata, header.data(), header.size());
  vp->extradata_size = static_cast<int>(header.size());

  m.sound = avformat_new_stream(m.out, nullptr);
  if (m.sound == nullptr) return Fail("add the sound track to", AVERROR(ENOMEM));
  AVCodecParameters* sp = m.sound->codecpar;
  m.sound->disposition = AV_DISPOSITION_DEFAULT;
  if (container_ == MediaContainer::Matroska) {
    m.sound->time_base = kMs;
    sp->codec_type = AVMEDIA_TYPE_AUDIO;
    sp->codec_id = AV_CODEC_ID_PCM_MULAW;
    sp->sample_rate = kSoundRate;
    av_channel_layout_default(&sp->ch_layout, 1);
    sp->bits_per_coded_sample = 8;
    sp->block_align = 1;
  } else {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (encoder == nullptr) return Fail("find the AAC encoder for", AVERROR_ENCODER_NOT_FOUND);
    m.aac = avcodec_alloc_context3(encoder);
    m.frame = av_frame_alloc();
    if (m.aac == nullptr || m.frame == nullptr) return Fail("allocate the AAC encoder for", AVERROR(ENOMEM));
    m.aac->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m.aac->sample_rate = kSoundRate;
    av_channel_layout_default(&m.aac->ch_layout, 1);
    m.aac->bit_rate = kAacBitRate;
    m.aac->time_base = AVRational{1, kSoundRate};
    // Has to be set before avcodec_open2: the encoder then puts its configuration in the
    // extradata, which the next step copies to the track description MP4 needs.
    m.aac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(m.aac, encoder, nullptr)) < 0) return Fail("open the AAC encoder for", rc);
    if ((rc = avcodec_parameters_from_context(sp, m.aac)) < 0) return Fail("describe the AAC sound of", rc);
    m.sound->time_base = m.aac->time_base;
    m.frame->format = m.aac->sample_fmt;
    // The encoder's frame size is known only once it is open, and av_frame_get_buffer needs the
    // format, size and layout set first.
    m.frame->nb_samples = m.aac->frame_size;
    m.frame->sample_rate = kSoundRate;
    if ((rc = av_channel_layout_copy(&m.frame->ch_layout, &m.aac->ch_layout)) < 0 ||
        (rc = av_frame_get_buffer(m.frame, 0)) < 0) {
      return Fail("allocate the sound frames of", rc);
    }
  }

  m.clock = avformat_new_stream(m.out, nullptr);
  if (m.clock == nullptr) return Fail("add the clock track to", AVERROR(ENOMEM));
  m.clock->time_base = kMs;
  m.clock->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  m.clock->codecpar->codec_id = container_ == MediaContainer::Matroska ? AV_CODEC_ID_SUBRIP : AV_CODEC_ID_MOV_TEXT;
  if (av_dict_set(&m.clock->metadata, "title", "Recorder clock", 0) < 0 ||
      av_dict_set(&m.clock->metadata, "language", "eng", 0) < 0) {
    return Fail("name the clock track of", AVERROR(ENOMEM));
  }
  return true;
}

// Returns 0 for a written picture and for one dropped for its time, -2 after a failure. The first
// call also writes the header, so the gaps and marks must be set by then.
int CMediaWriter::AddPicture(int64_t ms, uint32_t seconds, const uint8_t* data, uint32_t length, bool isKey) {
  Impl& m = *impl_;
  if (ms <= m.lastPictureMs) {
    // Two pictures cannot share a time, nor go back in it.
    Lose(PictureLoss::TimeOrder, seconds);
    return 0;
  }
  if (!m.headerWritten) {
    // The chapters go into the header: one per stretch of recording, one
    // per gap, with the recorder's times in their titles.
    int64_t from = m.originUs;
    // Times are clamped to the file's start, and the end is never before the start. The format
    // context owns the chapter only once it is in the array; on failure it is freed here.
    auto addChapter = [&](int64_t fromUs, int64_t toUs, const std::string& title) {
      const int64_t start = std::max<int64_t>(0, (fromUs - m.originUs) / 1000);
      const int64_t stop = std::max<int64_t>(start, (toUs - m.originUs) / 1000);
      auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (chapter == nullptr) return false;
      chapter->id = static_cast<int64_t>(m.out->nb_chapters) + 1;
      chapter->time_base = kMs;
      chapter->start = start;
      chapter->end = stop;
      if (av_dict_set(&chapter->metadata, "title", title.c_str(), 0) < 0 ||
          av_dynarray_add_nofree(&m.out->chapters, reinterpret_cast<int*>(&m.out->nb_chapters), chapter) < 0) {
        av_dict_free(&chapter->metadata);
        av_free(chapter);
        return false;
      }
      return true;
    };
    bool chaptersOk = true;
    for (const MediaGap& gap : gaps_) {
      // A gap that ended before the first picture lies outside the file. Otherwise each gap closes
      // one stretch and opens the next: with the origin at 100 s, a gap from 130 to 150 s and an
      // `end_` of 199, the chapters run 0-30, 30-50 and 50-100 s.
      if (gap.toUs <= m.originUs) continue;
      chaptersOk = chaptersOk && addChapter(from, gap.fromUs, "Recording from " + ClockTextUs(from)) &&
                   addChapter(gap.fromUs, gap.toUs,
                              "Gap: no pictures from " + ClockTextUs(gap.fromUs) + " to " + ClockTextUs(gap.toUs));
      from = gap.toUs;
    }
    // The last stretch runs to the end of the range's last second: where
    // the file ends is not known before its header is written.
    chaptersOk = chaptersOk && addChapter(from, int64_t{end_ + 1} * 1000000, "Recording from " + ClockTextUs(from));
    // A mark is a chapter of one second from its picture, beside the
    // stretches, so a player's chapter list finds it.
    for (const MediaMark& mark : marks_) {
      if (mark.atUs < m.originUs) continue;
      chaptersOk = chaptersOk && addChapter(mark.atUs, mark.atUs + 1000000,
                                            "Mark " + ClockTextUs(mark.atUs) + (mark.note.empty() ? "" : ": " + mark.note));
    }
    // Fail returns false, so this yields -2.
    if (!chaptersOk) return Fail("add the chapters to", AVERROR(ENOMEM)) ? 0 : -2;
    stats_.chapters = m.out->nb_chapters;
    const std::string comment = "times are the recorder's clock; the first picture was recorded at " +
                                ClockTextUs(m.originUs) + " (file time 0)";
    if (av_dict_set(&m.out->metadata, "comment", comment.c_str(), 0) < 0) {
      Fail("describe", AVERROR(ENOMEM));
      return -2;
    }
    // The muxer may change the tracks' time bases here, so later packets use the base read from
    // the track, not kMs.
    const int rc = avformat_write_header(m.out, nullptr);
    if (rc < 0) {
      Fail("write the header of", rc);
      return -2;
    }
    m.headerWritten = true;
  }
  // One line per recorder second that has a picture; seconds inside a gap get none.
  if (!m.anyLine || seconds > m.lastLineSecond) {
    if (!WriteClockLine(seconds)) return -2;
  }
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return Fail("allocate a picture of", AVERROR(ENOMEM)) ? 0 : -2;
  // The bytes are copied because libavformat may hold the packet back for interleaving after the
  // caller's buffer is gone.
  int rc = av_new_packet(packet, static_cast<int>(length));
  if (rc == 0) {
    std::memcpy(packet->data, data, length);
    packet->stream_index = m.video->index;
    // Equal decode and display times: pictures are taken to arrive in the order they are shown.
    packet->pts = packet->dts = av_rescale_q(ms, kMs, m.video->time_base);
    // The next picture's time is not known yet, so the last interval stands in for the duration.
    // Pictures at 0, 40 and 80 ms get 1, 40 and 40 ms.
    if (m.lastPictureMs >= 0) m.intervalMs = ms - m.lastPictureMs;
    packet->duration = av_rescale_q(std::max<int64_t>(1, m.intervalMs), kMs, m.video->time_base);
    if (isKey) packet->flags |= AV_PKT_FLAG_KEY;
    // Takes over the packet's data even when it fails, so only the empty packet is left to free.
    rc = av_interleaved_write_frame(m.out, packet);
  }
  av_packet_free(&packet);
  if (rc < 0) {
    Fail("write a picture to", rc);
    return -2;
  }
  m.lastPictureMs = ms;
  ++stats_.pictures;
  if (seconds >= begin_ && seconds <= end_) ++stats_.picturesInRange;
  return 0;
}

bool CMediaWriter::WriteClockLine(uint32_t second) {
  Impl& m = *impl_;
  // Remembered so that ShowSubtitleTime can be told whether this second is still the file's first.
  if (!m.anyLine) m.firstLineSecond = second;
  uint32_t shown = second;
  bool marked = false;
  ShowSubtitleTime(dlsMode_, dlsSwitch_, second, second != m.firstLineSecond, &shown, &marked);
  const std::string text = ClockText(shown, marked);
  // The line of a second shows from where that second starts (the file's
  // start for the first) to where it ends.
  const int64_t start = std::max<int64_t>(0, (int64_t{second} * 1000000 - m.originUs) / 1000);
  const int64_t stop = (int64_t{second + 1} * 1000000 - m.originUs) / 1000;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return Fail("allocate a clock line of", AVERROR(ENOMEM));
  const bool movText = container_ == MediaContainer::Mp4;
  // The MP4 form needs two more bytes for the length, high byte first: a text of 19 characters
  // starts with 00 13.
  const size_t size = text.size() + (movText ? 2 : 0);
  int rc = av_new_packet(packet, static_cast<int>(size));
  if (rc == 0) {
    uint8_t* p = packet->data;
    if (movText) {
      // tx3g samples begin with the text's length.
      *p++ = static_cast<uint8_t>(text.size() >> 8);
      *p++ = static_cast<uint8_t>(text.size() & 0xFF);
    }
    std::memcpy(p, text.data(), text.size());
    packet->stream_index = m.clock->index;
    packet->pts = packet->dts = av_rescale_q(start, kMs, m.clock->time_base);
    packet->duration = av_rescale_q(stop - start, kMs, m.clock->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    rc = av_interleaved_write_frame(m.out, packet);
  }
  av_packet_free(&packet);
  if (rc < 0) return Fail("write a clock line to", rc);
  // Moved on only after a successful write, so `seconds` counts lines that were handed to the
  // muxer.
  m.anyLine = true;
  m.lastLineSecond = second;
  ++stats_.seconds;
  return true;
}

// Matroska gets the recorded bytes as packets with their own times, so a pause needs no filler.
// MP4 gets decoded samples collected into encoder frames. Returns 0, or -2 after a failure.
int CMediaWriter::AddSound(int64_t ms, const uint8_t* data, uint32_t length) {
  Impl& m = *impl_;
  if (!m.headerWritten || length == 0) return 0;  // the header goes out with the first picture
  // Counts what was recorded, including bytes cut off below.
  stats_.audioBytes += length;
  if (container_ == MediaContainer::Matroska) {
    // Sound recorded before the first picture is cut where the file starts;
    // sound that overlaps the sound before it goes at that sound's end.
    int64_t skip = 0;
    // Eight samples, one byte each, per millisecond: a run starting at -50 ms loses its first 400
    // bytes.
    if (ms < 0) skip = std::min<int64_t>(length, -ms * kSoundRate / 1000);
    int64_t at = std::max<int64_t>(0, ms);
    if (at < m.soundEndMs) at = m.soundEndMs;
    if (skip >= length) return 0;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return Fail("allocate sound of", AVERROR(ENOMEM)) ? 0 : -2;
    const int size = static_cast<int>(length - skip);
    int rc = av_new_packet(packet, size);
    if (rc == 0) {
      std::memcpy(packet->data, data + skip, static_cast<size_t>(size));
      packet->stream_index = m.sound->index;
      packet->pts = packet->dts = av_rescale_q(at, kMs, m.sound->time_base);
      packet->duration = av_rescale_q(int64_t{size} * 1000 / kSoundRate, kMs, m.sound->time_base);
      packet->flags |= AV_PKT_FLAG_KEY;
      rc = av_interleaved_write_frame(m.out, packet);
    }
    av_packet_free(&packet);
    if (rc < 0) {
      Fail("write sound to", rc);
      return -2;
    }
    // The end is kept in whole milliseconds: 800 bytes move it on by 100.
    m.soundEndMs = at + int64_t{size} * 1000 / kSoundRate;
    return 0;
  }
  // MP4: one continuous AAC stream from the file's start; silence where
  // nothing was recorded.
  const int64_t wanted = ms * kSoundRate / 1000;
  // The number of the next sample to be appended. With `pendingStart` 2048 and 500 pending it is
  // 2548: a run at 320 ms wants 2560 and, only 12 samples off, is appended directly; one at 400 ms
  // wants 3200 and gets 652 samples of silence first.
  const int64_t have = m.pendingStart + static_cast<int64_t>(m.pending.size());
  int64_t skip = 0;
  if (wanted > have + kSoundJitterSamples || (!m.soundStarted && wanted > have)) {
    m.pending.resize(m.pending.size() + static_cast<size_t>(wanted - have), 0.0f);
  } else if (wanted < 0) {
    skip = std::min<int64_t>(length, -wanted);
  }
  m.soundStarted = true;
  for (uint32_t i = static_cast<uint32_t>(skip); i < length; ++i) m.pending.push_back(MulawSample(data[i]));
  // Whole frames go to the encoder.
  auto encode = [&](AVFrame* f) -> int {
    // One frame may yield no packet or several, so the encoder is drained after each. EAGAIN only
    // means that it wants more input and counts as success.
    int rc = avcodec_send_frame(m.aac, f);
    if (rc < 0) return rc;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return AVERROR(ENOMEM);
    while ((rc = avcodec_receive_packet(m.aac, packet)) == 0) {
      av_packet_rescale_ts(packet, m.aac->time_base, m.sound->time_base);
      packet->stream_index = m.sound->index;
      rc = av_interleaved_write_frame(m.out, packet);
      if (rc < 0) break;
    }
    av_packet_free(&packet);
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? 0 : rc;
  };
  const size_t frameSize = static_cast<size_t>(m.aac->frame_size);
  size_t used = 0;
  // A remainder shorter than a frame stays in `pending` for the next run, or for End to fill up.
  while (m.pending.size() - used >= frameSize) {
    // The encoder may still hold a reference to the frame's last buffer; this gives the frame a
    // new one instead of overwriting samples in use.
    int rc = av_frame_make_writable(m.frame);
    if (rc < 0) {
      Fail("encode the sound of", rc);
      return -2;
    }
    std::memcpy(m.frame->data[0], m.pending.data() + used, frameSize * sizeof(float));
    // Counted in samples, matching the encoder's time base of 1/8000 s.
    m.frame->pts = m.pendingStart + static_cast<int64_t>(used);
    if ((rc = encode(m.frame)) < 0) {
      Fail("encode the sound of", rc);
      return -2;
    }
    used += frameSize;
  }
  // Erasing and advancing `pendingStart` by the same amount keeps the next sample's number
  // unchanged.
  m.pending.erase(m.pending.begin(), m.pending.begin() + static_cast<ptrdiff_t>(used));
  m.pendingStart += static_cast<int64_t>(used);
  return 0;
}

// Completes the file in a fixed order: drain the encoder, write the trailer, flush and check for
// errors, sync and close, then claim the final name. Does nothing when no file was opened or the
// writer has failed.
void CMediaWriter::End() {
  if (!impl_ || stats_.failed) return;
  Impl& m = *impl_;
  if (!m.headerWritten) {
    Discard();  // no picture was written: no file
    return;
  }
  int rc = 0;
  if (m.aac != nullptr) {
    // The last samples, filled to a whole frame with silence, then the
    // encoder's delay.
    const size_t frameSize = static_cast<size_t>(m.aac->frame_size);
    if (!m.pending.empty()) {
      // AddSound leaves less than a whole frame, so this only adds silence and never cuts samples.
      m.pending.resize(frameSize, 0.0f);
      if ((rc = av_frame_make_writable(m.frame)) >= 0) {
        std::memcpy(m.frame->data[0], m.pending.data(), frameSize * sizeof(float));
        m.frame->pts = m.pendingStart;
        rc = avcodec_send_frame(m.aac, m.frame);
      }
    }
    // A null frame puts the encoder into draining; the loop below then ends with AVERROR_EOF,
    // which is the normal end.
    if (rc >= 0) rc = avcodec_send_frame(m.aac, nullptr);
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) rc = AVERROR(ENOMEM);
    while (rc >= 0 && (rc = avcodec_receive_packet(m.aac, packet)) == 0) {
      av_packet_rescale_ts(packet, m.aac->time_base, m.sound->time_base);
      packet->stream_index = m.sound->index;
      rc = av_interleaved_write_frame(m.out, packet);
    }
    av_packet_free(&packet);
    if (rc == AVERROR_EOF) rc = 0;
    if (rc < 0) {
      Fail("encode the sound of", rc);
      return;
    }
  }
  // Also writes out the packets libavformat still holds for interleaving.
  if ((rc = av_write_trailer(m.out)) < 0) {
    Fail("finish", rc);
    return;
  }
  avio_flush(m.io);
  // Muxers do not report every failed write through their return value, so the errors kept by the
  // descriptor and the output context are checked once more after the last flush.
  if (m.ioErrno != 0 || m.io->error < 0) {
    Fail("write", m.io->error < 0 ? m.io->error : AVERROR(m.ioErrno));
    return;
  }
  // libavformat goes back over the file's start at its end, so the file is
  // hashed now that it is whole, while it is flushed to the disk.
  std::future<std::string> hash = HashFileAside(m.work);
  if (::fsync(m.fd) != 0 || ::close(m.fd) != 0) {
    m.fd = -1;
    m.ioErrno = errno;
    Fail("write", AVERROR(m.ioErrno));
    return;
  }
  m.fd = -1;
  std::vector<std::string> finals;
  int number = 0;
  std::string failedName;
  const std::string ext = MediaContainerExtension(container_);
  std::vector<std::string> works = {m.work};
  // The final name is claimed only after the data has been synced and closed, so a file under that
  // name is complete. The name claimed may carry a number and differ from `m.final`.
  if (!ClaimNumberedNames(
          &works, [&](size_t, int k) { return NumberedName(name_, k) + ext; }, 1, kMaxNumberedMediaName, &finals,
          &number, &failedName)) {
    m.ioErrno = errno;
    // The error message then names the file that could not be created.
    m.final = failedName.empty() ? m.final : failedName;
    Fail("create", AVERROR(m.ioErrno));
    return;
  }
  stats_.path = finals.front();
  // Waits for the hashing thread. The hash was computed from the work file but is noted under the
  // claimed name, the path by which it will be looked up.
  if (hash.valid()) NoteWrittenFileHash(stats_.path, hash.get());
  // Discard unlinks whatever `work` names, so it is emptied now that the file is finished.
  m.work.clear();
  impl_.reset();
}

}  // namespace korvo
