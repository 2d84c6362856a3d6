#include "codec/video_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "codec/ffmpeg_log.h"
#include "platform/debug_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace korvo {

namespace {

// What a VideoDecoder's handle points to.
struct AvDecoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* received = nullptr;
  AVFrame* last = nullptr;  // the picture handed out, kept until the next call
  // The bytes of the unit being sent, with libavcodec's padding: one block
  // reused from unit to unit while libavcodec holds no reference to it (a
  // frame thread still decoding from it gets a new one), instead of a copy
  // libavcodec allocates and frees for every unit. The packet borrows this
  // very reference while a unit is sent (null meanwhile), so that no
  // reference is made and dropped per unit either.
  AVBufferRef* unitBytes = nullptr;
  // The payload being decoded: the caller's bytes, and how far they went in.
  const uint8_t* payload = nullptr;
  size_t length = 0;
  size_t at = 0;
  int64_t tag = 0;
  int unit = 0;
  int failure = 0;          // first failing status of the payload
  int picturesOut = 0;      // pictures the payload brought out so far
  bool draining = false;    // a flush packet went in; pictures come out until EOF
  bool sentSinceDrain = false;
};

void FreeAvDecoder(AvDecoder* d) {
  if (!d) return;
  av_buffer_unref(&d->unitBytes);
  av_frame_free(&d->last);
  av_frame_free(&d->received);
  av_packet_free(&d->packet);
  avcodec_free_context(&d->context);
  delete d;
}

AvDecoder* OpenAvDecoder(int kind, int threads) {
  RouteFfmpegLog();
  const AVCodecID id = kind == kDecoderH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  auto* d = new (std::nothrow) AvDecoder;
  if (!d) return nullptr;
  d->context = avcodec_alloc_context3(codec);
  d->packet = av_packet_alloc();
  d->received = av_frame_alloc();
  d->last = av_frame_alloc();
  if (!d->context || !d->packet || !d->received || !d->last) {
    FreeAvDecoder(d);
    return nullptr;
  }
  // One thread per worker while playing: the 36 workers are the
  // parallelism. Frame threads only where asked for or where the pictures
  // are too large for one thread (DecoderThreadsFor); their pictures equal
  // the single thread's. Not slice threads: they help only streams coded
  // in wavefronts or several slices, and cost a third more CPU than frame
  // threads where they do. No low-delay flag: it would hand out pictures
  // in decoding order, and B pictures before the pictures they follow on
  // screen.
  d->context->thread_count = threads;
  d->context->thread_type = threads > 1 ? FF_THREAD_FRAME : 0;
  if (avcodec_open2(d->context, codec, nullptr) < 0) {
    FreeAvDecoder(d);
    return nullptr;
  }
  return d;
}

// Statuses after which the context takes no more input.
bool IsUnusableStatus(int status) {
  return status == AVERROR(ENOMEM) || status == AVERROR(EINVAL) || status == AVERROR_BUG;
}

// Position of the start code (its first zero byte) at or after `from`, or
// `size` when there is none.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
  // Every payload byte passes here once per picture: the 01 of each start
  // code is found with memchr, then the two zeros before it are checked.
  size_t at = from + 2;
  while (at < size) {
    const void* one = std::memchr(data + at, 1, size - at);
    if (!one) break;
    const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
    if (data[i - 1] == 0 && data[i - 2] == 0) {
      const size_t start = i - 2;
      return (start > from && data[start - 1] == 0) ? start - 1 : start;
    }
    at = i + 1;
  }
  return size;
}

// True when the NAL unit whose header is at `nal` (`size` bytes) opens a new
// access unit behind one that already holds a picture's slice; `isSlice`
// tells whether it is a slice itself. These are the boundaries libavcodec's
// own parsers find.
bool OpensAccessUnit(const uint8_t* nal, size_t size, bool h265, bool* isSlice) {
  *isSlice = false;
  if (size < 1) return false;
  if (h265) {
    const int type = (nal[0] >> 1) & 0x3F;
    if (type < 32) {
      *isSlice = true;
      return size >= 3 && (nal[2] & 0x80) != 0;  // first slice segment of a picture
    }
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
  }
  const int type = nal[0] & 0x1F;
  if (type == 1 || type == 5) {
    *isSlice = true;
    return size >= 2 && (nal[1] & 0x80) != 0;  // first_mb_in_slice == 0
  }
  return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
}

