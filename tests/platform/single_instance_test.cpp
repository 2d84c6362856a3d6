/*
 * Checks how copies of the program find one another through CSingleInstance: one holder per name,
 * kept by a lock file, and a local socket on which later copies ask the holder to raise itself or
 * open a path. The fixture points XDG_RUNTIME_DIR at a fresh folder first, because the lock and
 * socket paths both come from it. The holder answers while this thread's Qt events are pumped, so
 * a blocking ask that should succeed runs on a second thread or in a child process. Results from
 * helper threads come back through atomics.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "test_support.h"

namespace korvo {
namespace {

// Stem of both file names: the lock adds ".lock", the socket a dash and the user id, so user 1000
// gets MUTEX_KORVOCLIP-1000.
constexpr char kName[] = "MUTEX_KORVOCLIP";
constexpr char kChildEnv[] = "KORVO_SINGLE_INSTANCE_CHILD";

// Each test gets its own runtime folder, so it meets neither a running
// player nor another test.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureCoreApp();
    ASSERT_FALSE(runtime_.path().empty());
    // RuntimeFolder() passes over a folder that others may enter, so without mode 0700 the tests
    // would work somewhere else.
    ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }

  // Belongs to the fixture, so the folder outlives the locks and sockets, which are locals of the
  // test bodies.
  test::TempDir runtime_;
};

TEST_F(SingleInstanceTest, LockFileAndServerLiveInRuntimeFolder) {
  CSingleInstance instance(kName);
  EXPECT_EQ(CSingleInstance::RuntimeFolder().toStdString(), runtime_.path());
  EXPECT_EQ(instance.LockFilePath().toStdString(), runtime_ / "MUTEX_KORVOCLIP.lock");
  EXPECT_EQ(instance.ServerName().toStdString(), runtime_ / ("MUTEX_KORVOCLIP-" + std::to_string(getuid())));
}

TEST_F(SingleInstanceTest, SecondHolderIsRefusedUntilFirstEnds) {
  // Held by pointer so that the first holder can end halfway through, while the refused one still
  // exists.
  auto first = std::make_unique<CSingleInstance>(kName);
  ASSERT_TRUE(first->Acquire(nullptr));
  EXPECT_TRUE(first->Acquire(nullptr)) << "again on the holder";
  EXPECT_TRUE(FileExists(first->LockFilePath().toStdString()));
  // Both objects are in this process, so the lock must tell holders apart by object, not just by
  // process.
  CSingleInstance second(kName);
  EXPECT_FALSE(second.Acquire(nullptr));
  CSingleInstance other("MUTEX_OTHER");
  EXPECT_TRUE(other.Acquire(nullptr)) << "another name is another lock";
  first.reset();
  CSingleInstance third(kName);
  EXPECT_TRUE(third.Acquire(nullptr));
}

TEST_F(SingleInstanceTest, AskWithoutFirstCopyFails) {
  CSingleInstance lone(kName);
  const auto start = std::chrono::steady_clock::now();
  // The bound below is ten times this timeout: a busy machine still passes, an ask that hangs does
  // not.
  EXPECT_FALSE(lone.AskFirstToRaise(200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A socket file left by a copy that crashed does not keep the next first
// copy from listening.
TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
  CSingleInstance first(kName);
  test::WriteText(first.ServerName().toStdString(), "stale");
  int raised = 0;
  ASSERT_TRUE(first.Acquire([&] { ++raised; }));
  // -1 means still asking, 0 refused or timed out, 1 answered.
  std::atomic<int> asked{-1};
  std::thread second([&] {
    CSingleInstance copy(kName);
    asked = copy.AskFirstToRaise(3000) ? 1 : 0;
  });
  // Waits for both sides, as the answer and the callback may complete in either order. The limit
  // is longer than the asker's 3000 ms, so join() is not left waiting on a thread that needs more
  // events.
  EXPECT_TRUE(test::PumpUntil([&] { return asked.load() != -1 && raised > 0; }, 5000));
  second.join();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(raised, 1);
}

TEST_F(SingleInstanceTest, ForeignRequestDoesNotRaise) {
  CSingleInstance first(kName);
  int raised = 0;
  ASSERT_TRUE(first.Acquire([&] { ++raised; }));
  std::atomic<bool> closed{false};
  std::thread stranger([&] {
    QLocalSocket socket;
    socket.connectToServer(first.ServerName());
    if (socket.waitForConnected(2000)) {
      socket.write("hello\n");
      socket.waitForBytesWritten(2000);
      socket.waitForDisconnected(2000);
    }
    // True only if the connection is over and the holder sent nothing back.
    closed = socket.state() == QLocalSocket::UnconnectedState && socket.bytesAvailable() == 0;
  });
  // The result is checked after join() instead, when the stranger has surely stored its final
  // value.
  test::PumpUntil([&] { return closed.load(); }, 3000);
  stranger.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(raised, 0);
}

// A second copy hands over its path made absolute, whatever bytes the
// name holds; the first gets it whole and raises nothing else.
TEST_F(SingleInstanceTest, OpenRequestCarriesTheAbsolutePath) {
  CSingleInstance first(kName);
  int raised = 0;
  std::vector<QString> opened;
  ASSERT_TRUE(first.Acquire([&] { ++raised; }, [&](const QString& path) { opened.push_back(path); }));
  // The second path holds a space, a percent sign and a line break, which a one-line request can
  // carry only in encoded form. In the third the dots are folded away: from /work, "./x/../y.exe"
  // arrives as "/work/y.exe", though no folder x exists.
  const struct {
    QString given;
    QString expected;
  } cases[] = {
      {QStringLiteral("/clips/evidence.exe"), QStringLiteral("/clips/evidence.exe")},
      {QStringLiteral("rel dir/a%b\nc\u00e9.clip"),
       QDir::currentPath() + QStringLiteral("/rel dir/a%b\nc\u00e9.clip")},
      {QStringLiteral("./x/../y.exe"), QDir::currentPath() + QStringLiteral("/y.exe")},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so a size of 1 below means exactly one call for this request.
    opened.clear();
    std::atomic<int> asked{-1};
    std::thread second([&] {
      CSingleInstance copy(kName);
      asked = copy.AskFirstToOpen(c.given, 3000) ? 1 : 0;
    });
    EXPECT_TRUE(test::PumpUntil([&] { return asked.load() != -1 && !opened.empty(); }, 5000));
    second.join();
    EXPECT_EQ(asked.load(), 1) << c.given.toStdString();
    ASSERT_EQ(opened.size(), 1u) << c.given.toStdString();
    EXPECT_EQ(opened[0], c.expected);
  }
  EXPECT_EQ(raised, 0);
}

// Lines that are not a request of ours get no answer and no action.
TEST_F(SingleInstanceTest, MalformedAndOverlongRequestsAreIgnored) {
  CSingleInstance first(kName);
  int acted = 0;
  ASSERT_TRUE(first.Acquire([&] { ++acted; }, [&](const QString&) { ++acted; }));
  // One byte over kMaxRequest by itself, before the word and the line break are added.
  const QByteArray longPath = "/" + QByteArray(CSingleInstance::kMaxRequest, 'a');
  const QByteArray cases[] = {
      "open relative.exe\n",                                           // not absolute
      "open /a b.exe\n",                                               // not encoded
      "open \n",                                                       // no path
      "open %2Fa%00b\n",                                               // a NUL in the name
      "raise now\n",                                                   // another word
      "open " + longPath + "\n",                                       // longer than the limit
      QByteArray(CSingleInstance::kMaxRequest + 10, 'r'),              // no line break at all
  };
  for (const QByteArray& line : cases) {
    // Starts as answered, so silence has to be observed and is not the default.
    std::atomic<bool> answered{true}, done{false};
    std::thread stranger([&] {
      QLocalSocket socket;
      socket.connectToServer(first.ServerName());
      if (socket.waitForConnected(2000)) {
        socket.write(line);
        socket.waitForBytesWritten(2000);
        socket.waitForDisconnected(3000);
      }
      answered = socket.bytesAvailable() > 0;
      done = true;
    });
    test::PumpUntil([&] { return done.load(); }, 6000);
    stranger.join();
    EXPECT_FALSE(answered.load()) << line.left(40).toStdString();
  }
  EXPECT_EQ(acted, 0);
  // The limit is what a second copy's own check refuses too.
  CSingleInstance copy(kName);
  EXPECT_FALSE(copy.AskFirstToOpen(QString::fromLatin1(longPath), 1000));
  // The condition never holds, so this pumps for the full 200 ms and gives a request sent by
  // mistake time to reach the holder.
  test::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(acted, 0);
}

// Only this user may reach the socket: it lives in a folder no one else
// may enter, and a runtime folder others can enter is not used.
TEST_F(SingleInstanceTest, TheSocketIsPrivateToTheUser) {
  CSingleInstance first(kName);
  ASSERT_TRUE(first.Acquire(nullptr));
  struct stat st;
  ASSERT_EQ(stat(first.ServerName().toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // 077 picks out the group and other bits: 0700 leaves 0, while the 0755 set below would leave
  // 055.
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
  ASSERT_EQ(stat(runtime_.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  ASSERT_EQ(chmod(runtime_.path().c_str(), 0755), 0);
  EXPECT_NE(CSingleInstance::RuntimeFolder().toStdString(), runtime_.path());
  ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
}

// The second copy: this same test program started again with kChildEnv set.
TEST_F(SingleInstanceTest, SecondCopyInOtherProcessAsksFirstToRaise) {
  CSingleInstance first(kName);
  int raised = 0;
  ASSERT_TRUE(first.Acquire([&] { ++raised; }));

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildEnv, "1");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path()));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  // The filter keeps the child to its one test; without it the child would run this test as well
  // and start a further child.
  child.start(QString::fromStdString(GetModulePath()),
              {"--gtest_filter=SingleInstanceChild.SecondCopy"});
  ASSERT_TRUE(child.waitForStarted(5000));
  // Pumps rather than blocking on the child, whose request is answered only while this thread
  // handles events.
  EXPECT_TRUE(test::PumpUntil([&] { return child.state() == QProcess::NotRunning; }, 15000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << "the second copy failed its checks";
  EXPECT_EQ(raised, 1);
}

// Refusal comes first, which shows that the lock holds across processes; then the ask must reach
// the parent. A failed check turns into the exit code the parent reads.
TEST(SingleInstanceChild, SecondCopy) {
  if (qgetenv(kChildEnv).isEmpty()) GTEST_SKIP() << "runs only as the second process of SecondCopyInOtherProcessAsksFirstToRaise";
  test::EnsureCoreApp();
  CSingleInstance second(kName);
  EXPECT_FALSE(second.Acquire(nullptr));
  EXPECT_TRUE(second.AskFirstToRaise(5000));
}

}  // namespace
}  // namespace korvo
