// The files an export or a snapshot writes cannot be lost to another
// export into the same folder, hijacked by a planted link, or left broken
// under a final name by an interrupted run. The real player executable
// does the work; sha256sum checks the sheets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app/settings.h"
#include "platform/ini.h"
#include "platform/output_file.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace korvo {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::RunProcess;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "[CH01]2018-05-03-142530 (3)_2.avi" -> "[CH01]2018-05-03-142530_2.avi".
std::string WithoutNumber(const std::string& name) { return std::regex_replace(name, std::regex(" \\([0-9]+\\)"), ""); }

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    clip_ = dir_ / "clip";
    const auto made = test::MakeClip(clip_, {"--synth", "channel=0,size=160x120,duration=6", "--synth",
                                             "channel=1,codec=h265,size=160x120,duration=6"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::vector<std::string> Env() const { return {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config"}; }
  ProcessResult Export(const std::string& out, std::vector<std::string> args) {
    std::vector<std::string> argv = {clip_, "--export-avi", out};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Env(), 120000);
  }
  // The one date folder an export into `out` made.
  static std::string DateFolder(const std::string& out) {
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.is_directory()) return e.path().string();
    }
    return {};
  }
  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  test::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string clip_;
};

// What a sheet's SHA256SUMS lists, by file name (the clip aside).
std::set<std::string> SumsNames(const std::string& sums) {
  std::set<std::string> names;
  std::istringstream lines(ReadText(sums));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    const std::string name = line.substr(gap + 2);
    if (name.find('/') == std::string::npos) names.insert(name);
  }
  return names;
}

TEST_F(OutputFilesTest, ExportsAtOnceIntoOneFolderEachKeepTheirFilesAndSheet) {
  // Requests that collide on every name (the same channels and range) and
  // others that share some.
  const std::vector<std::vector<std::string>> requests = {
      {}, {"--to", "2018-05-03 14:25:33"}, {"--channels", "1"}, {"--channels", "2"}};
  // Each request alone, for the bytes its files must have.
  std::vector<std::map<std::string, std::string>> reference(requests.size());
  for (size_t r = 0; r < requests.size(); ++r) {
    const std::string out = dir_ / ("alone" + std::to_string(r));
    ASSERT_EQ(Export(out, requests[r]).status, 0);
    for (const auto& e : fs::directory_iterator(DateFolder(out))) {
      const std::string ext = e.path().extension().string();
      if (ext == ".avi" || ext == ".smi") reference[r][e.path().filename().string()] = ReadText(e.path().string());
    }
    ASSERT_FALSE(reference[r].empty());
  }

  for (const int copies : {2, 4, 8}) {
    const std::string out = dir_ / ("together" + std::to_string(copies));
    std::vector<ProcessResult> results(static_cast<size_t>(copies));
    std::vector<std::thread> runs;
    for (int i = 0; i < copies; ++i) {
      runs.emplace_back([&, i] { results[static_cast<size_t>(i)] = Export(out, requests[static_cast<size_t>(i) % requests.size()]); });
    }
    for (auto& t : runs) t.join();

    const std::string folder = DateFolder(out);
    std::set<std::string> listed;
    for (int i = 0; i < copies; ++i) {
      const ProcessResult& r = results[static_cast<size_t>(i)];
      ASSERT_EQ(r.status, 0) << copies << " at once, export " << i << ": " << r.err;
      // "... (checksums: <path>)" ends the line.
      const size_t from = r.err.find("(checksums: ");
      ASSERT_NE(from, std::string::npos) << r.err;
      const size_t end = r.err.find('\n', from);
      const std::string line = r.err.substr(from, end == std::string::npos ? std::string::npos : end - from);
      const std::string sums = line.substr(std::strlen("(checksums: "), line.rfind(')') - std::strlen("(checksums: "));
      // The check passes in the folder, and the sheet lists its own files:
      // each holds the bytes its request writes when run alone.
      const auto check = RunProcess({"/bin/sh", "-c", "cd \"$1\" && sha256sum -c --quiet \"$2\"", "sh", folder,
                                     fs::path(sums).filename().string()});
      EXPECT_EQ(check.status, 0) << sums << ": " << check.out << check.err;
      listed.insert(fs::path(sums).filename().string());
      const auto& want = reference[static_cast<size_t>(i) % requests.size()];
      size_t media = 0;
      for (const std::string& name : SumsNames(sums)) {
        EXPECT_TRUE(listed.insert(name).second) << name << " is listed by two sheets";
        const std::string ext = fs::path(name).extension().string();
        if (ext != ".avi" && ext != ".smi") continue;
        ++media;
        const auto it = want.find(WithoutNumber(name));
        ASSERT_NE(it, want.end()) << name;
        EXPECT_TRUE(ReadText(folder + "/" + name) == it->second) << copies << " at once: " << name << " is not whole";
      }
      EXPECT_EQ(media, want.size()) << sums;
    }
    // Nothing else is left in the folder: no work file, no stray name.
    for (const std::string& name : Names(folder)) EXPECT_TRUE(listed.count(name)) << name;
  }
}

