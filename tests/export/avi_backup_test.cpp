// The AVI backup worker on clips made by korvo-clip: its file names, its
// daylight-saving rules, the overwrite rule, Stop, and failure told apart
// from completion. Files are judged by ffprobe.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/payload.h"
#include "app/settings.h"
#include "export/avi_backup_thread.h"
#include "export/avi_test_support.h"
#include "export/avi_writer_slot.h"
#include "export/backup_dls.h"
#include "export/backup_test_support.h"
#include "export/evidence_sheet.h"
#include "app/calendar_time.h"
#include "platform/sync.h"
#include "support/clip_maker.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// The sheet keeps the clip's findings that concern what was exported: the
// clip as a whole, and the exported channels' findings without a time or
// with one in the range's seconds.
TEST(FindingsOfExportTest, KeepsTheExportedChannelsAndRangeOnly) {
  // Channels 0 and 2 are exported, not 1, and the range counts both its end seconds: 1000 and 1010
  // are kept below, 999 and 1011 are not.
  BackupRequest request;
  request.channels = {0, 2};
  request.begin = 1000;
  request.end = 1010;
  const struct {
    const char* name;
    // The case about the clip as a whole has -1 here. It is kept although it has no time to
    // compare with the range.
    int recording;
    uint32_t channel;
    bool hasTime;
    uint32_t seconds;
    bool kept;
  } cases[] = {
      {"clip_as_a_whole", -1, 0, false, 0, true},
      {"in_range_first_second", 0, 0, true, 1000, true},
      {"in_range_last_second", 1, 2, true, 1010, true},
      {"before_range", 0, 0, true, 999, false},
      {"after_range", 0, 0, true, 1011, false},
      {"channel_not_exported", 1, 1, true, 1005, false},
      {"exported_channel_without_time", 1, 2, false, 0, true},
  };
  VerifyReport report;
  for (const auto& c : cases) {
    VerifyFinding f;
    // The case's name travels as the finding's kind, so the survivors can be told apart by name
    // after the filter has run.
    f.kind = c.name;
    f.recording = c.recording;
    f.channel = c.channel;
    f.hasTime = c.hasTime;
    f.time = StreamTime{c.seconds, 0};
    report.findings.push_back(f);
  }
  // Both lists are filled in table order, so the comparison also requires the filter to keep the
  // order of the report.
  std::vector<std::string> kept, wanted;
  for (const auto& f : FindingsOfExport(report, request)) kept.push_back(f.kind);
  for (const auto& c : cases) {
    if (c.kept) wanted.push_back(c.name);
  }
  EXPECT_EQ(kept, wanted);
}

using test::RecorderSeconds;

// Goes through recorder seconds, so a table can give its times as readable text and still hand
// over calendar fields.
CalendarTime At(const char* text) { return CalendarFromSeconds(RecorderSeconds(text)); }

// --- File names ---------------------------------------------------------

struct NameCase {
  // As the table shows, 0 writes the recorded time, 1 adds an hour and " (DLS)", and 2 keeps the
  // hour but puts an apostrophe after it and adds " (DLS)": 10:30:00 becomes 10'3000.
  int mode;
  // Picks the order of the date: 0 and 3 put the year first, 1 and 4 the month, 2 and 9 the day.
  int code;
  const char* time;
  // Counted from 0, while the name counts from 1 with two digits: 31 gives [CH32].
  int channel;
  const char* expected;
};

const NameCase kNameCases[] = {
    {0, 0, "2018-05-03 14:25:30", 0, "/out/[CH01]2018-05-03-142530"},
    {0, 1, "2018-05-03 14:25:30", 1, "/out/[CH02]05-03-2018-142530"},
    {0, 2, "2018-05-03 14:25:30", 31, "/out/[CH32]03-05-2018-142530"},
    {0, 3, "2018-05-03 04:05:06", 0, "/out/[CH01]2018-05-03-040506"},
    {0, 4, "2018-05-03 04:05:06", 0, "/out/[CH01]05-03-2018-040506"},
    {0, 9, "2018-05-03 04:05:06", 0, "/out/[CH01]03-05-2018-040506"},
    {1, 0, "2018-05-03 14:25:30", 0, "/out/[CH01]2018-05-03-152530 (DLS)"},
    {1, 1, "2018-05-03 14:25:30", 2, "/out/[CH03]05-03-2018-152530 (DLS)"},
    {1, 2, "2018-05-03 14:25:30", 0, "/out/[CH01]03-05-2018-152530 (DLS)"},
    // One hour later crosses midnight and the year.
    {1, 0, "2018-12-31 23:30:00", 0, "/out/[CH01]2019-01-01-003000 (DLS)"},
    {2, 0, "2018-05-03 10:30:00", 0, "/out/[CH01]2018-05-03-10'3000 (DLS)"},
    {2, 1, "2018-05-03 10:30:00", 9, "/out/[CH10]05-03-2018-10'3000 (DLS)"},
    {2, 2, "2018-05-03 10:30:00", 0, "/out/[CH01]03-05-2018-10'3000 (DLS)"},
};

