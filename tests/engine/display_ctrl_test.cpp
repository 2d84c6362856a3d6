// The playback engine against real clips: start, layouts, failures, clock,
// steps, seeks, end of recording and every picture of a played clip.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <set>

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "platform/process_continue.h"
#include "engine_fixtures.h"
#include "strings.h"

namespace korvo {
namespace {

using test::AccessUnit;
using test::ClipContents;
using test::EngineRig;
using test::HoldsFor;
using test::MessageBoxLog;
using test::PushedFrame;
using test::TempDir;
using test::WaitFor;

// 2018-05-03 14:25:30 on the recorder clock.
constexpr uint32_t kStart = 1525357530;
constexpr int kFps = 25;
constexpr uint32_t kFrameMicros = 1000000 / kFps;

// How long a test watches for something that must not happen (a clock
// that moves, a frame, a report): a paused or idle step waits up to 100 ms
// for work, so whatever a wrong step did would show within this.
constexpr std::chrono::milliseconds kQuietSpell{120};

struct EntryPlan {
  uint32_t start = kStart;
  int seconds = 4;
  int gopFrames = kFps;
  bool audio = false;       // a 320-byte block 20 ms after every picture
  int bigAudioGop = -1;     // this GOP's key picture is followed by 1000 audio bytes
  int unsortedFrame = -1;   // this picture gets a time 1 ms before its predecessor
  uint32_t offsetMicros = 0;  // every time this much later (channels out of step)
};

// An H.264-style entry list: GopStart + KeyPicture at each GOP, pictures
// every 40 ms, optional audio.
std::string EntryList(const EntryPlan& plan) {
  std::ostringstream out;
  const int frames = plan.seconds * kFps;
  for (int f = 0; f < frames; ++f) {
    uint64_t t = uint64_t{plan.start} * 1000000 + plan.offsetMicros + uint64_t(f) * kFrameMicros;
    if (f == plan.unsortedFrame) t -= kFrameMicros + 1000;
    const auto s = static_cast<unsigned>(t / 1000000);
    const auto us = static_cast<unsigned>(t % 1000000);
    if (f % plan.gopFrames == 0) {
      out << "0x1C00 " << s << ' ' << us << " 40\n";
      out << "0x1400 " << s << ' ' << us << ' ' << 300 + f % 7 << '\n';
      if (f / plan.gopFrames == plan.bigAudioGop) {
        out << "0xFC00 " << s << ' ' << us + 10000 << " 1000\n";
        continue;
      }
    } else {
      out << "0x0800 " << s << ' ' << us << ' ' << 100 + f % 13 << '\n';
    }
    if (plan.audio) out << "0xFC00 " << s << ' ' << us + 20000 << " 320\n";
  }
  return out.str();
}

class EngineTest : public ::testing::Test {
 protected:
  // Makes the clip, loads its trailer into the payload table and returns
  // one path per recording, as the main window builds its list.
  std::vector<std::string> Clip(const std::vector<std::vector<std::string>>& recordings) {
    std::vector<std::string> args;
    for (const auto& r : recordings) args.insert(args.end(), r.begin(), r.end());
    const std::string clip = dir / ("clip" + std::to_string(++clips) + ".bin");
    if (!test::MakeClip(clip, args)) return {};
    const int n = test::LoadClipTable(clip);
    if (n < 0) return {};
    return std::vector<std::string>(static_cast<size_t>(n), clip);
  }
  std::vector<std::string> Entries(const std::vector<std::pair<EntryPlan, std::string>>& recordings) {
    std::vector<std::vector<std::string>> args;
    for (const auto& [plan, options] : recordings) {
      args.push_back(test::EntriesRecording(dir, "list" + std::to_string(++lists) + ".txt", EntryList(plan), options));
    }
    return Clip(args);
  }
  // Opens `paths` and waits until the engine plays.
  void Play(EngineRig& rig, const std::vector<std::string>& paths, bool single = false) {
    ASSERT_FALSE(paths.empty());
    ASSERT_TRUE(rig.Launch());
    rig.Open(paths, single);
    ASSERT_TRUE(rig.WaitMessage(kMsgPlaying));
    ASSERT_TRUE(rig.WaitState(EngineState::kRunning));
  }
  // Sets a speed and returns the number of frames pushed before it took
  // effect: every later frame is presented at the new speed.
  size_t ChangeSpeed(EngineRig& rig, int speed) {
    rig.engine->ChangeSpeed(speed);
    EXPECT_TRUE(WaitFor([&] { return rig.engine->GetSpeed() == speed; }));
    // The speed changes under the processing lock that every push is made
    // under: once the new speed reads back, later frames are at it.
    return rig.view->FrameCount();
  }

  TempDir dir;
  MessageBoxLog boxes;
  int clips = 0, lists = 0;
};

// Position of the pushed frame among the channel's access units, or -1.
int FindUnit(const std::vector<AccessUnit>& units, const PushedFrame& f) {
  for (size_t i = 0; i < units.size(); ++i) {
    const AccessUnit& u = units[i];
    if (u.seconds == f.seconds && u.milliseconds == f.milliseconds && u.length == f.length &&
        u.hash == f.hash && u.h265 == f.h265) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<PushedFrame> FramesOf(const std::vector<PushedFrame>& frames, int channel, size_t from = 0) {
  std::vector<PushedFrame> out;
  for (size_t i = from; i < frames.size(); ++i) {
    if (frames[i].channel == channel) out.push_back(frames[i]);
  }
  return out;
}

// A paused seek's frames of one channel (`mine`, from the seek on): decode
// only up to the target, the target, then up to four look-ahead frames of
// the target's own group, the last of them ending the run (a stream with B
// pictures may bring the target's picture out that late). The target's
// position in `mine`, or -1 with `why` said.
int PausedTarget(const std::vector<PushedFrame>& mine, const std::vector<AccessUnit>& units, std::string* why) {
  int target = -1;
  for (size_t i = 0; i < mine.size() && target < 0; ++i) {
    if (mine[i].use == kFrameDrain || mine[i].use == kFrameTarget) {
      target = static_cast<int>(i);
    } else if (mine[i].use != kFrameDecodeOnly) {
      *why = "frame " + std::to_string(i) + " before the target has role " + FrameUseName(mine[i].use);
      return -1;
    }
  }
  if (target < 0) {
    *why = "no target among " + std::to_string(mine.size()) + " frames";
    return -1;
  }
  const size_t behind = mine.size() - static_cast<size_t>(target) - 1;
  const bool endsAtTarget = mine[static_cast<size_t>(target)].use == kFrameDrain;
  if (endsAtTarget ? behind != 0 : (behind < 1 || behind > 4)) {
    *why = std::to_string(behind) + " frames behind a target of role " +
           FrameUseName(mine[static_cast<size_t>(target)].use);
    return -1;
  }
  const int at = FindUnit(units, mine[static_cast<size_t>(target)]);
  for (size_t k = 1; k <= behind; ++k) {
    const PushedFrame& f = mine[static_cast<size_t>(target) + k];
    const int unit = FindUnit(units, f);
    const FrameUse want = k == behind ? kFrameLastLookAhead : kFrameLookAhead;
    if (unit != at + static_cast<int>(k) || units[static_cast<size_t>(unit)].gopStart || f.use != want) {
      *why = "look-ahead frame " + std::to_string(k) + " is unit " + std::to_string(unit) + " of role " +
             FrameUseName(f.use) + " behind unit " + std::to_string(at);
      return -1;
    }
  }
  return target;
}

TEST_F(EngineTest, StartReportsChannelsSpanAndPlaying) {
  EntryPlan a, b, c;
  b.start = kStart + 1;
  c.seconds = 6;
  const auto paths = Entries({{a, ",channel=0,dls=1525360000/1525363600"}, {b, ",channel=2"}, {c, ",channel=5"}});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);

  std::vector<uint32_t> ids;
  for (const auto& m : rig.owner->Messages()) ids.push_back(m.id);
  const std::vector<uint32_t> expected = {kMsgChannels, kMsgDlsRange, kMsgBeginTime, kMsgEndTime, kMsgPlaying};
  EXPECT_EQ(ids, expected);
  const auto m = rig.owner->Messages();
  ASSERT_EQ(m.size(), expected.size());
  EXPECT_EQ(m[0].wParam, 0b100101u);
  EXPECT_EQ(m[1].wParam, 1525360000u);
  EXPECT_EQ(m[1].lParam, 1525363600);
  EXPECT_EQ(m[2].wParam, clip.begin.seconds);
  EXPECT_EQ(m[2].lParam, static_cast<intptr_t>(clip.begin.microseconds));
  EXPECT_EQ(m[3].wParam, kStart + 5u);  // the last entry of the 6-second list
  EXPECT_EQ(m[3].wParam, clip.end.seconds);
  EXPECT_EQ(m[3].lParam, static_cast<intptr_t>(clip.end.microseconds));
  EXPECT_EQ(m[4].wParam, 1u);

  const auto titles = rig.view->Titles();
  EXPECT_EQ(titles.at(0), "CH-1");
  EXPECT_EQ(titles.at(2), "CH-3");
  EXPECT_EQ(titles.at(5), "CH-6");
  EXPECT_EQ(titles.size(), 3u);
  for (int slot = 0; slot < 32; ++slot) EXPECT_EQ(rig.view->AssignedChannel(slot), slot);
  EXPECT_EQ(rig.view->AssignedChannel(32), -1);

  // Stopping with needsOpen closes the recordings and frees the slots.
  ASSERT_TRUE(rig.engine->StopAndWait(10000));
  EXPECT_EQ(rig.engine->GetState(), EngineState::kStopped);
  EXPECT_EQ(rig.view->AssignedChannel(0), -1);
  const auto stopped = rig.owner->WithId(kMsgStopped);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].lParam, 0);
}

struct LayoutCase {
  const char* name;
  std::vector<int> channels;
  bool single;
  const char* split;  // the layout the engine applies
  int paneField;
  int selected;  // the slot selected at start: the first with a recording
};

class StartLayoutTest : public EngineTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StartLayoutTest, FollowsTheHighestChannel) {
  const LayoutCase& c = GetParam();
  std::vector<std::pair<EntryPlan, std::string>> recordings;
  EntryPlan plan;
  plan.seconds = 2;
  for (int ch : c.channels) recordings.push_back({plan, ",channel=" + std::to_string(ch)});
  const auto paths = Entries(recordings);
  EngineRig rig;
  Play(rig, paths, c.single);

