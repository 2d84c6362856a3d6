/*
 * Tells the codec and picture size of an encoded key picture from its opening bytes.
 * ProbePictureFormat copies a prefix into a zero-padded buffer and picks the path by start code:
 * the four-byte form leads to the H.264 or H.265 parser, the three-byte form to xvidcore. Both
 * parsers find the SPS, strip its escape bytes with UnescapeNal and walk it with BitReader,
 * strictly in bitstream order, since the size lies behind variable-length codes. Nothing is kept
 * between calls but xvidcore's one-time set-up.
 */
#include "export/picture_probe.h"

#include <xvid.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace korvo {
namespace {

// The parameter sets of a key picture sit in its first few hundred bytes;
// the scans below look at most 64 + 132 bytes past the start plus the SPS
// body, so a zero-padded copy of this prefix keeps every read in bounds.
constexpr size_t kProbePrefix = 1024;
constexpr size_t kProbePadding = 512;

// Reads bits from the highest down; bitsLeft is the number still unread in the current byte, 1 to
// 8. Reads past the end give 0 instead of failing, so callers test AtEnd or the values they get.
struct BitReader {
  const uint8_t* cur;
  const uint8_t* end;
  int bitsLeft = 8;

  uint32_t ReadBit() {
    if (cur >= end) return 0;
    const uint32_t bit = (*cur >> (bitsLeft - 1)) & 1u;
    if (--bitsLeft == 0) {
      ++cur;
      bitsLeft = 8;
    }
    return bit;
  }
  uint32_t ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && cur < end; ++i) v = (v << 1) | ReadBit();
    return v;
  }
  void Skip(int n) {
    bitsLeft -= n;
    while (bitsLeft <= 0) {
      ++cur;
      bitsLeft += 8;
    }
  }
  // Unsigned Exp-Golomb: count the zeros before the first 1, read that many more bits and add
  // 2^zeros - 1. The bits 00101 give 2 zeros, then 01, so 1 + 3 = 4.
  uint32_t ReadUe() {
    int zeros = 0;
    while (zeros < 32) {
      if (cur >= end) break;
      if (ReadBit()) break;
      ++zeros;
    }
    if (zeros == 0) return 0;
    return ReadBits(zeros) + ((1u << zeros) - 1u);
  }
  // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
  int32_t ReadSe() {
    const uint32_t k = ReadUe();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool AtEnd() const { return cur >= end; }
};

// Drops the 03 that encoders put after two zero bytes: 00 00 03 01 becomes 00 00 01. The output is
// never longer than the input, so dst needs at most length bytes.
size_t UnescapeNal(const uint8_t* src, uint8_t* dst, size_t length) {
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    if (i + 3 < length && src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
      dst[o++] = 0;
      dst[o++] = 0;
      i += 3;
    } else {
      dst[o++] = src[i++];
    }
  }
  return o;
}

