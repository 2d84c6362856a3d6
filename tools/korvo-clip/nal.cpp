#include "nal.h"

#include <algorithm>

namespace korvo::clip {
namespace {

// H.264 nal_unit_type values.
constexpr int kH264Slice = 1, kH264Idr = 5, kH264Sei = 6, kH264Sps = 7, kH264Pps = 8, kH264Aud = 9;
// H.265 nal_unit_type values.
constexpr int kH265FirstIrap = 16, kH265LastIrap = 21, kH265Vps = 32, kH265Sps = 33, kH265Pps = 34,
              kH265Aud = 35, kH265PrefixSei = 39;

bool IsPicture(Codec codec, int type) {
  return codec == Codec::H265 ? type < 32 : (type >= kH264Slice && type <= kH264Idr);
}

bool IsKeyPicture(Codec codec, int type) {
  return codec == Codec::H265 ? (type >= kH265FirstIrap && type <= kH265LastIrap) : type == kH264Idr;
}

// An H.264 SEI unit whose first message is a recovery point (payload type 6):
// encoders of open groups mark their key pictures, which are not IDR
// pictures, with it.
bool IsRecoveryPointSei(Codec codec, int type, const ByteSpan& nal) {
  return codec == Codec::H264 && type == kH264Sei && nal.size > 1 && nal.data[1] == 6;
}

bool IsDelimiter(Codec codec, int type) { return type == (codec == Codec::H265 ? kH265Aud : kH264Aud); }

// Rank among the parameter sets, in the order a GopStart holds them; -1: not one.
int ParameterSetRank(Codec codec, int type) {
  if (codec == Codec::H265) {
    if (type == kH265Vps) return 0;
    if (type == kH265Sps) return 1;
    if (type == kH265Pps) return 2;
    return -1;
  }
  if (type == kH264Sps) return 1;
  if (type == kH264Pps) return 2;
  return -1;
}

// Non-picture units that can only come first in an access unit.
bool OpensAccessUnit(Codec codec, int type) {
  if (codec == Codec::H265)
    return (type >= kH265Vps && type <= kH265Aud) || type == kH265PrefixSei || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
  return (type >= kH264Sei && type <= kH264Aud) || (type >= 14 && type <= 18);
}

// first_mb_in_slice == 0 / first_slice_segment_in_pic_flag: the first bit after the header.
bool IsFirstSliceOfPicture(Codec codec, const ByteSpan& nal) {
  const size_t header = codec == Codec::H265 ? 2 : 1;
  return nal.size > header && (nal.data[header] & 0x80) != 0;
}

void AppendWithStartCode(std::vector<uint8_t>& out, const ByteSpan& nal) {
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStartCode, kStartCode + 4);
  out.insert(out.end(), nal.data, nal.data + nal.size);
}

}  // namespace

std::vector<ByteSpan> SplitNalUnits(const uint8_t* data, size_t size) {
  std::vector<ByteSpan> nals;
  size_t i = 0;
  size_t begin = SIZE_MAX;  // start of the current NAL unit's payload
  auto close = [&](size_t end) {
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) nals.push_back(ByteSpan{data + begin, end - begin});
  };
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (begin != SIZE_MAX) close(i);
      i += 3;
      begin = i;
      continue;
    }
    // Skip ahead quickly: a start code needs a zero at i + 2 or later.
    if (data[i + 2] != 0) {
      i += 3;
    } else {
      ++i;
    }
  }
  if (begin != SIZE_MAX) close(size);
  return nals;
}

int NalUnitType(Codec codec, const ByteSpan& nal) {
  if (nal.size == 0) return -1;
  return codec == Codec::H265 ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
}

bool AccessUnitSplitter::Add(const ByteSpan& nal) {
  const int type = NalUnitType(codec_, nal);
  const bool picture = IsPicture(codec_, type);
  const bool opens = picture ? IsFirstSliceOfPicture(codec_, nal) : OpensAccessUnit(codec_, type);
  if (opens && hasPicture_) {
    if (!sink_(current_)) return false;
    current_.clear();
    hasPicture_ = false;
  }
  current_.push_back(nal);
  hasPicture_ = hasPicture_ || picture;
  return true;
}

bool AccessUnitSplitter::Flush() {
  const bool ok = !hasPicture_ || sink_(current_);
  current_.clear();
  hasPicture_ = false;
  return ok;
}

bool AccessUnitEmitter::Emit(const std::vector<ByteSpan>& accessUnit, Micros time, bool& written) {
  written = false;
  bool key = false;
  bool recoveryPoint = false;
  bool picture = false;
  std::vector<std::pair<int, ByteSpan>> found;  // parameter sets of this unit with their rank
  std::vector<ByteSpan> rest;
  for (const ByteSpan& nal : accessUnit) {
    const int type = NalUnitType(codec_, nal);
    if (IsDelimiter(codec_, type)) continue;
    const int rank = ParameterSetRank(codec_, type);
    if (rank >= 0) {
      found.emplace_back(rank, nal);
      continue;
    }
    key = key || IsKeyPicture(codec_, type);
    recoveryPoint = recoveryPoint || IsRecoveryPointSei(codec_, type, nal);
    picture = picture || IsPicture(codec_, type);
    rest.push_back(nal);
  }
  // A recovery point with its parameter sets opens a group as an IDR does.
  key = key || (recoveryPoint && picture && !found.empty());
  // Parameter sets update the copies a GopStart holds, kind by kind; outside
  // a key picture they are not written, since a Picture entry must not look
  // like a GopStart.
  bool replaced[3] = {false, false, false};
  for (const auto& [rank, nal] : found) {
    if (!replaced[rank]) parameterSets_[rank].clear();
    replaced[rank] = true;
    parameterSets_[rank].emplace_back(nal.data, nal.data + nal.size);
  }
  const bool h265 = codec_ == Codec::H265;
  if (key) {
    std::vector<ByteSpan> sets;
    for (const auto& kind : parameterSets_)
      for (const auto& p : kind) sets.push_back(ByteSpan{p.data(), p.size()});
    const bool complete = !parameterSets_[1].empty() && !parameterSets_[2].empty() &&
                          (codec_ != Codec::H265 || !parameterSets_[0].empty());
    if (!complete) return true;
    if (!writer_.AddVideoNals(h265 ? kTypeGopStartH265 : kTypeGopStartH264, sets, time) ||
        !writer_.AddVideoNals(h265 ? kTypeKeyPictureH265 : kTypeKeyPictureH264, rest, time))
      return false;
    if (!keySeen_) {
      for (const ByteSpan& s : sets) AppendWithStartCode(firstKey_, s);
      for (const ByteSpan& s : rest) AppendWithStartCode(firstKey_, s);
    }
    keySeen_ = true;
    ++gopStarts_;
    written = true;
    return true;
  }
  if (!keySeen_) return true;
  if (!writer_.AddVideoNals(h265 ? kTypePictureH265 : kTypePictureH264, rest, time)) return false;
  written = true;
  return true;
}

}  // namespace korvo::clip
