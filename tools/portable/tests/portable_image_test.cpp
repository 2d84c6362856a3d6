// The portable image of this build: clips with it in front keep the
// trailer rules, play through the launcher as the installed player plays
// them, and the image says what it carries (the staged list, the About
// page).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/payload.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/setting_dialog.h"

namespace korvo {
namespace {

namespace fs = std::filesystem;
using test::MakeClip;
using test::ProcessResult;
using test::RunProcess;
using test::TempDir;

// Both paths come from macros the build must define. The stage folder is read directly, so the
// checks on the carried files need no unpacking.
const std::string kImage = KORVO_PORTABLE_IMAGE;
const std::string kStage = KORVO_PORTABLE_STAGE;

// The file count is compared only when the status is Ok; in the other rows it has no effect.
struct TrailerCase {
  const char* name;
  std::vector<std::string> args;
  uint64_t appended;  // junk bytes after the trailer
  PayloadStatus status;
  int fileCount;
};
void PrintTo(const TrailerCase& c, std::ostream* os) { *os << c.name; }

class PortableTrailer : public ::testing::TestWithParam<TrailerCase> {};

// The trailer is read twice, in this process by ReadClipPayload and by the clip started as a
// program, and the two must agree on whether it is valid.
TEST_P(PortableTrailer, HoldsBehindTheLargerImage) {
  const TrailerCase& c = GetParam();
  TempDir dir;
  const std::string clip = dir / "clip";
  const ProcessResult made = MakeClip(clip, c.args, kImage);
  ASSERT_EQ(made.status, 0) << made.err;
  // The junk goes in after the clip is complete, so the trailer itself is intact but no longer
  // ends the file.
  if (c.appended > 0) std::ofstream(clip, std::ios::binary | std::ios::app) << std::string(c.appended, 'z');
  const PayloadCheck check = ReadClipPayload(clip, nullptr, 1);
  ASSERT_EQ(check.status, c.status) << check.message;
  if (c.status == PayloadStatus::Ok) {
    EXPECT_EQ(check.table.fileCount, c.fileCount);
    // The size in the trailer has to be that of the portable image, not of the plain player, since
    // this image is what stands in front of the recordings.
    EXPECT_EQ(check.table.imageSize, fs::file_size(kImage));
  }
  // The clip started by itself reads the same trailer through the launcher.
  const ProcessResult info = RunProcess({clip, "--info", "--json"}, {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()});
  if (c.status == PayloadStatus::Ok) {
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"image_size\":" + std::to_string(fs::file_size(kImage))), std::string::npos)
        << info.out;
  } else {
    EXPECT_NE(info.status, 0) << info.out;
  }
}

// Synthetic channels count from 0 and the player's --channel option from 1, so these two are asked
// for as 1 and 4 further down. The second is H.265, which makes the snapshots cover that decoder
// too.
const std::vector<std::string> kTwo = {"--synth", "channel=0,duration=1,size=160x120", "--synth",
                                       "channel=3,duration=1,size=160x120,codec=h265"};
// Unused entries must not be counted: three extra ones beside a single recording still give 1. One
// appended byte is already enough for a size mismatch.
INSTANTIATE_TEST_SUITE_P(
    Clips, PortableTrailer,
    ::testing::Values(TrailerCase{"TwoRecordings", kTwo, 0, PayloadStatus::Ok, 2},
                      TrailerCase{"MoreEntriesThanUsed", {"--extra-entries", "3", "--synth", "duration=1"}, 0,
                                  PayloadStatus::Ok, 1},
                      TrailerCase{"OneByteAppended", kTwo, 1, PayloadStatus::SizeMismatch, 2},
                      TrailerCase{"ZeroFirstEntry", {"--zero-first", "--synth", "duration=1"}, 0,
                                  PayloadStatus::ZeroEntry, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortableImage, PlaysAClipAsTheInstalledPlayerDoes) {
  TempDir dir;
  const std::string clip = dir / "clip";
  const ProcessResult made = MakeClip(clip, kTwo, kImage);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()};
  const ProcessResult portable = RunProcess({clip, "--info", "--json"}, env);
  const ProcessResult installed = RunProcess({test::PlayerPath(), "--info", "--json", clip}, env);
  ASSERT_EQ(portable.status, 0) << portable.err;
  EXPECT_EQ(portable.out, installed.out);
  // This is also the first start in a new home folder, so unpacking has to happen without a word
  // on the error output.
  EXPECT_EQ(portable.err, "");
  const std::string at = "2018-05-03 14:25:30";
  for (const char* channel : {"1", "4"}) {
    const std::string a = dir / "portable.bmp", b = dir / "installed.bmp";
    ASSERT_EQ(RunProcess({clip, "--snapshot", a, "--channel", channel, "--at", at}, env).status, 0);
    ASSERT_EQ(RunProcess({test::PlayerPath(), "--snapshot", b, "--channel", channel, "--at", at, clip}, env).status, 0);
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::stringstream sa, sb;
    sa << fa.rdbuf();
    sb << fb.rdbuf();
    // Two missing or empty files would compare equal, so a minimum size comes first.
    EXPECT_GT(sa.str().size(), 1000u);
    // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print both bitmaps on a
    // failure.
    EXPECT_TRUE(sa.str() == sb.str()) << "channel " << channel << ": the bitmaps differ";
  }
}

// An image with nothing behind it asks for a clip instead of calling itself
// a damaged one; with recordings behind it, a damaged trailer still says so.
TEST(PortableImage, WithoutRecordingsItAsksForAClip) {
  TempDir dir;
  const std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.path()};
  // The bare portable image and the installed player have to give the same answer, as neither has
  // recordings behind it.
  for (const std::string& image : {kImage, std::string(test::PlayerPath())}) {
    const ProcessResult info = RunProcess({image, "--info"}, env);
    EXPECT_EQ(info.status, 1) << image;
    EXPECT_NE(info.err.find("carries no recordings: give a clip"), std::string::npos) << image << ": " << info.err;
  }
  const std::string clip = dir / "clip";
  ASSERT_EQ(MakeClip(clip, kTwo, kImage).status, 0);
  std::ofstream(clip, std::ios::app | std::ios::binary) << 'z';
  const ProcessResult broken = RunProcess({clip, "--info"}, env);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("Invalid backup File."), std::string::npos) << broken.err;
}

