// Other readers than ffmpeg judge our exports: GStreamer (which knows H.265
// in AVI only by the "H265" tag), mediainfo and ffprobe must accept every
// file of every format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  const char* tag;             // the video's codec tag as ffprobe reads it
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ReaderCase kReaderCases[] = {
    {"avi_h264", "h264", "avi", "H.264 (", "audio #2: Mu-Law", "AVC", "ADPCM U-Law", "H264"},
    {"avi_h265", "h265", "avi", "H.265 (", "audio #2: Mu-Law", "H.265", "ADPCM U-Law", "H265"},
    {"mkv_h264", "h264", "mkv", "H.264 (", "audio #2: Mu-Law", "AVC", "ADPCM U-Law", "[0][0][0][0]"},
    {"mkv_h265", "h265", "mkv", "H.265 (", "audio #2: Mu-Law", "HEVC", "ADPCM U-Law", "[0][0][0][0]"},
    // MP4 is the copy for browsers and phones: H.265 as hvc1, which they play.
    {"mp4_h264", "h264", "mp4", "H.264 (", "audio #2: MPEG-4 AAC", "AVC", "AAC", "avc1"},
    {"mp4_h265", "h265", "mp4", "H.265 (", "audio #2: MPEG-4 AAC", "HEVC", "AAC", "hvc1"},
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
  EXPECT_EQ(test::ProbeStream(avi, "v")["codec_tag_string"], c.tag);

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

// The page that judges an MP4 in the browser: it loads the video, seeks to
// 1 s and draws that picture on a canvas, then writes what it found into
// the page for --dump-dom to print.
constexpr const char kVideoPage[] = R"(<!DOCTYPE html><html><body>
<video id="v" muted preload="auto" src="export.mp4"></video><pre id="r">waiting</pre>
<script>
const v = document.getElementById('v'), r = document.getElementById('r');
const can = v.canPlayType('video/mp4; codecs="avc1.42E01E"');
if (can === '') r.textContent = 'no-h264';
v.addEventListener('error', () => { r.textContent = 'error ' + (v.error ? v.error.code + ' ' + v.error.message : ''); });
v.addEventListener('loadeddata', () => { v.currentTime = 1.0; });
v.addEventListener('seeked', () => {
  const c = document.createElement('canvas');
  c.width = v.videoWidth; c.height = v.videoHeight;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) ++lit;
  r.textContent = 'duration=' + v.duration + ' size=' + v.videoWidth + 'x' + v.videoHeight + ' lit=' + lit;
});
</script></body></html>)";

TEST(ExportInBrowserTest, Mp4OfAnH264ChannelPlaysInHeadlessChromium) {
  if (!HaveTool("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
  test::TempDir dir;
  const std::string clip = dir / "clip", out = dir / "out", home = dir / "home", page = dir / "page";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(page);
  const auto made = test::MakeClip(clip, {"--synth", "channel=0,size=160x128,duration=4,fps=25,codec=h264"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto run = test::RunProcess({clip, "--export", out, "--format", "mp4"}, {"HOME=" + home}, 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string mp4;
  for (const auto& f : test::FilesBelow(out)) {
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".mp4") == 0) mp4 = f;
  }
  ASSERT_FALSE(mp4.empty());
  std::filesystem::copy_file(mp4, page + "/export.mp4");
  std::ofstream(page + "/page.html") << kVideoPage;

  // A profile of its own, nothing fetched; the sandbox refuses root.
  const std::string profile = dir / "profile";
  std::filesystem::create_directories(profile);
  std::string command =
      "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --allow-file-access-from-files --virtual-time-budget=20000 "
      "--user-data-dir='" + profile + "' ";
  if (geteuid() == 0) command += "--no-sandbox ";
  command += "--dump-dom 'file://" + page + "/page.html' 2>/dev/null";
  // Loading and seeking the video run on real time, not on the page's
  // virtual time: on a busy machine the page may be dumped before the
  // picture is drawn ("waiting"), so it is loaded again, a few times at most.
  std::string result = "waiting";
  for (int attempt = 0; attempt < 5 && result == "waiting"; ++attempt) {
    std::string dom;
    ASSERT_EQ(test::RunCommand(command, &dom, false), 0) << dom;
    const size_t at = dom.find("<pre id=\"r\">");
    ASSERT_NE(at, std::string::npos) << dom;
    result = dom.substr(at + 12, dom.find('<', at + 12) - at - 12);
  }
  if (result == "no-h264") GTEST_SKIP() << "this chromium cannot play H.264 at all";
  double duration = 0;
  int width = 0, height = 0;
  long lit = 0;
  ASSERT_EQ(std::sscanf(result.c_str(), "duration=%lf size=%dx%d lit=%ld", &duration, &width, &height, &lit), 4)
      << result;
  // Four seconds of pictures, the picture size, and a drawn picture.
  EXPECT_NEAR(duration, 4.0, 0.3) << result;
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 128);
  EXPECT_GT(lit, 160 * 128 / 20) << result;
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportReadersTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo

#endif
