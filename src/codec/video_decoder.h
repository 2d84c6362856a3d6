// The decoder adapter: one H.264 or H.265 decoder behind a few calls. The
// decode workers and the AVI export each keep their own records.
//
// The decoders are libavcodec's `h264` and `hevc`, one codec context per
// record, one thread unless created with more (a seek's catch-up, see
// CreateVideoDecoderThreaded) or its pictures are too large for one (see
// DecoderThreadsFor). Pictures come out in display order: a stream with B
// pictures has the decoder hold some back until the pictures they precede
// have been decoded, and a drain brings out the ones still held when no
// more input follows (a paused seek, the end of a recording, a reset).
//
// Driving it: SendVideoPayload, then ReceiveVideoPicture until it returns
// anything but 0; DrainVideoDecoder, then ReceiveVideoPicture until it
// returns anything but 0, after which the decoder takes input again from
// a key frame on. DecodeVideoFrame does one payload in one call.
#pragma once

#include <cstdint>

namespace korvo {

// VideoDecoder::kind values.
constexpr int kDecoderNone = -1;
constexpr int kDecoderH264 = 0;
constexpr int kDecoderH265 = 1;

// DecodeVideoFrame statuses besides 0 (a picture) and -1 (no valid kind).
constexpr int kDecodeNothing = -2;   // nothing to decode / no picture yet
constexpr int kDecodeUnusable = -3;  // the instance cannot be used any more

struct VideoDecoder {
  int kind = kDecoderNone;
  void* handle = nullptr;  // the decoder instance, null when none
  int reserved[2] = {0, 0};
  int width = 0;   // picture size the decoder was created for
  int height = 0;
  int threads = 1;  // decoding threads it was created with, as asked (see DecoderThreadsFor)
};

// One decoded picture: planar Y'CbCr (4:2:0, 4:2:2, 4:4:4, 8 to 12 bits,
// or monochrome with no chroma planes) as the stream codes it. The planes
// belong to the decoder and stay valid until the next call on the same
// record.
struct DecodedPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;  // null for monochrome pictures, as v
  const uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int lumaStride = 0;    // bytes
  int chromaStride = 0;  // bytes
  int pixelFormat = -1;  // libavutil's AVPixelFormat of the planes
  int fullRange = 0;     // 1: samples use the full range (0..255 at 8 bits), 0: 16..235
  int matrix = 2;        // libavutil's AVColorSpace: 1 BT.709, 5 and 6 BT.601, 9 BT.2020;
                         // 2 (not said) converts as BT.601
  int64_t tag = -1;      // SendVideoPayload's tag of the payload that carried the picture
  int unit = 0;          // which access unit of that payload (0 = the first)
  const void* frame = nullptr;  // the decoder's AVFrame holding the planes (CKeptPicture keeps it)
};

// Access units of one payload that keep their own place in a tag; a payload
// with more goes in whole, later units sharing the last place.
constexpr int kMaxUnitsPerPayload = 4096;

// Creates a decoder of `kind` (kDecoderH264 or kDecoderH265) and records
// kind, handle, width and height whatever the outcome (a failure leaves the
// handle null). 0 for H.264 (success shows as a non-null handle); for H.265
// 0 on success and a negative status otherwise. Any other kind: -1 with the
// record unchanged. `refLimit` is accepted for the callers' bookkeeping;
// libavcodec sizes its reference pictures from the stream.
int CreateVideoDecoder(VideoDecoder* decoder, int kind, int width, int height, int refLimit);

// CreateVideoDecoder with `threads` (1..kMaxDecoderThreads) frame threads:
// the pictures are the same, bit for bit, but each comes out up to
// threads - 1 payloads late, so such a record holds pictures (and needs a
// drain) whether or not its stream has B pictures. For runs where nothing
// is shown until the last picture (a seek's way to its target), where the
// delay costs nothing and the threads divide the wait.
constexpr int kMaxDecoderThreads = 4;
int CreateVideoDecoderThreaded(VideoDecoder* decoder, int kind, int width, int height, int threads);

// The frame threads a decoder asked for `asked` threads runs for pictures
// of `width` x `height` on `cores` processors. Up to kPixelsPerDecodeThread
// a picture (a 4 MP camera) one thread decodes a recorder's highest rate,
// 30 pictures a second, with time to spare; larger pictures get a thread
// per kPixelsPerDecodeThread begun, at most kMaxDecoderThreads and never
// more than the cores, so that one core that cannot keep up is not the
// limit. Their pictures are the single thread's, in the same order; each
// comes out up to threads - 1 payloads late. The record's `threads` stays
// what was asked: callers compare it with what they ask to know when a
// decoder must be made anew. An unknown size (0) keeps what was asked.
constexpr int kPixelsPerDecodeThread = 2688 * 1520;
int DecoderThreadsFor(int width, int height, int asked, int cores);

// Hands one payload of Annex B bytes (one access unit, or several: the
// parameter sets and a key picture, or a whole group) to the decoder; it is
// decoded by the ReceiveVideoPicture calls that follow, which must run
// until they return non-zero before the next payload is sent. `payload`
// must stay valid until then. `tag` (0 or more, below 2^50) comes back in
// every picture the payload carries. 0; kDecodeUnusable when the record has
// no instance; -1 when it has no valid kind; kDecodeNothing for an empty
// payload.
int SendVideoPayload(VideoDecoder* decoder, const uint8_t* payload, uint32_t length, int64_t tag);

// The next picture in display order. 0 with `picture` filled (valid until
// the next call on the record); kDecodeNothing when the payload sent is
// used up (or the drain is done) with nothing more to show; kDecodeUnusable
// when the instance cannot go on; -1 when the record has no valid kind;
// else the first failing libavcodec status of the payload, when the payload
// gave no picture at all.
int ReceiveVideoPicture(VideoDecoder* decoder, DecodedPicture* picture);

// No more input follows for now: the pictures held back for reordering
// come out through ReceiveVideoPicture. After the last, the decoder has
// forgotten its reference pictures and takes input again from a key frame
// on. 0; kDecodeUnusable or -1 as above.
int DrainVideoDecoder(VideoDecoder* decoder);

// True when pictures of payloads already sent are held back for reordering
// (a stream with B pictures) or by the decoder's threads: only more input
// or a drain brings them out.
bool VideoDecoderHoldsPictures(const VideoDecoder* decoder);

// True when the stream shows pictures in another order than it codes them
// (B pictures), as far as the decoder has seen.
bool VideoDecoderReorders(const VideoDecoder* decoder);

// Forgets every held picture and reference (the slot shows another
// channel); input is taken again from a key frame on.
void DiscardVideoPictures(VideoDecoder* decoder);

// SendVideoPayload and ReceiveVideoPicture of one payload in one call: the
// last picture the payload brought out is returned (earlier ones are
// passed over). 0 with `picture` filled when a picture came out;
// kDecodeNothing when none did; kDecodeUnusable, -1 and other failing
// statuses as ReceiveVideoPicture.
int DecodeVideoFrame(VideoDecoder* decoder, const uint8_t* payload, uint32_t length,
                     DecodedPicture* picture);

// Deletes the instance, if any, and resets the record to kind -1, no
// handle, size 0 x 0, one thread.
void DestroyVideoDecoder(VideoDecoder* decoder);

}  // namespace korvo
