/*
 * Synthesises recordings with moving test pictures and an optional tone. PlanSynthChunks cuts the
 * picture sequence into chunks of one size each, leaving out a gap, and gives each chunk its share
 * of the audio timeline; WriteSynthChunk then draws, encodes and writes one of them with an
 * encoder of its own. Picture numbers and times count from the start of the whole recording, not
 * of the chunk, so chunks written separately fit together. Encoded packets pass through an emitter
 * to the writer, which puts the audio in between.
 */
#include "synth.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "nal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace korvo::clip {
namespace {

// A 5x7 font of the characters the burned-in text uses, one row per byte,
// bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
};
// A cell adds one column between characters and a blank row above and below the glyph.
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kCellWidth = 6, kCellHeight = 9;
constexpr uint8_t kTextLuma = 235, kBoxLuma = 16;

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;  // space and anything else: blank
}

// Text in a black box with its top-left corner at (x0, y0), each font pixel `scale` pixels.
void DrawText(uint8_t* y, int stride, int width, int height, int x0, int y0, int scale, const char* text) {
  const int len = static_cast<int>(std::strlen(text));
  // The extra column closes the box on the right: CH01 at scale 2 is (4 * 6 + 1) * 2 = 50 pixels
  // wide. Drawing is clipped on the right and at the bottom, while x0 is used as given and must
  // not be negative.
  const int boxRight = std::min(width, x0 + (len * kCellWidth + 1) * scale);
  const int boxBottom = std::min(height, y0 + kCellHeight * scale);
  for (int row = std::max(0, y0); row < boxBottom; ++row)
    std::memset(y + static_cast<size_t>(row) * stride + x0, kBoxLuma, static_cast<size_t>(std::max(0, boxRight - x0)));
  for (int i = 0; i < len; ++i) {
    const Glyph* g = FindGlyph(text[i]);
    if (!g) continue;
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        if (!(g->rows[gy] & (0x10 >> gx))) continue;
        const int px = x0 + (1 + i * kCellWidth + gx) * scale;
        const int py = y0 + (1 + gy) * scale;
        for (int sy = 0; sy < scale && py + sy < height; ++sy)
          for (int sx = 0; sx < scale && px + sx < width; ++sx) y[static_cast<size_t>(py + sy) * stride + px + sx] = kTextLuma;
      }
  }
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

std::string AvError(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return std::string(what) + ": " + text;
}


// A chunk holds at least this many pictures (rounded up to whole groups) and
// a recording at most kMaxChunks chunks, which bounds the open temporary files.
constexpr int64_t kChunkFrames = 500;
constexpr int64_t kMaxChunks = 16;

// Half open, so a picture at `end` is recorded again; a begin of -1 means no gap.
struct Gap {
  Micros begin = -1, end = -1;  // after the recording's start
  bool Contains(Micros rel) const { return begin >= 0 && rel >= begin && rel < end; }
};

Gap GapOf(const RecordingRequest& request) {
  Gap g;
  if (request.faults.gapAt >= 0) {
    g.begin = std::llround(request.faults.gapAt * 1e6);
    g.end = g.begin + std::llround(request.faults.gapLen * 1e6);
  }
  return g;
}

