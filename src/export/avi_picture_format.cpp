#include "export/avi_picture_format.h"

#include <xvid.h>

#include <cstring>

#include "codec/codec_parser.h"
#include "codec/nal.h"
#include "codec/xvid_core.h"

namespace korvo {
namespace {

// xvidcore reads the video object layer header of an MPEG-4 Part 2 stream.
bool ProbeMpeg4(const uint8_t* data, size_t length, int* width, int* height) {
  if (!InitXvidCore()) return false;
  xvid_dec_create_t create;
  std::memset(&create, 0, sizeof(create));
  create.version = XVID_VERSION;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) return false;

  xvid_dec_frame_t frame;
  std::memset(&frame, 0, sizeof(frame));
  frame.version = XVID_VERSION;
  frame.bitstream = const_cast<uint8_t*>(data);
  frame.length = static_cast<int>(length);
  frame.output.csp = XVID_CSP_NULL;
  xvid_dec_stats_t stats;
  std::memset(&stats, 0, sizeof(stats));
  stats.version = XVID_VERSION;
  const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
  xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
  if (used < 0 || stats.type != XVID_TYPE_VOL) return false;
  *width = stats.data.vol.width;
  *height = stats.data.vol.height;
  return true;
}

// H.264: the SPS must be followed by its PPS within 128 bytes, as recorders
// write it; the reader applies the 720 rule itself.
bool ProbeH264(const uint8_t* data, size_t length, int* width, int* height) {
  uint8_t rbsp[kNalRbspBufferSize];
  NalRbsp nal;
  nal.rbsp = rbsp;
  return ProbeH264PictureSize(data, length, &nal, width, height) == 0;
}

// H.265: a VPS, then the SPS.
bool ProbeH265(const uint8_t* data, size_t length, int* width, int* height) {
  if (CH265Parser().GetPictureSize(data, length, width, height) != 1) return false;
  *height = ApplyFieldHeightRule(*width, *height);
  return true;
}

}  // namespace

bool ProbePictureFormat(const uint8_t* data, size_t length, PictureFormat* out) {
  *out = PictureFormat{};
  if (data == nullptr) return false;
  int width = 0, height = 0;
  switch (GetCodecType(data, length, nullptr)) {
    case VideoCodec::kMpeg4:
      out->codec = VideoCodec::kMpeg4;
      if (!ProbeMpeg4(data, length, &width, &height)) return false;
      height = ApplyFieldHeightRule(width, height);
      break;
    case VideoCodec::kH264:
      // A four-byte start code: H.265 key pictures open with their VPS.
      if (ParseCodecType(data, length) == 1) {
        out->codec = VideoCodec::kH265;
        if (!ProbeH265(data, length, &width, &height)) return false;
      } else {
        out->codec = VideoCodec::kH264;
        if (!ProbeH264(data, length, &width, &height)) return false;
      }
      break;
    default:
      return false;
  }
  // The size is the coded one the parameter sets give (1088 lines for 1080p
  // H.264), with the 720 rule applied.
  if (width <= 0 || height <= 0) return false;
  out->width = width;
  out->height = height;
  return true;
}

uint32_t FourCcForCodec(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH264: return MakeFourCc('H', '2', '6', '4');
    // "H265": GStreamer knows H.265 in AVI only by this tag (not "HEVC");
    // ffmpeg, mediainfo, mpv and mplayer read either.
    case VideoCodec::kH265: return MakeFourCc('H', '2', '6', '5');
    default: return MakeFourCc('X', 'V', 'I', 'D');
  }
}

}  // namespace korvo
