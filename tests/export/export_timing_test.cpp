// The recorded time in exports, judged against an independent reading of
// the clip (its index and data segments read straight from the bytes):
// recorders that keep 29.4 or 30.6 pictures a second, whole rates, a gap and
// a range that starts late in the recording.
//
// AVI: every picture lies within one slot of its recorded time (measured
// from the file's first picture), every block of sound within 40 ms of its
// own, and each subtitle line starts where its recorded second starts and
// says what that second holds.
//
// Matroska and MP4: every picture at exactly its recorded millisecond, as
// ffprobe reads the packets; the clock track shows each recorded second
// from where it starts; the Matroska sound is the clip's mu-law byte for
// byte, each run at its recorded time; the MP4 sound (AAC) lasts as long as
// the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "app/calendar_time.h"
#include "export/avi_test_support.h"
#include "export/backup_test_support.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

#if defined(KORVO_CLIP_PATH) && defined(KORVO_PLAYER_PATH)

namespace korvo {
namespace {

constexpr const char* kStart = "2018-05-03 14:25:30";
// Sound may sit this far from its recorded time.
constexpr int64_t kSoundBoundUs = 40000;
constexpr int64_t kSoundBytesPerSecond = 8000;

struct TimingCase {
  const char* name;
  const char* synth;  // the recording (channel 0); sound is noise, so every block can be found
  int fromOffset;     // seconds after the start the range begins; -1: the whole clip
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

const TimingCase kTimingCases[] = {
    // At 29.4 a second the AVI of a fixed 30-per-second count was 0.57 s
    // ahead after 30 s; at 30.6 it fell 1.2 s behind in 60 s.
    {"fps_29_4", "fps=29.4,duration=30", -1},
    {"fps_30_6", "fps=30.6,duration=60", -1},
    {"fps_25", "fps=25,duration=20", -1},
    {"fps_15", "fps=15,duration=20", -1},
    // Five seconds without pictures or sound: the sound after the gap was
    // one to three seconds late.
    {"gap_5s", "fps=25,duration=30,gap=10/5", -1},
    // The range starts inside a group: the lead-in pictures come first.
    {"late_start", "fps=30.6,duration=20,gop=40", 7},
    // Ten minutes: the drift grows with the length.
    {"fps_30_6_ten_minutes", "fps=30.6,duration=600,size=96x64,gop=120", -1},
};

int64_t Us(uint32_t seconds, uint32_t microseconds) { return int64_t{seconds} * 1000000 + microseconds; }

class ExportTimingTest : public ::testing::TestWithParam<TimingCase> {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    out_ = dir_ / "out";
    clip_ = dir_ / "clip";
    std::filesystem::create_directories(home_);
    const TimingCase& c = GetParam();
    std::string synth = std::string("channel=0,audio=noise,start=") + kStart;
    synth += std::string(",") + c.synth;
    if (std::string(c.synth).find("size=") == std::string::npos) synth += ",size=128x96";
    const auto made = test::MakeClip(clip_, {"--synth", synth});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(test::LoadPayloadOf(clip_));
  }

  test::ProcessResult Export(const std::string& mode, std::vector<std::string> args) {
    std::vector<std::string> argv = {clip_, mode, out_};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config"}, 240000);
  }

  std::vector<std::string> RangeArgs() const {
    const TimingCase& c = GetParam();
    if (c.fromOffset < 0) return {};
    return {"--from", std::to_string(test::RecorderSeconds(kStart) + c.fromOffset)};
  }

  // The one exported file ending in `ext`.
  std::string ExportedFile(const std::string& ext) const {
    std::string found;
    for (const auto& f : test::FilesBelow(out_)) {
      if (f.size() > ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0) found = f;
    }
    return found;
  }

  std::vector<test::ClipPicture> Expected() const {
    const TimingCase& c = GetParam();
    const uint32_t start = test::RecorderSeconds(kStart);
    const uint32_t from = c.fromOffset < 0 ? start : start + static_cast<uint32_t>(c.fromOffset);
    return test::ExpectedExport(clip_, 0, from, 0xFFFFFFFFu);
  }

