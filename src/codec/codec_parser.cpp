#include "codec/codec_parser.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "codec/bit_reader.h"
#include "codec/nal.h"
#include "platform/debug_log.h"

namespace korvo {
namespace {

// Bytes of a parameter-set search: the SPS is looked for within 128 bytes,
// the PPS within 260 (a PPS with a long scaling list can pass 256).
constexpr int kSpsSearchLength = 128;
constexpr int kPpsSearchLength = 260;
constexpr int kPpsLongResult = 256;
constexpr int kVpsSearchLength = 64;
constexpr int kMaxSpsId = 32;
constexpr int kMaxPocCycleSkips = 256;

// Sizes that do not fit an int are no size at all.
bool StoreSize(uint64_t width, uint64_t height, int* widthOut, int* heightOut) {
  if (width > INT_MAX || height > INT_MAX) return false;
  *widthOut = static_cast<int>(width);
  *heightOut = static_cast<int>(height);
  return true;
}

void SkipScalingList(BitReader& reader, int entries) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < entries; ++j) {
    if (next != 0) {
      const int64_t delta = reader.ReadSe();
      next = static_cast<int>(((last + delta) % 256 + 256) % 256);
    }
    if (next != 0) last = next;
  }
}

// The H.264 SPS body after the NAL header, emulation prevention removed.
int ReadH264SpsSize(const uint8_t* rbsp, size_t size, int* width, int* height) {
  BitReader reader(rbsp, size);
  const int profileIdc = static_cast<int>(reader.ReadBits(8));
  reader.ReadBit();  // constraint_set0_flag
  reader.ReadBit();  // constraint_set1_flag
  reader.ReadBit();  // constraint_set2_flag
  reader.SkipBits(5);
  reader.SkipBits(8);  // level_idc
  const uint64_t spsId = reader.ReadUe();
  if (reader.AtEnd() || spsId >= kMaxSpsId) return -1;

  if (DebugOutputEnabled()) DebugOutput("i_progile_idc = " + std::to_string(profileIdc));

  if (profileIdc >= 100 || profileIdc == 44) {
    const uint64_t chromaFormatIdc = reader.ReadUe();
    if (chromaFormatIdc == 3) reader.SkipBits(1);  // separate_colour_plane_flag
    reader.ReadUe();                               // bit_depth_luma_minus8
    reader.ReadUe();                               // bit_depth_chroma_minus8
    reader.SkipBits(1);                            // qpprime_y_zero_transform_bypass_flag
    if (reader.ReadBit() != 0) {                   // seq_scaling_matrix_present_flag
      const int lists = chromaFormatIdc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (reader.ReadBit() != 0) SkipScalingList(reader, i < 6 ? 16 : 64);
      }
    }
  }

  reader.ReadUe();  // log2_max_frame_num_minus4
  const uint64_t pocType = reader.ReadUe();
  if (pocType == 0) {
    reader.ReadUe();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    reader.SkipBits(1);  // delta_pic_order_always_zero_flag
    reader.ReadUe();     // offset_for_non_ref_pic
    reader.ReadUe();     // offset_for_top_to_bottom_field
    const uint64_t cycle = reader.ReadUe();
    const uint64_t skips = std::min<uint64_t>(cycle, kMaxPocCycleSkips);
    for (uint64_t i = 0; i < skips; ++i) reader.ReadUe();
  } else if (pocType > 2) {
    return -1;
  }

  reader.ReadUe();     // max_num_ref_frames
  reader.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
  const uint64_t widthInMbs = reader.ReadUe() + 1;
  const uint64_t heightInMapUnits = reader.ReadUe() + 1;
  // The height stays in map units (field height for interlaced material)
  // and the cropping window is not applied; the users of the size correct
  // both.
  return StoreSize(widthInMbs * 16, heightInMapUnits * 16, width, height) ? 0 : -1;
}

// Removes emulation prevention from the `length` bytes at `body` into the
// zeroed work buffer; returns the bytes produced.
size_t FillWorkBuffer(const uint8_t* body, int length, uint8_t (&work)[kSpsWorkBufferSize]) {
  std::fill(work, work + kSpsWorkBufferSize, uint8_t{0});
  if (length <= 0) return 0;
  const size_t count = std::min<size_t>(static_cast<size_t>(length), kSpsWorkBufferSize);
  return DecodeNal(body, count, work, kSpsWorkBufferSize);
}

}  // namespace

