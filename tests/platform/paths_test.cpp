/*
 * Checks path lookups against the real file system: the program's own path, the documents folder,
 * existence tests and file system types. The documents tests redirect HOME and XDG_CONFIG_HOME to
 * a temporary folder and restore them afterwards. File system types are compared with what statfs
 * reports directly, and a table then fixes which types count as local and writable.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <optional>

#include "test_support.h"

namespace korvo {
namespace {

TEST(ModulePathTest, NamesThisTestProgram) {
  const std::string path = GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(FileExists(path));
  // Tied to the name of the built test executable; renaming that target means changing this
  // string.
  EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "platform_paths_test");
}

// Points HOME and the XDG configuration at a private folder for one test.
class DocumentsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be saved before the setenv calls below, or the test's own values would
    // be restored.
    Save("HOME");
    Save("XDG_CONFIG_HOME");
    home_ = dir_ / "home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again, since an empty value is not the same as none.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Save(const char* name) {
    const char* v = std::getenv(name);
    // Copies the text, because the pointer from getenv may not survive a later setenv of the same
    // name.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  test::TempDir dir_;
  std::string home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DocumentsFolderTest, HomeWhenDocumentsFolderIsMissing) {
  // SetUp creates only the home folder, with neither Documents nor .config in it, so the lookup
  // falls back to home itself.
  EXPECT_EQ(GetDocumentsFolder(), home_);
  setenv("HOME", (home_ + "/").c_str(), 1);
  EXPECT_EQ(GetDocumentsFolder(), home_) << "without the trailing '/'";
}

TEST_F(DocumentsFolderTest, DefaultDocumentsFolderWhenItExists) {
  ASSERT_EQ(mkdir((home_ + "/Documents").c_str(), 0700), 0);
  EXPECT_EQ(GetDocumentsFolder(), home_ + "/Documents");
}

TEST_F(DocumentsFolderTest, UserDirsFileNamesTheFolder) {
  ASSERT_EQ(mkdir((home_ + "/.config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home_ + "/Dokumente").c_str(), 0700), 0);
  // The value is written with a literal $HOME inside quotes, so the lookup has to strip the quotes
  // and expand the variable.
  test::WriteText(home_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(GetDocumentsFolder(), home_ + "/Dokumente");
}

TEST(ExistsTest, DirectoriesAndRegularFiles) {
  test::TempDir dir;
  test::WriteText(dir / "file", "x");
  struct Case {
    std::string path;
    bool isDirectory;
    bool isFile;
  };
  // Existing is not enough: /dev/null is there but is neither a folder nor a regular file.
  // "file/below" leads through a regular file, so nothing can exist at that path.
  const Case cases[] = {
      {dir.path(), true, false},        {dir / "file", false, true}, {dir / "missing", false, false},
      {dir / "file/below", false, false}, {"", false, false},         {"/dev/null", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryExists(c.path), c.isDirectory) << c.path;
    EXPECT_EQ(FileExists(c.path), c.isFile) << c.path;
  }
}

long StatfsType(const char* path) {
  struct statfs fs;
  return statfs(path, &fs) == 0 ? static_cast<long>(fs.f_type) : -1;
}

TEST(FileSystemTypeTest, NearestExistingAncestorCounts) {
  test::TempDir dir;
  const long tmpType = StatfsType(dir.path().c_str());
  ASSERT_NE(tmpType, -1);
  EXPECT_EQ(FileSystemTypeOf(dir.path()), tmpType);
  // None of the three levels exists, so the search climbs to the temporary folder and reports its
  // type.
  EXPECT_EQ(FileSystemTypeOf(dir / "not/yet/made/"), tmpType);
  const long procType = StatfsType("/proc");
  EXPECT_EQ(FileSystemTypeOf("/proc/no-such-entry/deeper"), procType);
  // If both types were equal, the /proc check could not tell the right ancestor from the wrong
  // one.
  EXPECT_NE(procType, tmpType);
  // A relative path without an existing part ends at the current folder.
  EXPECT_EQ(FileSystemTypeOf("relative/not/there"), StatfsType("."));
  // An empty path has no ancestor and gives 0, which the table below lists as not local.
  EXPECT_EQ(FileSystemTypeOf(""), 0);
}

TEST(FileSystemTypeTest, NetworkAndOpticalAreNotLocalWritable) {
  struct Case {
    const char* name;
    // Held as long because values such as 0x9123683E do not fit a signed 32-bit integer.
    long type;
    bool local;
  };
  const Case cases[] = {
      {"ext4", 0xEF53, true},         {"tmpfs", 0x01021994, true},    {"xfs", 0x58465342, true},
      {"btrfs", 0x9123683E, true},    {"vfat", 0x4d44, true},         {"nfs", 0x6969, false},
      {"smb", 0x517B, false},         {"cifs", 0xFF534D42, false},    {"smb2", 0xFE534D42, false},
      {"fuse (sshfs)", 0x65735546, false}, {"iso9660", 0x9660, false}, {"udf", 0x15013346, false},
      {"unknown (0)", 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalWritableFileSystem(c.type), c.local) << c.name;
}

}  // namespace
}  // namespace korvo