// The date order is passed in here, so these cases need no settings file. The test after this one
// covers the path that reads it from the settings.
TEST(BackupFileName, ModesAndDateOrders) {
  for (const NameCase& c : kNameCases) {
    EXPECT_EQ(FormatBackupFileName("/out", c.mode, c.code, At(c.time), c.channel), c.expected)
        << "mode " << c.mode << " code " << c.code << " " << c.time;
  }
}

// A HOME of its own, so the settings file is the test's.
class BackupHomeTest : public ::testing::Test {
 protected:
  // The last argument of setenv is 1, so values already in the environment are replaced. This runs
  // before the test body, hence before a worker there can look up a setting.
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  }
  test::TempDir home_;
};

TEST_F(BackupHomeTest, MakeBackupFileNameFollowsTheDateFormatSetting) {
  CAVIBackupThread worker(std::make_shared<CAviWriterSlot>(nullptr));
  BackupRequest request;
  request.outputFolder = "/out";
  // Mode 2 leaves the hour alone, so in the three names below the date order is the one thing that
  // changes.
  request.dlsNamingMode = 2;
  worker.SetRequest(request);
  const CalendarTime t = At("2018-05-03 10:30:00");
  EXPECT_EQ(worker.MakeBackupFileName(t, 0), "/out/[CH01]2018-05-03-10'3000 (DLS)");  // no setting: 0
  CreateFolderTree(GetWorkFolder());
  // The same worker, with no new request, must give another name after this write: the setting has
  // to be looked up when a name is made, not held from construction.
  ASSERT_TRUE(WriteSetting(setting::kCapture, setting::kFileNameType, 4));
  EXPECT_EQ(worker.MakeBackupFileName(t, 0), "/out/[CH01]05-03-2018-10'3000 (DLS)");
  // 5 gives the day first, as 2 and 9 do in the name table.
  ASSERT_TRUE(WriteSetting(setting::kCapture, setting::kFileNameType, 5));
  EXPECT_EQ(worker.MakeBackupFileName(t, 0), "/out/[CH01]03-05-2018-10'3000 (DLS)");
}

// --- Daylight-saving rules ----------------------------------------------

TEST(BackupDls, DialogTestOfATime) {
  // With the range at 09:00 to 12:00, the last hour starts at 11:00. Times from 09:00:00 to
  // 10:59:59 are shifted, those from 11:00:00 to 11:59:59 are marked instead.
  const uint32_t a = RecorderSeconds("2018-05-03 09:00:00");
  const uint32_t b = RecorderSeconds("2018-05-03 12:00:00");
  struct Case {
    const char* t;
    // No case has both set. Shifted leads to naming mode 1, marked to mode 2, neither to mode 0.
    bool shifted, marked;
    int namingMode;
  } cases[] = {
      {"2018-05-03 08:59:59", false, false, 0},
      {"2018-05-03 09:00:00", true, false, 1},
      {"2018-05-03 10:59:59", true, false, 1},
      {"2018-05-03 11:00:00", false, true, 2},  // the last hour before the end
      {"2018-05-03 11:59:59", false, true, 2},
      {"2018-05-03 12:00:00", false, false, 0},  // the end second: as recorded, as the time line shows it
      {"2018-05-03 12:00:01", false, false, 0},
  };
  for (const auto& c : cases) {
    // The boundary is one second wide: 10:59:59 lies 3601 seconds before the end and is shifted,
    // 11:00:00 lies 3600 before it and is marked.
    const BackupTimeDls d = ClassifyBackupTime(RecorderSeconds(c.t), a, b);
    EXPECT_EQ(d.shifted, c.shifted) << c.t;
    EXPECT_EQ(d.marked, c.marked) << c.t;
    EXPECT_EQ(BackupNamingMode(d), c.namingMode) << c.t;
  }
  // No overlap range (both 0): nothing is ever shifted or marked.
  const BackupTimeDls none = ClassifyBackupTime(RecorderSeconds("2018-05-03 10:00:00"), 0, 0);
  EXPECT_FALSE(none.shifted || none.marked);
}