CodecContextPtr OpenEncoder(const RecordingRequest& request, const SynthChunk& seg, int threads, std::string& error) {
  const bool h265 = request.codec == Codec::H265;
  const AVCodec* codec = avcodec_find_encoder_by_name(h265 ? "libx265" : "libx264");
  if (!codec) {
    error = std::string("encoder ") + (h265 ? "libx265" : "libx264") + " is not available";
    return nullptr;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    error = "out of memory";
    return nullptr;
  }
  ctx->width = seg.width;
  ctx->height = seg.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, request.fps};
  ctx->framerate = AVRational{request.fps, 1};
  ctx->gop_size = request.gop;
  ctx->keyint_min = request.gop;
  ctx->max_b_frames = request.bframes;
  ctx->thread_count = threads;
  // No global header: the encoders then repeat the parameter sets in front
  // of every key picture, as a recorder's stream has them.
  ctx->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", "ultrafast", 0);
  // zerolatency turns B-pictures off, so it is set only when none are asked for.
  if (request.bframes == 0) av_dict_set(&opts, "tune", "zerolatency", 0);
  av_dict_set(&opts, "forced-idr", "1", 0);
  char params[512];
  // Fixed, closed groups of pictures: a key picture exactly every `gop` pictures.
  if (h265) {
    std::snprintf(params, sizeof(params),
                  "keyint=%d:min-keyint=%d:scenecut=0:open-gop=0:repeat-headers=1:bframes=%d:info=0:"
                  "log-level=error:pools=%d:frame-threads=%d",
                  request.gop, request.gop, request.bframes, threads, std::min(threads, 4));
    av_dict_set(&opts, "x265-params", params, 0);
  } else {
    std::snprintf(params, sizeof(params),
                  "keyint=%d:min-keyint=%d:scenecut=0:open-gop=0:repeat-headers=1:bframes=%d", request.gop,
                  request.gop, request.bframes);
    av_dict_set(&opts, "x264-params", params, 0);
  }
  // avcodec_open2 takes out the options it knows and hands back the rest, so opts is freed on
  // success and failure alike.
  const int rc = avcodec_open2(ctx.get(), codec, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    error = AvError(h265 ? "opening libx265" : "opening libx264", rc);
    return nullptr;
  }
  return ctx;
}

// Recorder time as burned in: "YYYY-MM-DD HH:MM:SS.mmm".
void FormatTime(Micros time, char* out, size_t size) {
  // The recorder clock has no time zone, so gmtime_r turns the seconds into the same wall time
  // everywhere. 1500000 reads 1970-01-01 00:00:01.500.
  const time_t seconds = static_cast<time_t>(time / 1000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((time % 1000000) / 1000));
}

// Draws and encodes the pictures of a chunk and hands the packets to the emitter. The request and
// the emitter are held by reference and must outlive it.
class SegmentEncoder {
 public:
  SegmentEncoder(const RecordingRequest& request, AccessUnitEmitter& emitter) : request_(request), emitter_(emitter) {}

  bool Encode(const SynthChunk& seg, int threads, std::string& error) {
    // An empty chunk opens no encoder but succeeds, so its audio is still written by the caller.
    if (seg.frameCount == 0) return true;
    CodecContextPtr ctx = OpenEncoder(request_, seg, threads, error);
    if (!ctx) return false;
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet) {
      error = "out of memory";
      return false;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = seg.width;
    frame->height = seg.height;
    int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) {
      error = AvError("allocating a picture", rc);
      return false;
    }
    // Drain works out times from these two, so they are set before the first packet can appear.
    seg_ = seg;
    packets_ = 0;
    for (int64_t i = 0; i < seg.frameCount; ++i) {
      // The encoder may still hold a reference to the last picture; this gives the frame a buffer
      // of its own before it is drawn over.
      if ((rc = av_frame_make_writable(frame.get())) < 0) {
        error = AvError("picture buffer", rc);
        return false;
      }
      const int64_t index = seg.firstFrame + i;
      DrawTestPicture(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2], frame->linesize[1],
                      seg.width, seg.height, index, request_.channel, request_.start + FrameOffset(index, request_.rate));
      // pts restarts at 0 in each chunk because each has a new encoder; `index` keeps the place in
      // the recording.
      frame->pts = i;
      if ((rc = avcodec_send_frame(ctx.get(), frame.get())) < 0) {
        error = AvError("encoding", rc);
        return false;
      }
      if (!Drain(ctx.get(), packet.get(), error)) return false;
    }
    // A null frame ends the input and releases the pictures held back for reordering or lookahead.
    if ((rc = avcodec_send_frame(ctx.get(), nullptr)) < 0) {
      error = AvError("flushing the encoder", rc);
      return false;
    }
    return Drain(ctx.get(), packet.get(), error);
  }

 private:
  // Access unit n of a chunk is written at the time of the chunk's
  // picture n: times follow the decoding order, so they never go backwards
  // even with B-pictures.
  bool Drain(AVCodecContext* ctx, AVPacket* packet, std::string& error) {
    // EAGAIN asks for more pictures and AVERROR_EOF marks the end of a flush; both end the loop
    // normally.
    while (true) {
      const int rc = avcodec_receive_packet(ctx, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        error = AvError("encoding", rc);
        return false;
      }
      const std::vector<ByteSpan> nals = SplitNalUnits(packet->data, static_cast<size_t>(packet->size));
      // Coded in the order 0, 2, 1 at rate 25, the first three pictures are written at 0, 40 and
      // 80 ms.
      const Micros time = request_.start + FrameOffset(seg_.firstFrame + packets_, request_.rate);
      bool written = false;
      const bool ok = emitter_.Emit(nals, time, written);
      // The spans in `nals` point into the packet, so it is released only after Emit.
      av_packet_unref(packet);
      if (!ok) {
        error = "writing the data segment failed";
        return false;
      }
      // Counted even if the emitter wrote nothing, which keeps packet n at the time of picture n.
      ++packets_;
    }
  }

  const RecordingRequest& request_;
  AccessUnitEmitter& emitter_;
  SynthChunk seg_;
  int64_t packets_ = 0;
};

}  // namespace

