// Start-up of the clip executable as a user meets it: separate processes,
// offscreen Qt, a private home and runtime folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/backup_folder.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace korvo {
namespace {

using test::MakeClip;
using test::Process;
using test::RunProcess;
using test::TempDir;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The XDG specification requires the runtime folder to be accessible to its owner only.
    ASSERT_EQ(mkdir((dir_ / "run").c_str(), 0700), 0);
    // Handed to the started processes, not set in the test's own environment. The offscreen
    // platform needs no display, and messages sent to stderr can be searched by the tests.
    env_ = {"HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + (dir_ / "run"), "XDG_CONFIG_HOME=" + (dir_ / ".config"),
            "QT_QPA_PLATFORM=offscreen", "KORVO_MESSAGES=stderr", "KORVO_DEBUG=1"};
  }
  std::string Clip(const std::vector<std::string>& args, const std::string& name = "clip") {
    const std::string clip = dir_ / name;
    auto r = MakeClip(clip, args);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    return clip;
  }
  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(StartupTest, RejectedClipsEndWithTheirMessageAndNoWindow) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool appendByte;
    // The size message goes on with numbers that depend on the clip, so only its start is
    // compared. The line break after the first sentence is expected as a space on stderr.
    std::string message;
  } cases[] = {
      {"appended", {"--entries", "/dev/null"}, true, "Invalid backup File. "},
      {"zero", {"--zero-first", "--entries", "/dev/null"}, false, "Invalid backup File. 0, 0, 0"},
  };
  for (const Case& c : cases) {
    const std::string clip = Clip(c.args, c.name);
    if (c.appendByte) std::ofstream(clip, std::ios::app | std::ios::binary) << 'z';
    // A clip that opened its window would keep running, so the time limit turns that into a
    // failure instead of a hang.
    auto r = RunProcess({clip}, env_, 30000);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("main window shown"), std::string::npos) << c.name;
  }
}

TEST_F(StartupTest, ValidClipOpensTheWindowAndMakesTheWorkFolder) {
  const std::string clip = Clip({});  // N = 0: nothing loaded, still starts
  Process p;
  ASSERT_TRUE(p.Start({clip}, env_));
  // The player keeps running, so the test waits for its line and not for its exit.
  EXPECT_TRUE(p.WaitForStderr("main window shown", 20000)) << p.Current().err;
  struct stat st;
  EXPECT_EQ(stat((dir_ / "Korvo Player/tmp").c_str(), &st), 0);
}

TEST_F(StartupTest, SecondCopyRaisesTheFirstAndEndsAtOnce) {
  const std::string clip = Clip({"--synth", "duration=1,size=160x120"});
  Process first;
  ASSERT_TRUE(first.Start({clip}, env_));
  // The first copy has to be up before the second starts, otherwise either of them could become
  // the first.
  ASSERT_TRUE(first.WaitForStderr("main window shown", 20000)) << first.Current().err;

  const auto t0 = std::chrono::steady_clock::now();
  auto second = RunProcess({clip}, env_, 20000);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err.find("main window shown"), std::string::npos) << second.err;
  // Tighter than the 20-second process limit, so a second copy that lingers fails here even if it
  // ends by itself.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(first.WaitForStderr("raise requested by a second copy", 10000)) << first.Current().err;

  // Headless modes are not part of the rule: they work while the player runs.
  auto info = RunProcess({clip, "--info"}, env_, 20000);
  EXPECT_EQ(info.status, 0) << info.err;
}

