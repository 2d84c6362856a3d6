// The reads of an index segment's entry area: the two-thread form against
// the inline loop on real files, with reads that fail, come up short or end
// early at the first, a middle and the last chunk; and CIndexFile::Parse of
// segments around the size where the second thread starts.
#include "store/index_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container_builder.h"
#include "platform/file.h"
#include "store/index_file.h"
#include "store/index_scan.h"

namespace korvo {
namespace {

constexpr uint32_t kChunk = kIndexChunkBytes;
constexpr uint32_t kStart = 40;  // where the entry area begins in the test file
// The entry area the test file holds after kStart: 40 chunks and a partial
// record; areas claiming more end early at the file's end.
constexpr uint32_t kFileArea = 40 * kChunk + 13;

// What a source is told to do to one of its calls.
enum class Fault { None, ReadFails, ReadShort, ReadEmpty, SeekFails };

// Slows one side now and then, so that the other waits for it.
// Stalled: two reads take milliseconds, as when the reading thread gets no
// processor for a while (the other thread then reads on alone).
enum class Pace { Even, SlowSink, SlowSource, Stalled };

const char* PaceName(Pace p) {
  switch (p) {
    case Pace::Even:
      return "even";
    case Pace::SlowSink:
      return "slow sink";
    case Pace::SlowSource:
      return "slow source";
    case Pace::Stalled:
      return "stalled";
    default:
      return "?";
  }
}

// The slow side of a case is slow for real: the pause is the behaviour
// imitated (a reader on a busy disk, a stalled one), not a wait.
void Pause(uint32_t call, Pace pace, Pace slowSide) {
  constexpr std::chrono::microseconds kSlowCall{150};
  constexpr std::chrono::milliseconds kStall{3};
  if (pace == slowSide && call % 3 == 1) std::this_thread::sleep_for(kSlowCall);
  if (pace == Pace::Stalled && slowSide == Pace::SlowSource && (call == 3 || call == 12)) {
    std::this_thread::sleep_for(kStall);
  }
}

struct Injected {
  Fault fault;
  int at;  // which read (or, for SeekFails, which seek) call, from 0
};

// A real file read through CFile; the calls named by `faults` do what they
// say instead. Every call and its result is logged.
class FaultySource final : public IndexByteSource {
 public:
  FaultySource(const std::string& path, std::vector<Injected> faults, Pace pace)
      : faults_(std::move(faults)), pace_(pace) {
    opened_ = file_.Open(path, CFile::modeRead | CFile::shareDenyWrite);
  }
  bool opened() const { return opened_; }
  const std::vector<std::string>& log() const { return log_; }

  int64_t SeekTo(uint64_t offset) override {
    const int k = seeks_++;
    int64_t r;
    if (FaultAt(k, true) == Fault::SeekFails) {
      errno = ESPIPE;
      r = -1;
    } else {
      r = file_.Seek(static_cast<int64_t>(offset), CFile::begin);
    }
    log_.push_back("seek " + std::to_string(offset) + " -> " + std::to_string(r));
    return r;
  }
  int64_t Read(uint8_t* buffer, uint32_t count) override {
    const int k = reads_++;
    Pause(static_cast<uint32_t>(k), pace_, Pace::SlowSource);
    int64_t r;
    switch (FaultAt(k, false)) {
      case Fault::ReadFails:
        errno = EIO;
        r = -1;
        break;
      case Fault::ReadEmpty:
        r = 0;
        break;
      case Fault::ReadShort:
        // Not a whole number of records, and the file position stops
        // inside the request.
        r = file_.Read(buffer, count / 2 + 7);
        break;
      default:
        r = file_.Read(buffer, count);
        break;
    }
    log_.push_back("read " + std::to_string(count) + " -> " + std::to_string(r));
    return r;
  }

 private:
  Fault FaultAt(int k, bool seek) const {
    for (const Injected& f : faults_) {
      if (f.at == k && (f.fault == Fault::SeekFails) == seek) return f.fault;
    }
    return Fault::None;
  }

