/*
 * Builds small Annex B streams for tests in two ways: bit by bit from chosen SPS fields, or by
 * running ffmpeg and reading back the file it wrote. The hand-built path writes the fields through
 * BitWriter, escapes them and then puts start codes around them. The ffmpeg path splits the result
 * into NAL units and joins them again, so both paths hand out four-byte start codes.
 */
#include "codec/codec_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvo::test {

// The zero count restarts after an inserted 03 and the current byte is then counted afresh, so a
// long run is broken after every second zero: 00 00 00 00 becomes 00 00 03 00 00.
Bytes AddEmulationPrevention(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

Bytes BuildH264KeyFrame(const H264SpsFields& f) {
  BitWriter w;
  w.Bits(static_cast<uint64_t>(f.profileIdc), 8);
  w.Bits(0, 8);  // constraint flags and reserved bits
  w.Bits(static_cast<uint64_t>(f.levelIdc), 8);
  w.Ue(f.spsId);
  if (f.profileIdc >= 100 || f.profileIdc == 44) {
    w.Ue(1);   // chroma_format_idc 4:2:0
    w.Ue(0);   // bit_depth_luma_minus8
    w.Ue(0);   // bit_depth_chroma_minus8
    w.Bit(0);  // qpprime_y_zero_transform_bypass_flag
    w.Bit(f.scalingMatrix ? 1 : 0);
    if (f.scalingMatrix) {
      for (int i = 0; i < 8; ++i) {
        const bool present = (i % 2) == 0;
        w.Bit(present ? 1 : 0);
        if (!present) continue;
        // A list of deltas that walks through several values and then
        // ends early with a next value of 0.
        const int entries = i < 6 ? 16 : 64;
        // Each list starts from 8 and codes differences. A 16-entry list gives 0, 1, 1, 1, 1, -4,
        // 1, 1 and then -10, which takes the value from 10 to 0 and ends the list at entry 8.
        int last = 8;
        for (int j = 0; j < entries; ++j) {
          const int target = j == entries / 2 ? 0 : 8 + (j % 5);
          int delta = target - last;
          if (delta > 127) delta -= 256;
          if (delta < -128) delta += 256;
          w.Se(delta);
          if (target == 0) break;
          last = target;
        }
      }
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(f.pocType);
  // Type 2 has no further fields, so neither branch writes anything for it.
  if (f.pocType == 0) {
    w.Ue(2);
  } else if (f.pocType == 1) {
    w.Bit(0);
    w.Se(-1);
    w.Se(3);
    w.Ue(f.pocCycle);
    for (uint64_t i = 0; i < f.pocCycle; ++i) w.Se(static_cast<int64_t>(i % 7) - 3);
  }
  w.Ue(1);  // max_num_ref_frames
  w.Bit(0);
  w.Ue(f.widthInMbsMinus1);
  w.Ue(f.heightInMapUnitsMinus1);
  w.Bit(f.frameMbsOnly ? 1 : 0);
  if (!f.frameMbsOnly) w.Bit(0);  // mb_adaptive_frame_field_flag
  w.Bit(1);  // direct_8x8_inference_flag
  w.Bit(0);  // frame_cropping_flag
  w.Bit(0);  // vui_parameters_present_flag
  // Escaping covers the SPS payload alone: run over the start code added below, it would break up
  // the 00 00 00 01 marker.
  const Bytes sps = AddEmulationPrevention(w.Finish());

  Bytes out = {0, 0, 0, 1, 0x67};
  out.insert(out.end(), sps.begin(), sps.end());
  const uint8_t rest[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  out.insert(out.end(), std::begin(rest), std::end(rest));
  return out;
}

// Bytes before the first start code are dropped. Two start codes in a row give an empty unit,
// which callers have to expect.
std::vector<Bytes> SplitNalUnits(const Bytes& s) {
  std::vector<Bytes> units;
  size_t i = 0;
  size_t begin = std::string::npos;
  while (i + 2 < s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (begin != std::string::npos) {
        size_t end = i;
        if (end > begin && s[end - 1] == 0) --end;  // four-byte start code
        units.emplace_back(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
      }
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  // The last unit has no start code behind it and runs to the end of the stream, trailing zeros
  // included.
  if (begin != std::string::npos && begin <= s.size())
    units.emplace_back(s.begin() + static_cast<long>(begin), s.end());
  return units;
}

Bytes JoinNalUnits(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

Bytes EncodeKeyFrame(const std::string& size, const std::string& encoderArgs, bool h265) {
  namespace fs = std::filesystem;
  char dirTemplate[] = "/tmp/korvo-codec-XXXXXX";
  if (!mkdtemp(dirTemplate)) return {};
  const fs::path dir(dirTemplate);
  const fs::path out = dir / (h265 ? "key.h265" : "key.h264");
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" +
                              size + ":rate=25 -frames:v 1 -pix_fmt yuv420p " + encoderArgs +
                              (h265 ? " -f hevc '" : " -f h264 '") + out.string() + "' 2>/dev/null";
  Bytes stream;
  // A failed command leaves the stream empty, so the folder is still removed before the empty
  // result is returned.
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(out, std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (stream.empty()) return {};
  return JoinNalUnits(SplitNalUnits(stream));
}

}  // namespace korvo::test
