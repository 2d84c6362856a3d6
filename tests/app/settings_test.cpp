// Folders, the settings file and the date formats, against a real INI file
// in a private documents folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

namespace fs = std::filesystem;

// Points the documents folder at a fresh temporary home.
class SettingsTest : public ::testing::Test {
 protected:
  // Runs before each test, on a new fixture object and so on a new home_. The variables belong to
  // the whole process, so a test that changes one, as the fallback test does with HOME, affects
  // everything run after it until it is set again.
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    // A value inherited from the shell could name some other documents folder, while the folder
    // test expects the base to be the temporary home itself.
    unsetenv("XDG_DOCUMENTS_DIR");
  }
  // A file that cannot be opened gives an empty string and no error, so a missing settings file
  // shows up as a failed search for its text.
  std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  test::TempDir home_;
};

TEST_F(SettingsTest, FoldersLieBelowTheDocumentsFolder) {
  const std::string base = home_.path() + "/";
  EXPECT_EQ(GetBaseFolder(), base);
  EXPECT_EQ(GetAppFolder(), base + "Korvo Player/");
  EXPECT_EQ(GetWorkFolder(), base + "Korvo Player/tmp/");
  // Capture and Backup come without a closing slash, unlike the base, application, work and
  // leftover folders. Code that appends a file name to these two has to add the separator itself.
  EXPECT_EQ(GetCaptureFolder(), base + "Korvo Player/Capture");
  EXPECT_EQ(GetBackupFolder(), base + "Korvo Player/Backup");
  EXPECT_EQ(GetLeftoverFolder(), base + "Korvo Player/natmp/");
  // The settings file lies in the work folder, which is why the tests that store a value first
  // call CreateFolderTree on GetWorkFolder.
  EXPECT_EQ(GetSettingsPath(), base + "Korvo Player/tmp/config_kvpclip_7E2D90B4C1F85A3695D0E2C7B1A06F38.ini");
}

// Without a documents folder the base is a folder of the user's own, never
// a shared one where another user could plant the settings file.
TEST_F(SettingsTest, FallbackBaseIsTheUsersOwnDataFolder) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The pointer from getenv may go stale once setenv changes the variable, so the text is copied
  // first. Afterwards saved serves only as a flag that the variable was set.
  const std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  EXPECT_EQ(FallbackBaseFolder(), home_ / "data/");
  unsetenv("XDG_DATA_HOME");
  const std::string fallback = FallbackBaseFolder();
  ASSERT_FALSE(fallback.empty());
  // rfind with position 0 matches only at the very start, so this is a prefix check: /tmp/x/ would
  // fail and /home/u/tmp/ would pass.
  EXPECT_NE(fallback.rfind("/tmp/", 0), 0u) << fallback << " is shared";
  EXPECT_EQ(fallback.back(), '/');
  unsetenv("HOME");
  // The fallback was computed while HOME was still set and is compared after HOME is gone, so both
  // situations must lead to the same folder.
  EXPECT_EQ(GetBaseFolder(), fallback) << "no HOME, no documents folder";
  if (saved) setenv("XDG_DATA_HOME", keep.c_str(), 1);
  setenv("HOME", home_.path().c_str(), 1);
}

// The last column repeats each default as a plain number beside the SettingDefaults constant
// passed in, so an accidental change of a constant fails here, as does a read that ignores the
// default it was given.
TEST_F(SettingsTest, MissingFileReadsDefaults) {
  struct Case {
    const char* section;
    const char* key;
    int def;
    int expected;
  } cases[] = {
      {setting::kGeneral, setting::kVolume, SettingDefaults::kVolume, 12},
      {setting::kGeneral, setting::kAutoSkipMode, SettingDefaults::kAutoSkipMode, 1},
      {setting::kGeneral, setting::kSkipFrameCount, SettingDefaults::kSkipFrameCount, 30},
      {setting::kCapture, setting::kFileNameType, SettingDefaults::kFileNameType, 0},
      {setting::kPrint, setting::kTimeText, SettingDefaults::kTimeText, 1},
      {setting::kPrint, setting::kNoteText, SettingDefaults::kNoteText, 0},
      {setting::kEtc, setting::kWm, SettingDefaults::kWm, 1},
      {setting::kEtc, setting::kIFrameOnly, SettingDefaults::kIFrameOnly, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadSettingInt(c.def, c.section, c.key), c.expected) << c.key;
  // An empty default comes back as N/A. Later tests rely on this to tell an absent key from a
  // stored one.
  EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kOpenFolderPath), "N/A");
  EXPECT_EQ(ReadSetting(DefaultBackupPath(), setting::kGeneral, setting::kBackupPath), GetBackupFolder());
  EXPECT_FALSE(fs::exists(GetSettingsPath())) << "reading creates nothing";
}