  test::TempDir dir_;
  std::string home_, out_, clip_;
};

// Where `block` sits in `sound`, searched within `window` bytes of `around`;
// -1 when it is not there.
int64_t FindBlock(const std::vector<uint8_t>& sound, const std::vector<uint8_t>& block, int64_t around,
                  int64_t window) {
  const int64_t first = std::max<int64_t>(0, around - window);
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(sound.size()) - static_cast<int64_t>(block.size()),
                                         around + window);
  int64_t best = -1;
  for (int64_t at = first; at <= last; ++at) {
    if (std::equal(block.begin(), block.end(), sound.begin() + at) &&
        (best < 0 || std::llabs(at - around) < std::llabs(best - around))) {
      best = at;
    }
  }
  return best;
}

TEST_P(ExportTimingTest, AviKeepsEveryPictureAndSoundAtItsRecordedTime) {
  const auto run = Export("--export-avi", RangeArgs());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string avi = ExportedFile(".avi"), smi = ExportedFile(".smi");
  ASSERT_FALSE(avi.empty()) << run.out;
  const test::ParsedAvi parsed = test::ParseAvi(avi);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(test::ProbeErrors(avi), "");

  // The grid: the stream's rate is whole slots a second, a multiple of 30.
  const uint32_t scale = parsed.Get32(128), rate = parsed.Get32(132);
  ASSERT_EQ(scale, 1000000u);
  ASSERT_EQ(rate % 30000000u, 0u) << rate;
  const int64_t slotsPerSecond = rate / scale;
  const int64_t intervalUs = 1000000 / slotsPerSecond;

  // Pictures: byte for byte, in order, each within one slot of its time.
  const auto expected = Expected();
  ASSERT_FALSE(expected.empty());
  const int64_t origin = Us(expected.front().seconds, expected.front().microseconds);
  std::vector<int64_t> slots;
  const auto video = parsed.Video();
  size_t mismatches = 0;
  for (size_t k = 0; k < video.size(); ++k) {
    if (video[k]->data.empty()) continue;
    if (slots.size() < expected.size() && video[k]->data != expected[slots.size()].bytes) ++mismatches;
    slots.push_back(static_cast<int64_t>(k));
  }
  ASSERT_EQ(slots.size(), expected.size());
  EXPECT_EQ(mismatches, 0u);
  int64_t worstUs = 0;
  size_t late = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int64_t recorded = Us(expected[i].seconds, expected[i].microseconds) - origin;
    const int64_t placed = slots[i] * 1000000 / slotsPerSecond;
    const int64_t offset = std::llabs(placed - recorded);
    worstUs = std::max(worstUs, offset);
    if (offset > intervalUs + 1) ++late;
  }
  EXPECT_EQ(late, 0u) << "largest offset " << worstUs << " us at " << slotsPerSecond << " slots a second";
  // The file ends one slot after its last picture.
  EXPECT_EQ(static_cast<int64_t>(video.size()), slots.back() + 1);