// Bytes in the work files of the export into `out` so far (an export, or the
// folder, may not be there yet).
std::uintmax_t WorkFileBytes(const std::string& out) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& date : fs::directory_iterator(out, ec)) {
    for (const auto& e : fs::directory_iterator(date.path(), ec)) {
      if (!IsWorkFileName(e.path().filename().string())) continue;
      const std::uintmax_t size = fs::file_size(e.path(), ec);
      if (!ec) bytes += size;
    }
  }
  return bytes;
}

TEST_F(OutputFilesTest, AnInterruptedExportLeavesNoFileUnderAFinalName) {
  const std::string out = dir_ / "out";
  // Each export is killed while it writes its first file: as soon as that
  // has bytes, and once it is well into its pictures (the first file holds
  // some 380 kB).
  for (const std::uintmax_t grownBy : {std::uintmax_t{0}, std::uintmax_t{64 * 1024}}) {
    const std::uintmax_t before = WorkFileBytes(out);
    test::Process p;
    ASSERT_TRUE(p.Start({clip_, "--export-avi", out, "--paced"}, Env()));
    ASSERT_TRUE(test::WaitFor([&] { return WorkFileBytes(out) > before + grownBy; }, 60000))
        << "no file was being written: " << p.Current().err;
    p.Kill();
    p.Wait(10000);
    for (const std::string& name : Names(DateFolder(out))) {
      const std::string ext = fs::path(name).extension().string();
      EXPECT_TRUE(ext != ".avi" && ext != ".smi")
          << name << " stayed under its final name, killed " << grownBy << " bytes into the work files";
    }
  }
  // The next export takes the plain names and names what was left.
  const ProcessResult r = Export(out, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[CH01]2018-05-03-142530.avi"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" (2)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("left by an interrupted export (not part of this one): " + DateFolder(out) + "/.[CH0"),
            std::string::npos)
      << r.out;
}

TEST_F(OutputFilesTest, PlantedLinksAreNeverWrittenThrough) {
  // The date folder an export will use, with links planted in it.
  const std::string out = dir_ / "out";
  ASSERT_EQ(Export(dir_ / "probe", {"--channels", "1"}).status, 0);
  const std::string date = fs::path(DateFolder(dir_ / "probe")).filename().string();
  const std::string folder = out + "/" + date;
  fs::create_directories(folder);
  const std::string victim = dir_ / "victim";
  std::ofstream(victim) << "keep me";
  const std::string elsewhere = dir_ / "elsewhere.pdf";
  fs::create_symlink(elsewhere, folder + "/export-report.pdf");  // dangling
  fs::create_symlink(victim, WorkPathFor(folder + "/[CH01]2018-05-03-142530.avi"));

  const ProcessResult r = Export(out, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(elsewhere)) << "the report followed the link";
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(folder + "/export-report.pdf"));
  EXPECT_TRUE(fs::exists(folder + "/export-report (2).pdf")) << r.err;
  EXPECT_TRUE(fs::exists(folder + "/[CH01]2018-05-03-142530.avi"));

  // A snapshot's work name as a link: the target stays.
  const std::string shot = dir_ / "shot.bmp";
  fs::create_symlink(victim, WorkPathFor(shot));
  const auto snap = RunProcess({clip_, "--snapshot", shot, "--channel", "1", "--at", "2018-05-03 14:25:32"}, Env());
  EXPECT_EQ(snap.status, 0) << snap.err;
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_EQ(ReadText(shot).substr(0, 2), "BM");
}