  CFile file_;
  bool opened_ = false;
  std::vector<Injected> faults_;
  Pace pace_;
  int seeks_ = 0;
  int reads_ = 0;
  // Written from whichever thread reads; the calls never overlap (the
  // reads take turns), which TSan checks.
  std::vector<std::string> log_;
};

// Keeps every chunk it is given, and notes calls that overlap.
class KeepingSink final : public IndexChunkSink {
 public:
  explicit KeepingSink(Pace pace) : pace_(pace) {}
  void Take(const uint8_t* bytes, size_t count) override {
    if (inside_.exchange(true)) overlapped_ = true;
    Pause(static_cast<uint32_t>(sizes_.size()), pace_, Pace::SlowSink);
    sizes_.push_back(count);
    kept_.insert(kept_.end(), bytes, bytes + count);
    inside_.store(false);
  }
  std::vector<size_t> sizes_;
  std::vector<uint8_t> kept_;
  bool overlapped_ = false;

 private:
  Pace pace_;
  std::atomic<bool> inside_{false};
};

struct Outcome {
  bool ok = false;
  int error = 0;
  std::vector<std::string> calls;
  std::vector<size_t> sizes;
  std::vector<uint8_t> bytes;
  bool overlapped = false;
};

using ReadFunction = bool (*)(IndexByteSource&, uint64_t, uint32_t, IndexChunkSink&);

Outcome ReadWith(ReadFunction read, const std::string& path, uint32_t length, const std::vector<Injected>& faults,
            Pace pace) {
  Outcome out;
  FaultySource source(path, faults, pace);
  EXPECT_TRUE(source.opened()) << path;
  KeepingSink sink(pace);
  errno = 0;
  out.ok = read(source, kStart, length, sink);
  out.error = out.ok ? 0 : errno;
  out.calls = source.log();
  out.sizes = sink.sizes_;
  out.bytes = std::move(sink.kept_);
  out.overlapped = sink.overlapped_;
  return out;
}

class IndexReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Bytes that differ from chunk to chunk and within a record.
    contents_ = new std::vector<uint8_t>(kStart + kFileArea);
    for (size_t i = 0; i < contents_->size(); ++i) (*contents_)[i] = static_cast<uint8_t>(i * 7 + i / 251);
    FILE* f = std::fopen(Path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(contents_->data(), 1, contents_->size(), f), contents_->size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  static void TearDownTestSuite() {
    std::remove(Path().c_str());
    delete contents_;
    contents_ = nullptr;
  }
  static std::string Path() { return test::TempPath("index_read.bin"); }

  static std::vector<uint8_t>* contents_;
};
std::vector<uint8_t>* IndexReadTest::contents_ = nullptr;

struct Case {
  const char* name;
  uint32_t length;  // bytes of the area asked for
  std::vector<Injected> faults;
};

// What the reads of an area promise, whichever form ran: the chunks in
// file order, whole requests but for short reads and the last one, nothing
// after a failure or an empty read.
void ExpectTheContract(const Case& c, const Outcome& out, const std::vector<uint8_t>& file) {
  const bool failing = !c.faults.empty() && (c.faults.back().fault == Fault::ReadFails ||
                                            c.faults.back().fault == Fault::SeekFails);
  EXPECT_EQ(out.ok, !failing);
  if (failing) {
    EXPECT_EQ(out.error, c.faults.back().fault == Fault::ReadFails ? EIO : ESPIPE);
  }
  if (!c.faults.empty()) {
    const Injected& f = c.faults.front();
    // Chunks before the faulty read arrive whole and untouched.
    const size_t whole = f.fault == Fault::SeekFails ? 0 : static_cast<size_t>(f.at);
    ASSERT_GE(out.sizes.size(), whole);
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(out.sizes[i], kChunk) << "chunk " << i;
    if (f.fault == Fault::ReadFails || f.fault == Fault::ReadEmpty) {
      EXPECT_EQ(out.sizes.size(), whole);
    }
    return;
  }
  const size_t delivered = std::min(c.length, kFileArea);
  ASSERT_EQ(out.bytes.size(), delivered);
  EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), file.begin() + kStart));
  for (size_t i = 0; i + 1 < out.sizes.size(); ++i) EXPECT_EQ(out.sizes[i], kChunk) << "chunk " << i;
}