  const auto calls = rig.view->Calls();
  std::vector<std::string> layout;
  for (const auto& call : calls) {
    if (call.rfind("SetSplit", 0) == 0 || call.rfind("SelectSlot", 0) == 0) layout.push_back(call);
  }
  ASSERT_FALSE(layout.empty());
  EXPECT_EQ(layout.back(), c.split);
  EXPECT_NE(std::find(layout.begin(), layout.end(), "SelectSlot(" + std::to_string(c.selected) + ")"), layout.end());
  EXPECT_EQ(rig.engine->selectedChannel(), c.selected);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetChannelCount(36)"), calls.end());
  EXPECT_EQ(rig.engine->RequestedPaneCount(), c.paneField);
  uint32_t mask = 0;
  for (int ch : c.channels) mask |= 1u << ch;
  if (c.single) mask = 1u << c.channels.front();
  ASSERT_EQ(rig.owner->WithId(kMsgChannels).size(), 1u);
  EXPECT_EQ(rig.owner->WithId(kMsgChannels)[0].wParam, mask);
  const auto dls = rig.owner->WithId(kMsgDlsRange);
  ASSERT_EQ(dls.size(), 1u);
  EXPECT_EQ(dls[0].wParam, 0u);
  EXPECT_EQ(dls[0].lParam, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, StartLayoutTest,
    ::testing::Values(LayoutCase{"ch0to3", {0, 1, 2, 3}, false, "SetSplit(4,0)", 36, 0},
                      LayoutCase{"ch0to4", {0, 1, 2, 3, 4}, false, "SetSplit(9,0)", 36, 0},
                      LayoutCase{"ch0to9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, "SetSplit(16,0)", 36, 0},
                      LayoutCase{"ch2and7", {2, 7}, false, "SetSplit(9,0)", 36, 2},
                      LayoutCase{"highest31", {0, 31}, false, "SetSplit(36,0)", 36, 0},
                      LayoutCase{"single", {5}, true, "SetSplit(1,5)", 1, 5}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  int kind;  // 0 unsorted list, 1 empty list, 2 missing file
  bool owner;
  int stringId;
};

class StartFailureTest : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, ShowsTheMessageAndFinishes) {
  const FailureCase& c = GetParam();
  std::vector<std::string> paths;
  if (c.kind == 0) {
    EntryPlan plan;
    plan.unsortedFrame = 30;
    paths = Entries({{EntryPlan{}, ",channel=0"}, {plan, ",channel=1"}});
  } else if (c.kind == 1) {
    paths = Clip({test::EntriesRecording(dir, "empty.txt", "# no entries\n")});
  } else {
    paths = {dir / "missing.bin"};
  }
  ASSERT_FALSE(paths.empty());
  EngineRig rig;
  if (!c.owner) rig.engine->SetOwner({});
  ASSERT_TRUE(rig.Launch());
  rig.Open(paths);
  ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, LoadStringById(c.stringId));
  EXPECT_EQ(shown[0].caption, c.owner ? "Korvo Player - test" : "Korvo Player");
  EXPECT_EQ(rig.engine->GetState(), EngineState::kFinished);
  // A failed start stays failed: no later step plays anything.
  EXPECT_TRUE(HoldsFor(
      [&] {
        return rig.engine->GetState() == EngineState::kFinished && rig.owner->WithId(kMsgPlaying).empty() &&
               rig.view->FrameCount() == 0;
      },
      kQuietSpell));
  EXPECT_EQ(rig.engine->GetState(), EngineState::kFinished);
  EXPECT_TRUE(rig.owner->WithId(kMsgPlaying).empty());
  EXPECT_EQ(rig.view->FrameCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clips, StartFailureTest,
                         ::testing::Values(FailureCase{"unsorted", 0, true, IDS_NOT_SORTED},
                                           FailureCase{"empty", 1, true, IDS_HUGE_DIFFERENCE},
                                           FailureCase{"emptyWithoutOwner", 1, false, IDS_HUGE_DIFFERENCE},
                                           FailureCase{"missing", 2, true, IDS_CANNOT_OPEN_INDEX}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockTest, AdvancesBySpeedMillisecondsAcrossSecondBoundaries) {
  const uint32_t micros[] = {0, 1000, 4000, 7000, 8000, 500000, 992000, 993000, 996000, 999000};
  for (int speed = -8; speed <= 8; ++speed) {
    for (uint32_t us : micros) {
      const StreamTime before{kStart, us};
      StreamTime t = before;
      // 2500 ticks cross at least two second boundaries at |speed| >= 1.
      for (int tick = 1; tick <= 2500; ++tick) {
        t = CDisplayCtrlThread::AdvanceClock(t, speed);
        const int64_t expected = int64_t{kStart} * 1000000 + us + int64_t{tick} * speed * 1000;
        ASSERT_EQ(int64_t{t.seconds} * 1000000 + t.microseconds, expected)
            << "speed " << speed << " from " << us << " tick " << tick;
        ASSERT_LT(t.microseconds, 1000000u);
      }
    }
  }
}

// The clock read while playing is every tick so far applied at once: it
// must land where the ticks one by one land, across second boundaries and
// the wrap of the seconds field.
TEST(ClockTest, ManyTicksAtOnceLandWhereTicksOneByOneLand) {
  const StreamTime starts[] = {{kStart, 0}, {kStart, 999000}, {kStart, 500123}, {0, 3000}, {0xFFFFFFFFu, 998000}};
  const int ticks[] = {1, 2, 999, 1000, 1001, 4321};
  for (const StreamTime& start : starts) {
    for (int speed : {-8, -4, -2, -1, 1, 2, 4, 8}) {
      StreamTime stepped = start;
      int done = 0;
      for (int n : ticks) {
        for (; done < n; ++done) stepped = CDisplayCtrlThread::AdvanceClock(stepped, speed);
        const StreamTime atOnce = CDisplayCtrlThread::AdvanceClockBy(start, int64_t{n} * speed);
        ASSERT_EQ(atOnce, stepped) << "from " << start.seconds << "." << start.microseconds << " speed " << speed
                                   << " ticks " << n;
      }
    }
  }
}

// The clock moves in whole ticks of |speed| ms, as many as milliseconds
// have passed while running, and keeps its place across a speed change.
TEST_F(EngineTest, ClockMovesOneTickPerMillisecondAcrossSpeedChanges) {
  EntryPlan plan;
  plan.seconds = 60;
  plan.gopFrames = 250;
  const auto paths = Entries({{plan, ""}});
  EngineRig rig;
  Play(rig, paths);
  const auto us = [](StreamTime t) { return int64_t{t.seconds} * 1000000 + t.microseconds; };
  // The clock's pace is what is measured: it runs this long at each speed.
  constexpr std::chrono::milliseconds kMeasured{200};
  for (int speed : {2, 8, -4, 1}) {
    const int64_t atChange = us(rig.engine->GetClock());
    ChangeSpeed(rig, speed);
    const auto wallBefore = std::chrono::steady_clock::now();
    const int64_t before = us(rig.engine->GetClock());
    // The time played so far stays what it was: no jump at the change.
    EXPECT_LT(std::abs(before - atChange), int64_t{100000} * std::abs(speed)) << "speed " << speed;
    std::this_thread::sleep_for(kMeasured);
    const int64_t after = us(rig.engine->GetClock());
    const int64_t wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore).count();
    const int64_t moved = after - before;
    EXPECT_EQ(moved % (int64_t{speed} * 1000), 0) << "speed " << speed << " moved " << moved;
    const int64_t ticks = moved / (int64_t{speed} * 1000);
    EXPECT_GE(ticks, kMeasured.count() * 95 / 100) << "speed " << speed;
    EXPECT_LE(ticks, wallMs + 1) << "speed " << speed;
  }
}

TEST_F(EngineTest, TimerDrivesTheClockAtTheSpeedOnlyWhilePlaying) {
  EntryPlan plan;
  plan.seconds = 60;
  plan.gopFrames = 250;
  const auto paths = Entries({{plan, ""}});
  EngineRig rig;
  Play(rig, paths);
  const auto ms = [](StreamTime t) { return int64_t{t.seconds} * 1000 + t.microseconds / 1000; };

  ChangeSpeed(rig, 4);
  // The clock's pace is what is measured: four clock milliseconds to one
  // of the wall clock, within 0.6 to 1.8 times that (the timer is late on a
  // loaded machine, never early), over this long.
  constexpr std::chrono::milliseconds kMeasured{500};
  const auto wallBefore = std::chrono::steady_clock::now();
  const int64_t before = ms(rig.engine->GetClock());
  std::this_thread::sleep_for(kMeasured);
  const int64_t moved = ms(rig.engine->GetClock()) - before;
  const int64_t wallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore).count();
  EXPECT_GT(moved, 4 * wallMs * 3 / 5) << "over " << wallMs << " ms";
  EXPECT_LT(moved, 4 * wallMs * 9 / 5) << "over " << wallMs << " ms";

  rig.engine->SuspendForDialog();
  EXPECT_TRUE(rig.engine->ClockFrozen());
  // The freeze is made before SuspendForDialog returns.
  const StreamTime frozen = rig.engine->GetClock();
  EXPECT_TRUE(HoldsFor([&] { return rig.engine->GetClock() == frozen; }, kQuietSpell));
  EXPECT_EQ(rig.engine->GetClock(), frozen);
  rig.engine->ResumeAfterDialog();
  EXPECT_FALSE(rig.engine->ClockFrozen());

  ChangeSpeed(rig, -2);
  const int64_t back = ms(rig.engine->GetClock());
  EXPECT_TRUE(WaitFor([&] { return ms(rig.engine->GetClock()) < back; }));

  rig.engine->Pause();
  ASSERT_TRUE(rig.WaitState(EngineState::kStopped));
  const StreamTime paused = rig.engine->GetClock();
  EXPECT_TRUE(HoldsFor([&] { return rig.engine->GetClock() == paused; }, kQuietSpell));
  EXPECT_EQ(rig.engine->GetClock(), paused);
  EXPECT_EQ(rig.engine->GetSpeed(), 0);
}

// A stop of the whole process (SIGSTOP, then SIGCONT, as a shell's Ctrl+Z
// and fg) holds the clock for the time it did not run; without one the
// clock keeps the wall clock's pace. The engine plays in a child process,
// which the test stops and continues.
TEST_F(EngineTest, AStoppedProcessFindsTheClockWhereItLeftIt) {
  EntryPlan plan;
  plan.seconds = 60;
  plan.gopFrames = 250;
  const auto paths = Entries({{plan, ""}});
  // The time the process does not run is what is measured, so these are
  // times of the wall clock: the child plays this long, and is stopped this
  // long from this far in: a stop far above the check's margins (200 and
  // 300 ms), and over well before the child's play is.
  constexpr std::chrono::milliseconds kPlayed{2000};
  constexpr std::chrono::milliseconds kBeforeStop{300};
  constexpr std::chrono::milliseconds kStopped{1000};
  for (const bool stop : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      if (!InstallContinueWatch()) _exit(2);
      EngineRig rig;
      if (!rig.Launch()) _exit(3);
      rig.Open(paths);
      if (!rig.WaitState(EngineState::kRunning)) _exit(4);
      const auto ms = [](StreamTime t) { return int64_t{t.seconds} * 1000 + t.microseconds / 1000; };
      const auto wall0 = std::chrono::steady_clock::now();
      const int64_t clock0 = ms(rig.engine->GetClock());
      if (write(fds[1], "r", 1) != 1) _exit(5);
      // The window reads the clock every 100 ms.
      constexpr std::chrono::milliseconds kWindowReads{100};
      while (std::chrono::steady_clock::now() - wall0 < kPlayed) {
        std::this_thread::sleep_for(kWindowReads);
        rig.engine->GetClock();
      }
      const int64_t moved[2] = {
          ms(rig.engine->GetClock()) - clock0,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall0).count()};
      if (write(fds[1], moved, sizeof moved) != static_cast<ssize_t>(sizeof moved)) _exit(6);
      _exit(0);
    }
    close(fds[1]);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1);
    if (stop) {
      std::this_thread::sleep_for(kBeforeStop);
      ASSERT_EQ(kill(child, SIGSTOP), 0);
      std::this_thread::sleep_for(kStopped);
      ASSERT_EQ(kill(child, SIGCONT), 0);
    }
    int64_t moved[2] = {0, 0};
    ASSERT_EQ(read(fds[0], moved, sizeof moved), static_cast<ssize_t>(sizeof moved));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const int64_t clockMs = moved[0], wallMs = moved[1];
    if (stop) {
      EXPECT_LT(clockMs, wallMs - (kStopped.count() - 200)) << "the clock ran on through the stop";
      EXPECT_GT(clockMs, wallMs - (kStopped.count() + 300)) << "the clock held longer than the stop";
    } else {
      EXPECT_NEAR(clockMs, wallMs, 300);
    }
  }
}

