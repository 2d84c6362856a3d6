// The managers and loaders over containers with several recordings.
#include "store/file_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "container_builder.h"

namespace korvo {
namespace {

using test::Entry;

// Loads lists of container paths into the index and data managers and checks which readers are
// kept, which time span results and which callbacks are made. Recording builds one channel's
// segments with a picture each second, and the fixture writes them and loads their trailer before
// a loader runs. A path's place in the list is the ordinal of the recording it stands for, so one
// container is listed once per recording. CountingIndexManager notes the callbacks and passes the
// loaded and cleared ones on to the real manager.
constexpr uint32_t kGop = 0x1C00, kKey = 0x1400, kPic = 0x0800;
constexpr uint32_t k1000 = 1525341600;  // 2018-05-03 10:00:00

// Counts the calls the loaders make.
class CountingIndexManager : public CIndexFileManager {
 public:
  // The base call stays in so that the manager's own handling of a finished load still runs.
  void OnLoaded() override {
    ++loaded;
    CIndexFileManager::OnLoaded();
  }
  // Stores the path without calling the base version; a second failure would overwrite the first.
  void OnLoadFailed(const std::string& path) override { failedPath = path; }
  void OnCleared() override {
    ++cleared;
    CIndexFileManager::OnCleared();
  }
  int loaded = 0, cleared = 0;
  std::string failedPath;
};

// Yields two entries at `from` and one for each later second, so a span of five seconds gives
// seven. With `sorted` false a last picture jumps back to `from`, which breaks the order only if
// `to` is later than `from`.
test::Segments Recording(uint32_t channel, uint32_t from, uint32_t to, bool sorted = true) {
  std::vector<FrameIndexEntry> e = {Entry(kGop, from), Entry(kKey, from)};
  for (uint32_t s = from + 1; s <= to; ++s) e.push_back(Entry(kPic, s));
  if (!sorted) e.push_back(Entry(kPic, from));
  // Braced initialisers are evaluated left to right, so the offsets are assigned before the index
  // segment copies them.
  return test::Segments{test::DataSegmentFor(e), test::IndexSegment(channel, e)};
}

class FileManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }
  bool Write(const std::vector<test::Segments>& recordings) {
    return test::WriteContainer(path_, recordings) && test::LoadTable(path_);
  }
  std::vector<std::string> Paths(size_t n) const { return std::vector<std::string>(n, path_); }
  std::string path_ = test::TempPath("managers.bin");
};