TEST_F(SettingsTest, WriteCreatesTheFileAndIsSeenAtOnce) {
  CreateFolderTree(GetWorkFolder());
  ASSERT_TRUE(WriteSetting(setting::kCapture, setting::kFileNameType, 4));
  // The default passed is 0, so a lookup that misses cannot be mistaken for the stored 4.
  EXPECT_EQ(ReadSettingInt(0, setting::kCapture, setting::kFileNameType), 4);
  EXPECT_EQ(ReadSettingInt(0, "capture", "filenametype"), 4) << "names are case-insensitive";
  ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kOpenFolderPath, "/srv/clips"));
  EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kOpenFolderPath), "/srv/clips");
  const std::string text = ReadFile(GetSettingsPath());
  EXPECT_NE(text.find("[CAPTURE]"), std::string::npos) << text;
  EXPECT_NE(text.find("FILENAMETYPE=4"), std::string::npos) << text;
}

// ReadStartupVolume can write as well as read. A stored value that parses to 0 is replaced by 15
// in the file too: "loud" has no leading digits, counts as 0 and ends as 15. An absent key gives
// 12 and stays absent, and "9 and more" is used as 9 with its text left alone.
TEST_F(SettingsTest, StoredVolumeOfZeroBecomesFifteen) {
  struct Case {
    const char* stored;  // nullptr: key absent
    int used;
    const char* fileAfter;  // nullptr: key still absent
  } cases[] = {
      {nullptr, 12, nullptr},
      {"0", 15, "15"},
      {"loud", 15, "15"},
      {"7", 7, "7"},
      {"9 and more", 9, "9 and more"},
  };
  CreateFolderTree(GetWorkFolder());
  for (const Case& c : cases) {
    fs::remove(GetSettingsPath());
    if (c.stored) {
      // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
      // file before it is read below.
      std::ofstream(GetSettingsPath()) << "[GENERAL]\nVOLUME=" << c.stored << "\n";
    }
    EXPECT_EQ(ReadStartupVolume(), c.used) << (c.stored ? c.stored : "(absent)");
    const std::string after = ReadSetting("", setting::kGeneral, setting::kVolume);
    EXPECT_EQ(after, c.fileAfter ? c.fileAfter : "N/A") << (c.stored ? c.stored : "(absent)");
  }
}

// What start reads from each stored value, and what the file holds after a
// close where the user changed that setting or left it alone.
TEST_F(SettingsTest, WindowSettingsReadWithTheirRangesAndWriteBackOnlyWhatChanged) {
  // A number out of range falls back to the default without touching the file: a stored volume of
  // 99 is used as 12 and remains 99. Volume 0 is the exception and becomes 15 in the file even if
  // the user changes nothing. In the 9abc row the user picks 9, the value already in use, so
  // nothing is written and the text stays.
  struct Case {
    const char* key;
    const char* stored;  // nullptr: key absent
    int used;            // volume, 0/1 for the automatic mode, frame count
    int userSets;        // -1: left alone
    const char* fileAfter;  // nullptr: still absent
  } cases[] = {
      {setting::kVolume, nullptr, 12, -1, nullptr},
      {setting::kVolume, nullptr, 12, 5, "5"},
      {setting::kVolume, "0", 15, -1, "15"},
      {setting::kVolume, "-3", 12, -1, "-3"},
      {setting::kVolume, "-3", 12, 7, "7"},
      {setting::kVolume, "99", 12, -1, "99"},
      {setting::kVolume, "12abc", 12, -1, "12abc"},
      {setting::kVolume, "9abc", 9, 9, "9abc"},
      {setting::kSkipFrameCount, nullptr, 30, -1, nullptr},
      {setting::kSkipFrameCount, "0", 30, -1, "0"},
      {setting::kSkipFrameCount, "99", 30, -1, "99"},
      {setting::kSkipFrameCount, "-3", 30, -1, "-3"},
      {setting::kSkipFrameCount, "12abc", 12, -1, "12abc"},
      {setting::kSkipFrameCount, "0", 30, 10, "10"},
      {setting::kSkipFrameCount, "1", 1, 30, "30"},
      {setting::kAutoSkipMode, nullptr, 1, -1, nullptr},
      {setting::kAutoSkipMode, "0", 0, -1, "0"},
      {setting::kAutoSkipMode, "5", 1, -1, "5"},
      {setting::kAutoSkipMode, "5", 1, 0, "0"},
  };
  CreateFolderTree(GetWorkFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(absent)"));
    fs::remove(GetSettingsPath());
    if (c.stored) std::ofstream(GetSettingsPath()) << "[GENERAL]\n" << c.key << "=" << c.stored << "\n";
    // The baseline is what the start used, not what the file holds; only a difference between it
    // and the user's copy leads to a write.
    const WindowSettings read = ReadWindowSettings();
    WindowSettings now = read;
    const std::string key = c.key;
    if (key == setting::kVolume) {
      EXPECT_EQ(read.volume, c.used);
      if (c.userSets >= 0) now.volume = c.userSets;
    } else if (key == setting::kSkipFrameCount) {
      EXPECT_EQ(read.skipFrameCount, c.used);
      if (c.userSets >= 0) now.skipFrameCount = c.userSets;
    } else {
      EXPECT_EQ(read.autoSkip ? 1 : 0, c.used);
      if (c.userSets >= 0) now.autoSkip = c.userSets != 0;
    }
    // Success is expected also where both copies are equal and there is nothing to write.
    EXPECT_TRUE(WriteChangedWindowSettings(read, now));
    // Compared as text, since an integer read would give 9 for both "9" and "9abc" and hide an
    // unwanted rewrite.
    EXPECT_EQ(ReadSetting("", setting::kGeneral, c.key), c.fileAfter ? c.fileAfter : "N/A");
    // The next start reads what this one used or the user set.
    const WindowSettings again = ReadWindowSettings();
    EXPECT_EQ(again.volume, now.volume);
    EXPECT_EQ(again.skipFrameCount, now.skipFrameCount);
    EXPECT_EQ(again.autoSkip, now.autoSkip);
  }
}

