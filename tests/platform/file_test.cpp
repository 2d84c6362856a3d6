/*
 * Exercises CFile against real files in a temporary folder: 64-bit offsets, truncation on create,
 * failure results, and the lock a share mode places on the file. The fixture supplies a folder and
 * a path in it, so the tests don't meet in one file. Share modes are checked from a table that
 * opens the same path through two handles. The last test repeats the conflict with a forked
 * process and uses pipes to fix the order of the two opens.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace korvo {
namespace {

class FileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name = "clip.bin") const { return dir_ / name; }
  test::TempDir dir_;
};

TEST_F(FileTest, WritesAndReadsBackPastFourGigabytes) {
  CFile file;
  ASSERT_TRUE(file.Open(Path(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
  // 5 GiB plus 7 is 5368709127, above the 4294967295 that 32 bits can hold, so an offset narrowed
  // anywhere on the way would show up as a different position.
  const int64_t far = (int64_t{5} << 30) + 7;  // beyond 32-bit offsets; the file is sparse
  ASSERT_EQ(file.Seek(far, CFile::begin), far);
  ASSERT_TRUE(file.Write("KORVO", 5));
  EXPECT_EQ(file.GetLength(), far + 5);
  EXPECT_EQ(file.GetPosition(), far + 5);
  EXPECT_EQ(file.Seek(-5, CFile::end), far);
  // Eight zeroed bytes for a five-byte read leave a terminator behind the text, which EXPECT_STREQ
  // needs.
  char back[8] = {};
  EXPECT_EQ(file.Read(back, sizeof back), 5);  // short at end of file
  EXPECT_STREQ(back, "KORVO");
  EXPECT_EQ(file.Read(back, sizeof back), 0);
  // The position is far + 5 after the reads, and the read at end of file did not move it, so two
  // bytes back is far + 3.
  EXPECT_EQ(file.Seek(-2, CFile::current), far + 3);
  EXPECT_EQ(CFile::GetFileSizeByPath(Path()), far + 5);
}

TEST_F(FileTest, FailedSeekKeepsPosition) {
  CFile file;
  ASSERT_TRUE(file.Open(Path(), CFile::modeCreate | CFile::modeWrite));
  ASSERT_TRUE(file.Write("abc", 3));
  // Ten bytes before the start is no valid position. The call reports -1 and the position stays at
  // 3, where the write left it.
  EXPECT_EQ(file.Seek(-10, CFile::begin), -1);
  EXPECT_EQ(file.GetPosition(), 3);
}

TEST_F(FileTest, CreateTruncatesUnlessNoTruncate) {
  test::WriteText(Path(), "previous contents");
  {
    CFile keep;
    ASSERT_TRUE(keep.Open(Path(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
    // The 17 bytes of "previous contents" survive because modeNoTruncate is given. The same create
    // without it, below, leaves length 0.
    EXPECT_EQ(keep.GetLength(), 17);
  }
  CFile trunc;
  ASSERT_TRUE(trunc.Open(Path(), CFile::modeCreate | CFile::modeWrite));
  EXPECT_EQ(trunc.GetLength(), 0);
}

TEST_F(FileTest, OpenFailures) {
  CFile file;
  // Cleared first so that ENOENT can only come from the Open that follows.
  errno = 0;
  EXPECT_FALSE(file.Open(Path("missing"), CFile::modeRead));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.IsOpen());
  // The system lets a folder be opened for reading, so a plain open would succeed here; callers
  // rely on EISDIR instead.
  EXPECT_FALSE(file.Open(dir_.path(), CFile::modeRead));
  EXPECT_EQ(errno, EISDIR);
  // Without an open file even a zero-byte read gives -1, which keeps failure distinct from the 0
  // that means end of file.
  EXPECT_EQ(file.Read(nullptr, 0), -1);
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(file.GetLength(), -1);
  EXPECT_EQ(CFile::GetFileSizeByPath(Path("missing")), -1);
}

TEST_F(FileTest, DescriptorIsCloseOnExec) {
  test::WriteText(Path(), "x");
  CFile file;
  ASSERT_TRUE(file.Open(Path(), CFile::modeRead));
  // Without FD_CLOEXEC a program started by exec would inherit the descriptor and keep the file
  // open after this process closes it.
  const int fdFlags = fcntl(file.Handle(), F_GETFD);
  ASSERT_GE(fdFlags, 0);
  EXPECT_TRUE(fdFlags & FD_CLOEXEC);
  EXPECT_EQ(file.GetFilePath(), Path());
  file.Close();
  EXPECT_EQ(file.Handle(), -1);
}

TEST_F(FileTest, ReadsLargeBufferWhole) {
  std::vector<char> data(3 << 20);
  // The pattern varies from byte to byte (0, 31, 62 and so on, wrapping at 256), so shifted or
  // missing data fails the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  {
    CFile out;
    ASSERT_TRUE(out.Open(Path(), CFile::modeCreate | CFile::modeWrite));
    ASSERT_TRUE(out.Write(data.data(), data.size()));
    ASSERT_TRUE(out.Flush());
  }
  CFile in;
  ASSERT_TRUE(in.Open(Path(), CFile::modeRead | CFile::shareDenyWrite));
  std::vector<char> back(data.size());
  // One Read has to deliver all 3145728 bytes; a short count is accepted only at end of file.
  ASSERT_EQ(in.Read(back.data(), back.size()), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
}

struct ShareCase {
  const char* name;
  unsigned first;
  unsigned second;
  // Expected result of the second Open while the first handle is still open.
  bool secondOpens;
};

constexpr unsigned kRead = CFile::modeRead;
constexpr unsigned kWrite = CFile::modeWrite;
constexpr unsigned kReadWrite = CFile::modeReadWrite;

// A mode without a share flag is the "Compat" case: such a reader is refused beside an exclusive
// holder and itself keeps an exclusive open out. The last row shows that a shareDenyNone writer
// does not hinder even an exclusive open. Names become test names, so they must be unique and free
// of blanks and punctuation.
const ShareCase kShareCases[] = {
    {"ExclusiveRefusesDenyWriteReader", kRead | CFile::shareExclusive, kRead | CFile::shareDenyWrite, false},
    {"ExclusiveRefusesDenyNoneReader", kRead | CFile::shareExclusive, kRead | CFile::shareDenyNone, false},
    {"ExclusiveRefusesCompatReader", kReadWrite | CFile::shareExclusive, kRead, false},
    {"ExclusiveRefusesExclusive", kReadWrite | CFile::shareExclusive, kReadWrite | CFile::shareExclusive, false},
    {"DenyReadRefusesReader", kReadWrite | CFile::shareDenyRead, kRead | CFile::shareDenyNone, false},
    {"ReadersShare", kRead | CFile::shareDenyWrite, kRead | CFile::shareDenyWrite, true},
    {"DenyNoneReaderBesideDenyWrite", kRead | CFile::shareDenyWrite, kRead | CFile::shareDenyNone, true},
    {"ReaderRefusesExclusive", kRead | CFile::shareDenyWrite, kReadWrite | CFile::shareExclusive, false},
    {"CompatReaderRefusesExclusive", kRead, kRead | CFile::shareExclusive, false},
    {"DenyNoneWriterTakesNoLock", kWrite | CFile::shareDenyNone, kRead | CFile::shareExclusive, true},
};

// FileTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FileShareTest : public FileTest, public ::testing::WithParamInterface<ShareCase> {};

// Two handles in one process conflict as two processes do: each open has
// its own lock.
TEST_P(FileShareTest, SecondHandleHonoursFirstLock) {
  const ShareCase& c = GetParam();
  test::WriteText(Path(), "clip bytes");
  CFile first;
  ASSERT_TRUE(first.Open(Path(), c.first));
  CFile second;
  EXPECT_EQ(second.Open(Path(), c.second), c.secondOpens);
  first.Close();
  second.Close();
  // Opening with the same flags now succeeds, which shows that a refusal above came from the first
  // handle and not from the flags themselves.
  EXPECT_TRUE(second.Open(Path(), c.second)) << "after the first handle is closed";
}

INSTANTIATE_TEST_SUITE_P(Modes, FileShareTest, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTest, RefusedCreateLeavesContentsOfHolder) {
  test::WriteText(Path(), "hello");
  CFile holder;
  ASSERT_TRUE(holder.Open(Path(), CFile::modeReadWrite | CFile::shareExclusive));
  CFile intruder;
  EXPECT_FALSE(intruder.Open(Path(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive));
  // modeCreate would normally empty the file. The length of 5 shows that the refused open did not
  // truncate what the holder has locked.
  EXPECT_EQ(holder.GetLength(), 5);
}

// Another process holds the clip exclusively; our open fails until it lets go.
TEST_F(FileTest, ExclusiveHolderInOtherProcess) {
  test::WriteText(Path(), "clip bytes");
  // The child reports on ready once it has tried to open; the parent tells it through release when
  // to let go.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CFile holder;
    const char ok = holder.Open(Path(), CFile::modeRead | CFile::shareExclusive) ? '1' : '0';
    // The child leaves by _exit on all paths, so the forked copy of the test program runs no
    // destructors or exit handlers. Codes 2 and 3 tell which pipe failed.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char go;
    if (read(release[0], &go, 1) != 1) _exit(3);
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has answered, so the reader below cannot get in before the lock is
  // taken.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  CFile reader;
  EXPECT_FALSE(reader.Open(Path(), CFile::modeRead | CFile::shareDenyWrite));
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // Once the child is reaped its descriptors are closed and its lock is gone, so the last Open
  // cannot race with it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(reader.Open(Path(), CFile::modeRead | CFile::shareDenyWrite));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
}  // namespace korvo
