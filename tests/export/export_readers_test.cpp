// Other readers than ffmpeg judge our exports: GStreamer (which knows H.265
// in AVI only by the "H265" tag), mediainfo and ffprobe must accept every
// file of every format.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/avi_test_support.h"
#include "export/backup_test_support.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

#if defined(KORVO_CLIP_PATH) && defined(KORVO_PLAYER_PATH)

namespace korvo {
namespace {

struct ReaderCase {
  const char* name;
  const char* codec;
  const char* format;      // --format
  const char* gstVideo;    // what gst-discoverer calls the video
  const char* gstAudio;    // ... and the sound
  const char* mediainfo;   // mediainfo's video format
  const char* mediainfoAudio;  // mediainfo's sound format and profile (its start)
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ReaderCase kReaderCases[] = {
    {"avi_h264", "h264", "avi", "H.264 (", "audio #2: Mu-Law", "AVC", "ADPCM U-Law"},
    {"avi_h265", "h265", "avi", "H.265 (", "audio #2: Mu-Law", "H.265", "ADPCM U-Law"},
    {"mkv_h264", "h264", "mkv", "H.264 (", "audio #2: Mu-Law", "AVC", "ADPCM U-Law"},
    {"mkv_h265", "h265", "mkv", "H.265 (", "audio #2: Mu-Law", "HEVC", "ADPCM U-Law"},
    {"mp4_h264", "h264", "mp4", "H.264 (", "audio #2: MPEG-4 AAC", "AVC", "AAC"},
    {"mp4_h265", "h265", "mp4", "H.265 (", "audio #2: MPEG-4 AAC", "HEVC", "AAC"},
};

bool HaveTool(const char* tool) {
  return test::RunCommand(std::string("command -v ") + tool + " >/dev/null", nullptr) == 0;
}

class ExportReadersTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ExportReadersTest, GStreamerAndMediainfoReadTheFile) {
  const ReaderCase& c = GetParam();
  if (!HaveTool("gst-discoverer-1.0") || !HaveTool("gst-launch-1.0") || !HaveTool("mediainfo")) {
    GTEST_SKIP() << "gst-discoverer-1.0, gst-launch-1.0 or mediainfo is not installed (scripts/bootstrap installs them)";
  }
  test::TempDir dir;
  const std::string clip = dir / "clip", out = dir / "out", home = dir / "home";
  std::filesystem::create_directories(home);
  const auto made =
      test::MakeClip(clip, {"--synth", std::string("channel=0,size=160x128,duration=3,codec=") + c.codec});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto run = test::RunProcess({clip, "--export", out, "--format", c.format}, {"HOME=" + home}, 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string avi;
  const std::string ext = std::string(".") + c.format;
  for (const auto& f : test::FilesBelow(out)) {
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ext) == 0) avi = f;
  }
  ASSERT_FALSE(avi.empty());
  EXPECT_EQ(test::ProbeErrors(avi), "");

  std::string discovered;
  EXPECT_EQ(test::RunCommand("gst-discoverer-1.0 '" + avi + "'", &discovered), 0) << discovered;
  EXPECT_NE(discovered.find(c.gstVideo), std::string::npos) << discovered;
  EXPECT_NE(discovered.find(c.gstAudio), std::string::npos) << discovered;
  EXPECT_EQ(discovered.find("Missing plugins"), std::string::npos) << discovered;
  // GStreamer decodes every picture to its end without an error.
  std::string decoded;
  EXPECT_EQ(test::RunCommand("gst-launch-1.0 -q filesrc location='" + avi + "' ! decodebin ! fakesink", &decoded), 0)
      << decoded;

  std::string info;
  ASSERT_EQ(test::RunCommand("mediainfo --Inform='Video;%Format% %Width%x%Height%' '" + avi + "'", &info), 0);
  EXPECT_EQ(info.substr(0, info.find_first_of("\r\n")), std::string(c.mediainfo) + " 160x128") << info;
  std::string sound;
  ASSERT_EQ(test::RunCommand("mediainfo --Inform='Audio;%Format% %Format_Profile%' '" + avi + "'", &sound), 0);
  EXPECT_EQ(sound.rfind(c.mediainfoAudio, 0), 0u) << sound;
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportReadersTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo

#endif