bool HasStartCode4(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

// Distance from the start code at `b` to the next four-byte start code whose
// NAL type (under `mask`) is `next`; `maxLength` when none lies in range.
int NalLength(const uint8_t* b, int maxLength, int first, int next, int mask) {
  if (!HasStartCode4(b) || (b[4] & mask) != first) return -1;
  if (maxLength <= 0) return 0;
  for (int k = 1; k < maxLength; ++k) {
    if (HasStartCode4(b + k) && (b[k + 4] & mask) == next) return k;
  }
  return maxLength;
}

void SkipScalingList(BitReader& r, int size) {
  // Only the bits consumed matter here, not the list. Once next becomes 0 the rest of the list
  // repeats the last value and takes no bits: a first delta of -8 ends the reading after one code.
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int delta = r.ReadSe();
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

// H.264 SPS body (after the one-byte NAL header); 0 on success.
int ParseH264Sps(const uint8_t* body, size_t length, int* width, int* height) {
  uint8_t work[kProbePadding + kProbePrefix] = {};
  if (length > sizeof(work)) length = sizeof(work);
  const size_t n = UnescapeNal(body, work, length);
  BitReader r{work, work + n};
  const uint32_t profile = r.ReadBits(8);
  r.ReadBit();
  r.ReadBit();
  r.ReadBit();
  r.Skip(5);
  r.ReadBits(8);
  const uint32_t spsId = r.ReadUe();
  if (r.AtEnd() || spsId >= 32) return -1;
  std::fprintf(stderr, "i_progile_idc = %d\n", static_cast<int>(profile));
  // These profiles carry chroma format, bit depths and scaling lists ahead of the size; not
  // reading them would shift every later field.
  if (profile >= 100 || profile == 44) {
    const uint32_t chroma = r.ReadUe();
    if (chroma == 3) r.ReadBit();
    r.ReadUe();
    r.ReadUe();
    r.ReadBit();
    if (r.ReadBit()) {
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (r.ReadBit()) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.ReadUe();
  const uint32_t pocType = r.ReadUe();
  if (pocType == 0) {
    r.ReadUe();
  } else if (pocType == 1) {
    r.ReadBit();
    r.ReadUe();
    r.ReadUe();
    uint32_t cycle = r.ReadUe();
    // Bounds the loop when a damaged stream gives a huge count.
    if (cycle > 256) cycle = 256;
    for (uint32_t i = 0; i < cycle; ++i) r.ReadUe();
  } else if (pocType > 2) {
    return -1;
  }
  // The size follows these two fields in 16-pixel units minus one: 44 gives 720. Cropping is not
  // read, so a 1080-line picture comes out as 1088.
  r.ReadUe();
  r.ReadBit();
  *width = static_cast<int>((r.ReadUe() + 1) * 16);
  *height = static_cast<int>((r.ReadUe() + 1) * 16);
  return 0;
}

// H.265 SPS body (after the two-byte NAL header).
void ParseH265Sps(const uint8_t* body, size_t length, int* width, int* height) {
  uint8_t work[kProbePadding + kProbePrefix] = {};
  if (length > sizeof(work)) length = sizeof(work);
  const size_t n = UnescapeNal(body, work, length);
  BitReader r{work, work + n};
  r.ReadBits(4);
  const int m = static_cast<int>(r.ReadBits(3));
  r.ReadBit();
  // The general profile (88 bits) and level (8 bits), the same sizes as for each sub-layer below.
  r.Skip(96);
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < m; ++i) {
    profilePresent[i] = r.ReadBit();
    levelPresent[i] = r.ReadBit();
  }
  // The flag pairs are padded to eight: with m = 2, 4 bits have been read and 12 are skipped.
  if (m > 0) r.Skip(2 * (8 - m));
  for (int i = 0; i < m; ++i) {
    if (profilePresent[i]) r.Skip(88);
    if (levelPresent[i]) r.Skip(8);
  }
  r.ReadUe();
  if (r.ReadUe() == 3) r.ReadBit();
  *width = static_cast<int>(r.ReadUe());
  *height = static_cast<int>(r.ReadUe());
}

// The SPS must be followed by a PPS within 128 bytes, as recorders write it.
bool ProbeH264(const uint8_t* p, int* width, int* height) {
  if (!HasStartCode4(p) || (p[4] & 0x1F) != 7) return false;
  int k = -1;
  for (int i = 0; i <= 128; ++i) {
    if (HasStartCode4(p + i) && (p[i + 4] & 0x1F) == 8) {
      k = i;
      break;
    }
  }
  if (k < 5) return false;
  int w = 0, h = 0;
  if (ParseH264Sps(p + 5, static_cast<size_t>(k - 5), &w, &h) != 0) return false;
  *width = w;
  *height = h;
  return true;
}

bool ProbeH265(const uint8_t* p, int* width, int* height) {
  // Under the mask 0x7E the type stays shifted up by one bit: 64, 66 and 68 are VPS, SPS and PPS.
  // If no SPS is found, v is 64 and the second call refuses what lies there.
  const int v = NalLength(p, 64, 64, 66, 0x7E);
  if (v < 1) return false;
  const int n = NalLength(p + v, 128, 66, 68, 0x7E);
  if (n < 1) return false;
  ParseH265Sps(p + v + 6, static_cast<size_t>(n), width, height);
  return true;
}

// xvidcore reads the video object layer header of an MPEG-4 Part 2 stream.
bool ProbeMpeg4(const uint8_t* data, size_t length, int* width, int* height) {
  static std::once_flag once;
  static bool ready = false;
  // Runs once per process even with several threads probing; a failed set-up is not tried again.
  std::call_once(once, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    ready = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) >= 0;
  });
  if (!ready) return false;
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
  // With stats passed, xvidcore stops at the layer header and reports its size as XVID_TYPE_VOL.
  // The handle is destroyed before the outcome is tested, so both returns below free it.
  const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
  xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
  if (used < 0 || stats.type != XVID_TYPE_VOL) return false;
  *width = stats.data.vol.width;
  *height = stats.data.vol.height;
  return true;
}

}  // namespace

bool ProbePictureFormat(const uint8_t* data, size_t length, PictureFormat* out) {
  *out = PictureFormat{};
  if (data == nullptr || length < 4) return false;
  uint8_t prefix[kProbePrefix + kProbePadding] = {};
  std::memcpy(prefix, data, length < kProbePrefix ? length : kProbePrefix);
  if (prefix[0] != 0 || prefix[1] != 0) return false;

  int width = 0, height = 0;
  if (prefix[2] == 0 && prefix[3] == 1) {
    // A key picture of H.265 opens with its VPS (header byte 0x40).
    if (prefix[4] == 0x40) {
      out->codec = AviVideoCodec::H265;
      if (!ProbeH265(prefix, &width, &height)) return false;
    } else {
      out->codec = AviVideoCodec::H264;
      if (!ProbeH264(prefix, &width, &height)) return false;
    }
  } else if (prefix[2] == 1) {
    out->codec = AviVideoCodec::Mpeg4Part2;
    if (!ProbeMpeg4(data, length, &width, &height)) return false;
  } else {
    return false;
  }
  // A field-coded stream can give the height of a single field: 720x288 becomes 720x576. This
  // applies whatever the codec.
  if (width == 720 && (height == 240 || height == 288)) height *= 2;
  if (width <= 0 || height <= 0) return false;
  out->width = width;
  out->height = height;
  return true;
}

uint32_t FourCcForCodec(AviVideoCodec codec) {
  switch (codec) {
    case AviVideoCodec::H264: return MakeFourCc('H', '2', '6', '4');
    case AviVideoCodec::H265: return MakeFourCc('H', 'E', 'V', 'C');
    default: return MakeFourCc('X', 'V', 'I', 'D');
  }
}

}  // namespace korvo
