// `korvo-player --export-avi` on clips made by korvo-clip: the real player
// executable does the export; ffprobe and ffmpeg judge the files, and the
// pictures are compared with what the store reads from the clip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/payload.h"
#include "export/avi_backup_thread.h"
#include "export/avi_test_support.h"
#include "export/backup_test_support.h"
#include "export/evidence_sheet.h"
#include "app/calendar_time.h"
#include "cli/export_command.h"
#include "export/backup_request.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

#if defined(KORVO_CLIP_PATH) && defined(KORVO_PLAYER_PATH)

namespace korvo {
namespace {

using test::RecorderSeconds;

constexpr const char* kStart = "2018-05-03 14:25:30";

class ExportAviCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    out_ = dir_ / "out";
    std::filesystem::create_directories(home_);
  }

  void MakeClip(const std::vector<std::string>& recordings) {
    clip_ = dir_ / "clip";
    auto made = test::MakeClip(clip_, recordings);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(test::LoadPayloadOf(clip_));
  }

  test::ProcessResult Export(std::vector<std::string> args) {
    std::vector<std::string> argv = {clip_, "--export-avi", out_};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config"}, 120000);
  }

  // Today's date folder; the export may run across midnight.
  std::string DateFolder(time_t before) const {
    const std::string a = out_ + "/" + BackupDateFolder(before);
    if (std::filesystem::exists(a)) return a;
    return out_ + "/" + BackupDateFolder(time(nullptr));
  }

  test::TempDir dir_;
  std::string home_, out_, clip_;
};

// --- Codecs and ranges ----------------------------------------------------

struct RangeCase {
  const char* name;
  const char* codec;
  const char* ffprobeCodec;
  const char* size;
  int width, height;
  int fromOffset, toOffset;  // seconds after the start; -1: not given
};