TEST_F(IndexReadTest, TakingTurnsReadsAndHandsOverExactlyWhatTheInlineLoopDoes) {
  constexpr uint32_t kTurn = 8 * kChunk;  // one thread's turn
  const Case cases[] = {
      {"empty area", 0, {}},
      {"less than a record", 19, {}},
      {"one record", 20, {}},
      {"one chunk less a byte", kChunk - 1, {}},
      {"one chunk", kChunk, {}},
      {"one chunk and a partial record", kChunk + 7, {}},
      {"one turn", kTurn, {}},
      {"one turn and a record", kTurn + 20, {}},
      {"two turns and a partial chunk", 2 * kTurn + 4321, {}},
      {"the whole file, ending in a partial record", kFileArea, {}},
      {"an area longer than the file", kFileArea + 3 * kChunk + 11, {}},
      {"the first read fails", 5 * kChunk, {{Fault::ReadFails, 0}}},
      {"a middle read fails", 3 * kTurn, {{Fault::ReadFails, 10}}},
      {"the read opening a turn fails", 3 * kTurn, {{Fault::ReadFails, 8}}},
      {"the read closing a turn fails", 3 * kTurn, {{Fault::ReadFails, 15}}},
      {"the last read fails", 3 * kTurn, {{Fault::ReadFails, 23}}},
      {"the first read is short", 5 * kChunk, {{Fault::ReadShort, 0}}},
      {"a middle read is short", 3 * kTurn + 100, {{Fault::ReadShort, 9}}},
      {"the read closing a turn is short", 3 * kTurn, {{Fault::ReadShort, 7}}},
      {"the last read is short", 3 * kTurn, {{Fault::ReadShort, 23}}},
      {"the first read is empty", 5 * kChunk, {{Fault::ReadEmpty, 0}}},
      {"a middle read is empty", 3 * kTurn, {{Fault::ReadEmpty, 12}}},
      {"the read closing a turn is empty", 3 * kTurn, {{Fault::ReadEmpty, 7}}},
      {"the last read is empty", 3 * kTurn, {{Fault::ReadEmpty, 23}}},
      {"the first seek fails", 3 * kTurn, {{Fault::SeekFails, 0}}},
      {"the seek after a short read fails", 3 * kTurn, {{Fault::ReadShort, 4}, {Fault::SeekFails, 1}}},
  };
  const Pace paces[] = {Pace::Even, Pace::SlowSink, Pace::SlowSource, Pace::Stalled};
  for (const Case& c : cases) {
    for (Pace pace : paces) {
      SCOPED_TRACE(std::string(c.name) + ", " + PaceName(pace));
      const Outcome inlineRun = ReadWith(ReadIndexChunksInline, Path(), c.length, c.faults, pace);
      const Outcome turnsRun = ReadWith(ReadIndexChunksInTurns, Path(), c.length, c.faults, pace);
      ExpectTheContract(c, inlineRun, *contents_);
      EXPECT_EQ(turnsRun.ok, inlineRun.ok);
      EXPECT_EQ(turnsRun.error, inlineRun.error);
      EXPECT_EQ(turnsRun.calls, inlineRun.calls);
      EXPECT_EQ(turnsRun.sizes, inlineRun.sizes);
      EXPECT_TRUE(turnsRun.bytes == inlineRun.bytes);
      EXPECT_FALSE(turnsRun.overlapped) << "the sink was called from both threads at once";
    }
  }
}

// A recording of `records` entries: pictures in groups of 25 with sound
// between them, times going back now and then, and type words of every
// kind.
std::vector<FrameIndexEntry> MixedRecording(uint32_t records) {
  std::vector<FrameIndexEntry> entries;
  entries.reserve(records);
  uint32_t seconds = 1000000, micros = 0, state = 12345;
  for (uint32_t i = 0; i < records; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t roll = state >> 16;
    uint32_t type = i % 25 == 0 ? 0x1C00 : i % 25 == 1 ? 0x1400 : 0x0800;
    if (roll % 3 == 0) type = 0xFC00;
    if (roll % 97 == 0) type = roll;  // an arbitrary type word
    micros += 40000 + roll % 999;
    if (micros >= 1000000) {
      micros -= 1000000;
      ++seconds;
    }
    const uint32_t back = roll % 211 == 0 ? 1 : 0;  // a second back, now and then
    entries.push_back(test::Entry(type, seconds - back, micros, 4, i * 4));
  }
  return entries;
}

