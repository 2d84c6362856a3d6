// The player as a user starts it: its own process, a real X window under
// Xvfb, keys and clicks from xdotool, screenshots read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QImage>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

bool HaveXvfbTools() {
  return system("command -v xvfb-run >/dev/null 2>&1 && command -v import >/dev/null 2>&1 && "
                "command -v xdotool >/dev/null 2>&1") == 0;
}

// KEY=VALUE lines of `xdotool getwindowgeometry --shell`.
std::map<std::string, int> ReadGeometry(const std::string& path) {
  std::map<std::string, int> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return values;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

QImage Shot(const std::string& path) { return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32); }

// Pixels of `r` that differ between two screenshots.
int ChangedPixels(const QImage& a, const QImage& b, const QRect& r) {
  int changed = 0;
  for (int y = r.top(); y <= r.bottom(); y += 3)
    for (int x = r.left(); x <= r.right(); x += 3) changed += a.pixel(x, y) != b.pixel(x, y);
  return changed;
}

class PlayerUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveXvfbTools()) GTEST_SKIP() << "xvfb-run, import or xdotool is missing";
    clip_ = dir_ / "four.clip";
    std::vector<std::string> args;
    for (int c = 0; c < 4; ++c) {
      args.push_back("--synth");
      args.push_back("channel=" + std::to_string(c) + ",duration=20,fps=25,size=176x144,audio=0");
    }
    const test::ProcessResult made = test::MakeClip(clip_, args);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // Runs `script` under Xvfb with the clip started in the background as
  // $p and its window id in $w; files land in the test folder ($d).
  test::ProcessResult RunScript(const std::string& body) {
    const std::string script =
        "d='" + dir_.path() + "'; '" + clip_ + "' & p=$!; sleep 3; "
        "w=$(xdotool search --sync --onlyvisible --pid $p | tail -1); "
        "xdotool getwindowgeometry --shell $w > \"$d/geom\"; " + body;
    return test::RunProcess({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x900x24", "/bin/sh", "-c", script},
                            {"QT_QPA_PLATFORM=xcb", "HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + dir_.path(),
                             "KORVO_MESSAGES=stderr", "KORVO_AUDIO_DEVICE=null"},
                            60000);
  }

  // The scripts lower the volume one step (12 to 11) and leave the other
  // settings alone: the close writes the volume and nothing else.
  void ExpectSettingsSaved() {
    const std::string settings =
        ReadText(dir_ / "Korvo Player/tmp/config_kvpclip_7E2D90B4C1F85A3695D0E2C7B1A06F38.ini");
    EXPECT_NE(settings.find("VOLUME=11"), std::string::npos) << "VOLUME=11 missing from:\n" << settings;
    for (const char* key : {"AUTOSKIPMODE=", "SKIPFRAMECOUNT="})
      EXPECT_EQ(settings.find(key), std::string::npos) << key << " written though left alone:\n" << settings;
    struct stat st;
    EXPECT_NE(stat((dir_ / "Korvo Player/natmp").c_str(), &st), 0) << "the leftover folder stays";
  }

  test::TempDir dir_;
  std::string clip_;
};

TEST_F(PlayerUnderXvfb, PlaysFourPicturesPausesFillsTheScreenAndExits) {
  const test::ProcessResult run = RunScript(
      "import -window root \"$d/a.png\"; sleep 1; import -window root \"$d/b.png\"; "
      "xdotool key --window $w space minus; sleep 1; import -window root \"$d/c.png\"; sleep 1; "
      "import -window root \"$d/d.png\"; "
      "xdotool key --window $w Return; sleep 1; xdotool getwindowgeometry --shell $w > \"$d/full\"; "
      "xdotool key --window $w Escape; sleep 1; xdotool getwindowgeometry --shell $w > \"$d/back\"; "
      ". \"$d/back\"; xdotool mousemove --window $w $((WIDTH * 4315 / 4450)) 12 click 1; "
      "wait $p; echo $? > \"$d/status\"");
  ASSERT_FALSE(run.timedOut) << run.err;
  auto geom = ReadGeometry(dir_ / "geom");
  ASSERT_GT(geom["WIDTH"], 400) << run.err;
  const QRect window(geom["X"], geom["Y"], geom["WIDTH"], geom["HEIGHT"]);
  const QImage a = Shot(dir_ / "a.png"), b = Shot(dir_ / "b.png");
  ASSERT_FALSE(a.isNull()) << run.err;
  // The view fills the window above its control panel; each quadrant moves.
  const QRect view(window.left() + 20, window.top() + 30, window.width() - 40, window.height() - 160);
  for (int q = 0; q < 4; ++q) {
    const QRect pane(view.left() + (q % 2) * view.width() / 2 + 10, view.top() + (q / 2) * view.height() / 2 + 30,
                     view.width() / 2 - 20, view.height() / 2 - 40);
    EXPECT_GT(ChangedPixels(a, b, pane), 50) << "pane " << q << " does not move";
  }
  // The controls below the view: the light panel.
  int light = 0;
  for (int x = window.left() + 20; x < window.right() - 20; x += 5)
    light += (a.pixel(x, window.bottom() - 6) & 0xFFFFFF) == 0xF0F0F0;
  EXPECT_GT(light, 20) << "no light control panel at the bottom";
  EXPECT_EQ(ChangedPixels(Shot(dir_ / "c.png"), Shot(dir_ / "d.png"), window), 0) << "Space pauses";

  const auto full = ReadGeometry(dir_ / "full");
  EXPECT_EQ(full.at("WIDTH"), 1280);
  EXPECT_EQ(full.at("HEIGHT"), 900);
  const auto back = ReadGeometry(dir_ / "back");
  EXPECT_EQ(back.at("WIDTH"), geom["WIDTH"]);
  EXPECT_EQ(back.at("HEIGHT"), geom["HEIGHT"]);
  EXPECT_EQ(ReadText(dir_ / "status"), "0\n") << "Exit ends the program; " << run.err;
  ExpectSettingsSaved();
}

TEST_F(PlayerUnderXvfb, TerminateEndsLikeExit) {
  const test::ProcessResult run = RunScript("xdotool key --window $w minus; sleep 1; kill -TERM $p; wait $p; echo $? > \"$d/status\"");
  ASSERT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(ReadText(dir_ / "status"), "0\n") << run.err;
  ExpectSettingsSaved();
}

// A copy that cannot take the single-instance lock ends at once and
// silently, as a second copy does.
TEST(PlayerStart, LockThatCannotBeMadeEndsSilently) {
  test::TempDir dir;
  const std::string clip = dir / "one.clip";
  ASSERT_EQ(test::MakeClip(clip, {"--synth", "channel=0,duration=2,audio=0"}).status, 0);
  const std::string runtime = dir / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  // The lock file's place is taken by a folder: no one, not even root, can
  // open it as the lock.
  ASSERT_EQ(mkdir((runtime + "/MUTEX_KORVOCLIP.lock").c_str(), 0700), 0);
  const test::ProcessResult run =
      test::RunProcess({clip}, {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + runtime,
                                "KORVO_MESSAGES=stderr", "KORVO_AUDIO_DEVICE=null"},
                       20000);
  ASSERT_FALSE(run.timedOut) << "the player ran without the rule";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  struct stat st;
  EXPECT_NE(stat((dir / "Korvo Player").c_str(), &st), 0) << "it touched nothing";
}

}  // namespace
}  // namespace korvo
