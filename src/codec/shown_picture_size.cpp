/*
 * Turns the parameter sets at the head of a payload into the size to show, choosing the parser by
 * a flag or by the payload's own bytes.
 */
#include "codec/shown_picture_size.h"

#include "codec/codec_parser.h"
#include "store/payload_codec.h"

namespace korvo {

int DisplayHeight(int codedHeight) {
  switch (codedHeight) {
    case 128: return 120;
    case 192: return 180;
    case 368: return 360;
    case 544: return 540;
    case 1088: return 1080;
    default: return codedHeight;
  }
}

bool ProbePictureSize(const uint8_t* data, size_t len, bool h265, int* width, int* height) {
  int w = 0;
  int h = 0;
  const int found = h265 ? CH265Parser().GetPictureSize(data, len, &w, &h)
                         : CH264Parser().GetPictureSize(data, len, &w, &h);
  // Checked before either output is written, which keeps them untouched on failure.
  if (found != 1 || w <= 0 || h <= 0) return false;
  *width = w;
  *height = DisplayHeight(ApplyFieldHeightRule(w, h));
  return true;
}

bool ProbeCodecAndSize(const uint8_t* bytes, size_t length, bool h265Flag, std::string* codec,
                       int* width, int* height) {
  const VideoCodec kind = ClassifyPayloadCodec(bytes, length, h265Flag);
  *codec = VideoCodecName(kind);
  *width = 0;
  *height = 0;
  if (kind != VideoCodec::kH264 && kind != VideoCodec::kH265) return false;
  // The classified kind, not h265Flag, picks the parser here; if it finds no size, the zeros set
  // above remain.
  return ProbePictureSize(bytes, length, kind == VideoCodec::kH265, width, height);
}

}  // namespace korvo