int ApplyFieldHeightRule(int width, int height) {
  if (width == 720 && (height == 240 || height == 288)) return height * 2;
  return height;
}

// ---- H.264 ----

int CH264Parser::GetNalKind(const uint8_t* nal) const {
  switch (nal[0] & 0x1F) {
    case 7: return kNalSps;
    case 8: return kNalPps;
    case 6: return kNalSei;
    case 5: return kNalIdr;
    case 1: return kNalSlice;
    case 24: return kNalAggregation;  // STAP-A
    case 28: return kNalFragment;     // FU-A
    default: return kNalOther;
  }
}

int CH264Parser::GetSliceStartBits(const uint8_t* nal, size_t size) const {
  return size >= 2 ? (nal[1] & 0xE0) : 0;
}

int CH264Parser::BuildFragmentHeader(const uint8_t* fragment, size_t size, uint8_t* out) const {
  if (size < 2) return 0;
  out[0] = static_cast<uint8_t>((fragment[1] & 0x1F) | (fragment[0] & 0x60));
  return 1;
}

int CH264Parser::CalcSpsLength(const uint8_t* buffer, size_t size) const {
  return CalcNalLength(buffer, size, kSpsSearchLength, 7, 8, 0x1F);
}

int CH264Parser::CalcPpsLength(const uint8_t* buffer, size_t size, int* nextKind) const {
  int length = CalcNalLength(buffer, size, kPpsSearchLength, 8, 6, 0x1F);
  *nextKind = kNalSei;
  if (length >= kPpsLongResult) {
    length = CalcNalLength(buffer, size, kPpsSearchLength, 8, 5, 0x1F);
    *nextKind = kNalIdr;
  }
  return length;
}

int CH264Parser::CalcSeiLength(const uint8_t* buffer, size_t size, int maxLength) const {
  return CalcNalLength(buffer, size, maxLength, 6, 5, 0x1F);
}

VideoCodec CH264Parser::GetCodecId() const { return VideoCodec::kH264; }

int CH264Parser::ParseSps(const uint8_t* nal, int length, int* width, int* height) const {
  uint8_t work[kSpsWorkBufferSize];
  const size_t produced = FillWorkBuffer(nal + 1, length, work);
  return ReadH264SpsSize(work, produced, width, height);
}

int CH264Parser::GetPictureSize(const uint8_t* payload, size_t size, int* width,
                                int* height) const {
  const int n = CalcSpsLength(payload, size);
  if (n < 1) return 0;
  // The SPS body follows the start code and the one-byte header.
  const size_t available = size - 5;
  ParseSps(payload + 4, static_cast<int>(std::min<size_t>(static_cast<size_t>(n), available)),
           width, height);
  return 1;
}

// ---- H.265 ----

int CH265Parser::GetNalKind(const uint8_t* nal) const {
  switch (nal[0] & 0x7E) {
    case 64: return kNalVps;
    case 66: return kNalSps;
    case 68: return kNalPps;
    case 78: return kNalSei;    // prefix SEI
    case 38: return kNalIdr;    // IDR_W_RADL
    case 2: return kNalSlice;   // TRAIL_R
    case 98: return kNalFragment;
    default: return kNalOther;
  }
}

int CH265Parser::GetSliceStartBits(const uint8_t* nal, size_t size) const {
  return size >= 3 ? (nal[2] & 0xC0) : 0;
}

int CH265Parser::BuildFragmentHeader(const uint8_t* fragment, size_t size, uint8_t* out) const {
  if (size < 3) return 0;
  out[0] = static_cast<uint8_t>((fragment[2] & 0x3F) << 1);
  out[1] = 1;
  return 2;
}

int CH265Parser::CalcSpsLength(const uint8_t* buffer, size_t size) const {
  return CalcNalLength(buffer, size, kSpsSearchLength, 66, 68, 0x7E);
}

int CH265Parser::CalcPpsLength(const uint8_t* buffer, size_t size, int* nextKind) const {
  int length = CalcNalLength(buffer, size, kPpsSearchLength, 68, 78, 0x7E);
  *nextKind = kNalSei;
  if (length >= kPpsLongResult) {
    length = CalcNalLength(buffer, size, kPpsSearchLength, 68, 38, 0x7E);
    *nextKind = kNalIdr;
  }
  return length;
}

