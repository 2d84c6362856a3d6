// `--info --json` of clips made by korvo-clip reports exactly what the clip
// maker says it wrote (its --manifest), field by field.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>

#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// Malformed text is recorded as a failure, yet the caller still gets an object, an empty one:
// gtest's ASSERT macros need a void function, so EXPECT is used here.
QJsonObject ParseObject(const QByteArray& text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text.toStdString();
  return doc.object();
}

// A file that cannot be opened fails twice, here and in ParseObject, which then gets empty text.
QJsonObject ReadObject(const std::string& path) {
  QFile f(QString::fromStdString(path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
  return ParseObject(f.readAll());
}

// The name becomes part of the gtest test name, so it must be unique and free of spaces and
// dashes; args go to the clip maker after --manifest.
struct InfoCase {
  const char* name;
  std::vector<std::string> args;
};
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

  // The clip is itself the program being run, with HOME set to the temporary directory.
  auto info = test::RunProcess({clip, "--info", "--json"}, {"HOME=" + dir.path()});
  ASSERT_EQ(info.status, 0) << info.err;
  const QJsonObject got = ParseObject(QByteArray::fromStdString(info.out));
  const QJsonObject want = ReadObject(dir / "manifest.json");
  // Goes by the manifest's keys: one that the player leaves out reads as undefined and fails,
  // while an additional top-level key in its output is tolerated.
  for (const QString& key : want.keys()) {
    if (key == "recordings") continue;
    EXPECT_EQ(got.value(key), want.value(key)) << c.name << ": " << key.toStdString();
  }
  const QJsonArray gotRec = got.value("recordings").toArray();
  const QJsonArray wantRec = want.value("recordings").toArray();
  // Fatal, because the loop below indexes both arrays with the same i.
  ASSERT_EQ(gotRec.size(), wantRec.size()) << c.name;
  for (qsizetype i = 0; i < wantRec.size(); ++i) {
    const QJsonObject g = gotRec[i].toObject(), w = wantRec[i].toObject();
    for (const QString& key : w.keys()) {
      EXPECT_EQ(g.value(key), w.value(key)) << c.name << ": recording " << i << " " << key.toStdString();
    }
    // Inside a recording the key sets must be equal, so a field unknown to the manifest fails too.
    // QJsonObject returns its keys sorted, so their order in the text does not matter.
    EXPECT_EQ(g.keys(), w.keys()) << c.name << ": recording " << i;
  }
}

// Recordings are compared by position, so HighChannelsAnyOrder, with channel 31 ahead of 16, also
// fails if the two outputs order them differently.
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