// An installed player (an image with nothing behind it) opens an empty
// window without a word; a CLIP argument plays, or is refused with its
// cause before any window.
TEST_F(StartupTest, ABarePlayerStartsEmptyAndAClipArgumentPlaysOrIsRefused) {
  const std::string image = dir_ / "image.bin";
  ASSERT_TRUE(test::WriteForeignImage(image, 64 * 1024));
  const std::string foreign = dir_ / "foreign.exe";
  auto made = test::MakeClipBehindImage(foreign, image, {"--synth", "duration=1,size=160x120,audio=0"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string text = dir_ / "notes.exe";
  std::ofstream(text) << "not a clip";
  const std::string empty = dir_ / "empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool window;
    std::string message;  // on stderr; empty: no message box at all
  } cases[] = {
      {"bare player", {}, true, ""},
      {"clip behind a foreign image", {foreign}, true, ""},
      {"not a clip", {text}, false, text + " is not a clip"},
      {"folder without recordings", {empty}, false, "Cannot find files in folder. (" + empty + ")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {test::PlayerPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p;
    ASSERT_TRUE(p.Start(argv, env_)) << c.name;
    if (c.window) {
      EXPECT_TRUE(p.WaitForStderr("main window shown", 20000)) << c.name << ": " << p.Current().err;
      // A clip given is opened once the window shows; a message about it
      // would come within this.
      constexpr int kNoMessageSpellMs = 300;
      EXPECT_FALSE(p.WaitForStderr("Korvo Player: ", kNoMessageSpellMs)) << c.name << ": " << p.Current().err;
      p.Kill();
      continue;
    }
    const auto r = p.Wait(20000);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("Korvo Player: " + c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("main window shown"), std::string::npos) << c.name;
  }
}

// "korvo-player CLIP" while a player runs: the running one opens CLIP (the
// path made absolute by the second copy) and the second ends at once.
TEST_F(StartupTest, SecondCopyWithAPathHandsItToTheFirst) {
  const std::string clip = Clip({"--synth", "duration=2,size=160x120,audio=0"}, "handed.clip");
  Process first;
  ASSERT_TRUE(first.Start({test::PlayerPath()}, env_));
  ASSERT_TRUE(first.WaitForStderr("main window shown", 20000)) << first.Current().err;

  const std::string relative = std::filesystem::relative(clip).string();
  ASSERT_NE(relative.front(), '/');
  auto second = RunProcess({test::PlayerPath(), relative}, env_, 20000);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err.find("main window shown"), std::string::npos) << second.err;
  EXPECT_TRUE(first.WaitForStderr("open requested by a second copy: " + clip, 10000)) << first.Current().err;
  EXPECT_TRUE(first.WaitForStderr("opening " + clip, 10000)) << first.Current().err;
  EXPECT_EQ(first.Current().err.find("Korvo Player: "), std::string::npos) << "no message: " << first.Current().err;
  EXPECT_EQ(first.Current().status, -1) << "the first copy still runs";
}

// Every thread of a playing player has a name of its own for top -H, gdb
// and perf; only the main thread and the libraries' own keep theirs.
TEST_F(StartupTest, ThePlayersThreadsAreNamed) {
  const std::string clip = Clip({"--synth", "channel=0,duration=20,size=160x120", "--synth",
                                 "channel=1,duration=20,size=160x120"});
  std::vector<std::string> env = env_;
  env.push_back("KORVO_AUDIO_DEVICE=null");
  Process p;
  ASSERT_TRUE(p.Start({clip}, env));
  ASSERT_TRUE(p.WaitForStderr("main window shown", 20000)) << p.Current().err;
  const std::string tasks = "/proc/" + std::to_string(p.pid()) + "/task";
  std::multiset<std::string> names;
  const char* const ours[] = {"korvo-engine", "korvo-step",  "korvo-render", "korvo-dec-0",
                              "korvo-dec-1",  "korvo-timer", "korvo-audio",  "korvo-pages"};
  // The main thread keeps the program's name; Qt and ALSA may add a few.
  constexpr long kOthers = 4;
  const auto unnamed = [&] {
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("korvo-", 0) != 0; });
  };
  // The decode workers and the sound writer start with the first pictures,
  // and each thread takes its name once it runs: on a loaded machine some
  // have been made but have not run yet.
  test::WaitFor([&] {
    names.clear();
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream in(task.path() / "comm");
      std::string name;
      std::getline(in, name);
      names.insert(name);
    }
    return std::all_of(std::begin(ours), std::end(ours), [&](const char* name) { return names.count(name) != 0; }) &&
           unnamed() <= kOthers;
  });
  for (const char* name : ours) EXPECT_GE(names.count(name), 1u) << name;
  std::string all;
  for (const std::string& n : names) all += n + " ";
  EXPECT_LE(unnamed(), kOthers) << all;
  p.Kill();
}

// Exit status 0 means an answer, 2 an unknown option and 1 a clip that fails its trailer check.
TEST_F(StartupTest, HeadlessModesAnswerAndRefuseBadOptions) {
  const std::string clip = Clip({"--entries", "/dev/null,channel=3"});
  auto help = RunProcess({clip, "--help"}, env_);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--export-avi DIR"), std::string::npos);
  auto version = RunProcess({clip, "--version"}, env_);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("korvo-player ", 0), 0u) << version.out;
  auto bad = RunProcess({clip, "--frobnicate"}, env_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown option: --frobnicate"), std::string::npos) << bad.err;
  auto json = RunProcess({clip, "--info", "--json"}, env_);
  EXPECT_EQ(json.status, 0) << json.err;
  // Only fragments are compared, so other fields may be added without breaking the test.
  EXPECT_NE(json.out.find("\"entries\":1"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"total_entries\":1"), std::string::npos) << json.out;
  // The clip is damaged last, as the JSON call before needs its trailer intact.
  std::ofstream(clip, std::ios::app | std::ios::binary) << 'z';
  auto broken = RunProcess({clip, "--info"}, env_);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("Invalid backup File."), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace korvo
