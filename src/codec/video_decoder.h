// The decoder adapter: one H.264 or H.265 decoder behind three calls. The
// decode workers and the AVI export each keep their own records.
//
// The decoders are libavcodec's `h264` and `hevc`, one codec context per
// record, set for low delay (no frame threading, one thread, a picture out
// as soon as it is decoded).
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
};

// Creates a decoder of `kind` (kDecoderH264 or kDecoderH265) and records
// kind, handle, width and height whatever the outcome (a failure leaves the
// handle null). 0 for H.264 (success shows as a non-null handle); for H.265
// 0 on success and a negative status otherwise. Any other kind: -1 with the
// record unchanged. `refLimit` is accepted for the callers' bookkeeping;
// libavcodec sizes its reference pictures from the stream.
int CreateVideoDecoder(VideoDecoder* decoder, int kind, int width, int height, int refLimit);

// Decodes one payload of Annex B bytes. The payload may carry several
// access units (parameter sets and a key picture, or more): each is decoded
// and the last picture produced is returned. 0 with `picture` filled when a
// picture was produced; kDecodeNothing when none was; kDecodeUnusable when
// the record has no instance; -1 when the record has no valid kind; other
// negative libavcodec statuses pass through.
int DecodeVideoFrame(VideoDecoder* decoder, const uint8_t* payload, uint32_t length,
                     DecodedPicture* picture);

// Deletes the instance, if any, and resets the record to kind -1, no
// handle, size 0 x 0.
void DestroyVideoDecoder(VideoDecoder* decoder);

}  // namespace korvo