const RangeCase kRangeCases[] = {
    {"h264_whole", "h264", "h264", "176x144", 176, 144, -1, -1},
    {"h265_whole", "h265", "hevc", "192x128", 192, 128, -1, -1},
    {"h264_part", "h264", "h264", "176x144", 176, 144, 1, 2},
    {"h265_part", "h265", "hevc", "192x128", 192, 128, 1, 3},
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ExportRangeTest : public ExportAviCliTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ExportRangeTest, FilesAreReadableAndCarryThePicturesOfTheRange) {
  const RangeCase& c = GetParam();
  // Channel 2 (index 1) is exported; channel 1 is not chosen.
  MakeClip({"--synth", std::string("channel=0,size=160x128,duration=4"),
            "--synth", std::string("channel=1,codec=") + c.codec + ",size=" + c.size + ",duration=4,gop=10"});
  const uint32_t start = RecorderSeconds(kStart);
  std::vector<std::string> args = {"--channels", "2"};
  if (c.fromOffset >= 0) args.insert(args.end(), {"--from", std::to_string(start + c.fromOffset)});
  if (c.toOffset >= 0) args.insert(args.end(), {"--to", std::to_string(start + c.toOffset)});
  const time_t before = time(nullptr);
  const auto run = Export(args);
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  const uint32_t from = c.fromOffset >= 0 ? start + c.fromOffset : start;
  const uint32_t to = c.toOffset >= 0 ? start + c.toOffset : start + 3;  // the clip's end second
  const std::string folder = DateFolder(before);
  char name[64];
  const CalendarTime b = CalendarFromSeconds(from);
  std::snprintf(name, sizeof(name), "/[CH02]2018-05-03-%02d%02d%02d", b.wHour, b.wMinute, b.wSecond);
  const std::string avi = folder + name + ".avi", smi = folder + name + ".smi";
  EXPECT_EQ(test::FilesBelow(out_), (std::vector<std::string>{avi, smi}));
  EXPECT_EQ(test::ProbeErrors(avi), "");
  EXPECT_EQ(test::ProbeErrors(smi), "");

  // Pictures: byte for byte, in order, one per non-empty chunk, from the
  // start of the group that holds the first picture of the range.
  const auto expected = test::ExpectedExport(clip_, 1, from, to);
  ASSERT_FALSE(expected.empty());
  const auto pictures = test::BytesOf(expected);
  const uint32_t first = expected.front().seconds;
  const test::ParsedAvi parsed = test::ParseAvi(avi);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> all;
  for (const auto* v : parsed.Video()) {
    if (!v->data.empty()) packets.push_back(v->data);
  }
  EXPECT_TRUE(packets == pictures) << packets.size() << " packets, " << pictures.size() << " pictures";
  for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
  EXPECT_EQ(test::DemuxedVideo(avi), all);  // and as ffmpeg reads them

  // 25 pictures a second on a grid of 30 slots a second, from the first
  // picture (the start of the group the range starts in) to the last.
  const uint32_t seconds = to - first + 1;
  const int64_t originMs = int64_t{expected.front().seconds} * 1000 + expected.front().microseconds / 1000;
  const int64_t lastMs = int64_t{expected.back().seconds} * 1000 + expected.back().microseconds / 1000;
  const int64_t chunks = std::llround(static_cast<double>(lastMs - originMs) * 30 / 1000) + 1;
  auto video = test::ProbeStream(avi, "v");
  EXPECT_EQ(video["codec_name"], c.ffprobeCodec);
  EXPECT_EQ(video["width"], std::to_string(c.width));
  EXPECT_EQ(video["height"], std::to_string(c.height));
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  EXPECT_EQ(video["nb_frames"], std::to_string(chunks));
  EXPECT_EQ(static_cast<int64_t>(parsed.Video().size()), chunks);
  auto audio = test::ProbeStream(avi, "a");
  EXPECT_EQ(audio["codec_name"], "pcm_mulaw");
  EXPECT_EQ(audio["sample_rate"], "8000");
  EXPECT_EQ(audio["channels"], "1");
  EXPECT_FALSE(parsed.Audio().empty());

  // One subtitle line per recorded second with its time, starting where
  // that second starts in the file.
  const auto lines = test::SyncLines(smi);
  ASSERT_EQ(lines.size(), seconds);
  for (uint32_t k = 0; k < seconds; ++k) {
    const CalendarTime t = CalendarFromSeconds(first + k);
    char shown[32];
    std::snprintf(shown, sizeof(shown), "2018/05/03 %02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
    EXPECT_EQ(test::SyncTime(lines[k]), shown) << k;
    const int64_t startMs = std::max<int64_t>(0, int64_t{first + k} * 1000 - originMs);
    EXPECT_EQ(test::SyncStartMs(lines[k]), startMs) << lines[k];
  }

  // What the command says it wrote.
  const std::string report = "CH-2: files 1, pictures " + std::to_string(pictures.size()) + ", seconds " +
                             std::to_string(seconds);
  EXPECT_NE(run.out.find(report), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("CH-1:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("export: completed"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("korvo-player: export "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportRangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Every picture of the range, byte for byte ---------------------------

// SHA-256 of every non-empty video packet, in order, as ffprobe reads them.
std::vector<std::string> ProbePacketHashes(const std::string& avi) {
  std::string out;
  test::RunCommand("ffprobe -v error -select_streams v -show_packets -show_data_hash sha256 "
                   "-show_entries packet=size,data_hash -of csv=p=0 '" + avi + "'",
                   &out, false);
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(0, comma, "0") == 0) continue;
    const size_t colon = line.find(':', comma);
    hashes.push_back(colon == std::string::npos ? line : line.substr(colon + 1));
  }
  return hashes;
}

std::vector<std::string> HashesOf(const std::vector<test::ClipPicture>& pictures) {
  std::vector<std::string> hashes;
  for (const auto& p : pictures) {
    const QByteArray bytes(reinterpret_cast<const char*>(p.bytes.data()), static_cast<qsizetype>(p.bytes.size()));
    hashes.push_back(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
  }
  return hashes;
}

struct CompletenessCase {
  const char* name;
  std::vector<std::string> synth;  // one --synth per recording
  int fromOffset, toOffset;        // seconds after the start; -1: not given
};

const CompletenessCase kCompletenessCases[] = {
    {"fps30_gop1s_whole", {"channel=0,fps=30,gop=30,duration=4"}, -1, -1},
    {"fps25_gop2s_whole", {"channel=0,fps=25,gop=50,duration=5"}, -1, -1},
    {"fps15_gop1s_whole", {"channel=0,fps=15,gop=15,duration=4"}, -1, -1},
    // The range starts inside a group: its first second comes from the
    // group's start, one second earlier (2 s groups) or half a second (1.5 s).
    {"fps25_gop2s_range", {"channel=0,fps=25,gop=50,duration=8"}, 3, 5},
    {"fps30_gop1.5s_range", {"channel=0,fps=30,gop=45,duration=6"}, 2, 4},
    {"fps15_gop1s_last_second", {"channel=0,fps=15,gop=15,duration=4"}, 1, 3},
    // A channel that starts 5 s late, and one with a 2 s gap.
    {"late_start", {"channel=0,fps=25,gop=25,duration=8", "channel=1,fps=30,gop=30,duration=3,start=+5"}, -1, -1},
    {"late_start_range", {"channel=0,fps=25,gop=25,duration=8", "channel=1,fps=30,gop=30,duration=3,start=+5"}, 4, 6},
    {"gap", {"channel=0,fps=25,gop=25,duration=8,gap=3/2"}, -1, -1},
    {"gap_range", {"channel=0,fps=25,gop=50,duration=8,gap=3/2"}, 4, 7},
};

void PrintTo(const CompletenessCase& c, std::ostream* os) { *os << c.name; }

class ExportCompletenessTest : public ExportAviCliTest,
                               public ::testing::WithParamInterface<CompletenessCase> {};

TEST_P(ExportCompletenessTest, HoldsEveryPictureOfTheRangeByteForByte) {
  const CompletenessCase& c = GetParam();
  const uint32_t start = RecorderSeconds(kStart);
  std::vector<std::string> args;
  for (std::string synth : c.synth) {
    const size_t late = synth.find("start=+");
    if (late != std::string::npos) {
      synth = synth.substr(0, late) + "start=" + std::to_string(start + std::stoi(synth.substr(late + 7)));
    }
    args.insert(args.end(), {"--synth", "size=160x128," + synth});
  }
  MakeClip(args);
  std::vector<std::string> range;
  if (c.fromOffset >= 0) range.insert(range.end(), {"--from", std::to_string(start + c.fromOffset)});
  if (c.toOffset >= 0) range.insert(range.end(), {"--to", std::to_string(start + c.toOffset)});
  const auto run = Export(range);
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  // The clip's last second: the latest picture of any channel.
  uint32_t end = 0;
  for (uint32_t ch = 0; ch < c.synth.size(); ++ch) {
    for (const auto& p : test::ClipPictures(clip_, ch)) end = std::max(end, p.seconds);
  }
  const uint32_t from = c.fromOffset >= 0 ? start + c.fromOffset : start;
  const uint32_t to = c.toOffset >= 0 ? start + c.toOffset : end;
  const auto files = test::FilesBelow(out_);
  for (uint32_t ch = 0; ch < c.synth.size(); ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const auto expected = test::ExpectedExport(clip_, ch, from, to);
    ASSERT_FALSE(expected.empty());
    // The whole clip: every picture the channel holds.
    if (c.fromOffset < 0 && c.toOffset < 0) {
      EXPECT_EQ(expected.size(), test::ClipPictures(clip_, ch).size());
    }
    const std::string tag = "[CH0" + std::to_string(ch + 1) + "]";
    std::string avi;
    for (const auto& f : files) {
      if (f.find(tag) != std::string::npos && f.size() > 4 && f.compare(f.size() - 4, 4, ".avi") == 0) avi = f;
    }
    ASSERT_FALSE(avi.empty()) << run.out;
    EXPECT_EQ(test::ProbeErrors(avi), "");
    const auto got = ProbePacketHashes(avi);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == HashesOf(expected));
    EXPECT_NE(run.out.find("CH-" + std::to_string(ch + 1) + ": files 1, pictures " +
                           std::to_string(expected.size()) + ","),
              std::string::npos)
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExportCompletenessTest, ::testing::ValuesIn(kCompletenessCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (ch == '.') ch = '_';
                           }
                           return n;
                         });

// --- Daylight saving: file name and the time every subtitle line shows ----

struct DlsCase {
  const char* name;
  const char* start;
  const char* dls;  // START/END, empty for none
  int duration;
  const char* fileName;
  std::vector<std::string> shown;
};

const DlsCase kDlsCases[] = {
    {"none", "2018-05-03 14:25:30", "", 4, "[CH01]2018-05-03-142530",
     {"2018/05/03 14:25:30", "2018/05/03 14:25:31", "2018/05/03 14:25:32", "2018/05/03 14:25:33"}},
    // Mode 1: the whole range lies in the shifted part.
    {"shifted", "2018-05-03 10:00:00", "2018-05-03 09:00:00/2018-05-03 12:00:00", 3,
     "[CH01]2018-05-03-110000 (DLS)", {"2018/05/03 11:00:00", "2018/05/03 11:00:01", "2018/05/03 11:00:02"}},
    // Mode 2: the hour before the range's end, shown as recorded and marked.
    {"last_hour", "2018-05-03 10:30:00", "2018-05-03 09:00:00/2018-05-03 11:00:00", 3,
     "[CH01]2018-05-03-10'3000 (DLS)",
     {"2018/05/03 10':30:00", "2018/05/03 10':30:01", "2018/05/03 10':30:02"}},
    // Mode 3: begins in the shifted part and leaves the range after midnight.
    {"leaves", "2018-05-03 23:59:58", "2018-05-03 20:00:00/2018-05-04 00:00:01", 6,
     "[CH01]2018-05-04-005958 (DLS)",
     {"2018/05/03 23':59:58", "2018/05/03 23':59:59", "2018/05/04 00':00:00", "2018/05/04 00:00:01",
      "2018/05/04 00:00:02", "2018/05/04 00:00:03"}},
    // Mode 4: begins before the range and enters its shifted part.
    {"enters", "2018-05-03 09:59:58", "2018-05-03 10:00:01/2018-05-03 12:00:00", 5,
     "[CH01]2018-05-03-095958",
     {"2018/05/03 09:59:58", "2018/05/03 09:59:59", "2018/05/03 10:00:00", "2018/05/03 11:00:01",
      "2018/05/03 11:00:02"}},
    // Mode 1 from A: the begin lies in the hour the range starts.
    {"enters_same_hour", "2018-05-03 10:00:00", "2018-05-03 10:00:02/2018-05-03 12:00:00", 4,
     "[CH01]2018-05-03-100000",
     {"2018/05/03 11:00:00", "2018/05/03 11:00:01", "2018/05/03 11:00:02", "2018/05/03 11:00:03"}},
};

void PrintTo(const DlsCase& c, std::ostream* os) { *os << c.name; }

class ExportDlsTest : public ExportAviCliTest, public ::testing::WithParamInterface<DlsCase> {};

TEST_P(ExportDlsTest, NameAndSubtitleTimesFollowTheDlsMode) {
  const DlsCase& c = GetParam();
  std::string synth = std::string("channel=0,size=160x128,duration=") + std::to_string(c.duration) +
                      ",start=" + c.start;
  if (*c.dls != '\0') synth += std::string(",dls=") + c.dls;
  MakeClip({"--synth", synth});
  const time_t before = time(nullptr);
  const auto run = Export({});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string base = DateFolder(before) + "/" + c.fileName;
  EXPECT_EQ(test::FilesBelow(out_), (std::vector<std::string>{base + ".avi", base + ".smi"}));
  EXPECT_EQ(test::ProbeErrors(base + ".avi"), "");
  EXPECT_EQ(test::ProbeErrors(base + ".smi"), "");
  std::vector<std::string> shown;
  for (const auto& line : test::SyncLines(base + ".smi")) shown.push_back(test::SyncTime(line));
  EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExportDlsTest, ::testing::ValuesIn(kDlsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Never asks: numbered names, --overwrite, the date folder -------------

TEST_F(ExportAviCliTest, ExistingFilesGetNumberedNamesUnlessOverwrite) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=2"});
  const time_t before = time(nullptr);
  for (int run = 0; run < 3; ++run) {
    const auto r = Export({});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string base = DateFolder(before) + "/[CH01]2018-05-03-142530";
  EXPECT_EQ(BackupDateFolder(before).size(), 10u);
  EXPECT_EQ(test::FilesBelow(out_),
            (std::vector<std::string>{base + " (2).avi", base + " (2).smi", base + " (3).avi",
                                      base + " (3).smi", base + ".avi", base + ".smi"}));
  // --overwrite replaces the first name's file instead of numbering, and
  // removes the later parts an earlier, longer export left under that name
  // (not the numbered names of other exports).
  std::filesystem::resize_file(base + ".avi", 10);
  for (const char* part : {"_2.avi", "_2.smi", "_3.avi", "_3.smi"}) std::ofstream(base + part) << "old part";
  const auto r = Export({"--overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::FilesBelow(out_).size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(base + "_2.avi"));
  EXPECT_FALSE(std::filesystem::exists(base + "_3.smi"));
  EXPECT_EQ(test::ProbeErrors(base + ".avi"), "");
  EXPECT_EQ(test::ReadWholeFile(base + ".avi"), test::ReadWholeFile(base + " (2).avi"));
}

TEST_F(ExportAviCliTest, LeftoverPartsOfANameMakeItTaken) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=2"});
  const time_t before = time(nullptr);
  ASSERT_EQ(Export({}).status, 0);
  const std::string base = DateFolder(before) + "/[CH01]2018-05-03-142530";
  // Only a later part of an earlier export is left: the name is not free.
  std::filesystem::remove(base + ".avi");
  std::filesystem::remove(base + ".smi");
  std::ofstream(base + "_2.avi") << "old part";
  const auto r = Export({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::FilesBelow(out_),
            (std::vector<std::string>{base + " (2).avi", base + " (2).smi", base + "_2.avi"}));
  EXPECT_EQ(ExportFilesNamed(base), std::vector<std::string>{base + "_2.avi"});
}

TEST(BackupDateFolderName, IsTheLocalDate) {
  // 2018-05-03 23:30:00 UTC.
  const int64_t t = 1525390200;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(BackupDateFolder(t), "2018-05-03");
  setenv("TZ", "JST-9", 1);  // UTC+9: already the next day
  tzset();
  EXPECT_EQ(BackupDateFolder(t), "2018-05-04");
  unsetenv("TZ");
  tzset();
}

// --- The dialog's checks --------------------------------------------------

TEST_F(ExportAviCliTest, RequestsTheDialogRefuses) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=3"});
  const uint32_t s = RecorderSeconds(kStart);
  struct Case {
    std::vector<std::string> args;
    std::string dir;  // empty: the test's output folder
    const char* message;
  } cases[] = {
      {{"--from", std::to_string(s - 1)}, "", "Invalid time."},
      {{"--to", std::to_string(s + 3)}, "", "Invalid time."},
      {{"--from", std::to_string(s + 1), "--to", std::to_string(s + 1)}, "", "Invalid time."},
      {{"--from", std::to_string(s + 2), "--to", std::to_string(s + 1)}, "", "Invalid time."},
      {{"--channels", "5"}, "", "No channel selected."},
      {{}, "/tmp/a*b", "Invalid path."},
      {{}, "/tmp/a\"b", "Invalid path."},
      {{}, "/tmp/a\\b", "Invalid path."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {clip_, "--export-avi", c.dir.empty() ? out_ : c.dir};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = test::RunProcess(argv, {"HOME=" + home_});
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_EQ(r.err, std::string("korvo-player: ") + c.message + "\n");
    EXPECT_TRUE(test::FilesBelow(out_).empty()) << c.message;
  }
}

// --- Nothing to write, and Stop -------------------------------------------

TEST_F(ExportAviCliTest, NoVideoOfAChannelInTheRange) {
  const uint32_t s = RecorderSeconds(kStart);
  MakeClip({"--synth", "channel=0,size=160x128,duration=3", "--synth",
            "channel=1,size=160x128,duration=3,start=" + std::to_string(s + 5)});
  const time_t before = time(nullptr);
  auto r = Export({"--to", std::to_string(s + 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string base = DateFolder(before) + "/[CH01]2018-05-03-142530";
  EXPECT_EQ(test::FilesBelow(out_), (std::vector<std::string>{base + ".avi", base + ".smi"}));
  EXPECT_NE(r.out.find("CH-2: files 0, pictures 0, seconds 0"), std::string::npos) << r.out;

  // No channel has video in the range: nothing written, a failure exit.
  std::filesystem::remove_all(out_);
  r = Export({"--from", std::to_string(s + 3), "--to", std::to_string(s + 4)});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("export: nothing written"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no file was written"), std::string::npos) << r.err;
  for (const auto& f : test::FilesBelow(out_)) ADD_FAILURE() << "left " << f;
}

// A child whose pid the test keeps, to interrupt it.
struct Child {
  pid_t pid = -1;
  int errFd = -1;
  std::string err;
  // Reads stderr until a progress line of at least `percent` shows up;
  // false at its end or after `ms`.
  bool WaitForProgress(int percent, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (LastPercent() < percent) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd fd{errFd, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      char buf[1024];
      const ssize_t got = read(errFd, buf, sizeof buf);
      if (got <= 0) return false;
      err.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  void ReadToEnd() {
    char buf[1024];
    for (ssize_t got; (got = read(errFd, buf, sizeof buf)) != 0;) {
      if (got < 0 && errno != EINTR) break;
      if (got > 0) err.append(buf, static_cast<size_t>(got));
    }
  }
  int LastPercent() const {
    const std::string key = "korvo-player: export ";
    const size_t at = err.rfind(key);
    if (at == std::string::npos || err.find('\n', at) == std::string::npos) return -1;
    return std::atoi(err.c_str() + at + key.size());
  }
};

bool StartChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& outFile, Child* child) {
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envCopy = test::EnvironmentWith(env);
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&child->pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(errPipe[1]);
  child->errFd = errPipe[0];
  return rc == 0;
}

TEST_F(ExportAviCliTest, InterruptStopsLikeTheDialogsStop) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=8", "--synth", "channel=1,size=160x128,duration=8"});
  const time_t before = time(nullptr);
  Child child;
  const std::string outFile = dir_ / "stdout.txt";
  ASSERT_TRUE(StartChild({clip_, "--export-avi", out_, "--paced"}, {"HOME=" + home_}, outFile, &child));
  // Paced, channel 1 takes half of the job: 10 % lies well inside it.
  const bool reached = child.WaitForProgress(10, 60000);
  kill(child.pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  close(child.errFd);
  ASSERT_TRUE(reached) << child.err;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string out = test::ReadText(outFile);
  EXPECT_NE(out.find("export: stopped"), std::string::npos) << out;
  EXPECT_NE(out.find("CH-2: not exported: the export was stopped before this channel"), std::string::npos) << out;
  const std::string base = DateFolder(before) + "/[CH01]2018-05-03-142530";
  EXPECT_EQ(test::FilesBelow(out_), (std::vector<std::string>{base + ".avi", base + ".smi"}));
  EXPECT_EQ(test::ProbeErrors(base + ".avi"), "");
  EXPECT_EQ(test::ProbeErrors(base + ".smi"), "");
}

// --- The evidence sheet ----------------------------------------------------

TEST_F(ExportAviCliTest, EvidenceSheetChecksCountsAndCharts) {
  const uint32_t s = RecorderSeconds(kStart);
  // Channel 1 with a 2 s gap, channel 2 starting 3 s late.
  MakeClip({"--synth", "channel=0,size=160x128,duration=8,gap=3/2", "--synth",
            "channel=1,size=160x128,duration=4,start=" + std::to_string(s + 3)});
  struct Range {
    int from, to;  // seconds after the start; -1: not given
  } ranges[] = {{-1, -1}, {2, 6}};
  for (const Range& range : ranges) {
    SCOPED_TRACE("range " + std::to_string(range.from) + ".." + std::to_string(range.to));
    std::filesystem::remove_all(out_);
    std::vector<std::string> args;
    if (range.from >= 0) args = {"--from", std::to_string(s + range.from), "--to", std::to_string(s + range.to)};
    const time_t before = time(nullptr);
    const auto r = Export(args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string folder = DateFolder(before);
    // The closing message names the report.
    EXPECT_NE(r.err.find("report: " + folder + "/export-report.pdf"), std::string::npos) << r.err;

    // sha256sum checks every file in a copy of the folder alone; one changed
    // byte fails it. The clip is checked next to it by SOURCE.sha256.
    std::string check;
    const std::string copy = dir_ / "copy";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(folder, copy);
    EXPECT_EQ(test::RunCommand("cd '" + copy + "' && sha256sum -c SHA256SUMS", &check), 0) << check;
    EXPECT_EQ(check.find(clip_), std::string::npos) << check;
    EXPECT_EQ(test::ReadText(folder + "/SOURCE.sha256"),
              QCryptographicHash::hash(QByteArray::fromStdString(test::ReadText(clip_)), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString() +
                  "  clip\n");
    std::string sourceCheck;
    EXPECT_EQ(test::RunCommand("cd '" + clip_.substr(0, clip_.rfind('/')) + "' && sha256sum -c '" + folder + "/SOURCE.sha256'",
                               &sourceCheck),
              0)
        << sourceCheck;
    const auto files = test::FilesBelow(folder);
    ASSERT_EQ(files.size(), 4u);  // AVI and SAMI of both channels
    for (const auto& f : files) EXPECT_NE(check.find(f.substr(folder.size() + 1) + ": OK"), std::string::npos) << check;
    for (const char* name : {"export-report.json: OK", "export-report.pdf: OK", "SOURCE.sha256: OK"}) {
      EXPECT_NE(check.find(name), std::string::npos) << check;
    }

    // The JSON's counts are the clip's.
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadText(folder + "/export-report.json")));
    ASSERT_TRUE(json.isObject());
    const QJsonObject report = json.object();
    EXPECT_EQ(report["clip"].toObject()["size"].toInteger(), static_cast<qint64>(std::filesystem::file_size(clip_)));
    const QJsonArray channels = report["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    uint32_t end = 0;
    for (uint32_t ch = 0; ch < 2; ++ch) {
      for (const auto& p : test::ClipPictures(clip_, ch)) end = std::max(end, p.seconds);
    }
    const uint32_t from = range.from >= 0 ? s + range.from : s, to = range.to >= 0 ? s + range.to : end;
    for (uint32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      std::vector<test::ClipPicture> inRange;
      for (const auto& p : test::ClipPictures(clip_, ch)) {
        if (p.seconds >= from && p.seconds <= to) inRange.push_back(p);
      }
      const QJsonObject c = channels[static_cast<int>(ch)].toObject();
      EXPECT_EQ(c["channel"].toInt(), static_cast<int>(ch) + 1);
      EXPECT_EQ(c["pictures_in_range"].toInteger(), static_cast<qint64>(inRange.size()));
      EXPECT_EQ(c["pictures_written"].toInteger(), static_cast<qint64>(inRange.size()));
      EXPECT_EQ(c["pictures_left_out"].toInteger(), 0);
      ASSERT_FALSE(inRange.empty());
      char first[40];
      const CalendarTime t = CalendarFromSeconds(inRange.front().seconds);
      std::snprintf(first, sizeof first, "2018-05-03 %02d:%02d:%02d.%03u", t.wHour, t.wMinute, t.wSecond,
                    inRange.front().microseconds / 1000);
      EXPECT_EQ(c["first_picture"].toString().toStdString(), first);
      // The gap: the pictures either side of it, and nothing else.
      std::vector<std::pair<size_t, size_t>> gaps;
      for (size_t k = 1; k < inRange.size(); ++k) {
        const double step = (inRange[k].seconds - inRange[k - 1].seconds) +
                            (static_cast<double>(inRange[k].microseconds) - inRange[k - 1].microseconds) / 1e6;
        if (step > 0.08 + 1e-6) gaps.emplace_back(k - 1, k);  // 25 pictures a second: two intervals
      }
      const QJsonArray listed = c["gaps"].toArray();
      ASSERT_EQ(listed.size(), static_cast<qsizetype>(gaps.size()));
      if (ch == 0) {
        EXPECT_EQ(gaps.size(), 1u);
      }
      for (size_t g = 0; g < gaps.size(); ++g) {
        EXPECT_NEAR(listed[static_cast<int>(g)].toObject()["seconds"].toDouble(),
                    (inRange[gaps[g].second].seconds - inRange[gaps[g].first].seconds) +
                        (static_cast<double>(inRange[gaps[g].second].microseconds) -
                         inRange[gaps[g].first].microseconds) / 1e6,
                    1e-3);
      }
    }

    // The PDF: one or two A4 pages, with the coverage chart's bars.
    const std::string png = dir_ / "page";
    std::string pdfOut;
    ASSERT_EQ(test::RunCommand("pdftoppm -r 40 -png '" + folder + "/export-report.pdf' '" + png + "'", &pdfOut), 0)
        << pdfOut;
    QImage page(QString::fromStdString(png + "-1.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(static_cast<double>(page.height()) / page.width(), 297.0 / 210.0, 0.02);
    EXPECT_FALSE(std::filesystem::exists(png + "-3.png"));
    int bar = 0;
    for (int y = 0; y < page.height(); ++y) {
      for (int x = 0; x < page.width(); ++x) {
        const QColor px = page.pixelColor(x, y);
        bar += std::abs(px.red() - 40) < 30 && std::abs(px.green() - 110) < 30 && std::abs(px.blue() - 190) < 30;
      }
    }
    EXPECT_GT(bar, 100) << "no coverage bars drawn";
    std::filesystem::remove(png + "-1.png");
    std::filesystem::remove(png + "-2.png");

    // A changed byte fails the check.
    const std::string avi = files.front();
    ASSERT_NE(avi.find("[CH01]"), std::string::npos);
    {
      std::fstream f(avi, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(3000);
      f.put('\x5a');
    }
    EXPECT_NE(test::RunCommand("cd '" + folder + "' && sha256sum -c --quiet SHA256SUMS", &check), 0) << check;
    EXPECT_NE(check.find(avi.substr(folder.size() + 1) + ": FAILED"), std::string::npos) << check;
  }
}

// A channel asked for that the clip does not hold is not dropped in
// silence: the job is incomplete and its sheet records the request.
// The sheet an examiner signs, for every format: the player's version, the
// request, each file's SHA-256, the lead-in pictures, the format's timing
// rule, the clip's check, page numbers and the fields to sign; every word
// inside the page, with a clip and a save folder of long paths.
TEST_F(ExportAviCliTest, TheSignedSheetStatesWhatWasExportedAndStaysOnThePage) {
  std::string deep = dir_ / "";
  while (deep.size() < 230) deep += deep.size() % 60 == 59 ? '/' : 'f';
  deep += "f";
  std::filesystem::create_directories(deep);
  clip_ = deep + "/clip";
  const auto made = test::MakeClip(clip_, {"--synth", "channel=0,size=160x128,duration=8,fps=25,gop=50,gap=5/1"});
  ASSERT_EQ(made.status, 0) << made.err;
  out_ = deep + "/out";
  std::string version;
  ASSERT_EQ(test::RunCommand("'" + std::string(KORVO_PLAYER_PATH) + "' --version", &version, false), 0);
  version = version.substr(0, version.find('\n'));  // "korvo-player X.Y.Z"
  const uint32_t s = RecorderSeconds(kStart);
  const struct {
    const char* format;
    const char* timing;
  } cases[] = {
      {"avi", "timing: a grid of 30 slots a second; largest offset"},
      {"mkv", "timing: every picture at its exact recorded time (milliseconds)"},
      {"mp4", "timing: every picture at its exact recorded time (milliseconds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::filesystem::remove_all(out_);
    const time_t before = time(nullptr);
    // From 1 s in: the group of 2 s that holds it starts at 0 s.
    const auto r = test::RunProcess({clip_, "--export", out_, "--format", c.format, "--from", std::to_string(s + 1)},
                                    {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config"}, 120000);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string folder = DateFolder(before);
    const std::string pdf = folder + "/export-report.pdf";

    std::string bbox;
    ASSERT_EQ(test::RunCommand("pdftotext -bbox '" + pdf + "' -", &bbox, false), 0);
    double pageWidth = 0, pageHeight = 0;
    ASSERT_EQ(std::sscanf(bbox.c_str() + bbox.find("<page "), "<page width=\"%lf\" height=\"%lf\"", &pageWidth,
                          &pageHeight),
              2);
    size_t words = 0, outside = 0;
    for (size_t at = bbox.find("<word "); at != std::string::npos; at = bbox.find("<word ", at + 1)) {
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      ASSERT_EQ(std::sscanf(bbox.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0,
                            &x1, &y1),
                4);
      ++words;
      if ((x0 < 0 || y0 < 0 || x1 > pageWidth || y1 > pageHeight) && ++outside <= 3) {
        ADD_FAILURE() << bbox.substr(at, bbox.find('\n', at) - at);
      }
    }
    EXPECT_GT(words, 100u);
    EXPECT_EQ(outside, 0u);

    std::string text;
    ASSERT_EQ(test::RunCommand("pdftotext -layout '" + pdf + "' -", &text), 0);
    EXPECT_NE(text.find("Korvo Player " + version.substr(version.find(' ') + 1) + " (build "), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("Format: ") + (c.format == std::string("mkv")   ? "MKV"
                                                   : c.format == std::string("mp4") ? "MP4"
                                                                                    : "AVI")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Channels: CH-1"), std::string::npos) << text;
    EXPECT_NE(text.find(c.timing), std::string::npos) << text;
    // The lead-in: the 25 pictures of the second before the range.
    EXPECT_NE(text.find("lead-in: 25 picture(s) before the range"), std::string::npos) << text;
    EXPECT_NE(text.find("the recorder's clock"), std::string::npos) << text;
    // The clip's check finds the gap of the range.
    EXPECT_NE(text.find("fault gap, CH-1"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 1 of "), std::string::npos) << text;
    for (const char* field : {"Case number:", "Examiner:", "Signature:"}) {
      EXPECT_NE(text.find(field), std::string::npos) << field;
    }
    // Every exported file's hash, as SHA256SUMS has it.
    std::istringstream sums(test::ReadText(folder + "/SHA256SUMS"));
    size_t media = 0;
    for (std::string line; std::getline(sums, line);) {
      const std::string name = line.substr(66);
      if (name.rfind("export-report", 0) == 0 || name.rfind("SOURCE", 0) == 0) continue;
      ++media;
      EXPECT_NE(text.find("SHA-256: " + line.substr(0, 64)), std::string::npos) << name;
    }
    EXPECT_EQ(media, c.format == std::string("avi") ? 2u : 1u);
  }
}

TEST_F(ExportAviCliTest, ChannelTheClipDoesNotHoldIsReported) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=2"});
  const time_t before = time(nullptr);
  const auto r = Export({"--channels", "1,5"});
  EXPECT_EQ(r.status, kExportIncomplete) << r.err << r.out;
  EXPECT_NE(r.out.find("CH-5: not exported: the clip holds no recording of this channel"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("CH-5 was asked for, but the clip holds no recording of it"), std::string::npos) << r.err;
  const std::string json = test::ReadText(DateFolder(before) + "/export-report.json");
  EXPECT_NE(json.find("\"request\": {\"channels\": [1, 5]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"status\": \"incomplete\""), std::string::npos) << json;
}

TEST_F(ExportAviCliTest, AnEarlierSheetIsKept) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=2"});
  const time_t before = time(nullptr);
  ASSERT_EQ(Export({}).status, 0);
  const std::string folder = DateFolder(before);
  const std::string sums = test::ReadText(folder + "/SHA256SUMS");
  const auto r = Export({"--overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadText(folder + "/SHA256SUMS"), sums);
  EXPECT_NE(r.out.find("report: " + folder + "/export-report (2).pdf"), std::string::npos) << r.out;
  std::string check;
  EXPECT_EQ(test::RunCommand("cd '" + folder + "' && sha256sum -c 'SHA256SUMS (2)'", &check), 0) << check;
}

// --- Pictures the export cannot carry are reported, with a status of their own

// Rewrites the time of every video entry of recording `channel` in the clip.
void PatchVideoTimes(const std::string& clip, uint32_t channel,
                     const std::function<void(size_t, uint32_t*, uint32_t*)>& patch) {
  // `patch` gets each video entry's number among the video entries.
  std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
  const CLIP_PAYLOAD_TABLE& table = GetClipPayloadTable();
  for (int k = 0; k < table.fileCount; ++k) {
    std::vector<uint8_t> index(static_cast<size_t>(table.indexSize[k]));
    f.seekg(static_cast<std::streamoff>(GetIndexOffset(k)));
    f.read(reinterpret_cast<char*>(index.data()), static_cast<std::streamsize>(index.size()));
    uint32_t ch = 0;
    std::memcpy(&ch, index.data() + 4, 4);
    if (ch != channel) continue;
    size_t video = 0;
    for (size_t at = 40; at + 20 <= index.size(); at += 20) {
      uint32_t type = 0, seconds = 0, micros = 0;
      std::memcpy(&type, index.data() + at, 4);
      if ((type & 0x7C00) == 0x7C00) continue;
      std::memcpy(&seconds, index.data() + at + 12, 4);
      std::memcpy(&micros, index.data() + at + 16, 4);
      patch(video++, &seconds, &micros);
      std::memcpy(index.data() + at + 12, &seconds, 4);
      std::memcpy(index.data() + at + 16, &micros, 4);
    }
    f.seekp(static_cast<std::streamoff>(GetIndexOffset(k)));
    f.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
  }
}

TEST_F(ExportAviCliTest, PicturesLeftOutAreReportedPerChannelWithTheirOwnStatus) {
  const uint32_t s = RecorderSeconds(kStart);
  struct Case {
    const char* name;
    std::function<void(size_t, uint32_t*, uint32_t*)> patch;
    int status;
    const char* written;  // "written N, left out M"
    const char* reason;   // "M left out: ..." or what the timing says
  } cases[] = {
      // Every picture at one instant: none is left out, but they cannot all
      // sit at their time; the report says how many are off it and by how much.
      {"one instant", [s](size_t, uint32_t* sec, uint32_t* us) { *sec = s + 1; *us = 0; }, kExportComplete,
       "pictures in the range 100, written 100, left out 0",
       "98 pictures more than one slot from their recorded time"},
      // Microseconds past a second's end: the picture is placed at the time
      // they name, and nothing is lost.
      {"microseconds out of range", [s](size_t, uint32_t* sec, uint32_t* us) {
         if (*sec > s) *us += 1000000;
       },
       kExportComplete, "pictures in the range 100, written 100, left out 0", "time grid 30 a second"},
      // The entries from the 50th on (the second half of the pictures, but
      // two) recorded back at the first instant: they come after their
      // slots have passed.
      {"times going back", [s](size_t k, uint32_t* sec, uint32_t* us) {
         if (k >= 50) { *sec = s; *us = 0; }
       },
       kExportIncomplete, "pictures in the range 100, written 48, left out 52",
       "52 left out: its time is before the previous picture's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out_);
    MakeClip({"--synth", "channel=0,size=160x128,duration=4,gop=25"});
    PatchVideoTimes(clip_, 0, c.patch);
    const auto r = Export({});
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    EXPECT_NE(r.out.find(c.written), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    if (c.status == kExportIncomplete) {
      EXPECT_NE(r.out.find("export: incomplete"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("pictures of the range out"), std::string::npos) << r.err;
    }
    // The files stay sound containers (what they hold may not decode: the
    // clip's times are broken).
    for (const auto& f : test::FilesBelow(out_)) {
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".avi") == 0) {
        EXPECT_TRUE(test::ParseAvi(f).ok) << f;
      }
    }
  }
  // The status is documented.
  const auto help = test::RunProcess({clip_, "--help"}, {});
  EXPECT_NE(help.out.find("3 when files\nwere written but pictures of the range were left out"), std::string::npos)
      << help.out;
}

// --- Write failures: the reason, and no incomplete file -----------------

// A tmpfs mounted for the test's lifetime (needs root's mount right).
class ScopedTmpfs {
 public:
  bool Mount(const std::string& path, const char* options) {
    std::filesystem::create_directories(path);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) return false;
    path_ = path;
    return true;
  }
  bool RemountReadOnly() {
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ScopedTmpfs() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }

 private:
  std::string path_;
};

// Runs the export with a file-size limit, inherited by the child only.
test::ProcessResult ExportWithFileSizeLimit(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& env, rlim_t bytes) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  limited.rlim_cur = bytes;
  test::Process child;
  setrlimit(RLIMIT_FSIZE, &limited);
  const bool started = child.Start(argv, env);
  setrlimit(RLIMIT_FSIZE, &old);
  if (!started) return {};
  return child.Wait(120000);
}

// A media file of any format, or a work file an export left.
bool IsExportFile(const std::string& f) {
  const std::string ext = f.size() > 4 ? f.substr(f.size() - 4) : "";
  return ext == ".avi" || ext == ".smi" || ext == ".mkv" || ext == ".mp4" ||
         (f.size() > 8 && f.compare(f.size() - 8, 8, ".partial") == 0);
}

TEST_F(ExportAviCliTest, FullDiskSaysWhyAndLeavesNoIncompleteFile) {
  // About 730 KiB in every format: a 256 KiB limit is met in the middle of it.
  MakeClip({"--synth", "channel=0,size=320x240,duration=6"});
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"tmpfs", "No space left on device"}, {"file size limit", "File too large"}};
  for (const std::string format : {"avi", "mkv", "mp4"})
  for (const Case& c : cases) {
    SCOPED_TRACE(format + " " + c.name);
    std::filesystem::remove_all(out_);
    ScopedTmpfs tmpfs;
    test::ProcessResult r;
    const std::vector<std::string> argv = {clip_, "--export", out_, "--format", format};
    const std::vector<std::string> env = {"HOME=" + home_};
    if (std::string(c.name) == "tmpfs") {
      if (!tmpfs.Mount(out_, "size=256k")) {
        std::printf("no tmpfs (mount: %s); the file size limit stands in\n", std::strerror(errno));
        continue;
      }
      r = test::RunProcess(argv, env, 120000);
    } else {
      r = ExportWithFileSizeLimit(argv, env, 256 * 1024);
    }
    EXPECT_EQ(r.status, kExportFailed) << r.err << r.out;
    const size_t at = r.err.find("the export failed: cannot ");
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + out_ + "/", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("." + format + "': " + std::string(c.reason), at), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("removed (incomplete): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("export: failed"), std::string::npos) << r.out;
    for (const auto& f : test::FilesBelow(out_)) EXPECT_FALSE(IsExportFile(f)) << "left " << f;
    // The sheet says the job failed, in JSON and PDF; where the disk has no
    // room for it either, the command says the sheet is missing.
    const size_t report = r.out.find("report: ");
    if (report == std::string::npos) {
      EXPECT_NE(r.err.find("the export report could not be written"), std::string::npos) << r.err;
      continue;
    }
    std::string folder = r.out.substr(report + 8);
    folder = folder.substr(0, folder.find('\n'));
    folder = folder.substr(0, folder.rfind('/'));
    EXPECT_NE(test::ReadText(folder + "/export-report.json").find("\"status\": \"failed\""), std::string::npos);
    std::string text;
    ASSERT_EQ(test::RunCommand("pdftotext -layout '" + folder + "/export-report.pdf' -", &text), 0);
    EXPECT_NE(text.find("Outcome: failed"), std::string::npos) << text;
  }
}

TEST_F(ExportAviCliTest, ReadOnlyFolderSaysWhy) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=2"});
  const std::string folder = out_ + "/" + BackupDateFolder(time(nullptr));
  ScopedTmpfs tmpfs;
  if (geteuid() == 0) {
    // Permissions do not stop root: a read-only file system does.
    if (!tmpfs.Mount(out_, "size=1m")) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(tmpfs.RemountReadOnly()) << std::strerror(errno);
  } else {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  const auto r = Export({});
  if (geteuid() != 0) std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(r.status, kExportFailed) << r.err << r.out;
  const std::string reason = geteuid() == 0 ? "Read-only file system" : "Permission denied";
  EXPECT_NE(r.err.find("the export failed: cannot create '" + folder + "/[CH01]2018-05-03-142530.avi': " + reason),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(test::FilesBelow(out_).empty());
}

TEST_F(ExportAviCliTest, FolderRemovedMidExportSaysWhy) {
  MakeClip({"--synth", "channel=0,size=160x128,duration=8", "--synth", "channel=1,size=160x128,duration=8"});
  const time_t before = time(nullptr);
  Child child;
  const std::string outFile = dir_ / "stdout.txt";
  ASSERT_TRUE(StartChild({clip_, "--export-avi", out_, "--paced"}, {"HOME=" + home_}, outFile, &child));
  const bool reached = child.WaitForProgress(10, 60000);
  std::filesystem::remove_all(DateFolder(before));
  child.ReadToEnd();
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  close(child.errFd);
  ASSERT_TRUE(reached) << child.err;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExportFailed);
  EXPECT_NE(child.err.find("[CH01]2018-05-03-142530.avi': it was removed during the export"), std::string::npos)
      << child.err;
  const std::string out = test::ReadText(outFile);
  // The job ended there; the sheet still names the channel not reached.
  EXPECT_NE(out.find("CH-2: not exported: the export ended at an earlier channel's failure"), std::string::npos)
      << out;
  EXPECT_TRUE(test::FilesBelow(out_).empty());
}

// The evidence sheet's digest: known vectors, sizes around the 1 MiB read
// block, and a file that cannot be read names the file and the cause.
TEST(Sha256OfFileTest, DigestsMatchKnownVectorsAndAnIndependentHash) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    size_t size;
    const char* known;  // nullptr: compared with QCryptographicHash
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},  // "abc"
      {(1u << 20) - 1, nullptr},
      {1u << 20, nullptr},
      {(1u << 20) + 1, nullptr},
      {(3u << 20) + 17, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, '\0');
    if (c.size == 3) {
      bytes = "abc";
    } else {
      for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    const std::string path = dir.filePath(QString::number(c.size)).toStdString();
    {
      std::ofstream out(path, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      ASSERT_TRUE(out.good());
    }
    const std::string expected =
        c.known ? std::string(c.known)
                : QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                           QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString();
    std::string hex;
    std::string error;
    ASSERT_TRUE(Sha256OfFile(path, &hex, &error)) << error;
    EXPECT_EQ(hex, expected);
  }
  const std::string missing = dir.filePath("missing").toStdString();
  std::string hex;
  std::string error;
  EXPECT_FALSE(Sha256OfFile(missing, &hex, &error));
  EXPECT_EQ(error, "cannot read '" + missing + "': No such file or directory");
}

}  // namespace
}  // namespace korvo

#endif  // KORVO_CLIP_PATH && KORVO_PLAYER_PATH