  // Sound: every recorded block of the exported time is found within 40 ms
  // of its recorded time; stretches without sound are silence, not shifts.
  std::vector<uint8_t> sound;
  for (const auto* a : parsed.Audio()) sound.insert(sound.end(), a->data.begin(), a->data.end());
  const int64_t lastPictureUs = Us(expected.back().seconds, expected.back().microseconds);
  size_t blocks = 0, misplaced = 0;
  int64_t worstSoundUs = 0;
  for (const auto& s : test::ClipSoundOf(clip_, 0)) {
    const int64_t t = Us(s.seconds, s.microseconds);
    if (t < origin || t > lastPictureUs) continue;
    ++blocks;
    const int64_t wanted = (t - origin) * kSoundBytesPerSecond / 1000000;
    const int64_t at = FindBlock(sound, s.bytes, wanted, 2 * kSoundBoundUs * kSoundBytesPerSecond / 1000000);
    const int64_t offsetUs = at < 0 ? INT64_MAX : std::llabs(at - wanted) * 1000000 / kSoundBytesPerSecond;
    worstSoundUs = std::max(worstSoundUs, offsetUs);
    if (offsetUs > kSoundBoundUs) ++misplaced;
  }
  EXPECT_GT(blocks, 0u);
  EXPECT_EQ(misplaced, 0u) << "of " << blocks << " blocks; largest offset " << worstSoundUs << " us";
  // The sound lasts at least as long as the pictures.
  const int64_t videoUs = static_cast<int64_t>(video.size()) * 1000000 / slotsPerSecond;
  EXPECT_GE(static_cast<int64_t>(sound.size()) * 1000000 / kSoundBytesPerSecond, videoUs - 1000);

