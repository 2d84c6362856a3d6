// The launcher's cache rules, on small bundles packed by the real packer
// behind the real launcher. The bundle's "loader" is a shell script that
// writes down how it was started, so the launcher's whole path (find the
// bundle, unpack, run) is checked without the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portable_cache.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo::portable {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::RunProcess;
using test::TempDir;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care about the difference have to check for existence or for content themselves.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of its statement, so the text is on its way to the
// file before the mode changes. The mode is set outright rather than at creation, which keeps the
// umask from altering it: a script meant to be 0755 really is.
void WriteText(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// A fake loader: records its arguments (one a line) and the environment the
// launcher sets, then exits with $KORVO_TEST_EXIT.
constexpr char kFakeLoader[] =
    "#!/bin/sh\n"
    "out=${KORVO_TEST_RECORD:?}\n"
    "printf '%s\\n' \"$0\" \"$@\" >\"$out\"\n"
    "echo \"FONTCONFIG_FILE=$FONTCONFIG_FILE\" >>\"$out\"\n"
    "echo \"ALSA_CONFIG_PATH=$ALSA_CONFIG_PATH\" >>\"$out\"\n"
    "echo \"KORVO_PORTABLE_ROOT=$KORVO_PORTABLE_ROOT\" >>\"$out\"\n"
    "exit ${KORVO_TEST_EXIT:-0}\n";

// Stages a small tree like the real one and packs it behind the launcher.
class PortableCacheTest : public ::testing::Test {
 protected:
  // Packing runs once per suite, not per test. The suites derived from this class inherit the
  // function and its statics, so each of them packs the image anew before its first test and drops
  // the folder after its last.
  static void SetUpTestSuite() {
    work_ = new TempDir();
    const std::string stage = *work_ / "stage";
    WriteText(stage + "/lib/ld-linux-x86-64.so.2", kFakeLoader, fs::perms(0755));
    // The length matters elsewhere: the damage cases and the launcher test expect 300000 in
    // messages and file sizes, so a change here has to be made there as well.
    WriteText(stage + "/lib/libexample.so.1", std::string(300000, 'L'));
    WriteText(stage + "/bin/korvo-player", "player bytes", fs::perms(0755));
    WriteText(stage + "/share/licenses/LIBRARIES", "lib/libexample.so.1\texample\t1\tMIT\tnowhere\n");
    // No file lies in this folder, so it reaches the cache only if the bundle records folders in
    // their own right. The first-start test looks for it.
    fs::create_directories(stage + "/share/empty");
    image_ = *work_ / "image";
    const ProcessResult r = RunProcess({KORVO_PACK_PATH, "--launcher", KORVO_LAUNCHER_PATH, "--stage", stage,
                                        "--out", image_, "--level", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }

  // A fatal failure here skips the test body, but TearDown still runs, so CloseBundle is also
  // called on a source that OpenBundle could not open.
  void SetUp() override {
    ASSERT_FALSE(image_.empty());
    std::string error;
    ASSERT_TRUE(OpenBundle(image_, source_, error)) << error;
  }
  void TearDown() override { CloseBundle(source_); }

  // This must stay the path the launcher derives from XDG_CACHE_HOME in Launch, namely that folder
  // plus korvo-player. Then the calls made in this process and the started image work on the same
  // cache, and one can check what the other left.
  std::string Root() const { return dir_ / "cache/korvo-player"; }
  std::string Unpacked() const { return Root() + "/" + BundleName(source_.header); }

  // Runs the image with XDG_CACHE_HOME under this test's folder.
  ProcessResult Launch(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {image_};
    argv.insert(argv.end(), args.begin(), args.end());
    // TMPDIR points into the test's folder as well, so that a fallback folder made by the launcher
    // appears where the refusal test can recognise its path.
    std::vector<std::string> environment = {"XDG_CACHE_HOME=" + (dir_ / "cache"),
                                            "KORVO_TEST_RECORD=" + (dir_ / "record"), "TMPDIR=" + dir_.path()};
    environment.insert(environment.end(), env.begin(), env.end());
    return RunProcess(argv, environment, 30000);
  }

  // An empty argument was recorded as an empty line and comes back as an empty string, while the
  // final newline adds no element. Without a record the result is an empty vector, so check for
  // that before indexing.
  std::vector<std::string> RecordedLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(dir_ / "record"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The folder and the image are shared by the tests of a suite, whereas dir_ and source_ belong
  // to the fixture object that is built for each test. Every test therefore starts without a cache
  // and must leave the image unchanged.
  static TempDir* work_;
  static std::string image_;
  TempDir dir_;
  BundleSource source_;
};

TempDir* PortableCacheTest::work_ = nullptr;
std::string PortableCacheTest::image_;

TEST_F(PortableCacheTest, FirstStartUnpacksPrivatelyAndLaterStartsReuse) {
  PreparedFolder folder;
  bool refused = true;
  std::string error;
  ASSERT_TRUE(PrepareCacheFolder(source_, Root(), folder, refused, error)) << error;
  EXPECT_TRUE(folder.unpacked);
  EXPECT_EQ(folder.dir, Unpacked());
  // The mask drops the set-id and sticky bits, so the comparison is with exactly 0700: a single
  // bit for group or others fails it.
  EXPECT_EQ(fs::status(Root()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder.dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ReadText(folder.dir + "/lib/libexample.so.1"), std::string(300000, 'L'));
  EXPECT_EQ(ReadText(folder.dir + "/bin/korvo-player"), "player bytes");
  EXPECT_TRUE(fs::is_directory(folder.dir + "/share/empty"));
  EXPECT_NE(fs::status(folder.dir + "/bin/korvo-player").permissions() & fs::perms::owner_exec, fs::perms::none);
  // No temporary folder is left beside it.
  int entries = 0;
  // Names that begin with a dot are what the test takes for temporary folders. The iterator
  // already leaves out "." and "..", so anything counted is a real leftover.
  for (const auto& e : fs::directory_iterator(Root())) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);

  // The same folder object is passed again while its unpacked flag is still true from the first
  // call, so this also checks that the function resets its result.
  ASSERT_TRUE(PrepareCacheFolder(source_, Root(), folder, refused, error)) << error;
  EXPECT_FALSE(folder.unpacked);
  EXPECT_TRUE(folder.repaired.empty());
}

// The damage function gets the unpacked bundle folder. The problem is only a part of the expected
// text and is searched for in the reason given for the repair.
struct DamageCase {
  const char* name;
  void (*damage)(const std::string& dir);
  const char* problem;
};
// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class PortableCacheDamage : public PortableCacheTest, public ::testing::WithParamInterface<DamageCase> {};

// The first call makes a whole folder, the damage is done to it, and the second call has to
// notice. Checking the reason as well as the flag ensures that the folder was unpacked again for
// this damage and not for some other cause.
TEST_P(PortableCacheDamage, IsDetectedAndUnpackedAgain) {
  PreparedFolder folder;
  bool refused = false;
  std::string error;
  ASSERT_TRUE(PrepareCacheFolder(source_, Root(), folder, refused, error)) << error;
  GetParam().damage(folder.dir);
  ASSERT_TRUE(PrepareCacheFolder(source_, Root(), folder, refused, error)) << error;
  EXPECT_TRUE(folder.unpacked);
  EXPECT_NE(folder.repaired.find(GetParam().problem), std::string::npos) << folder.repaired;
  EXPECT_EQ(ReadText(folder.dir + "/lib/libexample.so.1"), std::string(300000, 'L'));
  std::string problem;
  EXPECT_TRUE(VerifyUnpacked(folder.dir, BundleName(source_.header), problem)) << problem;
}

// Two cases touch a library and two the manifest alone. With the manifest gone all files are still
// whole, yet the folder counts as unfinished, because the manifest is the last thing written.
INSTANTIATE_TEST_SUITE_P(
    Damage, PortableCacheDamage,
    ::testing::Values(
        DamageCase{"TruncatedLibrary", [](const std::string& d) { fs::resize_file(d + "/lib/libexample.so.1", 4096); },
                   "lib/libexample.so.1 is 4096 bytes, the bundle's copy 300000"},
        DamageCase{"MissingLibrary", [](const std::string& d) { fs::remove(d + "/lib/libexample.so.1"); },
                   "lib/libexample.so.1 is missing"},
        DamageCase{"NoManifest", [](const std::string& d) { fs::remove(d + "/" + kManifestName); }, "no manifest"},
        DamageCase{"ManifestOfAnotherBundle",
                   [](const std::string& d) {
                     // The files stay intact here. The bundle name in the manifest's first line
                     // differs from the one in the image's header, and that alone has to
                     // disqualify the folder.
                     fs::remove(d + "/" + kManifestName);
                     WriteText(d + "/" + kManifestName, "korvo-bundle 000000000000000000000000\n");
                   },
                   "another bundle"}),
    [](const auto& info) { return std::string(info.param.name); });

// The prepare function puts something unacceptable at the root path. The second path is a spare
// place outside the cache, which the symbolic link case uses as its target.
struct RefusalCase {
  const char* name;
  bool needsRoot;  // chown to another user
  void (*prepare)(const std::string& root, const std::string& elsewhere);
  const char* reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PortableCacheRefusal : public PortableCacheTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PortableCacheRefusal, RefusesTheFolderAndTheLauncherFallsBackToATemporaryOne) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  // Only the parent is made, since what stands at the root path itself, be it a folder, a link or
  // a file, is up to the case.
  fs::create_directories(fs::path(Root()).parent_path());
  GetParam().prepare(Root(), dir_ / "elsewhere");
  PreparedFolder folder;
  bool refused = false;
  std::string error;
  EXPECT_FALSE(PrepareCacheFolder(source_, Root(), folder, refused, error));
  EXPECT_TRUE(refused);
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  // The path is resolved through a symbolic link too, so in that case this also shows that nothing
  // was written into the link's target.
  EXPECT_FALSE(fs::exists(Unpacked()));

  // The launcher says why once, runs from a private temporary folder,
  // hands on the exit status and removes the folder afterwards.
  const ProcessResult r = Launch({"x"}, {"KORVO_TEST_EXIT=7"});
  // The status of the fake loader comes back through the launcher, which has to outlive it in
  // order to remove the folder.
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unpacking into a private temporary folder"), std::string::npos) << r.err;
  // The first newline must be the last character, which means exactly one line. For an empty text
  // both sides would be npos and agree, so the two checks above are what demand a message.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  const std::vector<std::string> lines = RecordedLines();
  ASSERT_FALSE(lines.empty());
  // The first recorded line is the script's own path, here
  // $TMPDIR/korvo-player-.../lib/ld-linux-x86-64.so.2. Searching backwards from position 0 makes
  // this a test for a prefix.
  EXPECT_EQ(lines[0].rfind(dir_ / "korvo-player-", 0), 0u) << lines[0];
  // Two steps up from the loader, past lib, is the temporary folder itself. The record survives
  // its removal because it is written directly into dir_.
  EXPECT_FALSE(fs::exists(fs::path(lines[0]).parent_path().parent_path())) << "the temporary folder is removed";
  EXPECT_FALSE(fs::exists(Unpacked()));
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, PortableCacheRefusal,
    ::testing::Values(
        RefusalCase{"OwnedByAnotherUser", true,
                    [](const std::string& root, const std::string&) {
                      fs::create_directory(root);
                      // The mode is made acceptable first, so that the owner is the one thing left
                      // to object to. Root could write there regardless, so the refusal must come
                      // from comparing owners and not from a failed write.
                      fs::permissions(root, fs::perms(0700));
                      ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
                    },
                    "belongs to user 65534"},
        RefusalCase{"WritableByOthers", false,
                    [](const std::string& root, const std::string&) {
                      fs::create_directory(root);
                      // The mode is set separately because the umask would strip the write bits
                      // from a newly created folder, and the case would then test nothing.
                      fs::permissions(root, fs::perms(0777));
                    },
                    "can be written by other users (mode 0777)"},
        RefusalCase{"WritableByTheGroup", false,
                    [](const std::string& root, const std::string&) {
                      fs::create_directory(root);
                      fs::permissions(root, fs::perms(0770));
                    },
                    "can be written by other users (mode 0770)"},
        RefusalCase{"ASymbolicLink", false,
                    [](const std::string& root, const std::string& elsewhere) {
                      fs::create_directory(elsewhere);
                      // The target is a private folder of this user, so it would be accepted by
                      // itself and the link is the only ground for refusal.
                      fs::permissions(elsewhere, fs::perms(0700));
                      fs::create_directory_symlink(elsewhere, root);
                    },
                    "is a symbolic link"},
        RefusalCase{"AFile", false, [](const std::string& root, const std::string&) { WriteText(root, "x"); },
                    "is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortableCacheTest, StartsAtOnceUnpackOnceAndAllRun) {
  constexpr int kStarts = 4;
  // Children report on the first pipe that they are up, wait on the second until they are
  // released, and send their outcome over the third.
  int ready[2], go[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(report), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kStarts; ++i) {
    // The children inherit source_.fd, and with it one file offset that they all share with the
    // parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c = 0;
      (void)!write(ready[1], "r", 1);
      (void)!read(go[0], &c, 1);  // all start together
      PreparedFolder folder;
      bool refused = false;
      std::string error;
      const bool ok = PrepareCacheFolder(source_, Root(), folder, refused, error);
      const char result = !ok ? 'F' : folder.unpacked ? 'U' : 'R';
      (void)!write(report[1], &result, 1);
      // Leaving at once keeps the child from returning into the test runner and from flushing
      // output buffers copied from the parent.
      _exit(0);
    }
    children.push_back(child);
  }
  char c;
  for (int i = 0; i < kStarts; ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Each child takes one byte, so there must be as many bytes as children. They are sent only
  // after all four have reported, which makes the calls overlap as far as possible.
  ASSERT_EQ(write(go[1], std::string(kStarts, 'g').data(), kStarts), kStarts);
  std::string results;
  for (int i = 0; i < kStarts; ++i) {
    ASSERT_EQ(read(report[0], &c, 1), 1);
    results += c;
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1], report[0], report[1]}) close(fd);
  // Outcomes arrive in any order. Sorting turns "RURR", for example, into "RRRU", so one
  // comparison proves one unpacking, three reuses and no failure.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, "RRRU") << "U: unpacked, R: reused, F: failed";
  std::string problem;
  EXPECT_TRUE(VerifyUnpacked(Unpacked(), BundleName(source_.header), problem)) << problem;

  // Two launchers at once both run.
  test::Process a, b;
  // A second cache folder makes both launchers face a missing bundle again. Their records go to
  // /dev/null because they would otherwise write to the same file.
  std::vector<std::string> env = {"XDG_CACHE_HOME=" + (dir_ / "cache2"), "KORVO_TEST_RECORD=/dev/null"};
  ASSERT_TRUE(a.Start({image_}, env));
  ASSERT_TRUE(b.Start({image_}, env));
  EXPECT_EQ(a.Wait(30000).status, 0);
  EXPECT_EQ(b.Wait(30000).status, 0);
}

TEST_F(PortableCacheTest, LauncherRunsTheBundledPlayerThroughTheBundledLoader) {
  // The arguments include one with a space and an empty one, to show that they are handed on
  // unsplit and undropped. The caller's library folder is expected ahead of the bundle's, so a
  // library placed there is found first.
  const ProcessResult r = Launch({"--info", "two words", ""}, {"KORVO_PORTABLE_LIBS=/opt/mine"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string dir = Unpacked();
  const std::vector<std::string> expected = {dir + "/lib/ld-linux-x86-64.so.2",
                                             "--library-path",
                                             "/opt/mine:" + dir + "/lib",
                                             dir + "/bin/korvo-player",
                                             "--self",
                                             image_,
                                             "--info",
                                             "two words",
                                             "",
                                             "FONTCONFIG_FILE=" + dir + "/etc/fonts/fonts.conf",
                                             "ALSA_CONFIG_PATH=" + dir + "/share/alsa/alsa.conf",
                                             "KORVO_PORTABLE_ROOT=" + dir};
  EXPECT_EQ(RecordedLines(), expected);

  // A damaged cache is repaired by the next start, which says so.
  fs::resize_file(dir + "/lib/libexample.so.1", 10);
  const ProcessResult again = Launch({});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("lib/libexample.so.1 is 10 bytes"), std::string::npos) << again.err;
  EXPECT_EQ(fs::file_size(dir + "/lib/libexample.so.1"), 300000u);
}

struct BrokenImageCase {
  const char* name;
  int64_t cutFromEnd;  // bytes removed from the end
  int64_t flipFromEnd; // a byte changed this far from the end (0: none)
  const char* message;
};
void PrintTo(const BrokenImageCase& c, std::ostream* os) { *os << c.name; }

class PortableBrokenImage : public PortableCacheTest, public ::testing::WithParamInterface<BrokenImageCase> {};

TEST_P(PortableBrokenImage, IsRefusedWithTheCauseAndLeavesNoCache) {
  std::string bytes = ReadText(image_);
  const BrokenImageCase& c = GetParam();
  // The position counts from the end of the untouched image, so the change comes before the cut.
  // XOR with a non-zero value alters the byte whatever it held.
  if (c.flipFromEnd > 0) bytes[bytes.size() - static_cast<size_t>(c.flipFromEnd)] ^= 0x5A;
  bytes.resize(bytes.size() - static_cast<size_t>(c.cutFromEnd));
  const std::string broken = dir_ / "broken";
  WriteText(broken, bytes, fs::perms(0755));
  const ProcessResult r = RunProcess({broken}, {"XDG_CACHE_HOME=" + (dir_ / "cache"), "KORVO_TEST_RECORD=/dev/null"});
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Unpacked()));
  int left = 0;
  std::error_code code;
  // The error code overload matters: if the image was refused before the root was made, the
  // iterator is simply empty instead of throwing. A lock file may stay, anything else counts as a
  // leftover.
  for (const auto& e : fs::directory_iterator(Root(), code)) left += e.path().extension() != ".lock";
  EXPECT_EQ(left, 0) << "no half-unpacked folder is left";
}

// The changed byte leaves the length right, so that case can be recognised only by the contents.
INSTANTIATE_TEST_SUITE_P(
    Broken, PortableBrokenImage,
    ::testing::Values(BrokenImageCase{"Truncated", 10, 0, "a truncated image"},
                      // The frame's checksum covers the last block.
                      BrokenImageCase{"DamagedByte", 0, 2, "the bundle is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::portable