TEST_F(FileManagerTest, EmptyListLoadsNothing) {
  CountingIndexManager index;
  CDataFileManager data;
  EXPECT_TRUE(LoadIndexFiles(index, {}));
  EXPECT_TRUE(LoadDataFiles(data, {}));
  EXPECT_EQ(index.count(), 0);
  EXPECT_EQ(data.count(), 0);
  // Loading nothing still counts as a completed load and is announced once.
  EXPECT_EQ(index.loaded, 1);
  // With nothing loaded the span is inverted, the begin at its maximum and the end at zero.
  EXPECT_EQ(index.beginTime(), (StreamTime{0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(index.endTime(), (StreamTime{0, 0}));
  EXPECT_TRUE(index.AllSorted());
  // Compared with an end of zero this time would be past it, so the empty span needs its own
  // answer.
  EXPECT_FALSE(index.IsPastEnd(StreamTime{k1000, 0}, true));
  EXPECT_EQ(index.extension(), "index");
  EXPECT_EQ(data.extension(), "h264");
}

TEST_F(FileManagerTest, OverlappingRecordingsSpanTheClip) {
  ASSERT_TRUE(Write({Recording(2, k1000, k1000 + 300), Recording(7, k1000 + 180, k1000 + 600)}));
  CountingIndexManager index;
  CDataFileManager data;
  ASSERT_TRUE(LoadIndexFiles(index, Paths(2)));
  ASSERT_TRUE(LoadDataFiles(data, Paths(2)));
  EXPECT_EQ(index.loaded, 1);
  EXPECT_EQ(index.beginTime(), (StreamTime{k1000, 0}));
  EXPECT_EQ(index.endTime(), (StreamTime{k1000 + 600, 0}));
  // Each direction looks at its own limit: forward is past after second 600, backward is past
  // before second 0. The limits themselves are still inside, and a time beyond the opposite limit
  // is not past, as with second 700 played backward.
  struct {
    StreamTime t;
    bool forward, past;
  } cases[] = {
      {{k1000 + 600, 0}, true, false},       {{k1000 + 600, 1000}, true, true},
      {{k1000 + 400, 0}, true, false},       {{k1000, 0}, false, false},
      {{k1000 - 1, 999000}, false, true},    {{k1000 - 1, 0}, true, false},
      {{k1000 + 700, 0}, false, false},
  };
  for (const auto& c : cases) {
    // The subtraction is unsigned, so one second before the clip shows as 4294967295 in a failure
    // message.
    EXPECT_EQ(index.IsPastEnd(c.t, c.forward), c.past) << c.t.seconds - k1000 << "." << c.t.microseconds
                                                        << (c.forward ? " forward" : " backward");
  }
  EXPECT_EQ(index.FindByChannel(7), index.FileAt(1));
  EXPECT_EQ(index.FindByChannel(3), nullptr);
  EXPECT_EQ(data.FindByOrdinal(1), data.FileAt(1));
  EXPECT_EQ(data.FindByOrdinal(2), nullptr);
  EXPECT_EQ(index.FileAt(index.count()), nullptr);
  EXPECT_EQ(index.FileAt(-1), nullptr);
}

TEST_F(FileManagerTest, FailureStopsTheWalkWithoutOnLoaded) {
  test::Segments broken = Recording(1, k1000, k1000 + 5);
  // One byte short of the 40-byte index header; the cut is made before writing, so the trailer
  // records 39 as well.
  broken.index.resize(39);
  ASSERT_TRUE(Write({Recording(0, k1000, k1000 + 5), broken, Recording(2, k1000, k1000 + 5)}));
  CountingIndexManager index;
  EXPECT_FALSE(LoadIndexFiles(index, Paths(3)));
  // The third recording is intact but comes after the failure, so only the first is kept.
  EXPECT_EQ(index.count(), 1);
  EXPECT_EQ(index.loaded, 0);
  EXPECT_EQ(index.failedPath, path_);
  // The first recording did load, yet the span stays untouched because it is settled only once the
  // whole list has succeeded.
  EXPECT_EQ(index.beginTime(), CIndexFileManager::kInitialBegin);
}

TEST_F(FileManagerTest, UnopenableContainerFailsTheDataLoader) {
  ASSERT_TRUE(Write({Recording(0, k1000, k1000 + 5), Recording(1, k1000, k1000 + 5)}));
  CDataFileManager data;
  EXPECT_FALSE(LoadDataFiles(data, {path_, path_ + ".missing"}));
  EXPECT_EQ(data.count(), 1);
}

TEST_F(FileManagerTest, SortedOnlyWhenEveryFileIs) {
  ASSERT_TRUE(Write({Recording(0, k1000, k1000 + 5), Recording(1, k1000, k1000 + 5, false)}));
  CIndexFileManager index;
  ASSERT_TRUE(LoadIndexFiles(index, Paths(2)));
  EXPECT_TRUE(index.FileAt(0)->isSorted());
  EXPECT_FALSE(index.AllSorted());
}

TEST_F(FileManagerTest, EmptyIndexTakesNoPartInTheSpan) {
  // This index is a bare 40-byte header without entries, so the recording has no times to offer
  // and the span must come from the other one alone.
  test::Segments empty{test::Bytes(4, 0), test::IndexSegment(5, {})};
  ASSERT_TRUE(Write({empty, Recording(1, k1000, k1000 + 5)}));
  CIndexFileManager index;
  ASSERT_TRUE(LoadIndexFiles(index, Paths(2)));
  EXPECT_EQ(index.beginTime(), (StreamTime{k1000, 0}));
  EXPECT_EQ(index.endTime(), (StreamTime{k1000 + 5, 0}));
  EXPECT_TRUE(index.IsPastEnd(StreamTime{k1000 + 6, 0}, true));
  EXPECT_FALSE(index.IsPastEnd(StreamTime{k1000 + 5, 0}, true));
}

TEST_F(FileManagerTest, CloseAllClearsAndResets) {
  ASSERT_TRUE(Write({Recording(0, k1000, k1000 + 5)}));
  CountingIndexManager index;
  ASSERT_TRUE(LoadIndexFiles(index, Paths(1)));
  // This second owner keeps the reader alive after the manager lets go of it.
  std::shared_ptr<CIndexFile> held = index.FileAt(0);
  // Moves the cursor away from its reset position, which equals VideoCount(), so that the reset
  // has something to undo.
  held->SetForwardCursor(0);
  index.ResetCursorsAll();
  EXPECT_EQ(held->forwardCursor(), held->VideoCount());
  // Passing true closes silently: the readers go, but OnCleared is not called and the span is not
  // reset.
  index.CloseAll(true);
  EXPECT_EQ(index.count(), 0);
  EXPECT_EQ(index.cleared, 0);
  EXPECT_EQ(index.endTime(), (StreamTime{k1000 + 5, 0}));  // silent: times kept
  EXPECT_FALSE(held->IsOpen());  // closed, but still alive for its holder
  EXPECT_EQ(held->VideoCount(), 7u);
  // A manager that was closed silently can be loaded again.
  ASSERT_TRUE(LoadIndexFiles(index, Paths(1)));
  index.CloseAll(false);
  EXPECT_EQ(index.cleared, 1);
  EXPECT_EQ(index.beginTime(), CIndexFileManager::kInitialBegin);
  EXPECT_EQ(index.endTime(), CIndexFileManager::kInitialEnd);
}

// A clip large enough for the loader's threads: failures anywhere give the
// same report, the same readers kept and in the same order, as loading one
// reader after the other; the manager hears of it on the caller's thread.
TEST_F(FileManagerTest, LargeClipLoadsInOrderAndReportsTheFirstFailureOnly) {
  constexpr int kRecordings = 6;
  constexpr uint32_t kSeconds = 25000;  // 25,002 entries, 500 KB of index each
  std::vector<test::Segments> recordings;
  for (int k = 0; k < kRecordings; ++k) recordings.push_back(Recording(10 + k, k1000 + 7 * k, k1000 + 7 * k + kSeconds));
  ASSERT_TRUE(Write(recordings));
  // Each index is 40 + 25,002 * 20 = 500,080 bytes, about 3 MB for six. The assertion below guards
  // the premise: under the threshold the parallel path would not be exercised.
  uint64_t indexBytes = 0;
  for (const test::Segments& r : recordings) indexBytes += r.index.size();
  ASSERT_GE(indexBytes, kParallelIndexLoadMinBytes);

  struct Case {
    const char* name;
    std::vector<int> missing;  // recordings whose path names no file
    int kept;                  // readers the manager holds afterwards
  };
  // The readers kept are those before the lowest missing recording. With 4 and 2 missing that is 0
  // and 1, whichever failure a thread meets first.
  const Case cases[] = {
      {"every recording loads", {}, kRecordings},
      {"the first is missing", {0}, 0},
      {"a middle one is missing", {3}, 3},
      {"the last is missing", {5}, 5},
      {"two are missing: the first is reported", {4, 2}, 2},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths = Paths(kRecordings);
    // The number in the suffix makes each missing path distinct, so failedPath tells which failure
    // was reported.
    for (int k : c.missing) paths[static_cast<size_t>(k)] = path_ + ".missing" + std::to_string(k);
    struct Watching : CountingIndexManager {
      void OnLoadFailed(const std::string& path) override {
        ++failures;
        // Once false this stays false, so one callback on another thread is enough to fail the
        // check.
        onCaller = onCaller && std::this_thread::get_id() == caller;
        CountingIndexManager::OnLoadFailed(path);
      }
      void OnLoaded() override {
        onCaller = onCaller && std::this_thread::get_id() == caller;
        CountingIndexManager::OnLoaded();
      }
      std::thread::id caller;
      int failures = 0;
      bool onCaller = true;
    } index;
    // A default thread id matches no running thread, so this has to be set before loading.
    index.caller = caller;
    EXPECT_EQ(LoadIndexFiles(index, paths), c.missing.empty());
    ASSERT_EQ(index.count(), c.kept);
    EXPECT_TRUE(index.onCaller);
    EXPECT_EQ(index.loaded, c.missing.empty() ? 1 : 0);
    EXPECT_EQ(index.failures, c.missing.empty() ? 0 : 1);
    // Kept readers fill places 0 to kept - 1, so paths[kept] is the first one that failed.
    EXPECT_EQ(index.failedPath, c.missing.empty() ? "" : paths[static_cast<size_t>(c.kept)]);
    for (int k = 0; k < c.kept; ++k) {
      const auto f = index.FileAt(k);
      EXPECT_EQ(f->fileOrdinal(), k);
      EXPECT_EQ(f->channel(), static_cast<uint32_t>(10 + k));
      EXPECT_TRUE(f->IsOpen());
      EXPECT_EQ(f->VideoCount(), kSeconds + 2);
      EXPECT_EQ(f->FirstTime(), (StreamTime{k1000 + 7u * k, 0}));
    }
    if (c.missing.empty()) {
      EXPECT_EQ(index.beginTime(), (StreamTime{k1000, 0}));
      // The last recording starts 35 seconds in and runs 25,000 more, so the clip ends at second
      // 25,035.
      EXPECT_EQ(index.endTime(), (StreamTime{k1000 + 7 * (kRecordings - 1) + kSeconds, 0}));
    }
  }
}

}  // namespace
}  // namespace korvo
