// Codec and picture size as --info reports them (ProbeCodecAndSize): the
// codec from the first bytes, the size from parameter sets made by real
// encoders (ffmpeg with libx264 / libx265), shown as a viewer sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/shown_picture_size.h"
#include "codec_fixtures.h"

namespace korvo {
namespace {

using test::Bytes;

// Checks ProbeCodecAndSize in two ways. The parameterised test encodes a key frame per case and
// probes it twice, first with the right H.265 flag for codec and shown size, then with the
// opposite flag, which must fail. The second test feeds short byte strings that give no size and
// checks which codec name comes out. A failed probe still writes its outputs: the codec name is
// set and both sizes become 0.
struct ShownSizeCase {
  const char* name;
  bool h265;
  const char* size;
  const char* args;   // encoder and its options
  int width, height;  // as shown
};

// Makes GoogleTest print the case name in failures instead of the raw bytes of the struct.
void PrintTo(const ShownSizeCase& c, std::ostream* os) { *os << c.name; }

class ShownSize : public ::testing::TestWithParam<ShownSizeCase> {};

TEST_P(ShownSize, FromTheEncodersParameterSets) {
  const ShownSizeCase& c = GetParam();
  const Bytes bytes = test::EncodeKeyFrame(c.size, c.args, c.h265);
  ASSERT_FALSE(bytes.empty()) << "ffmpeg could not encode " << c.name;
  std::string codec;
  // -1 is neither a size nor the 0 of a failed probe, so an output that was not written shows up.
  int w = -1;
  int h = -1;
  EXPECT_TRUE(ProbeCodecAndSize(bytes.data(), bytes.size(), c.h265, &codec, &w, &h));
  EXPECT_EQ(codec, c.h265 ? "h265" : "h264");
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);

  // The type word's flag picks the parser: the other one finds no parameter
  // sets of its own, so the size is unknown while the codec follows the flag.
  EXPECT_FALSE(ProbeCodecAndSize(bytes.data(), bytes.size(), !c.h265, &codec, &w, &h));
  EXPECT_EQ(codec, c.h265 ? "h264" : "h265");
  // w and h still hold the size from the first probe, so reading 0 proves that the failed call
  // cleared them.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

constexpr const char* kX264 = "-c:v libx264 -preset ultrafast";
constexpr const char* kX265 = "-c:v libx265 -preset ultrafast -x265-params log-level=none";

// The shown size can differ from the size given to the encoder: 720x288 becomes 720x576 by the 720
// rule, while 704x288 stays. 160x120 and 640x360 are coded in whole macroblocks, as 128 and 368
// rows, and must come back as 120 and 360.
INSTANTIATE_TEST_SUITE_P(
    Encoders, ShownSize,
    ::testing::Values(
        ShownSizeCase{"x264_1080p_high", false, "1920x1080", kX264, 1920, 1080},
        ShownSizeCase{"x264_interlaced_frames", false, "720x576",
                      "-c:v libx264 -preset ultrafast -flags +ildct+ilme", 720, 576},
        ShownSizeCase{"x264_d1_field_height", false, "720x288", kX264, 720, 576},
        ShownSizeCase{"x264_704_wide_as_coded", false, "704x288", kX264, 704, 288},
        ShownSizeCase{"x264_scaling_matrices", false, "640x360",
                      "-c:v libx264 -preset ultrafast -x264-params cqm=jvt", 640, 360},
        ShownSizeCase{"x264_444_scaling_matrices", false, "352x288",
                      "-c:v libx264 -preset ultrafast -pix_fmt yuv444p -x264-params cqm=jvt", 352, 288},
        ShownSizeCase{"x264_baseline", false, "320x240", "-c:v libx264 -preset ultrafast -profile:v baseline",
                      320, 240},
        ShownSizeCase{"x264_padded_rows", false, "160x120", kX264, 160, 120},
        ShownSizeCase{"x265_720p", true, "1280x720", kX265, 1280, 720},
        ShownSizeCase{"x265_conformance_window", true, "640x360", kX265, 640, 360}),
    [](const ::testing::TestParamInfo<ShownSizeCase>& info) { return std::string(info.param.name); });

TEST(ProbeCodecAndSize, CodecFromTheFirstBytesWithoutASize) {
  // Three zero-zero-one bytes followed by an MPEG-4 code give mpeg4 whatever the flag says; the
  // VOP row has it set. Behind a four-byte start code the flag chooses between h264 and h265, but
  // only if a header byte follows and its top bit is clear: 0xE7 is 0x67 with that bit set and
  // gives unknown.
  struct {
    const char* name;
    Bytes bytes;
    bool h265Flag;
    const char* codec;
  } cases[] = {
      {"MPEG-4 visual object sequence", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5}, false, "mpeg4"},
      {"MPEG-4 video object layer", {0, 0, 1, 0x20, 0x08}, false, "mpeg4"},
      {"MPEG-4 VOP", {0, 0, 1, 0xB6, 0x10}, true, "mpeg4"},
      {"MPEG-4 group of VOP", {0, 0, 1, 0xB3, 0x10}, false, "mpeg4"},
      {"MPEG-4 user data", {0, 0, 1, 0xB2, 0x10}, false, "mpeg4"},
      {"three-byte start of an H.264 NAL", {0, 0, 1, 0x67, 0x42}, false, "unknown"},
      {"H.264 start without a usable SPS", {0, 0, 0, 1, 0x67, 0x42}, false, "h264"},
      {"H.264 picture without parameter sets", {0, 0, 0, 1, 0x65, 0x88, 0x84}, false, "h264"},
      {"H.265 by the type word's flag", {0, 0, 0, 1, 0x40, 0x01, 0x0C}, true, "h265"},
      {"start code without a NAL header", {0, 0, 0, 1}, false, "unknown"},
      {"no start code", {0x12, 0x34, 0x56, 0x78, 0x9A}, false, "unknown"},
      {"forbidden bit set", {0, 0, 0, 1, 0xE7, 0x42}, false, "unknown"},
      {"too short", {0, 0}, false, "unknown"},
      {"empty", {}, true, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset text shows that the codec name is written for each input, even the empty one,
    // which has the flag set and still gives unknown.
    std::string codec = "untouched";
    int w = -1;
    int h = -1;
    // False means that no size was found, not that the codec is unknown: several rows fail here
    // and still name their codec.
    EXPECT_FALSE(ProbeCodecAndSize(c.bytes.data(), c.bytes.size(), c.h265Flag, &codec, &w, &h));
    EXPECT_EQ(codec, c.codec);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
}

}  // namespace
}  // namespace korvo
