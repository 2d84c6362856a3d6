/*
 * Checks reading and writing of single INI values against exact file contents. Most cases are
 * table rows: a read row gives the file's text and the expected value, a write row the whole file
 * before and after. The fixtures make a new temporary folder per row, so no row sees another's
 * file. Separate tests cover the length limit, refused input, changes made between calls, paths
 * that cannot be written, and the file mode.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace korvo {
namespace {

constexpr const char* kMissing = nullptr;  // no file at all

struct ReadCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  // The test passes "default" as fallback, so that word here means the key must not be found.
  const char* expected;
};

const std::string kLong(1100, 'x');
// 1022 letters, a two-byte character and a 'b' make 1024 characters in 1025 bytes. A limit counted
// in bytes would cut the two-byte character in half.
const std::string kAt1022 = std::string(1022, 'a') + "\xC3\xA9" + "b";  // 'é' is the 1023rd character

// Quotes come off only as a matching pair, and after trimming, so blanks inside them survive. A
// key that is present but empty yields "" and not the default. Section names match without regard
// to case, so [g] repeats [G] and the first one wins.
const ReadCase kReadCases[] = {
    {"MissingFile", kMissing, "GENERAL", "VOLUME", "default"},
    {"MissingSection", "[CAPTURE]\nVOLUME=3\n", "GENERAL", "VOLUME", "default"},
    {"MissingKey", "[GENERAL]\nFRAME=3\n", "GENERAL", "VOLUME", "default"},
    {"Plain", "[GENERAL]\nVOLUME=3\n", "GENERAL", "VOLUME", "3"},
    {"NamesIgnoreCase", "[General]\nvolume=3\n", "GENERAL", "Volume", "3"},
    {"BlanksTrimmed", "  [ GENERAL ]  \n  VOLUME  =  3 4 \t\n", "GENERAL", "VOLUME", "3 4"},
    {"DoubleQuotesStripped", "[G]\nK=\" padded \"\n", "G", "K", " padded "},
    {"SingleQuotesStripped", "[G]\nK='x'\n", "G", "K", "x"},
    {"UnmatchedQuoteKept", "[G]\nK=\"x'\n", "G", "K", "\"x'"},
    {"EqualsInValue", "[G]\nK=a=b\n", "G", "K", "a=b"},
    {"EmptyValueIsNotDefault", "[G]\nK=\n", "G", "K", ""},
    {"CrLfLines", "[G]\r\nK=v\r\nL=w\r\n", "G", "L", "w"},
    {"Utf8BomBeforeFirstSection", "\xEF\xBB\xBF[G]\nK=v\n", "G", "K", "v"},
    {"Utf8Value", "[G]\nPATH=/home/\xC3\xBC/Korvo Player\n", "G", "PATH", "/home/\xC3\xBC/Korvo Player"},
    {"CommentIsNoKey", "[G]\n;K=old\nK2=v\n", "G", "K", "default"},
    {"KeyOfOtherSectionNotSeen", "[A]\nK=a\n[B]\nL=b\n", "B", "K", "default"},
    {"FirstOfDuplicateSections", "[G]\nK=1\n[g]\nK=2\n", "G", "K", "1"},
    {"NoTrailingNewline", "[G]\nK=last", "G", "K", "last"},
    {"LineWithoutEqualsIgnored", "[G]\nK\nK=v\n", "G", "K", "v"},
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  test::TempDir dir_;
};

TEST_P(IniReadTest, Reads) {
  const ReadCase& c = GetParam();
  const std::string path = dir_ / "settings.ini";
  // Compares pointers, not text: only kMissing skips the file, while an empty string would still
  // create an empty one.
  if (c.content != kMissing) test::WriteText(path, c.content);
  EXPECT_EQ(IniReadString(path, c.section, c.key, "default"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniLimitTest, ValuesAndDefaultsAreCutTo1023Characters) {
  test::TempDir dir;
  const std::string path = dir / "settings.ini";
  test::WriteText(path, "[G]\nLONG=" + kLong + "\nUTF8=" + kAt1022 + "\n");
  EXPECT_EQ(IniReadString(path, "G", "LONG", ""), std::string(kIniMaxValue, 'x'));
  // Dropping the final 'b' leaves 1023 characters in 1024 bytes, with both bytes of the last
  // character intact.
  EXPECT_EQ(IniReadString(path, "G", "UTF8", ""), kAt1022.substr(0, kAt1022.size() - 1))
      << "cut after the 1023rd character, never inside it";
  // The caller's default obeys the same limit as a stored value.
  EXPECT_EQ(IniReadString(path, "G", "NONE", kLong), std::string(kIniMaxValue, 'x'));
}

struct WriteCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A new section is set off by a blank line, and a new key goes right after the section's last key,
// ahead of any blank line. Replacing a value keeps the key's spelling but drops the blanks around
// '=', so "volume = 3" becomes "volume=7". Line endings and a byte order mark stay as they were.
const WriteCase kWriteCases[] = {
    {"CreatesFile", kMissing, "GENERAL", "VOLUME", "15", "[GENERAL]\nVOLUME=15\n"},
    {"AppendsSection", "[A]\nK=1\n", "B", "L", "2", "[A]\nK=1\n\n[B]\nL=2\n"},
    {"AddsKeyAfterLastKeyOfSection", "[A]\nK=1\n\n[B]\nL=2\n", "a", "M", "3", "[A]\nK=1\nM=3\n\n[B]\nL=2\n"},
    {"ReplacesValueKeepsSpellingAndOtherLines", "; settings\n[general]\nvolume = 3\nFRAME=30\n[ETC]\nX=y\n",
     "GENERAL", "VOLUME", "7", "; settings\n[general]\nvolume=7\nFRAME=30\n[ETC]\nX=y\n"},
    {"KeepsCrLf", "[A]\r\nK=1\r\n", "A", "K", "2", "[A]\r\nK=2\r\n"},
    {"KeepsBom", "\xEF\xBB\xBF[A]\nK=1\n", "A", "L", "2", "\xEF\xBB\xBF[A]\nK=1\nL=2\n"},
    {"EmptySectionGetsKey", "[A]\n[B]\n", "A", "K", "v", "[A]\nK=v\n[B]\n"},
    {"EmptyValue", "[A]\nK=1\n", "A", "K", "", "[A]\nK=\n"},
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {
 protected:
  test::TempDir dir_;
};

TEST_P(IniWriteTest, Writes) {
  const WriteCase& c = GetParam();
  const std::string path = dir_ / "settings.ini";
  if (c.before != kMissing) test::WriteText(path, c.before);
  ASSERT_TRUE(IniWriteString(path, c.section, c.key, c.value));
  // The whole file is compared, so a change to any line other than the requested one fails.
  // Reading the value back then checks that both functions agree on the format.
  EXPECT_EQ(test::ReadText(path), c.after);
  EXPECT_EQ(IniReadString(path, c.section, c.key, "default"), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Line breaks, ']' in a section or '=' in a key would write other names
// than the ones asked for.
TEST(IniRejectTest, RefusesNamesAndValuesThatBreakTheFormat) {
  test::TempDir dir;
  const std::string path = dir / "settings.ini";
  const std::string before = "[A]\nK=1\n";
  test::WriteText(path, before);
  struct Bad {
    const char* section;
    const char* key;
    const char* value;
  };
  // Written as given, "1\n[B]" would open a new section after the value, and a lone '\r' counts as
  // a line break too. The key " " is blank and so names nothing, just like the empty section.
  const Bad bad[] = {{"A", "K", "1\n[B]"}, {"A", "K", "1\rX=2"}, {"A]", "K", "v"}, {"A", "K=", "v"},
                     {"", "K", "v"},      {"A", " ", "v"},      {"A\n", "K", "v"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(IniWriteString(path, b.section, b.key, b.value)) << b.section << "/" << b.key;
  }
  // One comparison after the loop is enough, since a write by any of the refused calls would still
  // be visible.
  EXPECT_EQ(test::ReadText(path), before);
}

TEST(IniFileTest, NoCacheBetweenCalls) {
  test::TempDir dir;
  const std::string path = dir / "settings.ini";
  ASSERT_TRUE(IniWriteString(path, "G", "K", "1"));
  EXPECT_EQ(IniReadString(path, "G", "K", ""), "1");
  // Changes the file behind the functions' back, as another program would.
  test::WriteText(path, "[G]\nK=changed elsewhere\n");
  EXPECT_EQ(IniReadString(path, "G", "K", ""), "changed elsewhere");
  ASSERT_TRUE(IniWriteString(path, "G", "L", "2"));
  // A write based on remembered contents would bring back K=1. Keeping the foreign value means the
  // file is read again before it is changed.
  EXPECT_EQ(test::ReadText(path), "[G]\nK=changed elsewhere\nL=2\n");
}

TEST(IniFileTest, WriteFailsWhereNoFileCanBe) {
  test::TempDir dir;
  // Missing parent folders are not created; the write just fails.
  EXPECT_FALSE(IniWriteString(dir / "no/such/folder/settings.ini", "G", "K", "v"));
  EXPECT_FALSE(IniWriteString(dir.path(), "G", "K", "v")) << "a folder is no file";
}

TEST(IniFileTest, RewriteKeepsFileMode) {
  test::TempDir dir;
  const std::string path = dir / "settings.ini";
  test::WriteText(path, "[G]\nK=1\n");
  // Set explicitly so that the umask in force does not decide the starting mode.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(IniWriteString(path, "G", "K", "2"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace korvo
