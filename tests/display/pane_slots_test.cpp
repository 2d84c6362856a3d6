#include "display/pane_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "codec/picture_converter.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace korvo {
namespace {

// The display order SetSplit makes from the channel order.
struct SplitCase {
  const char* name;
  int channels;
  int count;
  int startSlot;
  int expectedFirst;  // display order[0]
  int expectedSecond; // display order[1]
  bool accepted;
};

TEST(PaneSlotsTest, ASplitRotatesTheChannelOrderToItsSlotUnlessEveryChannelIsShown) {
  const SplitCase cases[] = {
      {"four of sixteen from slot 5", 16, 4, 5, 5, 6, true},
      {"single view of the last slot wraps", 16, 1, 15, 15, 0, true},
      {"all sixteen start at the first", 16, 16, 7, 0, 1, true},
      {"more panes than channels", 4, 9, 0, 0, 1, false},
      {"no panes", 16, 0, 0, 0, 1, false},
  };
  for (const SplitCase& c : cases) {
    PaneSlots table;
    table.SetChannelCount(c.channels);
    EXPECT_EQ(table.ApplySplit(c.count, c.startSlot), c.accepted) << c.name;
    const SlotTable t = table.Snapshot();
    EXPECT_EQ(t.displayOrder[0], c.expectedFirst) << c.name;
    EXPECT_EQ(t.displayOrder[1], c.expectedSecond) << c.name;
    EXPECT_EQ(t.firstDisplayedSlot, c.expectedFirst) << c.name;
    EXPECT_EQ(t.splitCount, c.accepted ? c.count : 16) << c.name;
  }
}

// A pass composes from one copy of the table: a layout change made while
// it is taken shows whole or not at all, never a display order of one
// layout with the first slot or split count of another.
TEST(PaneSlotsTest, ASnapshotNeverMixesTwoLayouts) {
  PaneSlots table;
  table.SetChannelCount(8);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2 == 0) {
        table.ApplySplit(4, 4);
      } else {
        table.ApplySplit(1, 0);
      }
    }
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    const SlotTable t = table.Snapshot();
    const bool four = t.splitCount == 4 && t.displayOrder[0] == 4 && t.displayOrder[3] == 7 && t.firstDisplayedSlot == 4;
    const bool single = t.splitCount == 1 && t.displayOrder[0] == 0 && t.displayOrder[3] == 3 && t.firstDisplayedSlot == 0;
    const bool initial = t.splitCount == 16 && t.displayOrder[0] == 0;
    if (!four && !single && !initial) ++mixed;
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(mixed, 0);
}

TEST(PaneSlotsTest, TheNavigatorCountsDownAndStopsAtZero) {
  PaneSlots table;
  table.ShowNavigator(1500, 10000);
  EXPECT_EQ(table.TakeNavigatorTime(10400), 1100);
  EXPECT_EQ(table.TakeNavigatorTime(11000), 500);
  EXPECT_EQ(table.TakeNavigatorTime(13000), 0);
  EXPECT_EQ(table.TakeNavigatorTime(13001), 0);
}

TEST(PaneSlotsTest, ATitleIsCutToItsLengthAndClearedWithTheFullRectangle) {
  PaneSlots table;
  ASSERT_EQ(table.SetTitle(3, QString(60, QLatin1Char('x'))), 0);
  EXPECT_EQ(table.Title(3).size(), kMaxTitleLength);
  table.SetFullRect(3, {0, 0, 704, 480});
  ASSERT_EQ(table.ClearInfo(3), 0);
  EXPECT_TRUE(table.Title(3).isEmpty());
  EXPECT_TRUE(table.FullRect(3).IsEmpty());
  EXPECT_EQ(table.SetTitle(kViewSlotCount, QStringLiteral("out of range")), -1);
}

// How a slot's picture last came in.
enum class Fill { kHandOverBgra, kHandOverRgba, kStoreBytes, kClear };

struct OpaqueCase {
  const char* name;
  std::vector<Fill> fills;
  bool opaque;  // rows may be copied as they are
};

class OpaquePicture : public ::testing::TestWithParam<OpaqueCase> {};