// While playing, the step sleeps until the next picture a visible channel
// waits for: every picture must still go out on the tick the clock reaches
// its time, whichever of several channels out of step is due first.
class DueTimeTest : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(DueTimeTest, PicturesGoOutWhenTheClockReachesThem) {
  const int speed = GetParam();
  std::vector<std::pair<EntryPlan, std::string>> recordings;
  const uint32_t offsets[] = {0, 13000, 27000, 31000};
  for (int ch = 0; ch < 4; ++ch) {
    EntryPlan plan;
    plan.seconds = 6;
    plan.offsetMicros = offsets[ch];
    recordings.push_back({plan, ",channel=" + std::to_string(ch)});
  }
  const auto paths = Entries(recordings);
  EngineRig rig;
  CDisplayCtrlThread* engine = rig.engine.get();
  rig.view->SetClockSource([engine] { return engine->GetClock(); });
  Play(rig, paths);
  const size_t from = speed == 1 ? 0 : ChangeSpeed(rig, speed);
  const auto ms = [](uint32_t s, uint32_t m) { return int64_t{s} * 1000 + m; };
  // Past the start's (or the speed change's) catch-up: the pictures the
  // clock reached while playing, per channel.
  // Pictures pushed ahead of their time are shown when the engine says the
  // clock reached them; the others at their push.
  const auto isShown = [](const PushedFrame& f) { return f.use.role == FrameRole::kShow && !f.use.endsRun; };
  const auto shownPerChannel = [&](const std::vector<PushedFrame>& frames,
                                   const std::vector<test::FakeViewRelease>& releases) {
    std::vector<int> counted(4, 0);
    if (frames.size() <= from) return counted;
    const int64_t settled = ms(frames[from].clock.seconds, frames[from].clock.microseconds / 1000) + 200;
    for (size_t i = from; i < frames.size(); ++i) {
      const PushedFrame& f = frames[i];
      if (isShown(f) && ms(f.seconds, f.milliseconds) >= settled && ShownAt(frames, releases, i))
        ++counted[static_cast<size_t>(f.channel)];
    }
    return counted;
  };
  // A second of every channel's pictures at normal speed.
  constexpr int kSample = kFps;
  ASSERT_TRUE(WaitFor([&] {
    const auto counted = shownPerChannel(rig.view->Frames(), rig.view->Releases());
    return *std::min_element(counted.begin(), counted.end()) >= kSample;
  })) << "a channel's pictures stopped coming";
  const auto frames = rig.view->Frames();
  const auto releases = rig.view->Releases();
  const int64_t settled = ms(frames[from].clock.seconds, frames[from].clock.microseconds / 1000) + 200;
  int late = 0, total = 0, ahead = 0;
  for (size_t i = from; i < frames.size(); ++i) {
    const PushedFrame& f = frames[i];
    const int64_t at = ms(f.seconds, f.milliseconds);
    if (!isShown(f) || at < settled) continue;
    const std::optional<StreamTime> shown = ShownAt(frames, releases, i);
    if (!shown) continue;  // pushed ahead, its time not reached yet
    if (f.use.untilDue) {
      ++ahead;
      // Pushed ahead by one burst's reach at most (and a loaded tick).
      const int64_t pushed = ms(f.clock.seconds, f.clock.microseconds / 1000);
      EXPECT_LE(at - pushed, (CDisplayCtrlThread::kBurstReachMs + 40) * speed)
          << "channel " << f.channel << " pushed too far ahead";
    }
    const int64_t clock = ms(shown->seconds, shown->microseconds / 1000);
    EXPECT_GE(clock, at) << "channel " << f.channel << " shown before its time";
    // Ticks the picture waited after its time (a loaded machine may delay
    // a few).
    if ((clock - at) / speed > 8) ++late;
    ++total;
  }
  EXPECT_LT(late * 10, total) << late << " of " << total << " pictures went out more than 8 ticks late";
  // Three of the four channels are not the selected one: their pictures go
  // to the decoders in bursts, ahead of their time.
  EXPECT_GT(ahead * 2, total) << ahead << " of " << total << " pictures pushed ahead";
}

