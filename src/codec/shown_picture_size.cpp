#include "codec/shown_picture_size.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "codec/bit_reader.h"
#include "codec/codec_parser.h"
#include "codec/nal.h"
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

namespace {

// The frame cropping (H.264) or conformance window (H.265) of an SPS, in
// chroma units.
struct CropWindow {
  uint64_t left = 0, right = 0, top = 0, bottom = 0;
};

// Reads the flag and, when set, the four offsets.
CropWindow ReadCropWindow(BitReader& r) {
  CropWindow crop;
  if (r.ReadBit() != 0) {
    crop.left = r.ReadUe();
    crop.right = r.ReadUe();
    crop.top = r.ReadUe();
    crop.bottom = r.ReadUe();
  }
  return crop;
}

// The coded size less the window; false when the window leaves nothing or
// the size does not fit an int.
bool CroppedSize(uint64_t codedWidth, uint64_t codedHeight, uint64_t unitX, uint64_t unitY, const CropWindow& crop,
                 int* width, int* height) {
  const uint64_t cutX = unitX * (crop.left + crop.right), cutY = unitY * (crop.top + crop.bottom);
  if (codedWidth > INT32_MAX || codedHeight > INT32_MAX || cutX >= codedWidth || cutY >= codedHeight) return false;
  *width = static_cast<int>(codedWidth - cutX);
  *height = static_cast<int>(codedHeight - cutY);
  return true;
}

// Bytes of a payload searched for the SPS, and the most of it decoded: the
// parameter sets sit at its head and an SPS is short.
constexpr size_t kSpsSearchBytes = 512;
constexpr size_t kSpsWorkBytes = 512;
constexpr int kH264SpsType = 7;
constexpr int kH265SpsType = 33;

// The SPS's RBSP (emulation prevention removed, NAL header skipped); its
// size, 0 when the head of the payload holds no SPS.
size_t FindSpsRbsp(const uint8_t* data, size_t len, bool h265, uint8_t* work) {
  const size_t limit = std::min(len, kSpsSearchBytes);
  const size_t header = h265 ? 2 : 1;
  for (size_t i = 0; i + 3 + header <= limit; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t b = data[i + 3];
    const int type = h265 ? (b >> 1) & 0x3F : b & 0x1F;
    if (type != (h265 ? kH265SpsType : kH264SpsType)) continue;
    const size_t body = i + 3 + header;
    size_t end = body;
    while (end + 2 < limit && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    if (end + 2 >= limit) end = limit;
    return DecodeNal(data + body, end - body, work, kSpsWorkBytes);
  }
  return 0;
}

void SkipH264ScalingLists(BitReader& r, int lists) {
  for (int i = 0; i < lists; ++i) {
    if (r.ReadBit() == 0) continue;
    const int size = i < 6 ? 16 : 64;
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
      next = (last + r.ReadSe() + 256) % 256;
      if (next != 0) last = next;
    }
  }
}

// Profiles whose SPS carries the chroma format and bit depths.
bool HasChromaFormat(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

// The picture size a decoder puts out for an H.264 SPS: frames of two
// fields where frame_mbs_only_flag is 0, the cropping window applied.
// `fieldRule`: the stream is coded as frames, so a 720 x 240 / 288 size is
// a recorder's field picture that the 720 rule doubles.
bool H264ShownSize(BitReader r, int* width, int* height, bool* fieldRule) {
  const uint32_t profile = r.ReadBits(8);
  r.SkipBits(16);  // constraint flags, level
  if (r.ReadUe() > 31) return false;
  uint64_t chroma = 1;
  bool separatePlanes = false;
  if (HasChromaFormat(profile)) {
    chroma = r.ReadUe();
    if (chroma > 3) return false;
    if (chroma == 3) separatePlanes = r.ReadBit() != 0;
    r.ReadUe();  // bit depths
    r.ReadUe();
    r.ReadBit();
    if (r.ReadBit() != 0) SkipH264ScalingLists(r, chroma != 3 ? 8 : 12);
  }
  r.ReadUe();  // log2_max_frame_num_minus4
  const uint64_t pocType = r.ReadUe();
  if (pocType == 0) {
    r.ReadUe();
  } else if (pocType == 1) {
    r.ReadBit();
    r.ReadSe();
    r.ReadSe();
    const uint64_t cycle = r.ReadUe();
    if (cycle > 255) return false;
    for (uint64_t i = 0; i < cycle; ++i) r.ReadSe();
  } else if (pocType != 2) {
    return false;
  }
  r.ReadUe();  // max_num_ref_frames
  r.ReadBit();
  const uint64_t mbs = r.ReadUe() + 1;
  const uint64_t mapUnits = r.ReadUe() + 1;
  const bool frameMbsOnly = r.ReadBit() != 0;
  if (!frameMbsOnly) r.ReadBit();
  r.ReadBit();  // direct_8x8_inference_flag
  const CropWindow crop = ReadCropWindow(r);
  const uint64_t arrayType = separatePlanes ? 0 : chroma;
  const uint64_t unitX = arrayType == 0 || arrayType == 3 ? 1 : 2;
  const uint64_t unitY = (arrayType == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
  if (!CroppedSize(mbs * 16, mapUnits * 16 * (frameMbsOnly ? 1 : 2), unitX, unitY, crop, width, height)) {
    return false;
  }
  *fieldRule = frameMbsOnly;
  return true;
}

void SkipH265ProfileTierLevel(BitReader& r, uint32_t subLayers) {
  constexpr int kProfileBits = 88;
  constexpr int kLevelBits = 8;
  r.SkipBits(kProfileBits + kLevelBits);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (uint32_t i = 0; i < subLayers; ++i) {
    profilePresent[i] = r.ReadBit() != 0;
    levelPresent[i] = r.ReadBit() != 0;
  }
  if (subLayers > 0) r.SkipBits(2 * (8 - subLayers));
  for (uint32_t i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) r.SkipBits(kProfileBits);
    if (levelPresent[i]) r.SkipBits(kLevelBits);
  }
}

// The picture size an H.265 SPS gives, its conformance window applied.
bool H265ShownSize(BitReader r, int* width, int* height) {
  r.SkipBits(4);  // sps_video_parameter_set_id
  const uint32_t subLayers = r.ReadBits(3);
  if (subLayers > 6) return false;
  r.ReadBit();
  SkipH265ProfileTierLevel(r, subLayers);
  if (r.ReadUe() > 15) return false;
  const uint64_t chroma = r.ReadUe();
  if (chroma > 3) return false;
  bool separatePlanes = false;
  if (chroma == 3) separatePlanes = r.ReadBit() != 0;
  const uint64_t codedWidth = r.ReadUe();
  const uint64_t codedHeight = r.ReadUe();
  const CropWindow crop = ReadCropWindow(r);
  const uint64_t arrayType = separatePlanes ? 0 : chroma;
  const uint64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
  const uint64_t unitY = arrayType == 1 ? 2 : 1;
  return CroppedSize(codedWidth, codedHeight, unitX, unitY, crop, width, height);
}

}  // namespace

bool ProbePictureSize(const uint8_t* data, size_t len, bool h265, int* width, int* height) {
  int w = 0;
  int h = 0;
  // The parser of the decode loop: it says whether the payload begins with
  // the parameter sets (and reads their coded size).
  const int found = h265 ? CH265Parser().GetPictureSize(data, len, &w, &h)
                         : CH264Parser().GetPictureSize(data, len, &w, &h);
  if (found != 1 || w <= 0 || h <= 0) return false;
  // The size shown: cropping applied, and frames of two fields whole.
  uint8_t work[kSpsWorkBytes];
  const size_t rbsp = FindSpsRbsp(data, len, h265, work);
  int shownWidth = 0, shownHeight = 0;
  bool fieldRule = true;
  const bool read = rbsp > 0 && (h265 ? H265ShownSize(BitReader(work, rbsp), &shownWidth, &shownHeight)
                                      : H264ShownSize(BitReader(work, rbsp), &shownWidth, &shownHeight, &fieldRule));
  if (read && shownWidth > 0 && shownHeight > 0) {
    *width = shownWidth;
    *height = DisplayHeight(fieldRule ? ApplyFieldHeightRule(shownWidth, shownHeight) : shownHeight);
    return true;
  }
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