TEST(BackupDls, ChannelFlags) {
  const uint32_t a = RecorderSeconds("2018-05-03 09:00:00");
  const uint32_t b = RecorderSeconds("2018-05-03 12:00:00");
  struct Case {
    const char* x;
    // Outside the range the expected value repeats flag, whatever mark says. Inside, it is the
    // opposite of mark in these cases: flag 0 and mark 0 give 1, flag 1 and mark 1 give 0. The end
    // second itself does not count as outside, since flag 1 becomes 0 there.
    int flag, mark, expected;
  } cases[] = {
      {"2018-05-03 08:00:00", 1, 0, 1},  // outside: the dialog's flag stays
      {"2018-05-03 08:00:00", 0, 1, 0},
      {"2018-05-03 13:00:00", 1, 0, 1},
      {"2018-05-03 10:00:00", 0, 0, 1},  // inside
      {"2018-05-03 10:00:00", 1, 1, 0},  // inside, marked
      {"2018-05-03 12:00:00", 1, 0, 0},  // the end's hour
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChannelDlsFlag(RecorderSeconds(c.x), c.flag, c.mark, a, b), c.expected) << c.x;
  }
}

TEST(BackupDls, ModeTable) {
  // Two seconds past the full hour on purpose: a begin of 10:00:00 is earlier than this but in the
  // same clock hour and gives mode 1, while 09:59:58 falls in the hour before and gives mode 4.
  const uint32_t a = RecorderSeconds("2018-05-03 10:00:02");
  const uint32_t b = RecorderSeconds("2018-05-03 12:00:00");
  struct Case {
    // The flags for the begin and end of a job, as ChooseDlsMode takes them. When they differ the
    // choice includes a switch time: b for 1 then 0, a for 0 then 1. When both are 0, the begin's
    // distance from b decides.
    int bf, ef;
    const char* begin;
    int mode;
    // Has to be checked besides the mode, because mode 1 occurs with 0 when both flags are set and
    // with a when the begin lies in a's hour.
    uint32_t switchTime;
  } cases[] = {
      {1, 1, "2018-05-03 10:30:00", 1, 0},
      {1, 0, "2018-05-03 10:30:00", 3, b},
      {0, 1, "2018-05-03 10:00:00", 1, a},  // begin in A's hour
      {0, 1, "2018-05-03 09:59:58", 4, a},
      {0, 0, "2018-05-03 11:00:00", 2, b},  // the hour before B
      {0, 0, "2018-05-03 11:59:59", 2, b},
      {0, 0, "2018-05-03 10:59:59", 0, 0},
      {0, 0, "2018-05-03 12:00:00", 0, 0},
  };
  for (const auto& c : cases) {
    const DlsModeChoice m = ChooseDlsMode(c.bf, c.ef, RecorderSeconds(c.begin), a, b);
    EXPECT_EQ(m.mode, c.mode) << c.bf << c.ef << " " << c.begin;
    EXPECT_EQ(m.switchTime, c.switchTime) << c.bf << c.ef << " " << c.begin;
  }
}

// --- The worker on real clips -------------------------------------------

#if defined(KORVO_CLIP_PATH) && defined(KORVO_PLAYER_PATH)

constexpr const char* kStart = "2018-05-03 14:25:30";