// A view with no room for pictures to wait (large pictures) gets every
// frame at its time, none ahead of it.
TEST_F(EngineTest, AViewWithoutRoomAheadGetsEveryPictureAtItsTime) {
  std::vector<std::pair<EntryPlan, std::string>> recordings;
  for (int ch = 0; ch < 4; ++ch) {
    EntryPlan plan;
    plan.seconds = 4;
    recordings.push_back({plan, ",channel=" + std::to_string(ch)});
  }
  const auto paths = Entries(recordings);
  EngineRig rig;
  rig.view->aheadRoom = 1;
  CDisplayCtrlThread* engine = rig.engine.get();
  rig.view->SetClockSource([engine] { return engine->GetClock(); });
  Play(rig, paths);
  ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() >= 4 * 2 * static_cast<size_t>(kFps); }));
  const auto ms = [](uint32_t s, uint32_t m) { return int64_t{s} * 1000 + m; };
  for (const PushedFrame& f : rig.view->Frames()) {
    EXPECT_FALSE(f.use.untilDue) << "channel " << f.channel;
    if (f.use == kFrameShow) {
      EXPECT_GE(ms(f.clock.seconds, f.clock.microseconds / 1000), ms(f.seconds, f.milliseconds))
          << "channel " << f.channel << " pushed before its time";
    }
  }
  EXPECT_TRUE(rig.view->Releases().empty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, DueTimeTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "speed" + std::to_string(info.param); });

// Speed x visible channels >= 16 reads whole groups of pictures only; below
// that, every picture.
struct VisibleAtSpeedTwoCase {
  const char* name;
  int panes;          // 0: the layout the start chose (9 panes: all eight visible)
  int visible;        // channels 0..visible-1 are seen, the others not
  bool groupsOnly;
  size_t unitsAfter;  // units past the resync to look at, per visible channel
};

class VisibleAtSpeedTwoTest : public EngineTest, public ::testing::WithParamInterface<VisibleAtSpeedTwoCase> {};