// Only a conversion to BGRA vouches for the X bytes: bytes stored by a
// caller, a cleared picture and other formats are stretched with the X
// byte set, however the picture before them came in; the retired copy a
// clear keeps says what its picture said.
TEST_P(OpaquePicture, OnlyAConversionToBgraIsCopiedAsItIs) {
  const OpaqueCase& c = GetParam();
  constexpr int kSlot = 3, kWidth = 8, kHeight = 4;
  PaneSlots panes;
  const std::vector<uint8_t> bytes(kWidth * kHeight * 4, 0x10);
  bool lastOpaque = false;
  for (Fill fill : c.fills) {
    if (fill == Fill::kClear) {
      const bool had = panes.Store(kSlot).picture.HasPicture();
      panes.ClearPicture(kSlot);
      std::lock_guard<std::mutex> guard(panes.Store(kSlot).lock);
      if (had) {
        EXPECT_EQ(panes.Store(kSlot).retired.opaque, lastOpaque);
      }
      lastOpaque = false;
      continue;
    }
    if (fill == Fill::kStoreBytes) {
      ASSERT_EQ(panes.StorePicture(kSlot, 1, kWidth, kHeight, 4, bytes.data(), 0), 1);
      lastOpaque = false;
      continue;
    }
    PixelBlock block;
    ASSERT_TRUE(block.Reserve(bytes.size()));
    const int space = fill == Fill::kHandOverBgra ? kCspBgra : kCspRgba;
    const HandedPicture handed{kWidth, kHeight, 4, kWidth, kHeight, space};
    ASSERT_EQ(panes.HandOverPicture(kSlot, 1, handed, &block, CKeptPicture{}), 1);
    lastOpaque = fill == Fill::kHandOverBgra;
  }
  std::lock_guard<std::mutex> guard(panes.Store(kSlot).lock);
  EXPECT_EQ(panes.Store(kSlot).picture.opaque, c.opaque);
}

const OpaqueCase kOpaqueCases[] = {
    {"ConvertedToBgra", {Fill::kHandOverBgra}, true},
    {"ConvertedToRgba", {Fill::kHandOverRgba}, false},
    {"StoredBytesAfterAConversion", {Fill::kHandOverBgra, Fill::kStoreBytes}, false},
    {"ClearedAfterAConversion", {Fill::kHandOverBgra, Fill::kClear}, false},
    {"ConversionAfterStoredBytes", {Fill::kStoreBytes, Fill::kHandOverBgra}, true},
};

