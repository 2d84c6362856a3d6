// The headless modes open what a recorder writes: a clip behind any image
// (a foreign executable, or nothing), a recording's data and index files,
// a local-backup folder of them; and refuse what is none of these with the
// cause in words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/clip_edit.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;

// Runs the player as a separate process on each kind of source it opens and on several that it
// must refuse. SetUp builds two clips from the same three recordings, one as the clip maker makes
// it by default and one behind random bytes, and BackupFolder unpacks the first into loose data
// and index files. The tests then hold the JSON, snapshots and exports from one source against
// those from another, so the plain clip is the reference throughout. Refusals are checked by exit
// status and by a piece of the message.
constexpr const char* kShotTime = "2018-05-03 14:25:32";

// Two H.264 and one H.265 recording, short and small.
const std::vector<std::string> kRecordings = {
    "--synth", "channel=0,codec=h264,size=320x240,duration=4",
    "--synth", "channel=2,codec=h265,size=320x240,duration=4",
    "--synth", "channel=5,codec=h264,size=176x144,duration=4"};

// Bad JSON is recorded as a failure and gives an empty object, so later lookups yield empty values
// instead of crashing.
QJsonObject Json(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return doc.object();
}

// A file that cannot be opened gives an empty vector, not a failure, so a caller that compares two
// files needs its own check that they hold something.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The AVI and SAMI files an export wrote, by name, with their bytes.
std::map<std::string, std::vector<uint8_t>> ExportedFiles(const std::string& dir) {
  // The key is the bare file name without its folder, so exports into differently named folders
  // can be compared directly. Names have to be unique across the subfolders, since a later file
  // replaces an earlier one of the same name.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".avi" || ext == ".smi")) files[e.path().filename().string()] = ReadBytes(e.path());
  }
  return files;
}

class OpenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offscreen platform lets Qt run without a display, and the home and runtime folders keep
    // the player inside the temporary folder.
    env_ = {"HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + dir_.path(), "QT_QPA_PLATFORM=offscreen"};
    ours_ = dir_ / "ours";
    ASSERT_EQ(test::MakeClip(ours_, kRecordings).status, 0);
    // A foreign image: 2 MB of random bytes that begin like a Windows
    // executable.
    std::vector<char> image(2 << 20);
    // The fixed seed gives the same image on every run, so a failure can be repeated.
    std::mt19937 random(23);
    for (char& c : image) c = static_cast<char>(random());
    image[0] = 'M';
    image[1] = 'Z';
    std::ofstream(dir_ / "image.exe", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    foreign_ = dir_ / "win-clip.exe";
    // The clip maker is started directly here because this clip needs the --image option; the
    // recordings are the same as in ours_, which is what makes the two comparable.
    std::vector<std::string> argv = {test::ClipMakerPath(), "--image", dir_ / "image.exe", "--out", foreign_};
    argv.insert(argv.end(), kRecordings.begin(), kRecordings.end());
    const auto made = RunProcess(argv, {}, 300000);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  test::ProcessResult Player(std::vector<std::string> args) {
    // The program path goes in front as argv[0], so callers pass only the options and the source.
    args.insert(args.begin(), test::PlayerPath());
    return RunProcess(args, env_, 120000);
  }
  // The recordings of --info --json, which do not depend on the image.
  QJsonArray InfoRecordings(const std::string& source) {
    const auto info = Player({"--info", "--json", source});
    EXPECT_EQ(info.status, 0) << source << ": " << info.err;
    return Json(info.out).value("recordings").toArray();
  }
  // A local backup of the clip's recordings: "camN.h264" and "camN.index".
  std::string BackupFolder(const std::string& name, const std::vector<std::string>& names) {
    const std::string folder = dir_ / name;
    EXPECT_TRUE(fs::create_directory(folder));
    test::EditableClip clip;
    EXPECT_TRUE(clip.Load(ours_));
    // Names go by position: the first belongs to the first recording of the clip, the second to
    // the next. The clip in ours_ must exist already, which SetUp sees to.
    EXPECT_TRUE(clip.SaveRecordingFiles(folder, names));
    return folder;
  }

  test::TempDir dir_;
  std::vector<std::string> env_;
  std::string ours_, foreign_;
};

TEST_F(OpenSourceTest, AClipBehindAForeignImageReadsAsBehindOurs) {
  const QJsonArray want = InfoRecordings(ours_);
  ASSERT_EQ(want.size(), 3);
  const auto info = Player({"--info", "--json", foreign_});
  ASSERT_EQ(info.status, 0) << info.err;
  const QJsonObject got = Json(info.out);
  EXPECT_EQ(got.value("recordings").toArray(), want);
  // 2 << 20 is 2097152, exactly the length of image.exe, so the recordings behind the image are
  // not counted in its size.
  EXPECT_EQ(got.value("image_size").toInteger(), 2 << 20);

  const auto verify = Player({"--verify", foreign_});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

  // The same picture and the same exported bytes, whatever precedes the
  // recordings.
  for (const auto& [source, shot] : {std::pair{ours_, dir_ / "ours.bmp"}, std::pair{foreign_, dir_ / "foreign.bmp"}}) {
    // Channel 3 is the clip maker's channel=2, the H.265 recording of 320x240.
    const auto r = Player({"--snapshot", shot, "--channel", "3", "--at", kShotTime, source});
    ASSERT_EQ(r.status, 0) << source << ": " << r.err;
  }
  const auto shot = ReadBytes(dir_ / "ours.bmp");
  // The pixels alone take 320 * 240 * 3 = 230400 bytes and the header comes on top. This also
  // rules out that the comparison below passes on two empty reads.
  ASSERT_GT(shot.size(), 320u * 240u * 3u);
  EXPECT_EQ(ReadBytes(dir_ / "foreign.bmp"), shot);

  ASSERT_EQ(Player({"--export-avi", dir_ / "e-ours", "--channels", "1,3", ours_}).status, 0);
  ASSERT_EQ(Player({"--export-avi", dir_ / "e-foreign", "--channels", "1,3", foreign_}).status, 0);
  const auto exported = ExportedFiles(dir_ / "e-ours");
  // Two channels give an AVI and a SAMI file each, so four files.
  EXPECT_EQ(exported.size(), 4u);
  EXPECT_EQ(ExportedFiles(dir_ / "e-foreign"), exported);
}

TEST_F(OpenSourceTest, ALocalBackupFolderPlaysItsCompleteRecordingsAndNamesTheRest) {
  const std::string folder = BackupFolder("backup", {"cam1", "cam3", "cam6"});
  fs::remove(folder + "/cam6.index");  // its data stays without an index

  const auto info = Player({"--info", "--json", folder});
  ASSERT_EQ(info.status, 0) << info.err;
  const QJsonObject got = Json(info.out);
  EXPECT_EQ(got.value("source").toString(), "folder");
  const QJsonArray want = InfoRecordings(ours_);
  const QJsonArray recordings = got.value("recordings").toArray();
  ASSERT_EQ(recordings.size(), 2);
  // cam1 and cam3 are the first two recordings of the clip, so even their ordinals agree with it.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(recordings[k], want[k]) << k;
  const QJsonArray leftOut = got.value("left_out").toArray();
  ASSERT_EQ(leftOut.size(), 1);
  EXPECT_NE(leftOut[0].toString().indexOf("cam6.h264"), -1) << leftOut[0].toString().toStdString();

  // Playback and export lose cam6: the folder is not sound, and says why.
  const auto verify = Player({"--verify", folder});
  // The same folder passes --info with status 0, since its remaining recordings are readable;
  // --verify is stricter and fails when anything is left out.
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("cam6.h264: no index file cam6.index"), std::string::npos) << verify.out;

  // The complete recordings export exactly as they do from the clip.
  ASSERT_EQ(Player({"--export-avi", dir_ / "e-clip", "--channels", "1,3", ours_}).status, 0);
  // No --channels is given here: with cam6 left out, the folder holds just the two channels picked
  // from the clip above.
  const auto fromFolder = Player({"--export-avi", dir_ / "e-folder", folder});
  ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
  EXPECT_NE(fromFolder.err.find("left out: cam6.h264"), std::string::npos) << fromFolder.err;
  EXPECT_EQ(ExportedFiles(dir_ / "e-folder"), ExportedFiles(dir_ / "e-clip"));

  ASSERT_EQ(Player({"--snapshot", dir_ / "clip.bmp", "--channel", "3", "--at", kShotTime, ours_}).status, 0);
  ASSERT_EQ(Player({"--snapshot", dir_ / "folder.bmp", "--channel", "3", "--at", kShotTime, folder}).status, 0);
  EXPECT_EQ(ReadBytes(dir_ / "folder.bmp"), ReadBytes(dir_ / "clip.bmp"));
}

