// The checks the backup dialog and the command line share: each refused
// choice with the message the user is shown, and what an accepted one asks
// the worker for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "export/backup_request.h"
#include "export/backup_test_support.h"
#include "strings.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

constexpr uint32_t kBegin = 1525357530;  // the clip's span: ten seconds
constexpr uint32_t kEnd = kBegin + 10;
// Bits 0 and 2 set, so the clip holds channels 0 and 2. Channel 1 is left out on purpose: the
// tests ask for it to see how a channel the clip lacks is handled.
constexpr uint32_t kClipChannels = (1u << 0) | (1u << 2);

class BackupRequestTest : public ::testing::Test {
 protected:
  // The same path is listed twice, so the comparison of the whole list in the accepted case would
  // also notice if duplicates were dropped.
  BackupClip Clip() const {
    BackupClip clip;
    clip.recordings = {"/clips/a", "/clips/a"};
    clip.begin = kBegin;
    clip.end = kEnd;
    clip.channelMask = kClipChannels;
    return clip;
  }
  // Sets only the span, the channels and the folder. The format, marks and naming fields keep
  // their defaults until a test assigns them.
  static BackupChoice Choice(uint32_t from, uint32_t to, uint32_t channels, const std::string& folder) {
    return BackupChoice{.begin = from, .end = to, .channels = channels, .folder = folder};
  }

  test::TempDir dir_;
};

// Runs a table of choices through BuildBackupRequest. The time rows miss the limits by one second,
// while the channel and folder rows use exactly kBegin to kEnd, which shows that the clip's full
// span passes the time check. The last two rows carry several faults and fix the order: time, then
// channel, then folder.
TEST_F(BackupRequestTest, EachRefusalSaysItsOwnMessageInTheOrderTheUserMeetsThem) {
  const std::string folder = dir_.path();
  struct Case {
    const char* name;
    BackupChoice choice;
    int stringId;
    const char* file;  // the file the refusal names, "" for none
  } cases[] = {
      {"begins before the clip", Choice(kBegin - 1, kEnd, kClipChannels, folder), IDS_INVALID_TIME, ""},
      {"ends after the clip", Choice(kBegin, kEnd + 1, kClipChannels, folder), IDS_INVALID_TIME, ""},
      {"no second long", Choice(kBegin + 3, kBegin + 3, kClipChannels, folder), IDS_INVALID_TIME, ""},
      {"ends before it begins", Choice(kBegin + 4, kBegin + 3, kClipChannels, folder), IDS_INVALID_TIME, ""},
      {"no channel", Choice(kBegin, kEnd, 0, folder), IDS_NO_CHANNEL, ""},
      {"only channels the clip lacks", Choice(kBegin, kEnd, 1u << 1, folder), IDS_NO_CHANNEL, ""},
      {"no folder", Choice(kBegin, kEnd, kClipChannels, ""), IDS_INVALID_PATH, ""},
      {"a relative folder", Choice(kBegin, kEnd, kClipChannels, "relative/folder"), IDS_INVALID_PATH,
       "relative/folder"},
      {"a folder with *", Choice(kBegin, kEnd, kClipChannels, "/tmp/a*b"), IDS_INVALID_PATH, "/tmp/a*b"},
      {"a folder with a backslash", Choice(kBegin, kEnd, kClipChannels, "/tmp/a\\b"), IDS_INVALID_PATH, "/tmp/a\\b"},
      // Several faults at once: the first check's message.
      {"time before channel", Choice(kBegin - 1, kEnd, 0, ""), IDS_INVALID_TIME, ""},
      {"channel before folder", Choice(kBegin, kEnd, 0, "relative"), IDS_NO_CHANNEL, ""},
  };
  for (const Case& c : cases) {
    BackupRequest request;
    // A marker value: if a refused call wrote to the request's folder, the comparison at the end
    // of the loop would fail.
    request.outputFolder = "untouched";
    BackupRefusal refusal;
    EXPECT_FALSE(BuildBackupRequest(Clip(), c.choice, time(nullptr), &request, &refusal)) << c.name;
    EXPECT_EQ(refusal.stringId, c.stringId) << c.name;
    EXPECT_EQ(refusal.text, LoadStringById(c.stringId)) << c.name;
    EXPECT_EQ(refusal.file, c.file) << c.name;
    EXPECT_EQ(request.outputFolder, "untouched") << c.name;
  }
  EXPECT_TRUE(test::FilesBelow(folder).empty()) << "a refused choice makes no date folder";
}