// Stops inside the Nth picture hand-over until the test lets it go on.
class HoldingSlot : public IAviWriterSlot {
 public:
  // Turns pacing off in the real writer. The worker has a switch of its own, which the test sets
  // separately.
  explicit HoldingSlot(int holdAt) : holdAt_(holdAt) { real_.SetPaced(false); }
  int OpenAviWriter(uint32_t begin, uint32_t end, const std::string& name, int channel, int dlsMode,
                    uint32_t dlsSwitch) override {
    // Counted before the call is passed on, so an attempt that fails counts too. A count of 1
    // therefore shows that a second channel was not even tried.
    ++opened;
    return real_.OpenAviWriter(begin, end, name, channel, dlsMode, dlsSwitch);
  }
  int SetAviExplicitNames() override { return real_.SetAviExplicitNames(); }
  int SetAviGridRate(int rate) override { return real_.SetAviGridRate(rate); }
  int WriteAviFrame(uint32_t time, int channel, uint32_t ms, const uint8_t* bytes, uint32_t length,
                    bool isAudio, bool isKey) override {
    // The picture goes to the real writer before the hold, so the one it stops at is already
    // handed over: holding at 30 leaves 30 pictures in the file, not 29.
    const int rc = real_.WriteAviFrame(time, channel, ms, bytes, length, isAudio, isKey);
    // Audio ends the test before the increment, so sound does not move the hold. The count equals
    // holdAt_ a single time, so later pictures pass without stopping.
    if (isAudio == 0 && ++pictures == holdAt_) {
      reached.Set();
      // The wait is limited to ten seconds, so a test that ends early without setting the event
      // does not block the worker for good.
      proceed.Wait(10000);
    }
    return rc;
  }
  int CloseAviWriter(AviWriterResult* result) override { return real_.CloseAviWriter(result); }

  // The two events run in opposite directions: the writing side sets reached and the test polls
  // it, then the test sets proceed to let the writing side go on.
  CEvent reached{true, false};
  CEvent proceed{true, false};
  std::atomic<int> opened{0};
  std::atomic<int> pictures{0};

 private:
  CAviWriterSlot real_{nullptr};
  int holdAt_;
};

class BackupWorkerTest : public BackupHomeTest {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so it has to be called by hand. Without it the worker
    // would look for its settings in the HOME of whoever runs the tests.
    BackupHomeTest::SetUp();
    // Kept apart from the clip, which lies beside it in dir_, so a listing of this folder shows
    // what the export left and not the test's input.
    out_ = dir_ / "out";
    CreateFolderTree(out_);
  }

  // Two H.264 channels, 0 and 1; channel 1 starts `secondStart` seconds later.
  void MakeTwoChannelClip(int duration, int secondStart) {
    clip_ = dir_ / "clip";
    const uint32_t s = RecorderSeconds(kStart);
    auto made = test::MakeClip(clip_, {"--synth", "channel=0,size=160x128,duration=" + std::to_string(duration),
                                       "--synth", "channel=1,size=160x128,duration=" + std::to_string(duration) +
                                                      ",start=" + std::to_string(s + secondStart)});
    ASSERT_EQ(made.status, 0) << made.err;
    // Request() sizes its list by the loaded table's fileCount, so a test must make the clip
    // before it builds a request.
    ASSERT_TRUE(test::LoadPayloadOf(clip_));
  }

  BackupRequest Request(std::vector<int> channels, uint32_t from, uint32_t to) const {
    BackupRequest r;
    r.channels = std::move(channels);
    r.begin = from;
    r.end = to;
    // One path for each recording in the table. They are all the same path, since both channels
    // were made into one clip.
    r.recordings.assign(static_cast<size_t>(GetClipPayloadTable().fileCount), clip_);
    r.outputFolder = out_;
    return r;
  }

  // Runs a job to its end the way its owner does: hand-off, then wait.
  static BackupJobResult RunToEnd(CAVIBackupThread& worker) {
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns a result.
    EXPECT_TRUE(worker.StartBackup());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!worker.IsFinished() && std::chrono::steady_clock::now() < deadline) {
      // A total other than 0 tells the owner that the worker has counted its work and is waiting.
      // HandOff() is the answer that lets it go on.
      if (worker.TakeProgressTotal() != 0) worker.HandOff();
      SleepMs(5);
    }
    // Being finished and being inactive are separate states, so the loop after this check also
    // waits for the worker to go inactive before the result is read.
    EXPECT_TRUE(worker.IsFinished());
    while (worker.IsActive()) SleepMs(1);
    return worker.Result();
  }

  test::TempDir dir_;
  std::string out_;
  std::string clip_;
};