// file -> licence of the staged list.
std::map<std::string, std::string> CarriedList() {
  std::map<std::string, std::string> carried;
  std::ifstream in(kStage + "/share/licenses/LIBRARIES");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
    if (f.size() == 5) carried[f[0]] = f[3];
  }
  return carried;
}

TEST(PortableImage, ListsEveryCarriedLibraryWithItsLicence) {
  const std::map<std::string, std::string> carried = CarriedList();
  std::set<std::string> files;
  for (const char* folder : {"lib", "plugins"})
    for (const auto& e : fs::recursive_directory_iterator(kStage + "/" + folder))
      if (e.is_regular_file() && e.path().filename().string().find(".so") != std::string::npos)
        files.insert(fs::relative(e.path(), kStage).generic_string());
  // A floor on the number of files keeps the loop below from passing on a stage that is nearly
  // empty.
  ASSERT_GT(files.size(), 40u);
  // The check runs from the files to the list, so a listed library without a file is not reported
  // here.
  for (const std::string& f : files) {
    ASSERT_TRUE(carried.count(f)) << f << " is carried but not listed";
    EXPECT_FALSE(carried.at(f).empty()) << f;
  }
  // The LGPL libraries a user may replace are separate files in lib/.
  for (const char* lib : {"lib/libavcodec.so.59", "lib/libavutil.so.57", "lib/libswscale.so.6",
                          "lib/libQt6Core.so.6", "lib/libQt6Gui.so.6", "lib/libQt6Widgets.so.6", "lib/libc.so.6"}) {
    EXPECT_TRUE(files.count(lib)) << lib;
    // The lookup is guarded because at() would throw for an unlisted library; npos makes the check
    // fail normally instead. Searching for "GPL" accepts "LGPL" as well.
    EXPECT_NE(carried.count(lib) ? carried.at(lib).find("GPL") : std::string::npos, std::string::npos) << lib;
  }
  // Only the decoders of the lean build, not the distribution's 60 libraries.
  EXPECT_EQ(carried.count("lib/libx265.so.199"), 0u);
  EXPECT_TRUE(fs::exists(kStage + "/share/licenses/ffmpeg/COPYING.LGPLv2.1"));
  for (const auto& e : fs::directory_iterator(kStage + "/share/licenses"))
    if (e.is_directory()) {
      EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
    }
}

TEST(PortableImage, AboutPageListsWhatTheImageCarries) {
  {
    // The variable may be set in the environment of the test run, so it is cleared before the page
    // is built.
    unsetenv("KORVO_PORTABLE_ROOT");
    CAboutPage page;
    EXPECT_EQ(page.findChild<QPlainTextEdit*>(QStringLiteral("carriedLibraries")), nullptr)
        << "the installed player carries nothing";
  }
  setenv("KORVO_PORTABLE_ROOT", kStage.c_str(), 1);
  CAboutPage page;
  // The variable is needed only while the page is constructed. Clearing it before the first
  // assertion keeps it from leaking into later tests if one of them returns early.
  unsetenv("KORVO_PORTABLE_ROOT");
  const auto* list = page.findChild<QPlainTextEdit*>(QStringLiteral("carriedLibraries"));
  ASSERT_NE(list, nullptr);
  const std::string text = list->toPlainText().toStdString();
  const std::map<std::string, std::string> carried = CarriedList();
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(carried.empty());
  for (const auto& [file, licence] : carried)
    EXPECT_NE(text.find(file + ": "), std::string::npos) << file << " is not on the About page";
  EXPECT_NE(text.find("lib/libQt6Core.so.6: libqt6core6 "), std::string::npos) << text;
  // The geometry is relative to the list's parent, so the comparison holds as long as the list is
  // a direct child of the page.
  EXPECT_TRUE(QRect(QPoint(0, 0), page.size()).contains(list->geometry())) << "the list lies on the page";
}

}  // namespace
}  // namespace korvo

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is built, so this has to come first; it lets
  // the tests run without a display. The application in turn must exist before any test creates a
  // widget.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
