// `--info --json` of clips made by korvo-clip reports exactly what the clip
// maker says it wrote (its --manifest), field by field.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// Makes clips with the clip maker, runs them as programs and compares the JSON they print with
// known facts. The first suite takes those facts from the manifest written along with the clip,
// the second from sizes given to ffmpeg, whose raw stream is wrapped into a clip. Both read the
// JSON through this parser, which records a failure on bad text and still returns an object, so
// the caller carries on with an empty one.
QJsonObject ParseObject(const QByteArray& text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text.toStdString();
  return doc.object();
}

// A file that does not open is recorded as a failure but does not stop the test; the empty text
// then fails to parse as well.
QJsonObject ReadObject(const std::string& path) {
  QFile f(QString::fromStdString(path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
  return ParseObject(f.readAll());
}

struct InfoCase {
  const char* name;
  std::vector<std::string> args;
};
// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoJsonTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoJsonTest, MatchesTheClipMakersManifest) {
  const InfoCase& c = GetParam();
  test::TempDir dir;
  const std::string clip = dir / "clip";
  std::vector<std::string> args = {"--manifest", dir / "manifest.json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto made = test::MakeClip(clip, args);
  ASSERT_EQ(made.status, 0) << made.err;

  // The clip is itself the program being run, so no source path is passed: it reports on the
  // recordings it carries.
  auto info = test::RunProcess({clip, "--info", "--json"}, {"HOME=" + dir.path()});
  ASSERT_EQ(info.status, 0) << info.err;
  const QJsonObject got = ParseObject(QByteArray::fromStdString(info.out));
  const QJsonObject want = ReadObject(dir / "manifest.json");
  // The manifest decides what is compared: a key missing from the output fails, while an extra
  // top-level key in the output is accepted. The recordings are skipped here because they are
  // compared one by one below.
  for (const QString& key : want.keys()) {
    if (key == "recordings") continue;
    EXPECT_EQ(got.value(key), want.value(key)) << c.name << ": " << key.toStdString();
  }
  const QJsonArray gotRec = got.value("recordings").toArray();
  const QJsonArray wantRec = want.value("recordings").toArray();
  // Stops on a length mismatch, so the loop below never indexes past the end of the shorter array.
  ASSERT_EQ(gotRec.size(), wantRec.size()) << c.name;
  for (qsizetype i = 0; i < wantRec.size(); ++i) {
    const QJsonObject g = gotRec[i].toObject(), w = wantRec[i].toObject();
    for (const QString& key : w.keys()) {
      EXPECT_EQ(g.value(key), w.value(key)) << c.name << ": recording " << i << " " << key.toStdString();
    }
    // Inside a recording the key sets must match as well, so a field that the manifest lacks fails
    // here. QJsonObject returns its keys sorted, so the order of writing does not matter.
    EXPECT_EQ(g.keys(), w.keys()) << c.name << ": recording " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, InfoJsonTest,
    ::testing::Values(
        InfoCase{"MixedCodecs",
                 {"--synth", "channel=0,duration=2,size=320x240", "--synth",
                  "channel=7,codec=h265,duration=2,size=352x288,start=2018-05-03 14:25:31"}},
        InfoCase{"DaylightSavingAndExtraEntries",
                 {"--extra-entries", "2", "--synth", "channel=3,duration=2,size=176x144,dls=2018-10-28 02:00:00/2018-10-28 03:00:00"}},
        InfoCase{"HighChannelsAnyOrder",
                 {"--synth", "channel=31,duration=1,size=160x120,audio=0", "--synth", "channel=16,duration=1,size=160x120"}},
        InfoCase{"InterlacedAndFullHd",
                 {"--synth", "channel=0,duration=1,interlaced=1", "--synth", "channel=1,duration=1,size=1920x1080,fps=5"}},
        InfoCase{"UnsortedWithGap", {"--synth", "channel=2,duration=4,size=160x120,unsorted=10,gap=1/2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Streams that ffmpeg encodes at sizes where the coded size is not the one
// shown: interlaced frames (two fields per coded frame), a cropping window,
// and cameras larger than 4K. `--info` reports what a viewer sees, and a
// snapshot at the clip's start is a bitmap of the same size.
struct ShownSizeCase {
  const char* name;
  const char* size;  // as ffmpeg takes it
  bool interlaced;
  const char* codec;  // libx264 or libx265
  int width, height;
  bool snapshot;
};
void PrintTo(const ShownSizeCase& c, std::ostream* os) { *os << c.name; }

class ShownSizeTest : public ::testing::TestWithParam<ShownSizeCase> {};

TEST_P(ShownSizeTest, InfoAndSnapshotGiveTheShownSize) {
  const ShownSizeCase& c = GetParam();
  test::TempDir dir;
  const std::string stream = dir / "stream.bin";
  // 0.2 seconds at 25 frames per second gives 5 frames, and a keyframe interval of 5 puts them in
  // one group that starts with a keyframe. B-frames are off, so frames are stored in the order
  // they are shown.
  std::vector<std::string> encode = {"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     std::string("testsrc=size=") + c.size + ":rate=25", "-t", "0.2", "-c:v", c.codec,
                                     "-g", "5", "-bf", "0", "-pix_fmt", "yuv420p"};
  if (c.interlaced) encode.insert(encode.end(), {"-flags", "+ildct+ilme", "-x264-params", "interlaced=1"});
  if (std::string(c.codec) == "libx265") encode.insert(encode.end(), {"-x265-params", "log-level=error"});
  encode.insert(encode.end(), {"-f", std::string(c.codec) == "libx265" ? "hevc" : "h264", stream});
  const test::ProcessResult encoded = test::RunProcess(encode, {}, 120000);
  // Not every ffmpeg build has both encoders, so a failed encode skips the case instead of failing
  // it.
  if (encoded.status != 0) GTEST_SKIP() << "ffmpeg cannot encode " << c.size << ": " << encoded.err;
  const std::string clip = dir / "clip";
  const auto made = test::MakeClip(clip, {"--annexb", stream + ",channel=0,fps=25"});
  ASSERT_EQ(made.status, 0) << made.err;

  const auto info = test::RunProcess({clip, "--info", "--json"}, {"HOME=" + dir.path()});
  ASSERT_EQ(info.status, 0) << info.err;
  const QJsonArray recordings = ParseObject(QByteArray::fromStdString(info.out)).value("recordings").toArray();
  ASSERT_EQ(recordings.size(), 1);
  EXPECT_EQ(recordings[0].toObject().value("width").toInt(), c.width);
  EXPECT_EQ(recordings[0].toObject().value("height").toInt(), c.height);
  if (!c.snapshot) return;

  const std::string bmp = dir / "snap.bmp";
  // The player counts channels from one and the clip maker from zero, so channel 1 here is
  // channel=0 above.
  const auto snap = test::RunProcess({clip, "--snapshot", bmp, "--channel", "1", "--at", "2018-05-03 14:25:30"},
                                     {"HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen"}, 60000);
  ASSERT_EQ(snap.status, 0) << snap.err;
  std::ifstream in(bmp, std::ios::binary);
  // 26 bytes reach just past the height: 14 of file header, 4 of header size, 4 of width and 4 of
  // height, which puts the width at offset 18 and the height at 22.
  char header[26] = {};
  ASSERT_TRUE(in.read(header, sizeof header));
  int32_t width = 0, height = 0;
  std::memcpy(&width, header + 18, 4);
  std::memcpy(&height, header + 22, 4);
  EXPECT_EQ(width, c.width);
  // A BMP may store a negative height to say that its rows run from top to bottom; only the
  // magnitude is the picture size.
  EXPECT_EQ(std::abs(height), c.height);
}

// H.264 codes whole 16x16 macroblocks, so 702x478 is coded as 704x480 and 4000x3000 as 4000x3008,
// with the surplus cropped away. Interlaced 1080 lines are coded as 1088, two fields of 544.
// Reporting the coded size would fail these cases.
INSTANTIATE_TEST_SUITE_P(
    Streams, ShownSizeTest,
    ::testing::Values(ShownSizeCase{"hd_interlaced", "1920x1080", true, "libx264", 1920, 1080, false},
                      ShownSizeCase{"pal_interlaced", "704x576", true, "libx264", 704, 576, false},
                      ShownSizeCase{"cropped", "702x478", false, "libx264", 702, 478, true},
                      ShownSizeCase{"cropped_h265", "702x478", false, "libx265", 702, 478, false},
                      ShownSizeCase{"twelve_mp", "4000x3000", false, "libx264", 4000, 3000, true},
                      ShownSizeCase{"dci_4k", "4096x2160", false, "libx264", 4096, 2160, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo
