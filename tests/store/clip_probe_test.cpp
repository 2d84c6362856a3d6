// Codec and picture size as --info reports them, from the parameter sets of
// streams made by real encoders (ffmpeg with libx264 / libx265).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "container_builder.h"
#include "store/clip_info.h"

namespace korvo {
namespace {

struct ProbeCase {
  const char* name;
  const char* encoder;  // libx264 or libx265
  const char* size;
  const char* extra;    // further ffmpeg options
  // The size to be reported, which can differ from the encoded one: 720x288 is reported as
  // 720x576.
  int width, height;    // as shown
};

TEST(ClipProbeTest, PictureSizeFromEncodedParameterSets) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  // 1080 is not a multiple of 16, so H.264 codes 1088 lines and the crop must take 8 off again.
  // Height is doubled for the 720x288 case but not for 704x288, so width matters as well as
  // height.
  const ProbeCase cases[] = {
      {"1080p high profile, cropped", "libx264", "1920x1080", "", 1920, 1080},
      {"interlaced frame coding", "libx264", "720x576", "-flags +ildct+ilme", 720, 576},
      {"D1 field height", "libx264", "720x288", "", 720, 576},
      {"704 wide stays as coded", "libx264", "704x288", "", 704, 288},
      {"scaling matrices", "libx264", "640x360", "-x264-params cqm=jvt", 640, 360},
      {"4:4:4 with scaling matrices", "libx264", "352x288", "-pix_fmt yuv444p -x264-params cqm=jvt", 352, 288},
      {"baseline", "libx264", "320x240", "-profile:v baseline", 320, 240},
      {"H.265 720p", "libx265", "1280x720", "-x265-params log-level=none", 1280, 720},
      {"H.265 conformance window", "libx265", "640x360", "-x265-params log-level=none", 640, 360},
  };
  const std::string out = test::TempPath("probe.es");
  for (const ProbeCase& c : cases) {
    const bool h265 = std::string(c.encoder) == "libx265";
    // One generated picture is written as a bare H.264 or H.265 stream without a container. The
    // 4:2:0 pixel format is added only when the case names none, so the 4:4:4 case keeps its own.
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + c.size +
                            ":rate=25 -frames:v 1 -c:v " + c.encoder + " " +
                            (std::string(c.extra).find("pix_fmt") == std::string::npos ? "-pix_fmt yuv420p " : "") +
                            c.extra + " -f " + (h265 ? "hevc " : "h264 ") + out + " >/dev/null 2>&1";
    // Stops at the first failed encode, as the file could still hold the stream of the case
    // before.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string codec;
    // Starts at -1, a value no case expects, so a size left unwritten is noticed.
    int w = -1, h = -1;
    DetectCodecAndSize(bytes.data(), bytes.size(), h265, &codec, &w, &h);
    EXPECT_EQ(codec, h265 ? "h265" : "h264") << c.name;
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
  }
  std::remove(out.c_str());
}

TEST(ClipProbeTest, CodecFromTheFirstBytes) {
  // The MPEG-4 cases are told by the byte after a three-byte start code, even when the H.265 flag
  // is set. H.264 and H.265 need the four-byte form: 0x67 after 0, 0, 1 is unknown, after 0, 0, 0,
  // 1 it is h264. 0xE7 is that same 0x67 with its top bit set, which rules it out.
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool h265Flag;
    const char* codec;
  } cases[] = {
      {"MPEG-4 visual object sequence", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5}, false, "mpeg4"},
      {"MPEG-4 video object layer", {0, 0, 1, 0x20, 0x08}, false, "mpeg4"},
      {"MPEG-4 VOP", {0, 0, 1, 0xB6, 0x10}, true, "mpeg4"},
      {"MPEG-4 group of VOP", {0, 0, 1, 0xB3, 0x10}, false, "mpeg4"},
      {"three-byte start of an H.264 NAL", {0, 0, 1, 0x67, 0x42}, false, "unknown"},
      {"H.264 start without a usable SPS", {0, 0, 0, 1, 0x67, 0x42}, false, "h264"},
      {"H.265 by the type word's flag", {0, 0, 0, 1, 0x40, 0x01, 0x0C}, true, "h265"},
      {"no start code", {0x12, 0x34, 0x56, 0x78, 0x9A}, false, "unknown"},
      {"forbidden bit set", {0, 0, 0, 1, 0xE7, 0x42}, false, "unknown"},
      {"too short", {0, 0}, false, "unknown"},
  };
  for (const auto& c : cases) {
    std::string codec;
    int w = -1, h = -1;
    DetectCodecAndSize(c.bytes.data(), c.bytes.size(), c.h265Flag, &codec, &w, &h);
    EXPECT_EQ(codec, c.codec) << c.name;
    // A codec may be named while its size stays unknown; the size is then written as 0, replacing
    // the -1.
    EXPECT_EQ(w, 0) << c.name;
    EXPECT_EQ(h, 0) << c.name;
  }
}

TEST(ClipProbeTest, RecorderTimesHaveNoTimeZone) {
  EXPECT_EQ(FormatRecorderTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatRecorderTime(1525357530), "2018-05-03 14:25:30");
  // 2000 is a leap year although it is divisible by 100, so 29 February has to exist.
  EXPECT_EQ(FormatRecorderTime(951782400), "2000-02-29 00:00:00");
  // The largest 32-bit value; read as a signed number it would be -1 and land in 1969.
  EXPECT_EQ(FormatRecorderTime(0xFFFFFFFFu), "2106-02-07 06:28:15");
}

}  // namespace
}  // namespace korvo
