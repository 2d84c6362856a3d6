/*
 * Checks where a message goes: to a registered presenter, or as a single line to stderr when there
 * is none or headless mode is on. An observer is told in both cases. The hooks are free functions
 * that append to two global lists, which the fixture empties before a test. Debug output is a
 * separate path, switched by an environment variable.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvo {
namespace {

struct Shown {
  std::string caption;
  std::string text;
  // Lets whole vectors of Shown be compared, so order and count are checked along with the text.
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> g_presented;
std::vector<Shown> g_observed;

void Present(const std::string& caption, const std::string& text) { g_presented.push_back({caption, text}); }
void Observe(const std::string& caption, const std::string& text) { g_observed.push_back({caption, text}); }

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_presented.clear();
    g_observed.clear();
    SetMessageBoxObserver(&Observe);
  }
  // Hooks, headless mode and the environment outlive the fixture object, so they are put back here
  // or they would leak into the next test.
  void TearDown() override {
    SetMessageBoxObserver(nullptr);
    SetMessageBoxPresenter(nullptr);
    SetHeadlessMessages(false);
    unsetenv("KORVO_DEBUG");
  }
};

struct LineCase {
  const char* caption;
  const char* text;
  const char* line;
};

TEST_F(MessageBoxTest, WithoutPresenterWritesOneStderrLine) {
  // A run of line breaks becomes one space, so "a\n\nb\rc" turns into "a b c", and a break at the
  // end vanishes. Captions are treated alike, and empty input still gives ": " and a newline.
  const LineCase cases[] = {
      {"Korvo Player", "Invalid backup File.\r\n1000, 999", "Korvo Player: Invalid backup File. 1000, 999\n"},
      {"Korvo Player", "Trailing break\r\n", "Korvo Player: Trailing break\n"},
      {"Two\nlines", "a\n\nb\rc", "Two lines: a b c\n"},
      {"", "", ": \n"},
  };
  for (const LineCase& c : cases) {
    ::testing::internal::CaptureStderr();
    ShowMessageBox(c.caption, c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
  EXPECT_EQ(g_observed.size(), std::size(cases));
  EXPECT_EQ(g_observed[0], (Shown{"Korvo Player", "Invalid backup File.\r\n1000, 999"})) << "observer sees the text as given";
}

TEST_F(MessageBoxTest, PresenterShowsUnlessHeadless) {
  SetMessageBoxPresenter(&Present);
  ::testing::internal::CaptureStderr();
  ShowMessageBox("Caption", "shown in a box");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_presented, (std::vector<Shown>{{"Caption", "shown in a box"}}));

  // The presenter stays registered; headless mode overrides it, which is why g_presented stays at
  // one entry below while g_observed grows to two.
  SetHeadlessMessages(true);
  EXPECT_TRUE(HeadlessMessages());
  ::testing::internal::CaptureStderr();
  ShowMessageBox("Caption", "headless");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Caption: headless\n");
  EXPECT_EQ(g_presented.size(), 1u);
  EXPECT_EQ(g_observed, (std::vector<Shown>{{"Caption", "shown in a box"}, {"Caption", "headless"}}));
}

TEST_F(MessageBoxTest, DebugOutputOnlyWhenAskedFor) {
  ::testing::internal::CaptureStderr();
  DebugOutput("No Access File - /clip\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Set between two calls in the same process, so a setting remembered from the first call would
  // fail the test.
  setenv("KORVO_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  DebugOutput("No Access File - /clip\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No Access File - /clip\n");
  EXPECT_TRUE(g_observed.empty()) << "debug output is no message box";
  // The value counts, not just the presence of the variable: "0" means off.
  setenv("KORVO_DEBUG", "0", 1);
  ::testing::internal::CaptureStderr();
  DebugOutput("off again");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korvo