TEST_F(OpenSourceTest, ARecordingOpensByItsDataFileOrItsIndex) {
  const std::string folder = BackupFolder("one", {"", "cam3"});
  const QJsonArray want = InfoRecordings(ours_);
  for (const std::string name : {"cam3.h264", "cam3.index"}) {
    const auto info = Player({"--info", "--json", folder + "/" + name});
    ASSERT_EQ(info.status, 0) << name << ": " << info.err;
    const QJsonObject got = Json(info.out);
    EXPECT_EQ(got.value("source").toString(), "recording") << name;
    const QJsonArray recordings = got.value("recordings").toArray();
    ASSERT_EQ(recordings.size(), 1) << name;
    // cam3 is the second recording of the clip, where its ordinal is 1. Opened alone it is the
    // first and only one, so the expected copy gets ordinal 0 and every other field must stay the
    // same.
    QJsonObject second = want[1].toObject();
    second["ordinal"] = 0;
    EXPECT_EQ(recordings[0].toObject(), second) << name;
  }
  EXPECT_EQ(Player({"--verify", folder + "/cam3.h264"}).status, 0);
}

TEST_F(OpenSourceTest, WhatIsNotAClipIsRefusedWithItsCause) {
  // The lengths of these texts matter, as the expected messages below quote them: this one is 34
  // bytes and the one in orphans/cam1.h264 is 22. Each stream is a temporary that closes at the
  // end of its statement, so the bytes are on disk before the player runs.
  std::ofstream(dir_ / "notes.txt") << "not a clip at all, just some words";
  std::ofstream(dir_ / "empty.exe");
  fs::create_directory(dir_ / "no-index");
  std::ofstream(dir_ / "no-index/readme.txt") << "x";
  fs::create_directory(dir_ / "orphans");
  std::ofstream(dir_ / "orphans/cam1.h264") << "data without its index";
  std::ofstream(dir_ / "orphans/cam2.index") << "an index without its data";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The player has to see that it is not a regular file instead of waiting for data.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct Case {
    std::string path;
    std::string cause;
  } cases[] = {
      {dir_ / "notes.txt", "the file is 34 bytes, its trailer accounts for"},
      {dir_ / "empty.exe", "the file is 0 bytes, its trailer accounts for 16"},
      {dir_ / "no-index", "Cannot find files in folder. (" + (dir_ / "no-index") + ")"},
      {dir_ / "orphans", "cam1.h264: no index file cam1.index beside it"},
      {dir_ / "orphans/cam1.h264", "the file is 22 bytes, its trailer accounts for"},
      {dir_ / "missing.exe", "cannot open " + (dir_ / "missing.exe") + ": No such file or directory"},
      {dir_ / "no-index/readme.txt", "the file is 1 bytes, its trailer accounts for 16"},
      {dir_ / "fifo", "is not a clip: not a regular file"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--info", "--verify"}) {
      const auto r = Player({mode, c.path});
      EXPECT_EQ(r.status, 1) << mode << " " << c.path;
      // Both streams are searched together, so the cause may appear on either one; it only has to
      // be contained in the text, not make up all of it.
      EXPECT_NE((r.err + r.out).find(c.cause), std::string::npos) << mode << " " << c.path << ":\n" << r.err << r.out;
    }
  }
  // The orphan index of the folder is named beside the orphan data.
  const auto orphans = Player({"--info", dir_ / "orphans"});
  EXPECT_NE(orphans.err.find("cam2.index: no data file cam2.h264 beside it"), std::string::npos) << orphans.err;
}

TEST_F(OpenSourceTest, APlayerWithoutRecordingsAsksForAClip) {
  for (const char* mode : {"--info", "--verify"}) {
    // With no source argument the player looks for recordings in its own image, and the bare
    // player has none.
    const auto r = Player({mode});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.err.find("carries no recordings: give a clip, a recording or a folder"), std::string::npos)
        << mode << ": " << r.err;
  }
  // A damaged clip is still told apart from a player without recordings.
  std::ofstream(ours_, std::ios::app | std::ios::binary) << 'z';
  // The clip runs itself here, because the damage is in its own file: one byte added after the
  // end. The appending stream is closed by now, which matters because Linux refuses to execute a
  // file that is still open for writing.
  const auto broken = RunProcess({ours_, "--info"}, env_);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("Invalid backup File."), std::string::npos) << broken.err;
  // --self names the file whose recordings the image plays.
  ASSERT_EQ(Player({"--info", "--self", foreign_}).status, 0);
}

}  // namespace
}  // namespace korvo
