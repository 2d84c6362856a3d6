// The seek controller over a real seek slider, with an engine that records
// what it is asked (and can refuse, as an engine without a clip does).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recorder_time.h"
#include "ui/search_slider.h"
#include "ui/seek_controller.h"

namespace korvo {
namespace {

constexpr auto At = test::RecorderTime;

class RecordingEngine final : public ISeekEngine {
 public:
  bool HoldClockAt(StreamTime t) override {
    holds.push_back(t);
    return stepping;
  }
  bool Scrub(StreamTime t) override {
    scrubs.push_back(t);
    return stepping;
  }
  bool SeekTo(StreamTime t) override {
    seeks.push_back(t);
    return stepping;
  }
  void StepPicture(int direction) override { steps.push_back(direction); }
  bool ClockFrozen() const override { return frozen; }
  StreamTime GetClock() const override { return clock; }

  bool stepping = true;
  bool frozen = false;
  StreamTime clock{};
  std::vector<StreamTime> holds, scrubs, seeks;
  std::vector<int> steps;
};

class SeekControllerTest : public ::testing::Test {
 protected:
  // A 100-second clip whose first picture is at begin + 0.25 s and whose
  // last is at begin + 100.5 s.
  static inline const uint32_t kBegin = At(2018, 5, 3, 14, 0, 0);

  void SetUp() override {
    seek_.SetEngine(&engine_);
    seek_.SetFirstPicture(StreamTime{kBegin, 250000});
    seek_.SetLastPicture(StreamTime{kBegin + 100, 500000});
  }