// End of the access unit that starts at `from`: the start of the first NAL
// unit behind a slice that opens the next unit, else `size`.
size_t AccessUnitEnd(const uint8_t* data, size_t size, size_t from, bool h265) {
  bool hasSlice = false;
  size_t nalStart = NextStartCode(data, size, from);
  while (nalStart < size) {
    size_t header = nalStart + (data[nalStart + 2] == 1 ? 3 : 4);
    const size_t next = NextStartCode(data, size, header);
    bool isSlice = false;
    const bool opens = header < size && OpensAccessUnit(data + header, next - header, h265, &isSlice);
    if (hasSlice && opens) return nalStart;
    hasSlice = hasSlice || isSlice;
    nalStart = next;
  }
  return size;
}

bool FillPicture(const AVFrame* frame, DecodedPicture* picture) {
  if (frame->width <= 0 || frame->height <= 0 || !frame->data[0]) return false;
  const bool chroma = frame->data[1] != nullptr;
  if (chroma && (!frame->data[2] || frame->linesize[1] != frame->linesize[2])) return false;
  picture->y = frame->data[0];
  picture->u = chroma ? frame->data[1] : nullptr;
  picture->v = chroma ? frame->data[2] : nullptr;
  picture->width = frame->width;
  picture->height = frame->height;
  picture->lumaStride = frame->linesize[0];
  picture->chromaStride = chroma ? frame->linesize[1] : 0;
  // The JPEG-style formats are the plain ones at full range: the record
  // tells format and range apart.
  picture->fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  picture->pixelFormat = frame->format;
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P: picture->pixelFormat = AV_PIX_FMT_YUV420P; picture->fullRange = 1; break;
    case AV_PIX_FMT_YUVJ422P: picture->pixelFormat = AV_PIX_FMT_YUV422P; picture->fullRange = 1; break;
    case AV_PIX_FMT_YUVJ444P: picture->pixelFormat = AV_PIX_FMT_YUV444P; picture->fullRange = 1; break;
    case AV_PIX_FMT_YUVJ440P: picture->pixelFormat = AV_PIX_FMT_YUV440P; picture->fullRange = 1; break;
    default: break;
  }
  picture->matrix = frame->colorspace;
  const int64_t pts = frame->pts == AV_NOPTS_VALUE ? -1 : frame->pts;
  picture->tag = pts < 0 ? -1 : pts / kMaxUnitsPerPayload;
  picture->unit = pts < 0 ? 0 : static_cast<int>(pts % kMaxUnitsPerPayload);
  picture->frame = frame;
  return true;
}