TEST_P(VisibleAtSpeedTwoTest, ReadsWholeGroupsOnlyWhenSpeedTimesVisibleIsSixteen) {
  const VisibleAtSpeedTwoCase& c = GetParam();
  EntryPlan plan;
  plan.seconds = 8;
  plan.gopFrames = 5;
  std::vector<std::pair<EntryPlan, std::string>> recordings;
  for (int ch = 0; ch < 8; ++ch) recordings.push_back({plan, ",channel=" + std::to_string(ch)});
  const auto paths = Entries(recordings);
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  if (c.panes != 0) {
    // The 4-pane layout leaves channels 0..3 visible.
    rig.engine->ShowPanes(c.panes, true);
    ASSERT_TRUE(
        WaitFor([&] { return rig.view->PaneCount() == c.panes && rig.engine->RequestedPaneCount() == c.panes; }));
  }
  const size_t from = ChangeSpeed(rig, 2);
  // A channel's units from the speed change on, and where the first group
  // after the resync starts: the resync presents a group ahead, and until
  // the cursor is positioned again the lookup of the exact clock time may
  // yield a lone picture.
  struct Presented {
    std::vector<int> units;
    size_t firstGroup = 1;
  };
  const auto presented = [&](const std::vector<PushedFrame>& frames, int ch) {
    Presented p;
    for (const auto& f : FramesOf(frames, ch, from)) p.units.push_back(FindUnit(clip.units[ch], f));
    while (p.firstGroup < p.units.size() &&
           (p.units[p.firstGroup] < 0 || !clip.units[ch][p.units[p.firstGroup]].gopStart)) {
      ++p.firstGroup;
    }
    return p;
  };
  ASSERT_TRUE(WaitFor([&] {
    const auto frames = rig.view->Frames();
    for (int ch = 0; ch < c.visible; ++ch) {
      const Presented p = presented(frames, ch);
      if (p.units.size() <= p.firstGroup + c.unitsAfter) return false;
    }
    return true;
  })) << c.name << ": too few units past the resync";
  const auto frames = rig.view->Frames();
  for (int ch = c.visible; ch < 8; ++ch) EXPECT_TRUE(FramesOf(frames, ch, from).empty()) << "channel " << ch;
  for (int ch = 0; ch < c.visible; ++ch) {
    const Presented p = presented(frames, ch);
    for (size_t i = 0; i < p.units.size(); ++i) ASSERT_GE(p.units[i], 0) << "channel " << ch << " frame " << i;
    const size_t k = p.firstGroup;
    int pictures = 0;
    for (size_t i = k; i < p.units.size(); ++i) {
      const bool gopStart = clip.units[ch][p.units[i]].gopStart;
      if (c.groupsOnly) {
        EXPECT_TRUE(gopStart) << "channel " << ch << " unit " << p.units[i];
        if (i > k) {
          EXPECT_EQ(p.units[i], p.units[i - 1] + plan.gopFrames) << "channel " << ch;
        }
      } else if (i > k) {
        // After the resync (a look-ahead group, then the wait for the next
        // group start) every picture follows its predecessor.
        EXPECT_EQ(p.units[i], p.units[i - 1] + 1) << "channel " << ch << " frame " << i;
        if (!gopStart) ++pictures;
      }
    }
    if (!c.groupsOnly) {
      EXPECT_GT(pictures, 5) << "channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VisibleAtSpeedTwoTest,
    ::testing::Values(VisibleAtSpeedTwoCase{"eightVisibleGroupsOnly", 0, 8, true, 4},
                      VisibleAtSpeedTwoCase{"fourVisibleEveryPicture", 4, 4, false, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AudioGoesOutInPiecesOf320BytesAtNormalSpeedOnly) {
  EntryPlan plan;
  plan.seconds = 6;
  plan.audio = true;
  plan.bigAudioGop = 1;
  const auto paths = Entries({{plan, ",channel=0"}, {plan, ",channel=1"}});
  EngineRig rig;
  Play(rig, paths);
  // Playing from the start, the 1000-byte block comes with the second
  // group, a second in: a second of 320-byte blocks before it.
  ASSERT_TRUE(WaitFor([&] { return rig.view->Audio().size() >= kFps + 8; }));
  const auto audio = rig.view->Audio();
  // The 1000-byte block is entry j of the list: three entries for the
  // first picture (GopStart, KeyPicture, audio), two for each other one,
  // then the second group's GopStart and KeyPicture.
  const int j = 3 + 2 * (kFps - 1) + 2;
  std::vector<uint8_t> block(1000);
  for (int i = 0; i < 1000; ++i) block[i] = static_cast<uint8_t>((j * 31 + i) & 0xFF);
  bool found = false;
  for (size_t i = 0; i + 3 < audio.size() && !found; ++i) {
    if (audio[i].bytes.size() != 320 || audio[i].bytes[0] != block[0]) continue;
    std::vector<uint8_t> joined;
    std::vector<size_t> sizes;
    for (size_t k = i; k < i + 4; ++k) {
      sizes.push_back(audio[k].bytes.size());
      joined.insert(joined.end(), audio[k].bytes.begin(), audio[k].bytes.end());
    }
    found = sizes == std::vector<size_t>{320, 320, 320, 40} && joined == block;
  }
  EXPECT_TRUE(found);
  for (const auto& piece : audio) {
    EXPECT_EQ(piece.channel, 0);  // only the selected channel is heard
    EXPECT_LE(piece.bytes.size(), 320u);
  }
  ChangeSpeed(rig, 2);
  // Sound is pushed under the processing lock the speed change holds: none
  // of it is still on its way. At speed 2 a block would come every 20 ms.
  const size_t before = rig.view->Audio().size();
  EXPECT_TRUE(HoldsFor([&] { return rig.view->Audio().size() == before; }, kQuietSpell));
  EXPECT_EQ(rig.view->Audio().size(), before);
}

// The group a seek lands on is shown at once and comes due again when the
// clock reaches it: its sound must be heard once, not at both moments.
TEST_F(EngineTest, SoundIsHeardOnceAroundSeeks) {
  EntryPlan plan;
  plan.seconds = 6;
  plan.audio = true;
  const auto paths = Entries({{plan, ",channel=0"}});
  EngineRig rig;
  Play(rig, paths);
  ASSERT_TRUE(WaitFor([&] { return !rig.view->Audio().empty(); }));
  rig.SeekTo(StreamTime{kStart + 3, 500000});
  // Past the group the seek lands on and into the next one.
  ASSERT_TRUE(WaitFor([&] {
    return rig.engine->GetClock() >= StreamTime{kStart + 5, 0} || rig.engine->GetState() == EngineState::kFinished;
  }));
  const auto audio = rig.view->Audio();
  ASSERT_GT(audio.size(), 10u);
  // Entries of the list carry distinct bytes (fewer than 256 entries here).
  std::set<std::vector<uint8_t>> seen;
  for (const auto& piece : audio) {
    EXPECT_TRUE(seen.insert(piece.bytes).second) << "a block of sound was pushed twice";
  }
}

TEST_F(EngineTest, VolumeRequestReachesTheViewOnce) {
  const auto paths = Entries({{EntryPlan{}, ""}});
  EngineRig rig;
  rig.engine->RequestVolume(9);
  Play(rig, paths);
  ASSERT_TRUE(WaitFor([&] { return !rig.view->Volumes().empty(); }));
  EXPECT_TRUE(HoldsFor([&] { return rig.view->Volumes().size() == 1; }, kQuietSpell));
  EXPECT_EQ(rig.view->Volumes(), std::vector<int>{9});
  rig.engine->ChangeVolume(15);
  ASSERT_TRUE(WaitFor([&] { return rig.view->Volumes().size() == 2; }));
  EXPECT_EQ(rig.view->Volumes().back(), 15);
  EXPECT_EQ(rig.engine->volume(), 15);
}

// A paused engine's step waits for work; a play must not wait for that
// wait to end (it would take up to the idle step's 100 ms).
TEST_F(EngineTest, PlayAfterPauseStartsAtOnce) {
  EntryPlan plan;
  plan.seconds = 30;
  const auto paths = Entries({{plan, ""}});
  EngineRig rig;
  Play(rig, paths);
  std::vector<int64_t> startMs;
  // The step going into its wait cannot be seen from outside; after a
  // pause it gets there within a step, far shorter than this.
  constexpr std::chrono::milliseconds kIntoTheWait{30};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(rig.engine->PauseAndWait(5000));
    // Long enough for the step to be waiting when the play comes.
    std::this_thread::sleep_for(kIntoTheWait);
    const auto asked = std::chrono::steady_clock::now();
    rig.engine->Play();
    ASSERT_TRUE(rig.WaitState(EngineState::kRunning));
    startMs.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
  }
  std::sort(startMs.begin(), startMs.end());
  EXPECT_LT(startMs[5], 25) << "median " << startMs[5] << " ms from play to running";
}

TEST_F(EngineTest, PausedEngineStepsOnceForANewSeekTimeThenIdles) {
  EntryPlan plan;
  plan.seconds = 10;
  const auto paths = Entries({{plan, ""}});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  rig.engine->Pause();
  ASSERT_TRUE(rig.WaitState(EngineState::kStopped));
  ASSERT_TRUE(rig.WaitMessage(kMsgStopped));
  EXPECT_TRUE(rig.owner->WithId(kMsgFinalPosition).empty());  // a pause reports no position
  // The stop report comes after the last step that ran has ended.
  const size_t idle = rig.view->FrameCount();
  EXPECT_TRUE(HoldsFor([&] { return rig.view->FrameCount() == idle; }, kQuietSpell));
  EXPECT_EQ(rig.view->FrameCount(), idle);

  const StreamTime target{kStart + 5, 500000};
  rig.SeekTo(target);
  ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() > idle; }));
  // The seek is done once its step has pushed every frame; then nothing
  // follows while paused.
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  const size_t seekFrames = rig.view->FrameCount();
  EXPECT_TRUE(HoldsFor([&] { return rig.view->FrameCount() == seekFrames; }, kQuietSpell));
  const auto frames = rig.view->Frames();
  // The group that holds the target, decoded from its key picture up to
  // the last picture at or before the target; only that one is shown, and
  // the decoder is drained behind it (nothing follows while paused).
  const int group = FindUnit(clip.units[0], frames[idle]);
  ASSERT_GE(group, 0);
  EXPECT_TRUE(clip.units[0][group].gopStart);
  EXPECT_EQ(frames[idle].seconds, kStart + 5);
  EXPECT_EQ(frames[idle].milliseconds, 0u);
  const std::vector<PushedFrame> mine(frames.begin() + static_cast<std::ptrdiff_t>(idle), frames.end());
  std::string why;
  const int at = PausedTarget(mine, clip.units[0], &why);
  ASSERT_EQ(at, 500 / 40) << why;
  for (int i = 0; i <= at; ++i) EXPECT_EQ(FindUnit(clip.units[0], mine[i]), group + i) << i;
  EXPECT_EQ(mine[at].seconds, kStart + 5);
  EXPECT_EQ(mine[at].milliseconds, 480u);
  EXPECT_EQ(rig.engine->ShownPictureTime(0), (StreamTime{kStart + 5, 480000}));
  EXPECT_EQ(rig.engine->GetClock(), target);
  EXPECT_EQ(rig.engine->PendingSeek(), SeekCommand::kNone);
  EXPECT_TRUE(rig.engine->StepsAtClock());
  EXPECT_EQ(rig.engine->GetState(), EngineState::kStopped);

  // Every request is carried out once, a second one to the same time too
  // (after a layout that lost the pictures, say), then the engine idles.
  const size_t once = rig.view->FrameCount();
  rig.SeekTo(target);
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  EXPECT_EQ(rig.view->FrameCount(), once + mine.size());
  EXPECT_TRUE(HoldsFor([&] { return rig.view->FrameCount() == once + mine.size(); }, kQuietSpell));
}