  CSearchSlider slider_{Qt::Horizontal};
  std::vector<uint32_t> shown_;
  SeekController seek_{&slider_, [this](uint32_t t) { shown_.push_back(t); }};
  RecordingEngine engine_;
};

TEST_F(SeekControllerTest, TheSpanGivesTheSliderItsRangeAndAResetEmptiesIt) {
  EXPECT_EQ(slider_.minimum(), 0);
  EXPECT_EQ(slider_.maximum(), 100);
  EXPECT_TRUE(slider_.isEnabled());
  slider_.setValue(40);
  EXPECT_EQ(seek_.ShownTime(), kBegin + 40);

  seek_.Reset();
  EXPECT_EQ(slider_.maximum(), 0);
  EXPECT_EQ(slider_.value(), 0);
  EXPECT_FALSE(slider_.isEnabled());
  EXPECT_EQ(seek_.span().begin, 0u);
  EXPECT_EQ(seek_.span().last, StreamTime{});
  // Home without a span seeks nowhere.
  seek_.GoToClipEdge(false);
  EXPECT_TRUE(engine_.seeks.empty());
}

// Jumps go through a scrub and one seek, and stop at the clip's ends; a
// refused seek still moves the thumb but holds nothing.
TEST_F(SeekControllerTest, JumpsStopAtTheClipsEnds) {
  const struct {
    int from;
    int seconds;
    bool stepping;
    int to;
  } cases[] = {
      {50, 3, true, 53},    {50, -3, true, 47},  {98, 3, true, 100}, {100, 3, true, 100},
      {2, -3, true, 0},     {0, -3, true, 0},    {50, 3, false, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << (c.seconds > 0 ? " +" : " ") << c.seconds
                                    << (c.stepping ? "" : " refused"));
    engine_ = RecordingEngine{};
    engine_.stepping = c.stepping;
    shown_.clear();
    seek_.Reset();
    SetUp();
    slider_.setValue(c.from);

    seek_.Jump(c.seconds);

    const StreamTime target{kBegin + static_cast<uint32_t>(c.to), 0};
    EXPECT_EQ(slider_.value(), c.to);
    ASSERT_EQ(engine_.holds.size(), 1u);
    EXPECT_EQ(engine_.holds[0], target);
    ASSERT_EQ(engine_.seeks.size(), 1u);
    EXPECT_EQ(engine_.seeks[0], target);
    EXPECT_EQ(seek_.pendingScrub(), 0u) << "the seek replaces the scrub; a refused hold leaves none";
    if (c.stepping) {
      EXPECT_EQ(seek_.holdTicks(), SeekController::kSeekHoldTicks);
      ASSERT_FALSE(shown_.empty());
      EXPECT_EQ(shown_.back(), target.seconds);
    } else {
      EXPECT_EQ(seek_.holdTicks(), 0);
      EXPECT_TRUE(shown_.empty());
    }
  }
}

// A drag hands one scrub to the engine per tick; the release seeks once and
// the thumb stays put for five ticks while the clock catches up, then
// follows the clock again.
TEST_F(SeekControllerTest, DragScrubsPerTickReleaseSeeksAndHoldsTheThumb) {
  slider_.setValue(30);
  seek_.OnSliderScroll(CSearchSlider::kThumbTrack);
  slider_.setValue(31);
  seek_.OnSliderScroll(CSearchSlider::kThumbTrack);
  EXPECT_EQ(engine_.holds.size(), 2u);
  EXPECT_EQ(seek_.pendingScrub(), kBegin + 31);
  EXPECT_TRUE(engine_.scrubs.empty()) << "scrubs wait for the tick";

  seek_.Tick();
  ASSERT_EQ(engine_.scrubs.size(), 1u);
  EXPECT_EQ(engine_.scrubs[0], (StreamTime{kBegin + 31, 0}));
  EXPECT_EQ(seek_.pendingScrub(), 0u);
  seek_.Tick();
  EXPECT_EQ(engine_.scrubs.size(), 1u) << "one scrub per drag position";

  seek_.OnSliderScroll(CSearchSlider::kEndTrack);
  ASSERT_EQ(engine_.seeks.size(), 1u);
  EXPECT_EQ(engine_.seeks[0], (StreamTime{kBegin + 31, 0}));

  engine_.clock = StreamTime{kBegin + 20, 0};  // the clock has not caught up yet
  for (int tick = 0; tick < SeekController::kSeekHoldTicks; ++tick) {
    seek_.Tick();
    EXPECT_EQ(slider_.value(), 31) << "held at tick " << tick;
  }
  engine_.clock = StreamTime{kBegin + 33, 0};
  seek_.Tick();
  EXPECT_EQ(slider_.value(), 33);
  EXPECT_EQ(shown_.back(), kBegin + 33);

  // A frozen clock (a dialog is open) and a clock of 0 (playback ended)
  // leave the thumb where it is.
  engine_.frozen = true;
  engine_.clock = StreamTime{kBegin + 60, 0};
  seek_.Tick();
  EXPECT_EQ(slider_.value(), 33);
  engine_.frozen = false;
  seek_.ShowPosition(0);
  EXPECT_EQ(slider_.value(), 33);
  // A position before the clip's begin puts the thumb at the start.
  seek_.ShowPosition(kBegin - 5);
  EXPECT_EQ(slider_.value(), 0);
}

TEST_F(SeekControllerTest, HomeAndEndSeekToTheExactFirstAndLastPicture) {
  slider_.setValue(50);
  seek_.GoToClipEdge(true);
  EXPECT_EQ(slider_.value(), 100);
  seek_.GoToClipEdge(false);
  EXPECT_EQ(slider_.value(), 0);
  ASSERT_EQ(engine_.seeks.size(), 2u);
  EXPECT_EQ(engine_.seeks[0], (StreamTime{kBegin + 100, 500000}));
  EXPECT_EQ(engine_.seeks[1], (StreamTime{kBegin, 250000}));
  EXPECT_TRUE(engine_.holds.empty()) << "no scrub before an exact seek";
  EXPECT_EQ(seek_.holdTicks(), SeekController::kSeekHoldTicks);
}

TEST_F(SeekControllerTest, TypedTimesSeekAndRefusedOnesMoveNothing) {
  slider_.setValue(10);
  std::string message;
  EXPECT_FALSE(seek_.GoToTypedTime("25:00:00", 0, &message));
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(seek_.GoToTypedTime("15:00:00", 0, &message)) << "after the clip";
  EXPECT_EQ(slider_.value(), 10);
  EXPECT_TRUE(engine_.seeks.empty());

  ASSERT_TRUE(seek_.GoToTypedTime("14:01:05", 0, &message)) << message;
  EXPECT_EQ(slider_.value(), 65);
  ASSERT_EQ(engine_.seeks.size(), 1u);
  EXPECT_EQ(engine_.seeks[0], (StreamTime{kBegin + 65, 0}));
  EXPECT_EQ(seek_.holdTicks(), SeekController::kSeekHoldTicks);
}

// The review tools' seeks land on the picture itself and the thumb follows
// at once (no hold); frame steps go to the engine, and nothing goes
// anywhere once the engine is gone.
TEST_F(SeekControllerTest, PictureSeeksAndStepsReachTheEngineWhileThereIsOne) {
  EXPECT_TRUE(seek_.SeekToPicture(StreamTime{kBegin + 42, 120000}));
  EXPECT_EQ(slider_.value(), 42);
  EXPECT_EQ(shown_.back(), kBegin + 42);
  EXPECT_EQ(seek_.holdTicks(), 0);
  EXPECT_TRUE(seek_.StepPicture(1));
  EXPECT_TRUE(seek_.StepPicture(-1));
  EXPECT_EQ(engine_.steps, (std::vector<int>{1, -1}));

  engine_.stepping = false;
  EXPECT_FALSE(seek_.SeekToPicture(StreamTime{kBegin + 80, 0}));
  EXPECT_EQ(slider_.value(), 42);
  const size_t asked = engine_.seeks.size();

  seek_.SetEngine(nullptr);
  EXPECT_FALSE(seek_.StepPicture(1));
  EXPECT_FALSE(seek_.SeekToPicture(StreamTime{kBegin + 80, 0}));
  seek_.Jump(3);
  seek_.Tick();
  EXPECT_EQ(engine_.steps.size(), 2u);
  EXPECT_EQ(engine_.seeks.size(), asked);
  EXPECT_TRUE(engine_.holds.empty());
}

}  // namespace
}  // namespace korvo