// Points the packet at a copy of `size` bytes in d->unitBytes, padded with
// zeros as libavcodec's readers need, the packet holding d->unitBytes'
// reference until TakeBackUnitBytes; false when no block can be had.
bool CopyUnitToPacket(AvDecoder* d, const uint8_t* bytes, size_t size) {
  const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
  if (needed > static_cast<size_t>(INT32_MAX)) return false;
  const bool reusable = d->unitBytes && av_buffer_is_writable(d->unitBytes) != 0 &&
                        static_cast<size_t>(d->unitBytes->size) >= needed;
  if (!reusable) {
    // Rounded up, so that units growing a little do not each cost a block.
    constexpr size_t kRoomStep = 16 * 1024;
    const size_t room = std::min<size_t>((needed + kRoomStep - 1) / kRoomStep * kRoomStep, INT32_MAX);
    av_buffer_unref(&d->unitBytes);
    d->unitBytes = av_buffer_alloc(room);
    if (!d->unitBytes) return false;
  }
  std::memcpy(d->unitBytes->data, bytes, size);
  std::memset(d->unitBytes->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  d->packet->data = d->unitBytes->data;
  d->packet->size = static_cast<int>(size);
  d->packet->buf = std::exchange(d->unitBytes, nullptr);
  return true;
}

// After the send: the block the packet borrowed is the decoder's again
// (libavcodec took a reference of its own where it still needs the bytes),
// and the packet is empty.
void TakeBackUnitBytes(AvDecoder* d) {
  if (!d->unitBytes) d->unitBytes = std::exchange(d->packet->buf, nullptr);
  av_packet_unref(d->packet);
}

// Sends the next access unit of the payload. False when the payload is
// used up.
bool SendNextUnit(AvDecoder* d, bool h265) {
  if (!d->payload || d->at >= d->length) return false;
  const size_t end = AccessUnitEnd(d->payload, d->length, d->at, h265);
  if (!CopyUnitToPacket(d, d->payload + d->at, end - d->at)) {
    // libavcodec copies a packet that owns no buffer, with the padding its
    // readers need: the caller's bytes are never read past their end.
    d->packet->data = const_cast<uint8_t*>(d->payload + d->at);
    d->packet->size = static_cast<int>(end - d->at);
  }
  d->packet->pts = d->tag * kMaxUnitsPerPayload + d->unit;
  d->packet->dts = AV_NOPTS_VALUE;
  const int status = avcodec_send_packet(d->context, d->packet);
  TakeBackUnitBytes(d);
  d->at = end;
  if (d->unit < kMaxUnitsPerPayload - 1) ++d->unit;
  d->sentSinceDrain = true;
  if (status < 0 && d->failure == 0) d->failure = status;
  return true;
}

void EndPayload(AvDecoder* d) {
  d->payload = nullptr;
  d->length = 0;
  d->at = 0;
  d->failure = 0;
  d->picturesOut = 0;
}

// Checks the record: the decoder, or null with `status` set.
AvDecoder* DecoderOf(const VideoDecoder* decoder, int* status) {
  if (!decoder || (decoder->kind != kDecoderH264 && decoder->kind != kDecoderH265)) {
    *status = -1;
    return nullptr;
  }
  auto* d = static_cast<AvDecoder*>(decoder->handle);
  *status = d ? 0 : kDecodeUnusable;
  return d;
}

}  // namespace

int CreateVideoDecoder(VideoDecoder* decoder, int kind, int width, int height, int refLimit) {
  (void)refLimit;
  return CreateVideoDecoderThreaded(decoder, kind, width, height, 1);
}

int DecoderThreadsFor(int width, int height, int asked, int cores) {
  asked = std::clamp(asked, 1, kMaxDecoderThreads);
  if (width <= 0 || height <= 0) return asked;
  const int64_t pixels = int64_t{width} * height;
  const int64_t needed = (pixels + kPixelsPerDecodeThread - 1) / kPixelsPerDecodeThread;
  const int most = std::clamp(cores, 1, kMaxDecoderThreads);
  return std::max(asked, static_cast<int>(std::min<int64_t>(needed, most)));
}

int CreateVideoDecoderThreaded(VideoDecoder* decoder, int kind, int width, int height, int threads) {
  if (!decoder || (kind != kDecoderH264 && kind != kDecoderH265)) return -1;
  if (threads < 1) threads = 1;
  if (threads > kMaxDecoderThreads) threads = kMaxDecoderThreads;
  const int running =
      DecoderThreadsFor(width, height, threads, static_cast<int>(std::thread::hardware_concurrency()));
  if (running != threads) {
    DebugOutput("korvo-decoder: " + std::to_string(width) + "x" + std::to_string(height) + " pictures, " +
                std::to_string(running) + " frame threads");
  }
  AvDecoder* d = OpenAvDecoder(kind, running);
  decoder->kind = kind;
  decoder->handle = d;
  decoder->width = width;
  decoder->height = height;
  decoder->threads = threads;
  if (kind == kDecoderH264) return 0;
  return d ? 0 : kDecodeUnusable;
}

