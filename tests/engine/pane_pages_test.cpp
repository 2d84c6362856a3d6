// Start layouts and page turns: every recording is visible at start, and no
// split button ever shows a page without a recording.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "engine/pane_pages.h"

namespace korvo {
namespace {

// 1-based channel numbers, as the window shows them, to the recorded set.
uint64_t Recorded(const std::vector<int>& channels) {
  uint64_t bits = 0;
  for (int ch : channels) bits |= SlotBit(ch - 1);
  return bits;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> v(static_cast<size_t>(last - first + 1));
  std::iota(v.begin(), v.end(), first);
  return v;
}

// The layout the way the renderer keeps it: the channel order is the
// identity, and a layout of fewer than 36 panes rotates it to start at the
// given slot.
struct Screen {
  int count = 36;
  int selected = 0;
  SlotOrder order{};
  Screen() { std::iota(order.begin(), order.end(), 0); }

  void Apply(const PageChoice& page, int panes) {
    selected = page.selectSlot;
    count = panes;
    const int start = panes == kViewSlotCount ? 0 : page.startSlot;
    for (int i = 0; i < kViewSlotCount; ++i) order[i] = (start + i) % kViewSlotCount;
  }
  void Press(int panes, uint64_t recorded) { Apply(ChoosePage(order, panes, count, selected, recorded), panes); }
  std::set<int> ShownRecordings(uint64_t recorded) const {
    std::set<int> shown;
    for (int i = 0; i < count; ++i)
      if (recorded & SlotBit(order[i])) shown.insert(order[i]);
    return shown;
  }
  // The start of a clip: the engine's start layout from slot 0.
  static Screen Start(uint64_t recorded) {
    Screen s;
    s.Apply({0, FirstRecordedSlot(recorded)}, StartPaneCount(recorded));
    return s;
  }
};

struct StartCase {
  const char* name;
  std::vector<int> channels;  // 1-based
  int panes;
  int selectedChannel;  // 1-based
};

class StartLayout : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartLayout, ShowsEveryRecordingAndSelectsTheFirst) {
  const StartCase& c = GetParam();
  const uint64_t recorded = Recorded(c.channels);
  EXPECT_EQ(StartPaneCount(recorded), c.panes);
  EXPECT_EQ(FirstRecordedSlot(recorded) + 1, c.selectedChannel);
  const Screen s = Screen::Start(recorded);
  EXPECT_EQ(s.ShownRecordings(recorded).size(), c.channels.size());
}

INSTANTIATE_TEST_SUITE_P(Channels, StartLayout,
                         ::testing::Values(StartCase{"one", {1}, 1, 1}, StartCase{"ch1and5", {1, 5}, 9, 1},
                                           StartCase{"ch3and8", {3, 8}, 9, 3},
                                           StartCase{"ch1to4", Range(1, 4), 4, 1},
                                           StartCase{"ch1to16", Range(1, 16), 16, 1},
                                           StartCase{"ch1to32", Range(1, 32), 36, 1},
                                           StartCase{"ch6_21_32", {6, 21, 32}, 36, 6},
                                           StartCase{"ch17", {17}, 36, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PagingCase {
  const char* name;
  std::vector<int> channels;  // 1-based
  int panes;                  // the button pressed again and again
};

class Paging : public ::testing::TestWithParam<PagingCase> {};

// Pressing one button 40 times from the start layout: every page shown holds
// a recording and the selection is on one, and every recording comes up.
TEST_P(Paging, NeverShowsAPageWithoutARecording) {
  const PagingCase& c = GetParam();
  const uint64_t recorded = Recorded(c.channels);
  Screen s = Screen::Start(recorded);
  std::set<int> seen;
  for (int press = 0; press < 40; ++press) {
    s.Press(c.panes, recorded);
    const std::set<int> shown = s.ShownRecordings(recorded);
    ASSERT_FALSE(shown.empty()) << "press " << press << " starts at slot " << s.order[0];
    EXPECT_TRUE(shown.count(s.selected)) << "press " << press << " selects slot " << s.selected;
    seen.insert(shown.begin(), shown.end());
  }
  EXPECT_EQ(seen.size(), c.channels.size());
}

INSTANTIATE_TEST_SUITE_P(Clips, Paging,
                         ::testing::Values(PagingCase{"four_by1", Range(1, 4), 1},
                                           PagingCase{"four_by4", Range(1, 4), 4},
                                           PagingCase{"sixteen_by4", Range(1, 16), 4},
                                           PagingCase{"sixteen_by9", Range(1, 16), 9},
                                           PagingCase{"sixteen_by10", Range(1, 16), 10},
                                           PagingCase{"sixteen_by16", Range(1, 16), 16},
                                           PagingCase{"thirtytwo_by9", Range(1, 32), 9},
                                           PagingCase{"thirtytwo_by16", Range(1, 32), 16},
                                           PagingCase{"sparse_by4", {6, 21, 32}, 4},
                                           PagingCase{"sparse_by1", {6, 21, 32}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Single presses with a known answer.
struct PressCase {
  const char* name;
  std::vector<int> channels;  // 1-based
  int selectChannel;          // clicked before the press; 0 keeps the start selection
  std::vector<int> presses;
  int firstShown;     // 1-based channel on the first pane afterwards
  int selected;       // 1-based
  int panes;
};

class Press : public ::testing::TestWithParam<PressCase> {};

TEST_P(Press, ShowsThePage) {
  const PressCase& c = GetParam();
  const uint64_t recorded = Recorded(c.channels);
  Screen s = Screen::Start(recorded);
  if (c.selectChannel > 0) s.selected = c.selectChannel - 1;
  for (int panes : c.presses) s.Press(panes, recorded);
  EXPECT_EQ(s.order[0] + 1, c.firstShown);
  EXPECT_EQ(s.selected + 1, c.selected);
  EXPECT_EQ(s.count, c.panes);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, Press,
    ::testing::Values(
        // The page that holds all sixteen stays, whatever is selected.
        PressCase{"sixteen_again", Range(1, 16), 0, {16}, 1, 1, 16},
        PressCase{"sixteen_ch6_again", Range(1, 16), 6, {16}, 1, 6, 16},
        PressCase{"ch3and8_nine_again", {3, 8}, 0, {9}, 1, 3, 9},
        // Thirty-two in sixteen panes: two pages, then the first again.
        PressCase{"thirtytwo_16", Range(1, 32), 0, {16}, 1, 1, 16},
        PressCase{"thirtytwo_16_16", Range(1, 32), 0, {16, 16}, 17, 17, 16},
        PressCase{"thirtytwo_16_16_16", Range(1, 32), 0, {16, 16, 16}, 1, 1, 16},
        // From four panes with the second page shown to sixteen: all fit.
        PressCase{"sixteen_4_4_16", Range(1, 16), 0, {4, 4, 16}, 1, 5, 16},
        // An empty pane selected: the page starts at the next recording.
        PressCase{"sparse_empty_4", {6, 21, 32}, 10, {4}, 21, 21, 4},
        PressCase{"sparse_4_4", {6, 21, 32}, 0, {4, 4}, 21, 21, 4},
        PressCase{"sparse_1_1_1_1", {6, 21, 32}, 0, {1, 1, 1, 1}, 6, 6, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanePages, WithoutRecordingsThePageStartsAtTheSelection) {
  SlotOrder order{};
  std::iota(order.begin(), order.end(), 0);
  const PageChoice page = ChoosePage(order, 4, 16, 7, 0);
  EXPECT_EQ(page.startSlot, 7);
  EXPECT_EQ(page.selectSlot, 7);
}

}  // namespace
}  // namespace korvo