struct EndCase {
  const char* name;
  int speed;
  bool reportsBegin;
};

class PlaybackEndTest : public EngineTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlaybackEndTest, FinishesAndReportsTheEdge) {
  const EndCase& c = GetParam();
  EntryPlan shortList, longList;
  shortList.seconds = 2;
  longList.seconds = 3;
  longList.start = kStart + 1;
  const auto paths = Entries({{shortList, ",channel=0"}, {longList, ",channel=1"}});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  if (c.speed < 0) rig.SeekTo({kStart + 1, 0});
  ChangeSpeed(rig, c.speed);
  ASSERT_TRUE(rig.WaitState(EngineState::kFinished, 15000));
  ASSERT_TRUE(rig.WaitMessage(kMsgStopped));
  const auto position = rig.owner->WithId(kMsgFinalPosition);
  ASSERT_EQ(position.size(), 1u);
  const StreamTime edge = c.reportsBegin ? clip.begin : clip.end;
  EXPECT_EQ(position[0].wParam, edge.seconds);
  EXPECT_EQ(position[0].lParam, static_cast<intptr_t>(edge.microseconds));
  const auto stopped = rig.owner->WithId(kMsgStopped);
  EXPECT_EQ(static_cast<int>(static_cast<intptr_t>(stopped[0].wParam)), c.speed);
  EXPECT_EQ(stopped[0].lParam, 1);
  EXPECT_EQ(rig.engine->GetClock(), StreamTime{});
  // The recordings stay open: play with the restart flag starts over.
  rig.engine->Play(true);
  ASSERT_TRUE(rig.WaitMessage(kMsgPlaying, 2));
  EXPECT_EQ(rig.owner->WithId(kMsgBeginTime).size(), 2u);
  EXPECT_EQ(rig.owner->WithId(kMsgChannels).size(), 1u);  // not reopened
  EXPECT_EQ(rig.engine->GetSpeed(), 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, PlaybackEndTest,
                         ::testing::Values(EndCase{"forward", 8, false}, EndCase{"reverse", -8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

int64_t Millis(StreamTime t) { return int64_t{t.seconds} * 1000 + t.microseconds / 1000; }
StreamTime FromMillis(int64_t ms) {
  return StreamTime{static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
}

// A pause that comes as playback reaches its end: either the pause or the
// end ends the run, never both, and an end reports the clip's end.
TEST_F(EngineTest, APauseAtTheEndOfPlaybackEndsTheRunOnce) {
  EntryPlan plan;
  plan.seconds = 3;
  const auto paths = Entries({{plan, ""}});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  // The pause comes this long after the seek, a little later each round,
  // to meet the end at different points of the last step: the race itself
  // is what the rounds probe.
  constexpr int kPauseAfterSeekMs = 20, kPauseLaterEachRoundMs = 2;
  // A second end of the run would report after OnStop's 100 ms settle, and
  // so within this.
  constexpr std::chrono::milliseconds kSecondReport{250};
  for (int round = 0; round < 10; ++round) {
    if (rig.engine->GetState() == EngineState::kStopped) {
      const size_t ended = rig.owner->WithId(kMsgStopped).size();
      rig.engine->Play();
      ASSERT_TRUE(rig.WaitState(EngineState::kFinished)) << round;
      // The report of that end comes after the state (OnStop settles first).
      ASSERT_TRUE(rig.WaitMessage(kMsgStopped, ended + 1)) << round;
    }
    if (rig.engine->GetState() == EngineState::kFinished) {
      const size_t playing = rig.owner->WithId(kMsgPlaying).size();
      rig.engine->Play(true);
      ASSERT_TRUE(rig.WaitMessage(kMsgPlaying, playing + 1)) << round;
      ASSERT_TRUE(rig.WaitState(EngineState::kRunning)) << round;
    }
    // Under way: a step has pushed a picture at the running clock.
    const size_t pushed = rig.view->FrameCount();
    ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() > pushed; })) << round;
    const size_t stops = rig.owner->WithId(kMsgStopped).size();
    const size_t finals = rig.owner->WithId(kMsgFinalPosition).size();
    ASSERT_TRUE(rig.SeekTo(FromMillis(Millis(clip.end) - 30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseAfterSeekMs + round * kPauseLaterEachRoundMs));
    rig.engine->Pause();
    ASSERT_TRUE(rig.WaitMessage(kMsgStopped, stops + 1)) << round;
    EXPECT_TRUE(HoldsFor([&] { return rig.owner->WithId(kMsgStopped).size() == stops + 1; }, kSecondReport))
        << "the run ended twice in round " << round;
    const auto position = rig.owner->WithId(kMsgFinalPosition);
    ASSERT_LE(position.size(), finals + 1) << round;
    if (rig.engine->GetState() == EngineState::kFinished) {
      ASSERT_EQ(position.size(), finals + 1) << "the end lost its report in round " << round;
      EXPECT_EQ(position.back().wParam, clip.end.seconds) << round;
      EXPECT_EQ(position.back().lParam, static_cast<intptr_t>(clip.end.microseconds)) << round;
    } else {
      EXPECT_EQ(rig.engine->GetState(), EngineState::kStopped) << round;
      EXPECT_EQ(position.size(), finals) << "a pause reports no position, round " << round;
    }
  }
}

// Sixteen channels whose pictures are staggered: a paused seek leaves the
// clock at the target and shows in every pane the last picture at or
// before it, decoded from its group's key picture.
TEST_F(EngineTest, SixteenChannelPausedSeekShowsThePictureAtOrBeforeTheTarget) {
  std::vector<std::pair<EntryPlan, std::string>> recordings;
  for (int ch = 0; ch < 16; ++ch) {
    EntryPlan plan;
    plan.seconds = 6;
    plan.start = kStart;
    plan.gopFrames = ch % 2 ? 50 : 25;  // groups of one and two seconds
    recordings.push_back({plan, ",channel=" + std::to_string(ch)});
  }
  const auto paths = Entries(recordings);
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  ASSERT_TRUE(rig.engine->PauseAndWait(10000));
  const size_t before = rig.view->FrameCount();
  const StreamTime target{kStart + 3, 500000};
  ASSERT_TRUE(rig.SeekTo(target));
  // The seek's step pushes every frame before the seek counts as done.
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  EXPECT_EQ(rig.engine->GetClock(), target);
  const auto frames = rig.view->Frames();
  for (int ch = 0; ch < 16; ++ch) {
    const auto mine = FramesOf(frames, ch, before);
    ASSERT_FALSE(mine.empty()) << "channel " << ch;
    const auto& units = clip.units[ch];
    int want = -1;  // the last unit at or before the target
    for (size_t u = 0; u < units.size(); ++u) {
      if (int64_t{units[u].seconds} * 1000 + units[u].milliseconds <= Millis(target)) want = static_cast<int>(u);
    }
    int group = want;
    while (group > 0 && !units[group].gopStart) --group;
    EXPECT_EQ(FindUnit(units, mine.front()), group) << "channel " << ch;
    std::string why;
    const int at = PausedTarget(mine, units, &why);
    ASSERT_EQ(at, want - group) << "channel " << ch << ": " << why;
    EXPECT_EQ(FindUnit(units, mine[at]), want) << "channel " << ch;
    EXPECT_EQ(rig.engine->ShownPictureTime(ch), (StreamTime{units[want].seconds, units[want].milliseconds * 1000}));
  }
}

// A later-starting channel in reverse play: its first group is presented
// once, not on every step until the clock passes the clip's beginning.
TEST_F(EngineTest, ReversePlayPresentsALaterChannelsFirstGroupOnce) {
  EntryPlan early, late;
  early.seconds = 6;
  late.start = kStart + 3;
  late.seconds = 3;
  const auto paths = Entries({{early, ",channel=0"}, {late, ",channel=1"}});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  ASSERT_TRUE(rig.SeekTo({kStart + 3, 600000}));
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  ChangeSpeed(rig, -4);
  ASSERT_TRUE(rig.WaitState(EngineState::kFinished, 15000));
  // Once by the forward seek, once by the reverse resync, and no more while
  // the clock goes on down for three seconds.
  int firstGroup = 0;
  for (const auto& f : FramesOf(rig.view->Frames(), 1)) firstGroup += FindUnit(clip.units[1], f) == 0;
  EXPECT_GE(firstGroup, 1);
  EXPECT_LE(firstGroup, 2);
}

struct FrameStepCase {
  const char* name;
  StreamTime from;                   // paused seek target before the steps
  std::vector<int> steps;            // +1 forward, -1 back
  std::vector<int64_t> clockMillis;  // the clock after each step, ms after kStart
  bool fromInGap = false;            // channel 0 has no picture for `from`: its pane is emptied
};

class FrameStepTest : public EngineTest, public ::testing::WithParamInterface<FrameStepCase> {};

// The frame step moves by the selected channel's pictures (channel 0, a
// gap from 2 s to 5 s); the other channel shows its own last picture at or
// before that time. A paused seek more than a second from any picture of
// channel 0 empties its pane.
TEST_P(FrameStepTest, MovesByTheSelectedChannelsPictures) {
  const FrameStepCase& c = GetParam();
  EntryPlan a, b;
  a.seconds = 6;
  b.seconds = 6;
  b.start = kStart;
  std::string gapped = EntryList(a);
  {
    // Channel 0 loses its pictures of seconds 2 to 4.
    std::istringstream in(gapped);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type;
      uint32_t sec = 0;
      fields >> type >> sec;
      if (sec >= kStart + 2 && sec <= kStart + 4) continue;
      out << line << '\n';
    }
    gapped = out.str();
  }
  const auto paths = Clip({test::EntriesRecording(dir, "gapped.txt", gapped, ",channel=0"),
                           test::EntriesRecording(dir, "other.txt", EntryList(b), ",channel=1")});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  ASSERT_TRUE(rig.engine->PauseAndWait(10000));
  ASSERT_TRUE(rig.SeekTo(c.from));
  // The seek's step pushes every frame and cue before the seek counts as
  // done.
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  EXPECT_EQ(rig.view->SayingNoRecording(), c.fromInGap ? std::vector<int>{0} : std::vector<int>{}) << c.name;
  // A step's run of frames for a channel has ended: the target drained, or
  // the last look-ahead frame behind it.
  const auto runEnded = [&](size_t from, int channel) {
    const auto mine = FramesOf(rig.view->Frames(), channel, from);
    return !mine.empty() && (mine.back().use == kFrameDrain || mine.back().use == kFrameLastLookAhead);
  };
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const size_t before = rig.view->FrameCount();
    const StreamTime was = rig.engine->GetClock();
    rig.engine->StepPicture(c.steps[i]);
    const StreamTime want = FromMillis(int64_t{kStart} * 1000 + c.clockMillis[i]);
    ASSERT_TRUE(WaitFor([&] { return rig.engine->GetClock() == want; }, 3000))
        << c.name << " step " << i << ": clock " << Millis(rig.engine->GetClock()) - int64_t{kStart} * 1000;
    if (want == was) {
      // No picture further that way: the step shows nothing.
      EXPECT_TRUE(HoldsFor([&] { return rig.view->FrameCount() == before; }, kQuietSpell)) << c.name << " step " << i;
      continue;
    }
    // The clock moves before the step pushes its pictures.
    ASSERT_TRUE(WaitFor([&] { return runEnded(before, 0) && runEnded(before, 1); }))
        << c.name << " step " << i << ": a channel's run did not end";
    const auto frames = rig.view->Frames();
    const auto mine = FramesOf(frames, 0, before);
    std::string why;
    const int at = PausedTarget(mine, clip.units[0], &why);
    ASSERT_GE(at, 0) << c.name << " step " << i << ": " << why;
    EXPECT_EQ(Millis(StreamTime{mine[at].seconds, mine[at].milliseconds * 1000}), Millis(want)) << c.name;
    EXPECT_TRUE(clip.units[0][FindUnit(clip.units[0], mine.front())].gopStart) << "decoded from the key picture";
    const auto other = FramesOf(frames, 1, before);
    ASSERT_FALSE(other.empty());
    const int otherAt = PausedTarget(other, clip.units[1], &why);
    ASSERT_GE(otherAt, 0) << c.name << " step " << i << ": " << why;
    const PushedFrame& shownThere = other[static_cast<size_t>(otherAt)];
    EXPECT_LE(Millis(StreamTime{shownThere.seconds, shownThere.milliseconds * 1000}), Millis(want));
    EXPECT_GT(Millis(StreamTime{shownThere.seconds, shownThere.milliseconds * 1000}) + 40, Millis(want));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FrameStepTest,
    ::testing::Values(
        FrameStepCase{"overAGroupBoundary", {kStart + 0, 950000}, {1, 1, -1, -1}, {960, 1000, 960, 920}},
        FrameStepCase{"acrossTheGap", {kStart + 1, 970000}, {1, -1, -1}, {5000, 1960, 1920}},
        FrameStepCase{"atTheStart", {kStart, 30000}, {-1, -1, 1}, {30, 30, 40}},
        FrameStepCase{"atTheEnd", {kStart + 5, 990000}, {1, -1, 1, 1}, {5990, 5920, 5960, 5960}},
        FrameStepCase{"fromInsideTheGap", {kStart + 3, 500000}, {1, -1}, {5000, 1960}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Channel 0 has pictures from 0 to 1.96 s, then from 12 s on (a gap of ten
// seconds); channel 1 records throughout.
class GapTest : public EngineTest {
 protected:
  std::vector<std::string> GapClip() {
    EntryPlan a, b;
    a.seconds = 14;
    b.seconds = 14;
    std::istringstream in(EntryList(a));
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type;
      uint32_t sec = 0;
      fields >> type >> sec;
      if (sec >= kStart + 2 && sec < kStart + 12) continue;
      out << line << '\n';
    }
    return Clip({test::EntriesRecording(dir, "gap.txt", out.str(), ",channel=0"),
                 test::EntriesRecording(dir, "other.txt", EntryList(b), ",channel=1")});
  }
};

struct GapSeekCase {
  const char* name;
  int64_t atMs;     // the seek's target, ms after kStart
  int64_t shownMs;  // the picture that stands for it, ms after kStart; -1: none
};

class GapSeekTest : public GapTest, public ::testing::WithParamInterface<GapSeekCase> {};

// The picture that stands for T is the last one at or before T within a
// second of it, else the first one after T within a second, else none: the
// pane then says "No recording" and nothing of the channel is decoded.
TEST_P(GapSeekTest, ShowsThePictureThatStandsForTheTarget) {
  const GapSeekCase& c = GetParam();
  const auto paths = GapClip();
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  ASSERT_TRUE(rig.engine->PauseAndWait(10000));
  const size_t before = rig.view->FrameCount();
  const StreamTime target = FromMillis(int64_t{kStart} * 1000 + c.atMs);
  ASSERT_TRUE(rig.SeekTo(target));
  // The seek's step pushes every frame and cue before the seek counts as
  // done.
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  EXPECT_EQ(rig.engine->GetClock(), target);
  const auto mine = FramesOf(rig.view->Frames(), 0, before);
  if (c.shownMs < 0) {
    EXPECT_TRUE(mine.empty()) << mine.size() << " frames pushed";
    EXPECT_EQ(rig.view->SayingNoRecording(), std::vector<int>{0});
    EXPECT_EQ(rig.engine->ShownPictureTime(0), StreamTime{});
    return;
  }
  std::string why;
  const int at = PausedTarget(mine, clip.units[0], &why);
  ASSERT_GE(at, 0) << why;
  const StreamTime shown = FromMillis(int64_t{kStart} * 1000 + c.shownMs);
  EXPECT_EQ(Millis(StreamTime{mine[at].seconds, mine[at].milliseconds * 1000}), Millis(shown));
  EXPECT_TRUE(clip.units[0][FindUnit(clip.units[0], mine.front())].gopStart) << "decoded from the key picture";
  EXPECT_EQ(rig.engine->ShownPictureTime(0), shown);
  EXPECT_TRUE(rig.view->SayingNoRecording().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, GapSeekTest,
    ::testing::Values(GapSeekCase{"lastBeforeTheGap", 1960, 1960}, GapSeekCase{"halfASecondIntoTheGap", 2460, 1960},
                      GapSeekCase{"aSecondAndMoreIntoTheGap", 2970, -1}, GapSeekCase{"insideTheGap", 7000, -1},
                      GapSeekCase{"aSecondAndMoreBeforeItsEnd", 10990, -1},
                      GapSeekCase{"aSecondBeforeItsEnd", 11000, 12000},
                      GapSeekCase{"halfASecondBeforeItsEnd", 11500, 12000},
                      GapSeekCase{"firstAfterTheGap", 12000, 12000}, GapSeekCase{"halfASecondAfterIt", 12500, 12480}),
    [](const auto& info) { return std::string(info.param.name); });

// Playing into the gap, the pane says "No recording" once its last picture
// is a second old, and again plays on (the cue gone) when the first picture
// after the gap is due; a seek into the gap while playing says so at once.
TEST_F(GapTest, PlayingThroughTheGapSaysNoRecordingUntilAPictureIsDue) {
  const auto paths = GapClip();
  EngineRig rig;
  rig.view->SetClockSource([&] { return rig.engine->GetClock(); });
  Play(rig, paths);
  ASSERT_TRUE(rig.SeekTo(FromMillis(int64_t{kStart} * 1000 + 1500)));
  ASSERT_TRUE(WaitFor([&] { return !rig.view->Cues().empty(); }, 5000));
  const auto on = rig.view->Cues().front();
  EXPECT_EQ(on.channel, 0);
  EXPECT_TRUE(on.on);
  EXPECT_GE(Millis(on.clock), int64_t{kStart} * 1000 + 2960);
  EXPECT_LT(Millis(on.clock), int64_t{kStart} * 1000 + 3100);

  ASSERT_TRUE(rig.SeekTo(FromMillis(int64_t{kStart} * 1000 + 10500)));
  ASSERT_TRUE(WaitFor([&] { return rig.view->Cues().size() > 1; }, 5000));
  const auto cues = rig.view->Cues();
  ASSERT_EQ(cues.size(), 2u) << "the cue stayed on over the seek";
  EXPECT_FALSE(cues[1].on);
  EXPECT_GE(Millis(cues[1].clock), int64_t{kStart} * 1000 + 12000);
  EXPECT_LT(Millis(cues[1].clock), int64_t{kStart} * 1000 + 12100);
  // It went off with the first picture after the gap (pushed at its time,
  // or ahead of it and shown when the clock got there).
  int64_t firstAfterGap = INT64_MAX;
  for (const PushedFrame& f : FramesOf(rig.view->Frames(), 0)) {
    const int64_t at = Millis(StreamTime{f.seconds, f.milliseconds * 1000});
    if (at > int64_t{kStart} * 1000 + 10500) firstAfterGap = std::min(firstAfterGap, at);
  }
  EXPECT_EQ(firstAfterGap, int64_t{kStart} * 1000 + 12000);
  EXPECT_TRUE(rig.view->SayingNoRecording().empty());
}

TEST_F(EngineTest, PauseInReverseThenPlayResumesForwardWithAResync) {
  EntryPlan plan;
  plan.seconds = 10;
  const auto paths = Entries({{plan, ""}});
  const ClipContents clip = test::ReadClipContents(paths);
  EngineRig rig;
  Play(rig, paths);
  rig.SeekTo({kStart + 7, 0});
  ASSERT_TRUE(WaitFor([&] { return rig.engine->PendingSeek() == SeekCommand::kNone; }));
  ChangeSpeed(rig, -4);
  // Playing backwards a while: most of a second of the clip.
  ASSERT_TRUE(WaitFor([&] { return rig.engine->GetClock() <= StreamTime{kStart + 6, 200000}; }));
  rig.engine->Pause();
  ASSERT_TRUE(rig.WaitState(EngineState::kStopped));
  EXPECT_EQ(CDisplayCtrlThread::SavedSpeed(), -4);
  const StreamTime pausedAt = rig.engine->GetClock();
  const size_t before = rig.view->FrameCount();

  rig.engine->Play();
  ASSERT_TRUE(rig.WaitMessage(kMsgPlaying, 2));
  ASSERT_TRUE(rig.WaitState(EngineState::kRunning));
  EXPECT_EQ(rig.engine->GetSpeed(), 1);
  EXPECT_EQ(rig.owner->WithId(kMsgPlaying).back().wParam, 1u);
  ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() > before; }));
  // The first picture after play is a whole group next to the paused
  // position, found by a fresh seek rather than by the reverse cursor.
  const auto resync = rig.view->Frames()[before];
  const int unit = FindUnit(clip.units[0], resync);
  ASSERT_GE(unit, 0);
  EXPECT_TRUE(clip.units[0][unit].gopStart);
  const int64_t pausedMs = int64_t{pausedAt.seconds} * 1000 + pausedAt.microseconds / 1000;
  const int64_t resyncMs = int64_t{resync.seconds} * 1000 + resync.milliseconds;
  EXPECT_LE(std::llabs(resyncMs - pausedMs), 1100);
  // A second of pictures played forward.
  ASSERT_TRUE(WaitFor([&] { return rig.view->FrameCount() > before + kFps; }));
  const auto frames = rig.view->Frames();
  ASSERT_GT(frames.size(), before + 5);
  for (size_t i = before + 2; i < frames.size(); ++i) {
    const int64_t a = int64_t{frames[i - 1].seconds} * 1000 + frames[i - 1].milliseconds;
    const int64_t b = int64_t{frames[i].seconds} * 1000 + frames[i].milliseconds;
    EXPECT_GT(b, a) << "frame " << i;
  }
}

// Every picture of a played clip reaches the view once, in order, with its
// channel, codec flag and time: from the first picture of every recording
// (one starting five seconds late, groups of one and two seconds, 15 to 30
// pictures a second) to the last one.
TEST_F(EngineTest, EveryPictureOfATenSecondClipReachesTheViewOnce) {
  const std::string synth[] = {
      "channel=0,codec=h264,size=128x96,duration=10,start=" + std::to_string(kStart),
      "channel=1,codec=h264,size=128x96,fps=30,gop=60,duration=10,start=" + std::to_string(kStart),
      "channel=2,codec=h265,size=128x96,fps=15,duration=10,start=" + std::to_string(kStart),
      "channel=3,codec=h265,size=128x96,duration=5,start=" + std::to_string(kStart + 5),
  };
  std::vector<std::vector<std::string>> recordings;
  for (const auto& options : synth) recordings.push_back({"--synth", options});
  const auto paths = Clip(recordings);
  const ClipContents clip = test::ReadClipContents(paths);
  ASSERT_EQ(clip.units.size(), 4u);
  EngineRig rig;
  Play(rig, paths);
  ASSERT_TRUE(rig.WaitState(EngineState::kFinished, 40000));
  const auto frames = rig.view->Frames();
  for (int ch = 0; ch < 4; ++ch) {
    const auto& units = clip.units[ch];
    ASSERT_GT(units.size(), 70u);
    const auto mine = FramesOf(frames, ch);
    ASSERT_EQ(mine.size(), units.size()) << "channel " << ch;
    for (size_t i = 0; i < mine.size(); ++i) {
      const AccessUnit& u = units[i];
      const PushedFrame& f = mine[i];
      ASSERT_EQ(f.seconds, u.seconds) << "channel " << ch << " frame " << i;
      ASSERT_EQ(f.milliseconds, u.milliseconds) << "channel " << ch << " frame " << i;
      ASSERT_EQ(f.length, u.length);
      ASSERT_EQ(f.hash, u.hash);
      ASSERT_EQ(f.h265, ch >= 2);
      ASSERT_EQ(f.use.role, FrameRole::kShow);
      ASSERT_FALSE(f.use.endsRun);
    }
  }
  // A picture pushed ahead of its time is shown: the clock reaches it.
  const auto releases = rig.view->Releases();
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(ShownAt(frames, releases, i).has_value())
        << "channel " << frames[i].channel << " picture at " << frames[i].seconds << "." << frames[i].milliseconds;
  }
  const auto position = rig.owner->WithId(kMsgFinalPosition);
  ASSERT_EQ(position.size(), 1u);
  EXPECT_EQ(position[0].wParam, clip.end.seconds);
}

}  // namespace
}  // namespace korvo
