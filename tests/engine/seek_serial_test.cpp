// The seek serial the engine's frames carry: the decode workers drop what a
// seek left behind by it, so every frame must name the seek it belongs to.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine_fixtures.h"

namespace korvo {
namespace {

using test::EngineRig;
using test::PushedFrame;
using test::WaitFor;

constexpr uint32_t kStart = 1525357530;
constexpr int kFps = 25;

// Six seconds of one H.264 channel, a group every second.
std::string OneChannelEntries() {
  std::ostringstream out;
  for (int f = 0; f < 6 * kFps; ++f) {
    const unsigned s = kStart + static_cast<unsigned>(f / kFps);
    const unsigned us = static_cast<unsigned>(f % kFps) * (1000000 / kFps);
    if (f % kFps == 0) {
      out << "0x1C00 " << s << ' ' << us << " 40\n";
      out << "0x1400 " << s << ' ' << us << ' ' << 300 + f % 7 << '\n';
    } else {
      out << "0x0800 " << s << ' ' << us << ' ' << 100 + f % 13 << '\n';
    }
  }
  return out.str();
}

// Playing, and paused: each seek's frames carry a serial newer than every
// frame pushed before them, the first of them is the key picture of the
// group that holds the seek's time, and the frames that follow keep it.
TEST(SeekSerials, EveryFrameCarriesTheSerialOfTheSeekTakenLast) {
  test::TempDir dir;
  test::MessageBoxLog boxes;
  const std::string clip = dir / "serials.bin";
  ASSERT_TRUE(test::MakeClip(clip, test::EntriesRecording(dir, "list.txt", OneChannelEntries(), ",channel=0")));
  ASSERT_EQ(test::LoadClipTable(clip), 1);
  EngineRig rig;
  ASSERT_TRUE(rig.Launch());
  rig.Open({clip});
  ASSERT_TRUE(rig.WaitMessage(kMsgPlaying));
  ASSERT_TRUE(rig.WaitState(EngineState::kRunning));
  ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() >= 3; }));

  struct Seek {
    StreamTime to;
    bool paused;
    uint32_t groupSecond;  // of the group that holds `to`
  } seeks[] = {
      {{kStart + 3, 500000}, false, kStart + 3},
      {{kStart + 1, 200000}, false, kStart + 1},
      {{kStart + 4, 0}, true, kStart + 4},
      {{kStart + 2, 960000}, true, kStart + 2},
  };
  for (const Seek& seek : seeks) {
    if (seek.paused && rig.engine->GetState() == EngineState::kRunning) {
      ASSERT_TRUE(rig.engine->PauseAndWait(5000));
    }
    const size_t before = rig.view->FrameCount();
    ASSERT_TRUE(rig.SeekTo(seek.to));
    ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
    ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() > before; }));
  }

  const std::vector<PushedFrame> frames = rig.view->Frames();
  size_t seen = 0;  // seeks whose first frame was found
  for (size_t i = 1; i < frames.size(); ++i) {
    const PushedFrame& f = frames[i];
    ASSERT_FALSE(IsOlderSerial(f.seekSerial, frames[i - 1].seekSerial)) << "frame " << i << " goes back a seek";
    if (f.seekSerial == frames[i - 1].seekSerial) continue;
    ASSERT_LT(seen, std::size(seeks)) << "frame " << i << " starts a serial no seek asked for";
    SCOPED_TRACE("seek " + std::to_string(seen));
    EXPECT_EQ(f.seekSerial, frames[i - 1].seekSerial + 1);
    EXPECT_EQ(f.seconds, seeks[seen].groupSecond);
    EXPECT_EQ(f.milliseconds, 0u);
    ++seen;
  }
  EXPECT_EQ(seen, std::size(seeks));
}

}  // namespace
}  // namespace korvo
