// Fixtures for the parser tests: a bit writer for hand-built parameter sets
// and real parameter sets encoded by the ffmpeg program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

using Bytes = std::vector<uint8_t>;

// MSB-first bit writer producing an RBSP.
class BitWriter {
 public:
  void Bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(static_cast<int>((value >> i) & 1));
  }
  void Bit(int b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  void Ue(uint64_t v) {
    const uint64_t code = v + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    Bits(0, bits);
    Bits(code, bits + 1);
  }
  void Se(int64_t v) { Ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
  // rbsp_trailing_bits
  Bytes Finish() {
    Bit(1);
    while (used_ != 0) Bit(0);
    return bytes_;
  }

 private:
  Bytes bytes_;
  int used_ = 0;
};

// Inserts emulation-prevention bytes (00 00 0x, x <= 3 → 00 00 03 0x).
Bytes AddEmulationPrevention(const Bytes& rbsp);

// Fields of a hand-built H.264 SPS.
struct H264SpsFields {
  int profileIdc = 66;
  int levelIdc = 30;
  uint64_t spsId = 0;
  uint64_t pocType = 0;
  uint64_t pocCycle = 0;          // num_ref_frames_in_pic_order_cnt_cycle (type 1)
  bool scalingMatrix = false;     // high profiles only
  uint64_t widthInMbsMinus1 = 21;   // 352
  uint64_t heightInMapUnitsMinus1 = 17;  // 288
  bool frameMbsOnly = true;
};

// 00 00 00 01 67 SPS, then a PPS and an IDR slice header, each behind a
// four-byte start code; exactly that many bytes (no padding).
Bytes BuildH264KeyFrame(const H264SpsFields& f);

// Runs the ffmpeg program: encodes one picture of a lavfi test source of
// `size` (WxH) with `encoderArgs` (e.g. "-c:v libx264 ...") into an Annex B
// stream and returns it with every start code made four bytes long. Empty
// on failure.
Bytes EncodeKeyFrame(const std::string& size, const std::string& encoderArgs, bool h265);

// Splits an Annex B stream into NAL units (without their start codes).
std::vector<Bytes> SplitNalUnits(const Bytes& stream);
Bytes JoinNalUnits(const std::vector<Bytes>& units);

}  // namespace korvo::test