void DrawTestPicture(uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int cStride, int width, int height,
                     int64_t index, int channel, Micros time) {
  // A diagonal luma ramp moving 3 pixels a frame, over chroma bars moving 2 pixels a frame.
  uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(16 + i * 219 / 255);
  // The ramp repeats every 256 pixels, so the shift wraps without a jump: picture 100 gives 300 &
  // 255 = 44.
  const int shift = static_cast<int>((index * 3) & 0xFF);
  for (int row = 0; row < height; ++row) {
    uint8_t* line = y + static_cast<size_t>(row) * yStride;
    for (int x = 0; x < width; ++x) line[x] = ramp[(x + row + shift) & 0xFF];
  }
  static constexpr uint8_t kBarU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
  static constexpr uint8_t kBarV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
  const int cw = width / 2, ch = height / 2;
  // At least 1, so a very narrow picture does not divide by zero below.
  const int barWidth = std::max(1, cw / 8);
  const int move = static_cast<int>(index);
  for (int row = 0; row < ch; ++row) {
    uint8_t* ul = u + static_cast<size_t>(row) * cStride;
    uint8_t* vl = v + static_cast<size_t>(row) * cStride;
    for (int x = 0; x < cw; ++x) {
      // One chroma sample covers two luma pixels, so a step of one moves the bars by two. The
      // channel number turns the colour order, and & 7 wraps it.
      const int bar = ((x + move) / barWidth + channel) & 7;
      ul[x] = kBarU[bar];
      vl[x] = kBarV[bar];
    }
  }
  // Channel label as the player's titles count (CH01 is channel 0) and the recorder time.
  char label[16];
  std::snprintf(label, sizeof(label), "CH%02d", channel + 1);
  char stamp[64];
  FormatTime(time, stamp, sizeof(stamp));
  // A width of 704 starts at scale 4; both text lines must also fit the height, so 704x64 drops to
  // 3, where 2 * 9 * 3 + 8 = 62.
  int scale = std::max(1, width / 176);
  while (scale > 1 && ((static_cast<int>(std::strlen(stamp)) * kCellWidth + 1) * scale + 4 > width ||
                       2 * kCellHeight * scale + 8 > height))
    --scale;
  // The text sits a third of the way down, clear of the player's own
  // channel title in the top-left corner of the pane.
  const int top = std::max(4, std::min(height / 3, height - 2 * kCellHeight * scale - 8)) & ~1;
  // `top` is even, so it falls on a chroma row: 704x288 gives 96.
  DrawText(y, yStride, width, height, 4, top, scale, label);
  DrawText(y, yStride, width, height, 4, top + (kCellHeight + 2) * scale, scale, stamp);
  // Grey chroma under the text, so it reads white on black whatever the bars are.
  const int textRight = std::min(cw, (4 + (static_cast<int>(std::strlen(stamp)) * kCellWidth + 1) * scale + 1) / 2);
  const int textBottom = std::min(ch, (top + (2 * kCellHeight + 2) * scale + 1) / 2);
  // Starts one chroma row above the text; top is at least 4, so the row cannot be negative.
  for (int row = top / 2 - 1; row < textBottom; ++row) {
    std::memset(u + static_cast<size_t>(row) * cStride + 2, 128, static_cast<size_t>(std::max(0, textRight - 2)));
    std::memset(v + static_cast<size_t>(row) * cStride + 2, 128, static_cast<size_t>(std::max(0, textRight - 2)));
  }
}