int CH265Parser::CalcSeiLength(const uint8_t* buffer, size_t size, int maxLength) const {
  return CalcNalLength(buffer, size, maxLength, 78, 38, 0x7E);
}

VideoCodec CH265Parser::GetCodecId() const { return VideoCodec::kH265; }

int CH265Parser::ParseSps(const uint8_t* nal, int length, int* width, int* height) const {
  uint8_t work[kSpsWorkBufferSize];
  const size_t produced = FillWorkBuffer(nal + 2, length, work);
  BitReader reader(work, produced);
  reader.SkipBits(4);  // sps_video_parameter_set_id
  const int maxSubLayersMinus1 = static_cast<int>(reader.ReadBits(3));
  reader.SkipBits(1);  // sps_temporal_id_nesting_flag

  // profile_tier_level: the general part, then the sub-layer flags, their
  // alignment, and the sub-layer profiles and levels that are present.
  reader.SkipBits(96);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = reader.ReadBit() != 0;
    levelPresent[i] = reader.ReadBit() != 0;
  }
  if (maxSubLayersMinus1 > 0) reader.SkipBits(2 * (8 - maxSubLayersMinus1));
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) reader.SkipBits(88);
    if (levelPresent[i]) reader.SkipBits(8);
  }

  reader.ReadUe();  // sps_seq_parameter_set_id
  if (reader.ReadUe() == 3) reader.SkipBits(1);  // chroma_format_idc, separate_colour_plane_flag
  const uint64_t picWidth = reader.ReadUe();
  const uint64_t picHeight = reader.ReadUe();
  return StoreSize(picWidth, picHeight, width, height) ? 0 : -1;
}

int CH265Parser::GetPictureSize(const uint8_t* payload, size_t size, int* width,
                                int* height) const {
  // The VPS runs up to the SPS, which must follow within 64 bytes.
  const int v = CalcNalLength(payload, size, kVpsSearchLength, 64, 66, 0x7E);
  if (v < 1) return 0;
  const size_t spsOffset = static_cast<size_t>(v);
  if (spsOffset >= size) return 0;
  const int n = CalcSpsLength(payload + spsOffset, size - spsOffset);
  if (n < 1) return 0;
  // The SPS body follows its start code and the two-byte header.
  const size_t rest = size - spsOffset;
  const size_t available = rest > 6 ? rest - 6 : 0;
  ParseSps(payload + spsOffset + 4,
           static_cast<int>(std::min<size_t>(static_cast<size_t>(n), available)), width, height);
  return 1;
}

// ---- second H.264 size reader ----

int ProbeH264PictureSize(const uint8_t* payload, size_t size, NalRbsp* nal, int* width,
                         int* height) {
  if (size < 5 || !IsStartCode4(payload) || (payload[4] & 0x1F) != 7) return -1;
  size_t ppsAt = 0;
  for (size_t k = 0; k <= kSpsSearchLength && k + 4 < size; ++k) {
    if (IsStartCode4(payload + k) && (payload[k + 4] & 0x1F) == 8) {
      ppsAt = k;
      break;
    }
  }
  if (ppsAt == 0) return -1;  // k = 0 holds the SPS itself, never a PPS

  const uint8_t header = payload[4];
  nal->nalUnitType = header & 0x1F;
  nal->nalRefIdc = (header >> 5) & 3;
  // The SPS body lies between its header and the PPS start code; it is at
  // most 123 bytes, well inside the RBSP buffer.
  const size_t body = ppsAt > 5 ? ppsAt - 5 : 0;
  nal->length = static_cast<int>(DecodeNal(payload + 5, body, nal->rbsp, kNalRbspBufferSize));

  int w = 0;
  int h = 0;
  if (nal->nalUnitType != 7 ||
      ReadH264SpsSize(nal->rbsp, static_cast<size_t>(nal->length), &w, &h) != 0) {
    w = 0;
    h = 0;
  }
  *width = w;
  *height = ApplyFieldHeightRule(w, h);
  return 0;
}

}  // namespace korvo