// Puts a regular file where the folder should be. The path is absolute and well formed, so it gets
// past the earlier checks, and making a directory beneath a file then fails with ENOTDIR.
TEST_F(BackupRequestTest, ADateFolderThatCannotBeMadeNamesItselfAndTheSystemsReason) {
  const std::string notAFolder = dir_ / "a-file";
  std::ofstream(notAFolder) << "x";
  // Taken once and used for both the call and the expected name, so a run that crosses midnight
  // cannot compare two different dates.
  const time_t now = time(nullptr);
  BackupRequest request;
  BackupRefusal refusal;
  ASSERT_FALSE(BuildBackupRequest(Clip(), Choice(kBegin, kEnd, kClipChannels, notAFolder), now, &request, &refusal));
  const std::string dateFolder = notAFolder + "/" + BackupDateFolder(now);
  // Zero because this message is put together from the path and the system's error text, not
  // loaded by a string id.
  EXPECT_EQ(refusal.stringId, 0);
  EXPECT_EQ(refusal.file, dateFolder);
  EXPECT_EQ(refusal.text, "cannot create the folder '" + dateFolder + "': " + std::strerror(ENOTDIR));
}

TEST_F(BackupRequestTest, AnAcceptedChoiceAsksForTheClipsChannelsInTheDateFolder) {
  // Asks for channels 0, 1 and 2 of a clip that has 0 and 2, so the request must split them into
  // {0, 2} and the missing {1}. The doubled slash at the end must be gone from the resulting
  // folder path.
  BackupChoice choice = Choice(kBegin + 2, kBegin + 5, (1u << 0) | (1u << 1) | (1u << 2), dir_ / "saves//");
  choice.format = "mkv";
  choice.beginDlsFlag = 1;
  choice.endMark = 1;
  choice.dlsNamingMode = 2;
  const time_t now = time(nullptr);
  BackupRequest request;
  BackupRefusal refusal;
  ASSERT_TRUE(BuildBackupRequest(Clip(), choice, now, &request, &refusal)) << refusal.text;
  EXPECT_EQ(request.channels, (std::vector<int>{0, 2}));
  EXPECT_EQ(request.missingChannels, (std::vector<int>{1})) << "asked for, but not in the clip";
  EXPECT_EQ(request.begin, kBegin + 2);
  EXPECT_EQ(request.end, kBegin + 5);
  EXPECT_EQ(request.outputFolder, dir_ / "saves" + "/" + BackupDateFolder(now));
  struct stat st {};
  EXPECT_TRUE(stat(request.outputFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(request.recordings, Clip().recordings);
  EXPECT_EQ(request.format, "mkv");
  // Only one flag of each begin and end pair was set, so a mix-up between the two would show here.
  EXPECT_EQ(request.beginDlsFlag, 1);
  EXPECT_EQ(request.endDlsFlag, 0);
  EXPECT_EQ(request.beginMark, 0);
  EXPECT_EQ(request.endMark, 1);
  EXPECT_EQ(request.dlsNamingMode, 2);
}

TEST(BackupChannelMask, ListsItsChannelsAscending) {
  EXPECT_TRUE(ChannelsOfMask(0).empty());
  // Bit 31 is the highest a 32-bit mask can hold, so this covers the last step of the scan as well
  // as the first.
  EXPECT_EQ(ChannelsOfMask((1u << 31) | (1u << 4) | 1u), (std::vector<int>{0, 4, 31}));
}

}  // namespace
}  // namespace korvo