TEST_F(BackupWorkerTest, LoaderFailureIsAFailureNotACompletion) {
  MakeTwoChannelClip(2, 0);
  CAVIBackupThread worker(std::make_shared<CAviWriterSlot>(nullptr));
  BackupRequest request = Request({0, 1}, RecorderSeconds(kStart), RecorderSeconds(kStart) + 1);
  // Replaces just the last path, so the request is well formed in all other respects and the load
  // is what has to fail.
  request.recordings.back() = dir_ / "missing-clip";
  worker.SetRequest(request);
  const BackupJobResult result = RunToEnd(worker);
  EXPECT_EQ(result.status, BackupJobStatus::Failed);
  EXPECT_TRUE(result.loadFailed);
  EXPECT_TRUE(worker.IsFailed());
  EXPECT_FALSE(worker.IsCompleted());
  // The progress count reaches its finished value on failure as well, so an owner has to look at
  // the status to tell whether the export worked.
  EXPECT_EQ(worker.ProgressCount(), kBackupFinished);
  EXPECT_TRUE(test::FilesBelow(out_).empty());
}

TEST_F(BackupWorkerTest, StopWhileWaitingForTheHandOffWritesNothing) {
  MakeTwoChannelClip(2, 0);
  CAVIBackupThread worker(std::make_shared<CAviWriterSlot>(nullptr));
  worker.SetRequest(Request({0, 1}, RecorderSeconds(kStart), RecorderSeconds(kStart) + 1));
  ASSERT_TRUE(worker.StartBackup());
  // The owner never answers the total; Stop must still release the worker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int total = 0;
  while (total == 0 && std::chrono::steady_clock::now() < deadline) {
    total = worker.TakeProgressTotal();
    SleepMs(1);
  }
  // A total above 0 proves that the worker got as far as asking, so the stop below meets it in
  // that wait and not before it.
  EXPECT_GT(total, 0);
  worker.StopBackup();
  // Checked straight after StopBackup() with no waiting loop, so the call may not return while the
  // worker is still active.
  EXPECT_FALSE(worker.IsActive());
  EXPECT_EQ(worker.Result().status, BackupJobStatus::Stopped);
  EXPECT_FALSE(worker.IsCompleted());
  EXPECT_TRUE(test::FilesBelow(out_).empty());
}

TEST_F(BackupWorkerTest, StopMidExportClosesTheCurrentFileAndSkipsTheRest) {
  MakeTwoChannelClip(4, 0);
  // Picture 30 falls inside channel 0's four seconds, so the stop arrives with one file half
  // written and channel 1 still to come.
  auto slot = std::make_shared<HoldingSlot>(30);
  CAVIBackupThread worker(slot);
  worker.SetPaced(false);
  worker.SetRequest(Request({0, 1}, RecorderSeconds(kStart), RecorderSeconds(kStart) + 3));
  ASSERT_TRUE(worker.StartBackup());
  while (!slot->reached.IsSet()) {
    if (worker.TakeProgressTotal() != 0) worker.HandOff();
    SleepMs(1);
  }
  // StopBackup() waits for the worker, and the worker is held inside the slot. Called on this
  // thread it would keep the test from reaching proceed.Set(), so it gets a thread of its own.
  std::thread stopper([&] { worker.StopBackup(); });
  while (worker.IsRunning()) SleepMs(1);
  // Released after IsRunning() has turned false, that is, once the stop has taken hold. Set
  // earlier, the worker could write picture 31 before it noticed, and the exact counts below would
  // fail.
  slot->proceed.Set();
  stopper.join();

  const BackupJobResult result = worker.Result();
  EXPECT_EQ(result.status, BackupJobStatus::Stopped);
  EXPECT_FALSE(worker.IsCompleted());
  EXPECT_EQ(slot->opened.load(), 1);  // channel 1 never began
  // Both channels asked for are listed: the second as not reached.
  ASSERT_EQ(result.channels.size(), 2u);
  EXPECT_EQ(result.channels[1].channel, 1);
  EXPECT_EQ(result.channels[1].outcome, ChannelOutcome::Stopped);
  const BackupChannelResult& ch0 = result.channels[0];
  EXPECT_EQ(ch0.channel, 0);
  EXPECT_EQ(ch0.pictures, 30u);  // everything handed over is in the file
  ASSERT_EQ(ch0.aviPaths.size(), 1u);
  // Compares the whole listing and not just the presence of the two files, so a leftover partial
  // file would fail here too.
  EXPECT_EQ(test::FilesBelow(out_), (std::vector<std::string>{ch0.aviPaths[0], ch0.samiPaths[0]}));
  EXPECT_EQ(test::ProbeErrors(ch0.aviPaths[0]), "");
  EXPECT_EQ(test::ProbeErrors(ch0.samiPaths[0]), "");
  // The full list of pictures for the same channel and range, of which the stopped file must hold
  // exactly the first 30.
  const auto packets =
      test::BytesOf(test::ExpectedExport(clip_, 0, RecorderSeconds(kStart), RecorderSeconds(kStart) + 3));
  std::vector<uint8_t> expected;
  for (int i = 0; i < 30; ++i) expected.insert(expected.end(), packets[i].begin(), packets[i].end());
  EXPECT_EQ(test::DemuxedVideo(ch0.aviPaths[0]), expected);
}

