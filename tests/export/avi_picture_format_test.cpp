// What an exported channel's first key picture decides: the codec family
// (and with it the FourCC) and the picture size, from pictures made by real
// encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "export/avi_picture_format.h"

namespace korvo {
namespace {

using test::AccessUnit;
using test::TestCodec;

struct FormatCase {
  const char* name;
  TestCodec codec;
  int encodeWidth, encodeHeight;
  VideoCodec want;
  int width, height;  // coded size, 720 rule applied
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PictureFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PictureFormatTest, KeyPictureGivesCodecAndCodedSize) {
  const FormatCase& c = GetParam();
  const auto& pics = test::EncodedPictures(c.codec, c.encodeWidth, c.encodeHeight, 2, 2);
  ASSERT_EQ(pics.size(), 2u) << "ffmpeg could not encode " << c.name;
  ASSERT_TRUE(pics[0].key);
  PictureFormat format;
  ASSERT_TRUE(ProbePictureFormat(pics[0].bytes.data(), pics[0].bytes.size(), &format));
  EXPECT_EQ(format.codec, c.want);
  EXPECT_EQ(format.width, c.width);
  EXPECT_EQ(format.height, c.height);

  // A picture that does not open a group carries no size to open a file with.
  ASSERT_FALSE(pics[1].key);
  EXPECT_FALSE(ProbePictureFormat(pics[1].bytes.data(), pics[1].bytes.size(), &format));
  EXPECT_EQ(format.width, 0);
  EXPECT_EQ(format.height, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, PictureFormatTest,
    ::testing::Values(FormatCase{"h264_1080p_coded_1088", TestCodec::H264, 1920, 1080, VideoCodec::kH264, 1920, 1088},
                      FormatCase{"h264_d1_field_height", TestCodec::H264, 720, 288, VideoCodec::kH264, 720, 576},
                      FormatCase{"h264_704_stays", TestCodec::H264, 704, 288, VideoCodec::kH264, 704, 288},
                      FormatCase{"h265_1080p_coded_1088", TestCodec::H265, 1920, 1080, VideoCodec::kH265, 1920, 1088},
                      FormatCase{"h265_small", TestCodec::H265, 192, 128, VideoCodec::kH265, 192, 128},
                      FormatCase{"mpeg4_vol_header", TestCodec::Mpeg4, 176, 144, VideoCodec::kMpeg4, 176, 144}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Only starts the codec classification knows open a file: a stream cut to
// begin at its video object layer, or at its PPS, or behind a three-byte
// start code, is not a usable key picture.
TEST(PictureFormat, UnclassifiedStartsGiveNoFormat) {
  const auto& mpeg4 = test::EncodedPictures(TestCodec::Mpeg4, 176, 144, 2, 2);
  const auto& h264 = test::EncodedPictures(TestCodec::H264, 176, 144, 2, 2);
  ASSERT_FALSE(mpeg4.empty());
  ASSERT_FALSE(h264.empty());
  const auto from = [](const std::vector<uint8_t>& bytes, std::vector<uint8_t> start) {
    const auto at = std::search(bytes.begin() + 1, bytes.end(), start.begin(), start.end());
    return std::vector<uint8_t>(at, bytes.end());
  };
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"MPEG-4 from its VOL", from(mpeg4[0].bytes, {0, 0, 1, 0x20})},
      {"H.264 from its PPS", from(h264[0].bytes, {0, 0, 0, 1, 0x68})},
      {"H.264 behind a three-byte start code", std::vector<uint8_t>(h264[0].bytes.begin() + 1, h264[0].bytes.end())},
      {"too short", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.bytes.size(), 3u);
    PictureFormat format;
    EXPECT_FALSE(ProbePictureFormat(c.bytes.data(), c.bytes.size(), &format));
  }
  PictureFormat format;
  EXPECT_FALSE(ProbePictureFormat(nullptr, 100, &format));
}

}  // namespace
}  // namespace korvo