// Time of picture `index` after the start: whole rates in exact integer
// arithmetic, fractional ones rounded down to the microsecond the same way.
Micros FrameOffset(int64_t index, double rate) {
  // Working from the index rather than adding up steps keeps rounding errors from piling up: at 30
  // a second picture 1 is at 33333 and picture 3 at exactly 100000. The rate must not be 0.
  const int64_t whole = static_cast<int64_t>(rate);
  if (static_cast<double>(whole) == rate) return index * 1000000 / whole;
  return static_cast<Micros>(std::floor(static_cast<double>(index) * 1e6 / rate));
}

// Walks over the picture numbers once and opens a new chunk after a gap, at a size change or when
// the current one is full. The result holds at least one chunk, even with no pictures, so the
// audio still has one to go with.
std::vector<SynthChunk> PlanSynthChunks(const RecordingRequest& request) {
  const int64_t frames = std::llround(request.duration * request.rate);
  // Interlaced D1 material is coded as 720x288 field pictures.
  const int codedHeight = request.interlaced ? request.height / 2 : request.height;
  const Gap gap = GapOf(request);
  const Faults& f = request.faults;
  const Micros changeAt = f.sizeChangeAt >= 0 ? std::llround(f.sizeChangeAt * 1e6) : -1;
  // 20000 pictures give 20000 / 16 = 1250 a chunk. With a gop of 100 the next line makes that
  // 1300, so a full chunk ends where a key picture was due anyway.
  int64_t perChunk = std::max(kChunkFrames, (frames + kMaxChunks - 1) / kMaxChunks);
  perChunk = (perChunk + request.gop - 1) / request.gop * request.gop;

  std::vector<SynthChunk> chunks;
  bool open = false;
  for (int64_t i = 0; i < frames; ++i) {
    const Micros rel = FrameOffset(i, request.rate);
    if (gap.Contains(rel)) {
      // Pictures in the gap are dropped but keep their numbers, so those after it get the later
      // times.
      open = false;
      continue;
    }
    const bool changed = changeAt >= 0 && rel >= changeAt;
    const int w = changed ? f.sizeChangeWidth : request.width;
    const int h = changed ? f.sizeChangeHeight : codedHeight;
    if (!open || chunks.back().width != w || chunks.back().height != h || chunks.back().frameCount == perChunk) {
      chunks.push_back(SynthChunk{i, 0, w, h, 0, 0});
      open = true;
    }
    ++chunks.back().frameCount;
  }
  // Audio blocks before a chunk's first picture belong to the chunk before it.
  if (chunks.empty()) chunks.push_back(SynthChunk{0, 0, request.width, codedHeight, 0, 0});
  for (size_t c = 0; c < chunks.size(); ++c) {
    // Each range starts where the one before it ends, and the first and last are open outwards, so
    // a block falls into exactly one chunk.
    chunks[c].audioFrom = c == 0 ? INT64_MIN : request.start + FrameOffset(chunks[c].firstFrame, request.rate);
    chunks[c].audioTo = c + 1 == chunks.size() ? INT64_MAX : request.start + FrameOffset(chunks[c + 1].firstFrame, request.rate);
  }
  return chunks;
}

bool WriteSynthChunk(const RecordingRequest& request, const SynthChunk& chunk, int encoderThreads,
                     RecordingWriter& writer, std::string& error) {
  av_log_set_level(AV_LOG_ERROR);
  const Gap gap = GapOf(request);
  std::unique_ptr<ToneAudioSource> tone;
  if (request.audio) {
    // Counted over the whole recording, 250 for 10 s; the chunk's range then picks its share.
    const int64_t blocks = std::llround(request.duration * 1e6 / kAudioBlockMicros);
    tone = std::make_unique<ToneAudioSource>(request.start, blocks, gap.begin, gap.end, request.channel,
                                             chunk.audioFrom, chunk.audioTo, request.audioNoise);
    writer.SetAudioSource(tone.get());
  }
  AccessUnitEmitter emitter(request.codec, writer);
  SegmentEncoder encoder(request, emitter);
  // Finish adds the audio after the last picture and is skipped if encoding failed.
  bool ok = encoder.Encode(chunk, encoderThreads, error) && writer.Finish();
  writer.SetAudioSource(nullptr);
  if (!ok && !writer.error().empty()) error = writer.error();
  return ok;
}

}  // namespace korvo::clip