TEST_F(OutputFilesTest, ASnapshotReportsItsOwnWriteAndReplacesOnlyAFile) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.bmp").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.bmp");
  std::ofstream(dir_ / "old.bmp") << "an older bitmap";
  const struct Case {
    std::string target;
    int status;
    const char* cause;
  } cases[] = {
      {dir_ / "fifo.bmp", 1, "cannot replace"},
      {dir_ / "old.bmp", 0, ""},
  };
  for (const Case& c : cases) {
    const auto r = RunProcess({clip_, "--snapshot", c.target, "--channel", "1", "--at", "2018-05-03 14:25:32"}, Env(),
                              60000);
    EXPECT_EQ(r.status, c.status) << c.target << ": " << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    }
  }
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "fifo.bmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
  EXPECT_EQ(ReadText(dir_ / "old.bmp").substr(0, 2), "BM");

  // A write that fails (a full file system) fails the run, though an older
  // bitmap of that name exists.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a full tmpfs needs root";
  const std::string full = dir_ / "full";
  fs::create_directory(full);
  if (RunProcess({"/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full}, {}).status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::ofstream(full + "/shot.bmp") << "old";
  std::ofstream(full + "/filler", std::ios::binary) << std::string(60 * 1024, 'x');
  const auto r = RunProcess({clip_, "--snapshot", full + "/shot.bmp", "--channel", "1", "--at", "2018-05-03 14:25:32"},
                            Env(), 60000);
  RunProcess({"/bin/umount", full}, {});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(SettingsFileKinds, AnythingButASmallRegularFileGivesTheDefaults) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.ini");
  fs::create_directory(dir / "folder.ini");
  {
    std::ofstream big(dir / "big.ini", std::ios::binary);
    big << "[GENERAL]\nVOLUME=7\n" << std::string(2 << 20, 'x') << "\n";
  }
  std::ofstream(dir / "good.ini") << "[GENERAL]\nVOLUME=7\n";
  const struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {fifo, "dflt"}, {dir / "zero.ini", "dflt"}, {dir / "folder.ini", "dflt"}, {dir / "big.ini", "dflt"},
      {dir / "good.ini", "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IniReadString(c.path, "GENERAL", "VOLUME", "dflt"), c.want) << c.path;
  }
  // A write does not replace what it could not read.
  EXPECT_FALSE(IniWriteString(dir / "big.ini", "GENERAL", "VOLUME", "3"));
  EXPECT_GT(fs::file_size(dir / "big.ini"), size_t{2} << 20);
}

TEST(WorkFolderRemoval, ALinkInTheFoldersPlaceGoesAsALink) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  std::ofstream(dir / "target/keep") << "x";
  fs::create_symlink(dir / "target", dir / "natmp");
  DeleteFolderTree(dir / "natmp");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "natmp")));
  EXPECT_TRUE(fs::exists(dir / "target/keep"));
  // A real folder goes whole, links inside it as links.
  fs::create_directories(dir / "work/sub");
  fs::create_symlink(dir / "target", dir / "work/sub/link");
  DeleteFolderTree(dir / "work");
  EXPECT_FALSE(fs::exists(dir / "work"));
  EXPECT_TRUE(fs::exists(dir / "target/keep"));
}

TEST(ClaimNumberedNames, TakesTheFirstNumberFreeForEveryFile) {
  test::TempDir dir;
  const auto nameOf = [&](size_t i, int k) { return NumberedName(dir / (i == 0 ? "a.avi" : "a.smi"), k); };
  std::ofstream(dir / "a.avi");           // number 1 taken for one file of the pair
  std::ofstream(dir / "a (2).smi");       // number 2 for the other
  std::ofstream(dir / ".w1") << "avi";
  std::ofstream(dir / ".w2") << "smi";
  std::vector<std::string> finals;
  int number = 0;
  std::string failed;
  std::vector<std::string> works = {dir / ".w1", dir / ".w2"};
  ASSERT_TRUE(ClaimNumberedNames(&works, nameOf, 1, 10, &finals, &number, &failed)) << failed;
  EXPECT_EQ(number, 3);
  EXPECT_EQ(finals, (std::vector<std::string>{dir / "a (3).avi", dir / "a (3).smi"}));
  EXPECT_EQ(ReadText(dir / "a (3).avi"), "avi");
  EXPECT_EQ(ReadText(dir / "a (3).smi"), "smi");
  EXPECT_FALSE(fs::exists(dir / ".w1"));
  EXPECT_EQ(ReadText(dir / "a.avi"), "") << "a taken name is left alone";
}

// Another export creates a work file under the name this one's round moved
// away from, before the round finds a name taken and moves back: its file
// stays as it is, and this one's goes back beside it.
TEST(ClaimNumberedNames, AWorkNameTakenMeanwhileIsNeverReplaced) {
  test::TempDir dir;
  const std::string work1 = dir / ".a.avi.partial";
  const std::string work2 = dir / ".a.smi.partial";
  std::ofstream(work1) << "avi";
  std::ofstream(work2) << "smi";
  std::ofstream(dir / "a.smi");  // number 1 taken for the second file
  const auto nameOf = [&](size_t i, int k) {
    // Asked for the second file's name once the first file has moved: the
    // other export makes its work file now.
    if (i == 1 && k == 1) std::ofstream(work1) << "the other export's";
    return NumberedName(dir / (i == 0 ? "a.avi" : "a.smi"), k);
  };
  std::vector<std::string> works = {work1, work2};
  std::vector<std::string> finals;
  int number = 0;
  std::string failed;
  ASSERT_TRUE(ClaimNumberedNames(&works, nameOf, 1, 10, &finals, &number, &failed)) << failed;
  EXPECT_EQ(number, 2);
  EXPECT_EQ(ReadText(work1), "the other export's");
  EXPECT_EQ(ReadText(dir / "a (2).avi"), "avi");
  EXPECT_EQ(ReadText(dir / "a (2).smi"), "smi");
  EXPECT_NE(works[0], work1) << "the work name it went back to is told";
  EXPECT_TRUE(IsWorkFileName(fs::path(works[0]).filename().string())) << works[0];
}

}  // namespace
}  // namespace korvo