// What one pass of the scan over every whole record the file holds for the
// area gives.
struct Scanned {
  std::vector<StreamTime> times;
  std::vector<VideoEntryRef> videos;
  IndexScanState state;
};

Scanned ScanFileOnce(const std::string& path, uint64_t areaStart, uint64_t areaBytes) {
  Scanned out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::vector<uint8_t> bytes(areaBytes);
  const bool positioned = fseeko(f, static_cast<off_t>(areaStart), SEEK_SET) == 0;
  const size_t got = positioned ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
  std::fclose(f);
  const size_t records = got / 20;
  out.times.resize(records);
  out.videos.resize(records + 3);  // the vector scan's slack
  ScanIndexRecordsPortable(bytes.data(), records, out.times.data(), out.videos.data(), out.state);
  out.videos.resize(out.state.videos);
  return out;
}

struct ParseCase {
  const char* name;
  uint32_t records;
  uint32_t tailBytes;         // a partial record after them
  uint32_t claimedMoreBytes;  // the segment size claims this much beyond the file
};

TEST(IndexParseTest, SegmentsAroundTheTurnsSizeParseLikeOneScanOfTheirBytes) {
  constexpr uint32_t kTurnsRecords = kIndexTurnsMinBytes / 20;
  constexpr uint32_t kTurnsTail = kIndexTurnsMinBytes % 20;
  const ParseCase cases[] = {
      {"a byte below", kTurnsRecords, kTurnsTail - 1, 0},
      {"exactly there", kTurnsRecords, kTurnsTail, 0},
      {"a record and a partial one above", kTurnsRecords + 1, kTurnsTail + 5, 0},
      {"well above, ending mid-chunk", kTurnsRecords + 2 * 8000 + 333, 0, 0},
      {"claiming more than the file holds", kTurnsRecords + 7000, 11, 5 * kChunk + 3},
  };
  const std::string path = test::TempPath("index_parse_turns.bin");
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FrameIndexEntry> entries = MixedRecording(c.records);
    test::Segments segments;
    segments.data = test::Bytes(64, 0x11);
    segments.index = test::IndexSegment(2, entries, test::Bytes(c.tailBytes, 0xEE));
    ASSERT_TRUE(test::WriteContainer(path, {segments}));
    ASSERT_TRUE(test::LoadTable(path));
    GetClipPayloadTable().indexSize[0] += c.claimedMoreBytes;
    const uint64_t areaStart = GetIndexOffset(0) + 40;
    const uint64_t areaBytes = GetClipPayloadTable().indexSize[0] - 40;
    ASSERT_EQ(areaBytes >= kIndexTurnsMinBytes, c.records * uint64_t{20} + c.tailBytes >= kIndexTurnsMinBytes);

    CIndexFile file;
    file.SetFileOrdinal(0);
    ASSERT_TRUE(file.Open(path, CFile::modeRead | CFile::shareDenyWrite));
    ASSERT_TRUE(file.Parse());
    const Scanned want = ScanFileOnce(path, areaStart, areaBytes);
    // Past the file's end the trailer's bytes are records too.
    ASSERT_GE(want.times.size(), c.records);
    ASSERT_EQ(file.timeTable().size(), want.times.size());
    EXPECT_TRUE(std::equal(want.times.begin(), want.times.end(), file.timeTable().begin()));
    ASSERT_EQ(file.VideoCount(), want.videos.size());
    size_t mismatches = 0;
    for (size_t p = 0; p < want.videos.size(); ++p) {
      mismatches += file.KindAt(p) != want.videos[p].kind || file.EntryNumberAt(p) != want.videos[p].entryNumber;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(file.isSorted(), want.state.sorted);
    EXPECT_FALSE(file.isSorted());  // the recording steps back now and then
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace korvo