// Leading blanks and a minus sign are accepted and reading stops at the first other character.
// Text without a leading number gives 0, including the N/A that stands for an absent key.
TEST(SettingsValues, LeadingIntegers) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12", 12}, {" 30", 30}, {"-4", -4}, {"5x", 5}, {"x5", 0}, {"", 0}, {"N/A", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseLeadingInt(c.text), c.value) << c.text;
}

// Codes 3 to 5 repeat the field orders of 0 to 2 with slashes, which turn into dashes in file
// names because a slash separates folders. An unknown code displays nothing, yet still gets a
// usable day-month-year file name.
TEST(DateFormats, DisplayAndFileNameForms) {
  struct Case {
    int code;
    const char* display;
    const char* fileName;
  } cases[] = {
      {0, "2018-05-03", "2018-05-03"}, {1, "05-03-2018", "05-03-2018"}, {2, "03-05-2018", "03-05-2018"},
      {3, "2018/05/03", "2018-05-03"}, {4, "05/03/2018", "05-03-2018"}, {5, "03/05/2018", "03-05-2018"},
      {9, "", "03-05-2018"},           {-1, "", "03-05-2018"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDisplayDate(c.code, 2018, 5, 3), c.display) << c.code;
    EXPECT_EQ(FormatFileNameDate(c.code, 2018, 5, 3), c.fileName) << c.code;
  }
}

// A path must be absolute and free of the characters that Windows bars from file names, although
// Linux itself would accept them. The folder need not exist yet.
TEST_F(SettingsTest, SavePathRules) {
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {home_.path(), true},
      {home_.path() + "/not/yet/there", true},  // judged by its nearest existing folder
      {"relative/path", false},
      {"", false},
      {home_.path() + "/a\\b", false},
      {home_.path() + "/a*b", false},
      {home_.path() + "/a?b", false},
      {home_.path() + "/a\"b", false},
      {home_.path() + "/a<b", false},
      {home_.path() + "/a>b", false},
      {home_.path() + "/a|b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidSavePath(c.path), c.valid) << c.path;
}

TEST_F(SettingsTest, FolderTreesAreCreatedAndDeletedWhole) {
  const std::string deep = home_ / "a/b/c/";
  CreateFolderTree(deep);
  EXPECT_TRUE(fs::is_directory(home_ / "a/b/c"));
  // Files at two depths make the delete work through the tree, since a folder that still has
  // entries cannot be removed.
  std::ofstream(home_ / "a/b/file.txt") << "x";
  std::ofstream(home_ / "a/b/c/other.bin") << "y";
  DeleteFolderTree(home_ / "a");
  EXPECT_FALSE(fs::exists(home_ / "a"));
  DeleteFolderTree(home_ / "never-made");  // nothing there: nothing happens
  DeleteFolderTree("");
  EXPECT_TRUE(fs::exists(home_.path()));
}

TEST_F(SettingsTest, DeleteGoesOnPastWhatItCannotDelete) {
  if (geteuid() == 0) GTEST_SKIP() << "root may delete anything";
  CreateFolderTree(home_ / "left/locked");
  std::ofstream(home_ / "left/locked/kept") << "x";
  std::ofstream(home_ / "left/gone") << "y";
  // Without write permission on the folder its entries cannot be unlinked, though they can still
  // be listed. This is what makes the delete fail halfway.
  chmod((home_ / "left/locked").c_str(), 0500);
  DeleteFolderTree(home_ / "left");
  // Write permission comes back so that the temporary home can be cleared away afterwards.
  chmod((home_ / "left/locked").c_str(), 0700);
  EXPECT_FALSE(fs::exists(home_ / "left/gone"));
  EXPECT_TRUE(fs::exists(home_ / "left/locked/kept"));
  EXPECT_TRUE(fs::exists(home_ / "left")) << "the folder itself remains";
}

}  // namespace
}  // namespace korvo
