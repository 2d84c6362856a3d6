// Parameter-set parsers: which kind of NAL unit a header byte announces, how
// long the leading parameter sets are, and the picture size that a sequence
// parameter set gives. Key frames begin with their parameter sets (H.264:
// SPS, PPS; H.265: VPS, SPS, PPS), each behind a four-byte start code.
//
// The parsers hold no state and allocate nothing; every decode loop keeps
// one of each as plain locals. All buffer arguments come with the number of
// readable bytes, and no operation reads beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/payload_codec.h"

namespace korvo {

// Codec-independent NAL kinds (GetNalKind).
enum NalKind : int {
  kNalOther = 0,
  kNalVps = 1,
  kNalSps = 2,
  kNalPps = 3,
  kNalSei = 4,
  kNalIdr = 5,
  kNalSlice = 6,
  kNalAggregation = 7,
  kNalFragment = 8,
};

// Sizes of the work buffer the SPS readers decode into.
inline constexpr int kSpsWorkBufferSize = 512;
inline constexpr int kNalRbspBufferSize = 256;

class CCodecParser {
 public:
  // NAL header byte at `nal` → NalKind.
  virtual int GetNalKind(const uint8_t* nal) const = 0;
  // Non-zero when the slice at `nal` starts a picture (H.264: byte 1 AND
  // 0xE0; H.265: byte 2 AND 0xC0); 0 when those bytes are not there.
  virtual int GetSliceStartBits(const uint8_t* nal, size_t size) const = 0;
  // Rebuilds the NAL header of the unit carried in a fragmentation unit into
  // `out` (room for 2 bytes); returns the header bytes written, 0 when the
  // fragment is too short.
  virtual int BuildFragmentHeader(const uint8_t* fragment, size_t size, uint8_t* out) const = 0;
  // Length of the SPS NAL unit at `buffer`, start code included, or -1.
  virtual int CalcSpsLength(const uint8_t* buffer, size_t size) const = 0;
  // Length of the PPS NAL unit at `buffer`, start code included, or -1;
  // `nextKind` receives the kind of unit searched for behind it.
  virtual int CalcPpsLength(const uint8_t* buffer, size_t size, int* nextKind) const = 0;
  // Length of the SEI NAL unit at `buffer`, start code included, or -1.
  virtual int CalcSeiLength(const uint8_t* buffer, size_t size, int maxLength) const = 0;
  // VideoCodec::kH264 or VideoCodec::kH265.
  virtual VideoCodec GetCodecId() const = 0;
  // Reads the picture size from the SPS whose NAL header is at `nal`;
  // `length` bytes after the header are parsed (at most the work buffer),
  // and `nal` must hold header + `length` bytes. 0 on success, -1 on
  // failure with the outputs unchanged.
  virtual int ParseSps(const uint8_t* nal, int length, int* width, int* height) const = 0;
  // 1 when `payload` begins with the parameter sets and its SPS was read
  // (the outputs keep their values when the SPS gives no size), 0 when the
  // payload does not begin with them.
  virtual int GetPictureSize(const uint8_t* payload, size_t size, int* width,
                             int* height) const = 0;

 protected:
  ~CCodecParser() = default;  // never deleted through this interface
};

class CH264Parser final : public CCodecParser {
 public:
  int GetNalKind(const uint8_t* nal) const override;
  int GetSliceStartBits(const uint8_t* nal, size_t size) const override;
  int BuildFragmentHeader(const uint8_t* fragment, size_t size, uint8_t* out) const override;
  int CalcSpsLength(const uint8_t* buffer, size_t size) const override;
  int CalcPpsLength(const uint8_t* buffer, size_t size, int* nextKind) const override;
  int CalcSeiLength(const uint8_t* buffer, size_t size, int maxLength) const override;
  VideoCodec GetCodecId() const override;
  int ParseSps(const uint8_t* nal, int length, int* width, int* height) const override;
  int GetPictureSize(const uint8_t* payload, size_t size, int* width, int* height) const override;
};

class CH265Parser final : public CCodecParser {
 public:
  int GetNalKind(const uint8_t* nal) const override;
  int GetSliceStartBits(const uint8_t* nal, size_t size) const override;
  int BuildFragmentHeader(const uint8_t* fragment, size_t size, uint8_t* out) const override;
  int CalcSpsLength(const uint8_t* buffer, size_t size) const override;
  int CalcPpsLength(const uint8_t* buffer, size_t size, int* nextKind) const override;
  int CalcSeiLength(const uint8_t* buffer, size_t size, int maxLength) const override;
  VideoCodec GetCodecId() const override;
  int ParseSps(const uint8_t* nal, int length, int* width, int* height) const override;
  int GetPictureSize(const uint8_t* payload, size_t size, int* width, int* height) const override;
};

// One NAL unit with its emulation-prevention bytes removed.
struct NalRbsp {
  int nalRefIdc = 0;           // 0..3
  int nalUnitType = 0;         // 0..31
  int length = 0;              // RBSP bytes in `rbsp`
  uint8_t* rbsp = nullptr;     // caller-owned, kNalRbspBufferSize bytes
};

// The second H.264 size reader (AVI export): the payload must begin with an
// SPS followed, within 128 bytes, by a PPS. Copies the SPS into `nal`,
// stores its size with the 720 rule applied (0 x 0 when the SPS gives no
// size) and returns 0; -1 when the payload does not begin that way.
int ProbeH264PictureSize(const uint8_t* payload, size_t size, NalRbsp* nal, int* width,
                         int* height);

// Interlaced D1 material announces its field height: a width of 720 with a
// height of 240 or 288 is doubled to the frame height (480 or 576).
int ApplyFieldHeightRule(int width, int height);

}  // namespace korvo