INSTANTIATE_TEST_SUITE_P(PaneSlotsTest, OpaquePicture, ::testing::ValuesIn(kOpaqueCases),
                         [](const ::testing::TestParamInfo<OpaqueCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Pictures decoded ahead of their time wait in their slot: each is shown
// once the clock reaches it, one at a time so that each is composed before
// the next replaces it, and never once the pictures ahead were dropped.
enum class Ahead { kHand, kRelease, kCompose, kShowNext, kDrop, kHide, kClear };
struct AheadStep {
  Ahead what;
  int64_t ms = 0;     // kHand: the picture's due time (-1: at once); kRelease: the clock
  int tag = 0;        // kHand: the picture; kDrop: the new epoch
  int epoch = 0;      // kHand: its epoch
  int shown = 0;      // after the step: the tag the slot shows (0: none)
  int waiting = 0;    // and the pictures still waiting
};
struct AheadCase {
  const char* name;
  std::vector<AheadStep> steps;
};

class PicturesAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(PicturesAhead, EachIsShownAtItsTimeAndComposedBeforeTheNext) {
  constexpr int kSlot = 2;
  constexpr int kWidth = 8, kHeight = 4;
  PaneSlots panes;
  panes.SetChannelCount(4);
  ASSERT_TRUE(panes.ApplySplit(4, 0));
  panes.SetAssignment(kSlot, {kSlot, 0, kSlot, 1});
  const auto shownTag = [&] {
    std::lock_guard<std::mutex> guard(panes.Store(kSlot).lock);
    return panes.Store(kSlot).picture.HasPicture() ? panes.Store(kSlot).picture.tag : 0;
  };
  int n = 0;
  for (const AheadStep& s : GetParam().steps) {
    ++n;
    switch (s.what) {
      case Ahead::kHand: {
        PixelBlock block;
        ASSERT_TRUE(block.Reserve(kWidth * kHeight * 4));
        HandedPicture handed{kWidth, kHeight, 4, kWidth, kHeight, kCspBgra};
        handed.dueMs = s.ms;
        handed.aheadEpoch = static_cast<uint8_t>(s.epoch);
        panes.HandOverPicture(kSlot, s.tag, handed, &block, CKeptPicture{});
        break;
      }
      case Ahead::kRelease:
        panes.ShowPicturesDue(s.ms);
        break;
      case Ahead::kCompose: {
        // What a pass does with the slot's picture.
        std::lock_guard<std::mutex> guard(panes.Store(kSlot).lock);
        panes.Store(kSlot).presentedGeneration = panes.Store(kSlot).generation;
        break;
      }
      case Ahead::kShowNext:
        panes.ShowNextDuePictures();
        break;
      case Ahead::kDrop:
        panes.DropPicturesAhead(static_cast<uint8_t>(s.tag));
        break;
      case Ahead::kHide:
        ASSERT_TRUE(panes.ApplySplit(1, 0));
        break;
      case Ahead::kClear:
        panes.ClearPicture(kSlot);
        break;
    }
    EXPECT_EQ(shownTag(), s.shown) << GetParam().name << ", step " << n;
    EXPECT_EQ(panes.PicturesAhead(kSlot), s.waiting) << GetParam().name << ", step " << n;
  }
}

using A = Ahead;
const AheadCase kAheadCases[] = {
    {"WaitsForItsTime",
     {{A::kHand, 100, 1, 0, 0, 1}, {A::kHand, 133, 2, 0, 0, 2}, {A::kRelease, 99, 0, 0, 0, 2},
      {A::kRelease, 100, 0, 0, 1, 1}, {A::kCompose, 0, 0, 0, 1, 1}, {A::kRelease, 133, 0, 0, 2, 0}}},
    {"LateOnesComeOneCompositionApart",
     {{A::kHand, 100, 1, 0, 0, 1}, {A::kHand, 133, 2, 0, 0, 2}, {A::kRelease, 200, 0, 0, 1, 1},
      {A::kShowNext, 0, 0, 0, 1, 1}, {A::kCompose, 0, 0, 0, 1, 1}, {A::kShowNext, 0, 0, 0, 2, 0}}},
    {"OneToShowAtOnceWaitsBehindThoseWaiting",
     {{A::kHand, 100, 1, 0, 0, 1}, {A::kHand, -1, 2, 0, 0, 2}, {A::kRelease, 100, 0, 0, 1, 1},
      {A::kCompose, 0, 0, 0, 1, 1}, {A::kShowNext, 0, 0, 0, 2, 0}}},
    {"DueWhenItComes", {{A::kRelease, 200, 0, 0, 0, 0}, {A::kHand, 100, 1, 0, 1, 0}}},
    {"ADropForgetsThoseWaitingAndTheClock",
     {{A::kHand, 100, 1, 0, 0, 1}, {A::kRelease, 50, 0, 0, 0, 1}, {A::kDrop, 0, 1, 0, 0, 0},
      {A::kHand, 100, 2, 1, 0, 1}, {A::kRelease, 100, 0, 0, 2, 0}}},
    {"OfAnEarlierEpochNeverWaits",
     {{A::kDrop, 0, 3, 0, 0, 0}, {A::kHand, 100, 1, 2, 0, 0}, {A::kHand, 100, 2, 3, 0, 1},
      {A::kRelease, 100, 0, 0, 2, 0}}},
    {"AHiddenSlotCatchesUpWithoutComposition",
     {{A::kHand, 100, 1, 0, 0, 1}, {A::kHand, 133, 2, 0, 0, 2}, {A::kHide, 0, 0, 0, 0, 2},
      {A::kRelease, 200, 0, 0, 2, 0}}},
    {"AClearedSlotKeepsNothingWaiting",
     {{A::kHand, 100, 1, 0, 0, 1}, {A::kRelease, 100, 0, 0, 1, 0}, {A::kHand, 133, 2, 0, 1, 1},
      {A::kClear, 0, 0, 0, 0, 0}, {A::kRelease, 133, 0, 0, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(PaneSlotsTest, PicturesAhead, ::testing::ValuesIn(kAheadCases),
                         [](const ::testing::TestParamInfo<AheadCase>& info) { return info.param.name; });

// The pictures that may wait in a slot: its share of the budget over the
// bytes a waiting picture holds (the converted one, and the decoded one
// kept beside a reduced picture).
TEST(PaneSlotsTest, RoomAheadFollowsThePictureSizeAndThePanes) {
  struct Case {
    const char* name;
    int panes;
    int width, height;                // the picture shown (0: none yet)
    int decodedWidth, decodedHeight;  // as decoded (kept when larger)
    int room;
  };
  const size_t budget = PaneSlots::kAheadBudgetBytes;
  const auto fit = [&](int panes, size_t bytes) {
    return static_cast<int>(std::min(budget / static_cast<size_t>(panes) / bytes, PaneSlots::kMaxAheadPictures));
  };
  const Case cases[] = {
      {"none shown yet", 16, 0, 0, 0, 0, 1},
      {"sixteen panes of D1", 16, 320, 240, 704, 480, fit(16, 320 * 240 * 4 + 704 * 480 * 3 / 2)},
      {"thirty-six panes of 1080p", 36, 320, 180, 1920, 1080, fit(36, 320 * 180 * 4 + 1920 * 1080 * 3 / 2)},
      {"single view of 2560x1440, whole", 1, 2560, 1440, 2560, 1440, fit(1, size_t{2560} * 1440 * 4)},
      {"12 MP, decoded with frame threads", 4, 1000, 750, 4000, 3000, 1},
  };
  for (const Case& c : cases) {
    PaneSlots panes;
    panes.SetChannelCount(36);
    ASSERT_TRUE(panes.ApplySplit(c.panes, 0)) << c.name;
    if (c.width > 0) {
      PixelBlock block;
      ASSERT_TRUE(block.Reserve(static_cast<size_t>(c.width) * c.height * 4));
      const HandedPicture handed{c.width, c.height, 4, c.decodedWidth, c.decodedHeight, kCspBgra};
      // A reduced picture keeps the decoded one it was made from.
      std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
      ASSERT_TRUE(frame);
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = c.decodedWidth;
      frame->height = c.decodedHeight;
      ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
      DecodedPicture decoded;
      decoded.y = frame->data[0];
      decoded.width = c.decodedWidth;
      decoded.height = c.decodedHeight;
      decoded.frame = frame.get();
      CKeptPicture kept;
      ASSERT_TRUE(kept.Keep(decoded));
      ASSERT_EQ(panes.HandOverPicture(0, 1, handed, &block, kept), 1) << c.name;
    }
    EXPECT_EQ(panes.AheadRoom(0), c.room) << c.name;
  }
}

// Nothing is composed (no device): the slot keeps the latest pictures, not
// the oldest, and never more than its room.
TEST(PaneSlotsTest, PicturesAheadBeyondTheRoomPushOutTheOldest) {
  constexpr int kSlot = 0;
  PaneSlots panes;
  panes.SetAssignment(kSlot, {kSlot, 0, kSlot, 1});  // shown in the first pane
  const int count = static_cast<int>(PaneSlots::kMaxAheadPictures) + 3;
  for (int i = 1; i <= count; ++i) {
    PixelBlock block;
    ASSERT_TRUE(block.Reserve(64));
    HandedPicture handed{4, 4, 4, 4, 4, kCspBgra};
    handed.dueMs = 1000 + i;
    panes.HandOverPicture(kSlot, i, handed, &block, CKeptPicture{});
  }
  EXPECT_EQ(panes.PicturesAhead(kSlot), static_cast<int>(PaneSlots::kMaxAheadPictures));
  panes.ShowPicturesDue(1000 + count);
  std::lock_guard<std::mutex> guard(panes.Store(kSlot).lock);
  // The first of those kept is shown (each waits for the one before to be
  // composed): the three oldest went.
  EXPECT_EQ(panes.Store(kSlot).picture.tag, 4);
}

}  // namespace
}  // namespace korvo