  // Subtitles: one line per recorded second, starting where that second
  // starts in the file, with that second's own picture count and sound; the
  // last line ends at the file's end.
  std::map<uint32_t, int> picturesOf;
  std::map<uint32_t, bool> soundOf;
  for (const auto& p : expected) ++picturesOf[p.seconds];
  for (const auto& s : test::ClipSoundOf(clip_, 0)) {
    const int64_t t = Us(s.seconds, s.microseconds);
    if (t >= origin && t <= lastPictureUs) soundOf[s.seconds] = true;
  }
  const auto lines = test::SyncLines(smi);
  const uint32_t firstSecond = expected.front().seconds;
  const uint32_t lastSecond = static_cast<uint32_t>((origin + videoUs - 1) / 1000000);
  ASSERT_EQ(lines.size(), lastSecond - firstSecond + 1);
  size_t wrong = 0;
  for (uint32_t k = 0; k < lines.size(); ++k) {
    const uint32_t second = firstSecond + k;
    const CalendarTime t = CalendarFromSeconds(second);
    char text[128];
    std::snprintf(text, sizeof text, "2018/05/03 %02d:%02d:%02d<font color=#6699FF>  %02dFPS  Audio[%s]", t.wHour,
                  t.wMinute, t.wSecond, picturesOf[second], soundOf[second] ? "Y" : "N");
    // SAMI counts whole milliseconds.
    const int64_t startMs = std::max<int64_t>(0, (Us(second, 0) - origin) / 1000);
    if (lines[k].find(text) == std::string::npos || std::llabs(test::SyncStartMs(lines[k]) - startMs) > 1) {
      if (++wrong <= 3) ADD_FAILURE() << lines[k] << " wanted Start=" << startMs << " " << text;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_NEAR(test::SamiEndMs(smi), videoUs / 1000, 1);
  // ffprobe reads the subtitles as lasting no longer than the file.
  std::string probe;
  ASSERT_EQ(test::RunCommand("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + smi + "'",
                             &probe, false),
            0);
  double longest = 0;
  std::istringstream packets(probe);
  for (std::string row; std::getline(packets, row);) {
    double pts = 0, duration = 0;
    if (std::sscanf(row.c_str(), "%lf,%lf", &pts, &duration) == 2) longest = std::max(longest, pts + duration);
  }
  EXPECT_LE(longest, videoUs / 1e6 + 0.001);
  EXPECT_GT(longest, 0.0);

  // The command reports the job as complete.
  EXPECT_NE(run.out.find("export: completed"), std::string::npos) << run.out;
}

struct ProbedPacket {
  int64_t ptsMs = 0;
  int64_t size = 0;
};

// The packets of the first stream of `type` ("v", "a", "s") as ffprobe reads them.
std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& type) {
  std::string out;
  std::vector<ProbedPacket> packets;
  if (test::RunCommand("ffprobe -v error -select_streams " + type + ":0 -show_entries packet=pts_time,size -of csv=p=0 '" +
                           file + "'",
                       &out, false) != 0) {
    ADD_FAILURE() << "ffprobe failed on " << file;
    return packets;
  }
  std::istringstream rows(out);
  for (std::string row; std::getline(rows, row);) {
    double pts = 0;
    long long size = 0;
    if (std::sscanf(row.c_str(), "%lf,%lld", &pts, &size) == 2) packets.push_back({std::llround(pts * 1000.0), size});
  }
  return packets;
}

struct ClockLine {
  int64_t startMs = 0;
  std::string text;
};

// The clock track as ffmpeg converts it to SubRip.
std::vector<ClockLine> ClockLines(const std::string& file, const std::string& srt) {
  std::vector<ClockLine> lines;
  std::string out;
  if (test::RunCommand("ffmpeg -v error -y -i '" + file + "' -map 0:s:0 -f srt '" + srt + "'", &out) != 0) {
    ADD_FAILURE() << "ffmpeg cannot read the clock track of " << file << ": " << out;
    return lines;
  }
  std::istringstream text(test::ReadText(srt));
  for (std::string row; std::getline(text, row);) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(row.c_str(), "%d:%d:%d,%d -->", &h, &m, &sec, &ms) != 4) continue;
    ClockLine line;
    line.startMs = ((int64_t{h} * 60 + m) * 60 + sec) * 1000 + ms;
    std::getline(text, line.text);
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST_P(ExportTimingTest, MkvAndMp4KeepEveryPictureAtItsExactRecordedTime) {
  const auto expected = Expected();
  ASSERT_FALSE(expected.empty());
  const int64_t originMs = Us(expected.front().seconds, expected.front().microseconds) / 1000;
  for (const std::string format : {"mkv", "mp4"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove_all(out_);
    std::vector<std::string> args = {"--format", format};
    const auto range = RangeArgs();
    args.insert(args.end(), range.begin(), range.end());
    const auto run = Export("--export", args);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_NE(run.out.find("export: completed"), std::string::npos) << run.out;
    const std::string file = ExportedFile("." + format);
    ASSERT_FALSE(file.empty()) << run.out;
    EXPECT_EQ(test::ProbeErrors(file), "");

    // Pictures: all of them, each at its recorded millisecond.
    const auto video = ProbePackets(file, "v");
    ASSERT_EQ(video.size(), expected.size());
    size_t off = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const int64_t recorded = Us(expected[i].seconds, expected[i].microseconds) / 1000 - originMs;
      if (video[i].ptsMs != recorded && ++off <= 3) {
        ADD_FAILURE() << "picture " << i << " at " << video[i].ptsMs << " ms, recorded at " << recorded << " ms";
      }
    }
    EXPECT_EQ(off, 0u);

    // The clock track: one line per recorded second with pictures, from
    // where that second starts, showing the recorder's clock.
    std::vector<uint32_t> seconds;
    for (const auto& p : expected) {
      if (seconds.empty() || seconds.back() != p.seconds) seconds.push_back(p.seconds);
    }
    const auto lines = ClockLines(file, dir_ / ("clock-" + format + ".srt"));
    ASSERT_EQ(lines.size(), seconds.size());
    size_t wrong = 0;
    for (size_t k = 0; k < seconds.size(); ++k) {
      const CalendarTime t = CalendarFromSeconds(seconds[k]);
      char text[64];
      std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                    t.wSecond);
      const int64_t startMs = std::max<int64_t>(0, int64_t{seconds[k]} * 1000 - originMs);
      if ((lines[k].text != text || lines[k].startMs != startMs) && ++wrong <= 3) {
        ADD_FAILURE() << lines[k].startMs << " " << lines[k].text << ", wanted " << startMs << " " << text;
      }
    }
    EXPECT_EQ(wrong, 0u);

    // Chapters: each gap longer than two picture intervals (the median) is
    // one, from the picture before it to the picture after it, between the
    // stretches of recording.
    std::vector<int64_t> steps;
    for (size_t i = 1; i < expected.size(); ++i) {
      steps.push_back(Us(expected[i].seconds, expected[i].microseconds) -
                      Us(expected[i - 1].seconds, expected[i - 1].microseconds));
    }
    std::vector<int64_t> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const int64_t median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::vector<std::pair<int64_t, int64_t>> gaps;  // ms from the first picture
    for (size_t i = 0; i < steps.size(); ++i) {
      if (median > 0 && steps[i] > 2 * median) {
        gaps.push_back({Us(expected[i].seconds, expected[i].microseconds) / 1000 - originMs,
                        Us(expected[i + 1].seconds, expected[i + 1].microseconds) / 1000 - originMs});
      }
    }
    std::string chapterRows;
    ASSERT_EQ(test::RunCommand("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 '" +
                                   file + "'",
                               &chapterRows, false),
              0);
    std::vector<std::pair<int64_t, int64_t>> gapChapters;
    size_t chapters = 0;
    std::istringstream chapterLines(chapterRows);
    for (std::string row; std::getline(chapterLines, row);) {
      double start = 0, end = 0;
      char title[160] = {};
      if (std::sscanf(row.c_str(), "%lf,%lf,%159[^\n]", &start, &end, title) != 3) continue;
      ++chapters;
      if (std::string(title).rfind("Gap: no pictures from ", 0) == 0) {
        gapChapters.push_back({std::llround(start * 1000), std::llround(end * 1000)});
      }
    }
    EXPECT_EQ(gapChapters, gaps) << chapterRows;
    EXPECT_EQ(chapters, 2 * gaps.size() + 1) << chapterRows;

    const auto sound = ProbePackets(file, "a");
    ASSERT_FALSE(sound.empty());
    const int64_t lastMs = Us(expected.back().seconds, expected.back().microseconds) / 1000 - originMs;
    if (format == "mp4") {
      // AAC, as the report says, lasting as long as the pictures.
      EXPECT_NE(run.out.find("converted from the recorded G.711 mu-law (8000 Hz) to AAC"), std::string::npos)
          << run.out;
      EXPECT_EQ(test::ProbeStream(file, "a")["codec_name"], "aac");
      EXPECT_GE(sound.back().ptsMs, lastMs - 200);
      continue;
    }
    // Matroska: the recorded bytes, every run starting at the recorded time
    // of its first block.
    std::vector<uint8_t> recorded;
    std::map<int64_t, int64_t> blockMsAt;  // offset in the recorded bytes -> recorded ms
    for (const auto& s : test::ClipSoundOf(clip_, 0)) {
      const int64_t ms = Us(s.seconds, s.microseconds) / 1000 - originMs;
      if (ms < 0) continue;
      blockMsAt[static_cast<int64_t>(recorded.size())] = ms;
      recorded.insert(recorded.end(), s.bytes.begin(), s.bytes.end());
    }
    const std::string raw = dir_ / "sound.ulaw";
    std::string out;
    ASSERT_EQ(test::RunCommand("ffmpeg -v error -y -i '" + file + "' -map 0:a:0 -c copy -f mulaw '" + raw + "'", &out), 0)
        << out;
    EXPECT_TRUE(test::ReadWholeFile(raw) == recorded) << "the sound differs from the recorded mu-law";
    int64_t at = 0;
    size_t misplaced = 0;
    for (const auto& packet : sound) {
      const auto block = blockMsAt.find(at);
      if ((block == blockMsAt.end() || std::llabs(block->second - packet.ptsMs) > 1) && ++misplaced <= 3) {
        ADD_FAILURE() << "sound at byte " << at << " placed at " << packet.ptsMs << " ms, recorded at "
                      << (block == blockMsAt.end() ? -1 : block->second) << " ms";
      }
      at += packet.size;
    }
    EXPECT_EQ(misplaced, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ExportTimingTest, ::testing::ValuesIn(kTimingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo

#endif