int SendVideoPayload(VideoDecoder* decoder, const uint8_t* payload, uint32_t length, int64_t tag) {
  int status = 0;
  AvDecoder* d = DecoderOf(decoder, &status);
  if (!d) return status;
  EndPayload(d);
  if (!payload || length == 0 || length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return kDecodeNothing;
  if (d->draining) {
    // A drain not read to its end: what it held is given up for the new input.
    avcodec_flush_buffers(d->context);
    d->draining = false;
  }
  d->payload = payload;
  d->length = length;
  d->tag = tag < 0 ? 0 : tag;
  d->unit = 0;
  return 0;
}

int ReceiveVideoPicture(VideoDecoder* decoder, DecodedPicture* picture) {
  int status = 0;
  AvDecoder* d = DecoderOf(decoder, &status);
  if (!d) return status;
  const bool h265 = decoder->kind == kDecoderH265;
  // Each pass takes a ready picture or feeds one more unit; every unit is
  // sent once, so the loop ends.
  for (;;) {
    status = avcodec_receive_frame(d->context, d->received);
    if (status == 0) {
      av_frame_unref(d->last);
      av_frame_move_ref(d->last, d->received);
      if (FillPicture(d->last, picture)) {
        ++d->picturesOut;
        return 0;
      }
      continue;  // a picture without planes: passed over
    }
    if (status == AVERROR_EOF) {
      // The drain is done; the context takes input again after a flush.
      avcodec_flush_buffers(d->context);
      d->draining = false;
      d->sentSinceDrain = false;
      EndPayload(d);
      return kDecodeNothing;
    }
    if (status != AVERROR(EAGAIN)) {
      if (IsUnusableStatus(status)) return kDecodeUnusable;
      if (d->failure == 0) d->failure = status;
    }
    if (d->draining || !SendNextUnit(d, h265)) break;
    if (IsUnusableStatus(d->failure)) return kDecodeUnusable;
  }
  const int result = d->picturesOut == 0 && d->failure < 0 && d->failure != AVERROR(EAGAIN) ? d->failure
                                                                                            : kDecodeNothing;
  if (!d->draining) EndPayload(d);
  return result;
}

int DrainVideoDecoder(VideoDecoder* decoder) {
  int status = 0;
  AvDecoder* d = DecoderOf(decoder, &status);
  if (!d) return status;
  EndPayload(d);
  if (d->draining) return 0;
  status = avcodec_send_packet(d->context, nullptr);
  if (status < 0 && status != AVERROR_EOF) return IsUnusableStatus(status) ? kDecodeUnusable : status;
  d->draining = true;
  return 0;
}

bool VideoDecoderHoldsPictures(const VideoDecoder* decoder) {
  int status = 0;
  const AvDecoder* d = DecoderOf(decoder, &status);
  return d && d->sentSinceDrain && (d->context->has_b_frames > 0 || d->context->active_thread_type == FF_THREAD_FRAME);
}

bool VideoDecoderReorders(const VideoDecoder* decoder) {
  int status = 0;
  const AvDecoder* d = DecoderOf(decoder, &status);
  return d && d->context->has_b_frames > 0;
}

void DiscardVideoPictures(VideoDecoder* decoder) {
  int status = 0;
  AvDecoder* d = DecoderOf(decoder, &status);
  if (!d) return;
  avcodec_flush_buffers(d->context);
  av_frame_unref(d->last);
  EndPayload(d);
  d->draining = false;
  d->sentSinceDrain = false;
}

int DecodeVideoFrame(VideoDecoder* decoder, const uint8_t* payload, uint32_t length,
                     DecodedPicture* picture) {
  int status = SendVideoPayload(decoder, payload, length, 0);
  if (status != 0) return status;
  bool got = false;
  while ((status = ReceiveVideoPicture(decoder, picture)) == 0) got = true;
  if (got) return 0;
  return status;
}

void DestroyVideoDecoder(VideoDecoder* decoder) {
  if (!decoder) return;
  FreeAvDecoder(static_cast<AvDecoder*>(decoder->handle));
  decoder->kind = kDecoderNone;
  decoder->handle = nullptr;
  decoder->width = 0;
  decoder->height = 0;
  decoder->threads = 1;
}

}  // namespace korvo