TEST_F(BackupWorkerTest, ChannelWithoutVideoInTheRangeLeavesNoFile) {
  MakeTwoChannelClip(3, 5);  // channel 1 records from +5 s on
  CAVIBackupThread worker(std::make_shared<CAviWriterSlot>(nullptr));
  worker.SetPaced(false);
  worker.SetRequest(Request({0, 1}, RecorderSeconds(kStart), RecorderSeconds(kStart) + 2));
  const BackupJobResult result = RunToEnd(worker);
  EXPECT_EQ(result.status, BackupJobStatus::Completed);
  EXPECT_TRUE(worker.IsCompleted());
  ASSERT_EQ(result.channels.size(), 2u);
  EXPECT_EQ(result.channels[0].aviPaths.size(), 1u);
  // The writer was opened for this channel and still left no path: opening alone does not produce
  // a file, a picture has to arrive.
  EXPECT_TRUE(result.channels[1].writerOpened);
  EXPECT_TRUE(result.channels[1].aviPaths.empty());
  EXPECT_EQ(result.channels[1].pictures, 0u);
  EXPECT_EQ(test::FilesBelow(out_).size(), 2u);  // channel 0's AVI and SAMI only

  // A range between the two recordings' pictures: nothing to write at all.
  CAVIBackupThread empty(std::make_shared<CAviWriterSlot>(nullptr));
  // Channel 0's three seconds are over before +3 and channel 1 starts at +5, so even with the end
  // second counted neither has a picture here.
  empty.SetRequest(Request({0, 1}, RecorderSeconds(kStart) + 3, RecorderSeconds(kStart) + 4));
  const BackupJobResult none = RunToEnd(empty);
  // A status of its own, so an owner can tell an empty range from an export that completed with
  // files.
  EXPECT_EQ(none.status, BackupJobStatus::NothingWritten);
  EXPECT_EQ(none.FilesWritten(), 0u);
  // Still the two files of the first job, which shares this folder.
  EXPECT_EQ(test::FilesBelow(out_).size(), 2u);
}

TEST_F(BackupWorkerTest, OverwriteAnswers) {
  MakeTwoChannelClip(2, 0);
  const std::string base = out_ + "/[CH01]2018-05-03-142530";
  struct Case {
    BackupOverwriteAnswer answer;
    // The loop below starts at 2, so 0 adds nothing, and 3 adds " (2)" and " (3)", which makes "
    // (4)" the first free name.
    int existingNumbered;  // " (2)" ... " (n)" exist too
    // An empty string means the asked name itself is written over. Null means no file is expected
    // at all.
    const char* expectedName;
    BackupJobStatus status;
    bool cancelled;
  } cases[] = {
      {BackupOverwriteAnswer::Yes, 0, "", BackupJobStatus::Completed, false},
      {BackupOverwriteAnswer::No, 0, " (2)", BackupJobStatus::Completed, false},
      {BackupOverwriteAnswer::No, 3, " (4)", BackupJobStatus::Completed, false},
      {BackupOverwriteAnswer::Cancel, 0, nullptr, BackupJobStatus::Cancelled, true},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, or numbered files from the case before would change
    // which name is free.
    std::filesystem::remove_all(out_);
    CreateFolderTree(out_);
    std::ofstream(base + ".avi") << "old";
    for (int k = 2; k <= c.existingNumbered; ++k) std::ofstream(base + " (" + std::to_string(k) + ").avi") << "old";
    // Declared before the worker, whose prompt holds a reference to it, so it is destroyed after
    // the worker.
    std::vector<std::string> asked;
    CAVIBackupThread worker(std::make_shared<CAviWriterSlot>(nullptr));
    worker.SetPaced(false);
    worker.SetRequest(Request({0}, RecorderSeconds(kStart), RecorderSeconds(kStart) + 1));
    worker.SetOverwritePrompt([&](const std::string& path) {
      asked.push_back(path);
      return c.answer;
    });
    const BackupJobResult result = RunToEnd(worker);
    // One question per channel, about the plain name. The numbered names that are taken are passed
    // over without asking again.
    EXPECT_EQ(asked, std::vector<std::string>{base + ".avi"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.cancelled, c.cancelled);
    if (c.expectedName == nullptr) {
      EXPECT_EQ(result.FilesWritten(), 0u);
      EXPECT_EQ(test::ReadText(base + ".avi"), "old");
      continue;
    }
    ASSERT_EQ(result.channels.size(), 1u);
    const std::string name = base + c.expectedName;
    ASSERT_EQ(result.channels[0].aviPaths, std::vector<std::string>{name + ".avi"});
    // The file held the text "old" before, which is no AVI, so for Yes a clean probe also shows
    // that it was replaced.
    EXPECT_EQ(test::ProbeErrors(name + ".avi"), "");
    EXPECT_EQ(test::ProbeErrors(name + ".smi"), "");
    if (c.answer == BackupOverwriteAnswer::No) {
      EXPECT_EQ(test::ReadText(base + ".avi"), "old");
    }
  }
}

// No for CH-1 and Cancel for CH-2: the job is cancelled, and its sheet
// says so and lists both channels with what became of them.
TEST_F(BackupWorkerTest, CancelAtTheSecondChannelIsTheJobsStatus) {
  // The sheet's PDF needs fonts, so an application object.
  if (QCoreApplication::instance() == nullptr) {
    // Qt picks its platform plugin when the application object is built, so this must come first.
    // Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so both must live as long as it does. All
    // are static, because the object stays for the rest of the process.
    static int argc = 1;
    static char name[] = "korvo_backup_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }
  MakeTwoChannelClip(2, 0);
  CreateFolderTree(out_);
  // A file is planted under both channels' names, so each channel raises the question and the
  // answers can differ.
  for (const char* ch : {"[CH01]", "[CH02]"}) std::ofstream(out_ + "/" + ch + "2018-05-03-142530.avi") << "old";
  CAVIBackupThread worker(std::make_shared<CAviWriterSlot>(nullptr));
  worker.SetPaced(false);
  worker.SetRequest(Request({0, 1}, RecorderSeconds(kStart), RecorderSeconds(kStart) + 1));
  int asked = 0;
  worker.SetOverwritePrompt([&](const std::string&) {
    // The first question, for channel 0, gets No and so a numbered file. The second gets Cancel,
    // after one channel has already been exported.
    return ++asked == 1 ? BackupOverwriteAnswer::No : BackupOverwriteAnswer::Cancel;
  });
  const BackupJobResult result = RunToEnd(worker);
  EXPECT_EQ(result.status, BackupJobStatus::Cancelled);
  EXPECT_FALSE(worker.IsCompleted());
  ASSERT_EQ(result.channels.size(), 2u);
  // The cancel does not undo earlier work: channel 0 stays exported although the job as a whole is
  // cancelled.
  EXPECT_EQ(result.channels[0].outcome, ChannelOutcome::Exported);
  EXPECT_EQ(result.channels[1].outcome, ChannelOutcome::Cancelled);
  // The entries are used by position: 1 is read as JSON and 2 as the PDF, so fewer than three must
  // end the test here.
  ASSERT_GE(result.sheetPaths.size(), 3u) << result.sheetError;
  const std::string json = test::ReadText(result.sheetPaths[1]);
  EXPECT_NE(json.find("\"status\": \"cancelled\""), std::string::npos) << json;
  // The sheet counts channels from 1, so channel 1 of the request appears as 2.
  EXPECT_NE(json.find("\"channel\": 2, \"outcome\": \"not exported: the export was cancelled before this channel\""),
            std::string::npos)
      << json;
  std::string text;
  // The path is quoted for the shell, and the final dash sends the extracted text to standard
  // output, where it is captured.
  ASSERT_EQ(test::RunCommand("pdftotext -layout '" + result.sheetPaths[2] + "' -", &text), 0);
  EXPECT_NE(text.find("Outcome: cancelled"), std::string::npos) << text;
  // Matches just the start of the sentence that the JSON check has in full, so a line break later
  // in the PDF's text does not matter.
  EXPECT_NE(text.find("CH-2: not exported: the export was cancelled"), std::string::npos) << text;
}

#endif  // KORVO_CLIP_PATH && KORVO_PLAYER_PATH

}  // namespace
}  // namespace korvo
