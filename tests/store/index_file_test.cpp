// CIndexFile against hand-built index segments: parsing rules, the lookups
// of playback and seeking, and reading entries back.
#include "store/index_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "container_builder.h"

namespace korvo {
namespace {

using test::Entry;

// Parses hand-built index segments with CIndexFile and checks the tables, seeks, playback steps
// and record reads that follow. The fixture writes a container, loads its trailer into the
// process-wide table, sets the ordinal and opens the reader; Parse then fills the time table and
// the list of video entries that the lookups need. Two numberings run side by side: cursors count
// positions in the video list, while a FrameRange counts index entries, audio included, and
// excludes its end. Cursors, spent flags and the GopStart requirement persist between calls, so
// tests reset or set them before a new case.
constexpr uint32_t B = 1000;  // base second of the hand-built recordings
constexpr uint32_t kGop = 0x1C00, kKey = 0x1400, kPic = 0x0800, kAudio = 0xFC00;

class IndexFileTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }

  // Writes one recording with `entries` (plus `tail` bytes) and opens it.
  std::unique_ptr<CIndexFile> Open(std::vector<FrameIndexEntry> entries, test::Bytes tail = {}) {
    test::Segments s;
    // Assigns the offsets in the local copy, which the index segment below then stores.
    s.data = test::DataSegmentFor(entries);
    // Channel 3 and the values 1, 111 and 222 are what the header test expects to read back.
    s.index = test::IndexSegment(3, entries, tail, 1, 111, 222);
    return OpenSegments({s});
  }
  // Returns null if writing, loading or opening fails. The reader is not parsed yet, so a caller
  // can still check or change things between Open and Parse.
  std::unique_ptr<CIndexFile> OpenSegments(const std::vector<test::Segments>& recordings, int ordinal = 0) {
    if (!test::WriteContainer(path_, recordings) || !test::LoadTable(path_)) return nullptr;
    auto file = std::make_unique<CIndexFile>();
    // Must precede Open, which looks up the segment by this ordinal.
    file->SetFileOrdinal(ordinal);
    if (!file->Open(path_, CFile::modeRead | CFile::shareDenyWrite)) return nullptr;
    return file;
  }
  std::unique_ptr<CIndexFile> OpenParsed(std::vector<FrameIndexEntry> entries) {
    auto file = Open(std::move(entries));
    if (file && !file->Parse()) return nullptr;
    return file;
  }

  std::string path_ = test::TempPath("index.bin");
};

// Two groups, a gap of four seconds, a third group.
//   pos:   0     1     -     2     3     4     5     6     7     8     9
//   entry: 0     1     2     3     4     5     6     7     8     9     10
//   kind:  gop   key   aud   pic   pic   gop   key   pic   gop   key   pic
//   time:  B.000 B.000 B.020 B.040 B.080 B+1   B+1   B+1.04 B+5  B+5   B+5.04
std::vector<FrameIndexEntry> GappedRecording() {
  // The audio entry has no position, so from there on positions trail entry numbers by one:
  // position 4 is entry 5, the second GopStart.
  return {Entry(kGop, B), Entry(kKey, B), Entry(kAudio, B, 20000), Entry(kPic, B, 40000),
          Entry(kPic, B, 80000), Entry(kGop, B + 1), Entry(kKey, B + 1), Entry(kPic, B + 1, 40000),
          Entry(kGop, B + 5), Entry(kKey, B + 5), Entry(kPic, B + 5, 40000)};
}

TEST_F(IndexFileTest, HeaderFieldsAreRead) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->channel(), 3u);
  EXPECT_EQ(f->dlsFlag(), 1u);
  EXPECT_EQ(f->dlsStart(), 111u);
  EXPECT_EQ(f->dlsEnd(), 222u);
  // Counts the records alone, without the 40-byte header.
  EXPECT_EQ(f->entryBytes(), 11u * 20);
  EXPECT_EQ(f->timeTable().size(), 11u);
  EXPECT_EQ(f->VideoCount(), 10u);
  // A cursor equal to VideoCount() is one past the last position and means that it has not been
  // placed yet.
  EXPECT_EQ(f->forwardCursor(), f->VideoCount());
  EXPECT_EQ(f->reverseCursor(), f->VideoCount());
}

TEST_F(IndexFileTest, EmptyIndexOpensAndFindsNothing) {
  auto f = OpenParsed({});
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->timeTable().empty());
  EXPECT_EQ(f->VideoCount(), 0u);
  EXPECT_TRUE(f->isSorted());
  EXPECT_EQ(f->UpperBoundNear(StreamTime{B, 0}), 0u);
  for (bool reverse : {false, true}) {
    StreamTime t{B, 0};
    EXPECT_TRUE(f->SeekRange(t, reverse).IsNone());
    // The target is handed over as a variable, and a seek that finds nothing must leave it as it
    // was.
    EXPECT_EQ(t, (StreamTime{B, 0}));
  }
  for (int speed : {1, 2, 8, 0, -2}) EXPECT_TRUE(f->NextRange(StreamTime{B, 0}, speed, 16, true).IsNone());
  // Requiring a GopStart must not make the lookup search an empty list.
  f->SetNeedsGopStart(true);
  EXPECT_TRUE(f->NextRange(StreamTime{B, 0}, 1, 1, false).IsNone());
}

TEST_F(IndexFileTest, SegmentShorterThanHeaderCannotBeOpened) {
  // The header takes 40 bytes, so 39 is the longest segment that is still too short.
  for (size_t size : {0u, 1u, 20u, 39u}) {
    test::Segments s;
    s.data = test::Bytes(8, 1);
    s.index = test::IndexSegment(0, {});
    s.index.resize(size);
    EXPECT_EQ(OpenSegments({s}), nullptr) << "index segment of " << size << " bytes";
  }
}

TEST_F(IndexFileTest, OrdinalOutsideTheTableCannotBeOpened) {
  test::Segments s{test::Bytes(8, 1), test::IndexSegment(0, {})};
  for (int ordinal : {-1, 1, 7}) EXPECT_EQ(OpenSegments({s}, ordinal), nullptr) << ordinal;
}

TEST_F(IndexFileTest, SecondRecordingReadsItsOwnSegment) {
  std::vector<FrameIndexEntry> a = {Entry(kGop, 10), Entry(kKey, 10)};
  std::vector<FrameIndexEntry> b = {Entry(kGop, 20), Entry(kKey, 20), Entry(kPic, 21)};
  test::Segments sa{test::DataSegmentFor(a), test::IndexSegment(5, a)};
  test::Segments sb{test::DataSegmentFor(b), test::IndexSegment(9, b)};
  // Ordinal 1 lies behind the first recording's data and index, so channel 9 and second 20 show
  // that both were skipped.
  auto f = OpenSegments({sa, sb}, 1);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Parse());
  EXPECT_EQ(f->channel(), 9u);
  ASSERT_EQ(f->timeTable().size(), 3u);
  EXPECT_EQ(f->FirstTime(), (StreamTime{20, 0}));
  EXPECT_EQ(f->LastTime(), (StreamTime{21, 0}));
}

TEST_F(IndexFileTest, PartialTrailingRecordIsIgnored) {
  // The segment is 40 + 60 + 7 bytes. Dividing the 67 after the header by 20 gives three records,
  // and the remaining 7 must not become a fourth with a time made of 0xEE bytes.
  auto f = Open({Entry(kGop, B), Entry(kKey, B), Entry(kPic, B + 1)}, test::Bytes(7, 0xEE));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Parse());
  EXPECT_EQ(f->timeTable().size(), 3u);
  EXPECT_EQ(f->VideoCount(), 3u);
  EXPECT_EQ(f->LastTime(), (StreamTime{B + 1, 0}));
}

TEST_F(IndexFileTest, EntryCountUsesLow32BitsOfSegmentSize) {
  auto f = Open({Entry(kGop, B), Entry(kKey, B), Entry(kPic, B + 1)});
  ASSERT_TRUE(f);
  // Adds 4 GiB to the recorded size and leaves its low 32 bits at 100, so the count stays (100 -
  // 40) / 20 = 3. A new reader is opened afterwards to pick up the changed table.
  GetClipPayloadTable().indexSize[0] += uint64_t{1} << 32;
  CIndexFile wide;
  wide.SetFileOrdinal(0);
  ASSERT_TRUE(wide.Open(path_, CFile::modeRead | CFile::shareDenyWrite));
  ASSERT_TRUE(wide.Parse());
  EXPECT_EQ(wide.timeTable().size(), 3u);
}

TEST_F(IndexFileTest, SegmentSizeClaimingMoreThanTheFileIsBoundedByTheFile) {
  auto f = Open({Entry(kGop, B), Entry(kKey, B), Entry(kPic, B + 1)});
  ASSERT_TRUE(f);
  GetClipPayloadTable().indexSize[0] = 0xFFFFFFF0u;  // about 214 million entries
  CIndexFile huge;
  huge.SetFileOrdinal(0);
  ASSERT_TRUE(huge.Open(path_, CFile::modeRead | CFile::shareDenyWrite));
  ASSERT_TRUE(huge.Parse());
  // The whole file is 208 bytes, so at most 10 records could fit. Reserving by the claimed size
  // would take memory for millions.
  const size_t fileRecords = static_cast<size_t>(huge.GetLength()) / 20;
  EXPECT_LE(huge.timeTable().capacity(), fileRecords);
  // A lower limit rather than an exact count: from the first record to the end of the file there
  // are 92 bytes, room for three real records and one formed from trailer bytes.
  ASSERT_GE(huge.timeTable().size(), 3u);
  EXPECT_EQ(huge.timeTable()[2], (StreamTime{B + 1, 0}));
}

struct SortCase {
  const char* name;
  std::vector<FrameIndexEntry> entries;
  bool sorted;
};

TEST_F(IndexFileTest, SortedFlagFollowsVideoTimesOnly) {
  // Times are compared after truncation to milliseconds, so 1900 and 1100 microseconds both become
  // 1000 and count as equal. Audio between two video entries is left out of the comparison.
  const SortCase cases[] = {
      {"equal video times", {Entry(kGop, B, 5000), Entry(kKey, B, 5000), Entry(kPic, B, 5000)}, true},
      {"one ms back", {Entry(kGop, B, 5000), Entry(kKey, B, 5000), Entry(kPic, B, 4000)}, false},
      {"back after a later one", {Entry(kPic, B, 0), Entry(kPic, B + 2, 0), Entry(kPic, B + 1, 999000)}, false},
      {"audio goes back", {Entry(kGop, B + 1), Entry(kAudio, B), Entry(kKey, B + 1)}, true},
      {"back within one ms", {Entry(kPic, B, 1900), Entry(kPic, B, 1100)}, true},
      {"H.265 kinds back", {Entry(0x4000, B + 1), Entry(0x5000, B + 1), Entry(0x4800, B)}, false},
  };
  for (const SortCase& c : cases) {
    auto f = OpenParsed(c.entries);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->isSorted(), c.sorted) << c.name;
  }
}

TEST_F(IndexFileTest, TimesAreTruncatedToMilliseconds) {
  auto f = OpenParsed({Entry(kGop, B, 123456), Entry(kKey, B, 123999), Entry(kAudio, B, 999999),
                       Entry(kPic, B + 1, 1), Entry(0x5000, B + 2, 777777), Entry(kPic, B + 3, 0)});
  ASSERT_TRUE(f);
  // Truncation cuts and does not round: 999999 microseconds become 999000 and do not carry into
  // the next second.
  const std::vector<StreamTime> want = {{B, 123000}, {B, 123000}, {B, 999000},
                                        {B + 1, 0},  {B + 2, 777000}, {B + 3, 0}};
  EXPECT_EQ(std::vector<StreamTime>(f->timeTable().begin(), f->timeTable().end()), want);
  // The entry of type 0x5000 is an H.265 key picture and comes after the kKey one, so its
  // truncated time wins.
  EXPECT_EQ(f->lastKeyTime(), (StreamTime{B + 2, 777000}));
  EXPECT_EQ(f->VideoCount(), 5u);
}

TEST_F(IndexFileTest, LastKeyTimeIsTheLastKeyPictureInFileOrder) {
  struct Case {
    const char* name;
    std::vector<FrameIndexEntry> entries;
    StreamTime want;
  };
  // A recording without a key picture keeps the default time. In the last case the later second B
  // + 9 loses because the key picture at B + 2 follows it in the file.
  const Case cases[] = {
      {"no key picture", {Entry(kGop, B), Entry(kPic, B + 1), Entry(kAudio, B + 2)}, StreamTime{}},
      {"pictures and audio after it", {Entry(kKey, B, 1500), Entry(kPic, B + 1), Entry(kAudio, B + 2)}, {B, 1000}},
      {"file order, not time order", {Entry(0x5000, B + 9), Entry(kPic, B + 9), Entry(kKey, B + 2)}, {B + 2, 0}},
  };
  for (const Case& c : cases) {
    auto f = OpenParsed(c.entries);
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->lastKeyTime(), c.want) << c.name;
  }
}

TEST_F(IndexFileTest, ParseCrossesChunkBoundaries) {
  std::vector<FrameIndexEntry> entries;
  for (uint32_t i = 0; i < 2537; ++i) {
    // The audio test comes first and so replaces some group starts and key pictures: entry 150
    // would be a GopStart and entry 101 a KeyPicture, but both are audio.
    const uint32_t type = i % 7 == 3 ? kAudio : (i % 25 == 0 ? kGop : (i % 25 == 1 ? kKey : kPic));
    entries.push_back(Entry(type, B + i / 25, (i % 25) * 40000 + 321));
  }
  auto f = OpenParsed(entries);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->timeTable().size(), entries.size());
  size_t video = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Picture times are multiples of 40 ms plus 321 microseconds, so truncation removes exactly
    // the 321.
    EXPECT_EQ(f->timeTable()[i], (StreamTime{entries[i].seconds, entries[i].microseconds - 321})) << i;
    if (!IsAudioType(entries[i].type)) {
      ASSERT_LT(video, f->VideoCount());
      // The test counts video entries itself, which checks the mapping from position to entry
      // number across each skipped audio entry.
      EXPECT_EQ(f->EntryNumberAt(video), static_cast<int64_t>(i));
      EXPECT_EQ(f->KindAt(video), entries[i].type & 0x7C00);
      ++video;
    }
  }
  EXPECT_EQ(video, f->VideoCount());
  EXPECT_TRUE(f->isSorted());
}

TEST_F(IndexFileTest, ClassifiesTypeWords) {
  struct {
    uint32_t type;
    FrameKind kind;
  } cases[] = {{0xFC00, FrameKind::Audio},    {0xFFFF, FrameKind::Audio},      {0x1C00, FrameKind::GopStart},
               {0x4000, FrameKind::GopStart}, {0x4400, FrameKind::GopStart},   {0x1400, FrameKind::KeyPicture},
               {0x5000, FrameKind::KeyPicture}, {0x9C00, FrameKind::GopStart}, {0x0800, FrameKind::Picture},
               {0x4800, FrameKind::Picture},  {0x7C00, FrameKind::Picture},    {0x0000, FrameKind::Picture}};
  // The kind lies in the bits of 0x7C00, so 0x9C00 is read as 0x1C00. Audio has to be recognised
  // from the full word first: 0xFC00 masked gives 0x7C00, which by itself is a Picture.
  for (const auto& c : cases) EXPECT_EQ(ClassifyFrame(c.type), c.kind) << std::hex << c.type;
  EXPECT_TRUE(IsH265Type(0x4800));
  EXPECT_FALSE(IsH265Type(0x1C00));
}

struct SeekCase {
  const char* name;
  StreamTime target;
  bool reverse;
  FrameRange want;  // GopStart up to and including the KeyPicture, or none
  size_t cursor;    // the cursor of the seek's direction afterwards
  bool spent;       // nothing more comes in that direction
};

// A seek starts at the group that holds the target: the last GopStart at or
// before it, as long as a picture lies within one second of it.
TEST_F(IndexFileTest, SeekRangeFindsTheGroupThatHoldsTheTarget) {
  // The range {0, 3} ends at entry 3, the next video entry, so audio entry 2 comes along with the
  // GopStart and KeyPicture. Afterwards a forward cursor stands on the KeyPicture's successor and
  // a backward one just before the group, or on 0 and spent at the first group. In the gap at B +
  // 3 no picture is near: the forward cursor waits at position 7, the first later one, and the
  // backward cursor at 6, the last earlier one.
  const SeekCase cases[] = {
      {"at the first group", {B, 0}, false, {0, 3}, 2, false},
      {"inside the first group", {B, 60000}, false, {0, 3}, 2, false},
      {"backward at the first group", {B, 0}, true, {0, 3}, 0, true},
      {"backward inside the second group", {B + 1, 20000}, true, {5, 7}, 3, false},
      {"forward inside the second group", {B + 1, 20000}, false, {5, 7}, 6, false},
      {"half a second before the recording", {B - 1, 500000}, false, {}, 0, false},
      {"backward before the recording", {B - 1, 500000}, true, {}, 0, true},
      {"early in the gap", {B + 2, 0}, false, {5, 7}, 6, false},
      {"deep inside the gap", {B + 3, 0}, false, {}, 7, false},
      {"backward deep inside the gap", {B + 3, 0}, true, {}, 6, false},
      {"within a second of the third group", {B + 4, 0}, false, {5, 7}, 6, false},
      {"at the last group", {B + 5, 0}, false, {8, 10}, 9, false},
      {"on the last picture", {B + 5, 40000}, false, {8, 10}, 9, false},
      {"just past the end", {B + 5, 41000}, false, {8, 10}, 9, false},
      {"past the end", {B + 7, 0}, false, {}, 10, true},
      {"backward past the end", {B + 9, 0}, true, {}, 9, false},
  };
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  for (const SeekCase& c : cases) {
    // Without this, a cursor or spent flag from the case before would reach into the next.
    f->ResetCursors();
    EXPECT_EQ(f->SeekRange(c.target, c.reverse), c.want) << c.name;
    EXPECT_EQ(c.reverse ? f->reverseCursor() : f->forwardCursor(), c.cursor) << c.name;
    EXPECT_EQ(c.reverse ? f->reverseSpent() : f->forwardSpent(), c.spent) << c.name;
  }
}

// After a forward seek, NextRange at the target yields the group's pictures
// up to the last one at or before it, then waits for the clock.
TEST_F(IndexFileTest, ForwardSeekCatchesUpToTheTarget) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  const StreamTime t{B, 80000};
  EXPECT_EQ(f->SeekRange(t, false), (FrameRange{0, 3}));
  // The seek has already delivered entries 0 to 2, so playback goes on with the picture at B.040
  // and then B.080, one per call although the clock is past both.
  EXPECT_EQ(f->NextRange(t, 1, 1, false), (FrameRange{3, 4}));
  EXPECT_EQ(f->NextRange(t, 1, 1, false), (FrameRange{4, 5}));
  EXPECT_TRUE(f->NextRange(t, 1, 1, false).IsNone());
  // A GopStart and its KeyPicture are handed out together, never the GopStart alone.
  EXPECT_EQ(f->NextRange(StreamTime{B + 1, 0}, 1, 1, false), (FrameRange{5, 7}));
}

TEST_F(IndexFileTest, GroupStartForTakesTheLastGroupAtOrBefore) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GroupStartFor(StreamTime{B - 5, 0}), 0u);  // before the recording: the first group
  EXPECT_EQ(f->GroupStartFor(StreamTime{B, 0}), 0u);
  EXPECT_EQ(f->GroupStartFor(StreamTime{B, 999000}), 0u);
  EXPECT_EQ(f->GroupStartFor(StreamTime{B + 1, 0}), 4u);
  EXPECT_EQ(f->GroupStartFor(StreamTime{B + 4, 999000}), 4u);
  EXPECT_EQ(f->GroupStartFor(StreamTime{B + 60, 0}), 7u);
  EXPECT_TRUE(f->GroupWindowHolds(StreamTime{B + 4, 0}));
  EXPECT_TRUE(f->GroupWindowHolds(StreamTime{B + 2, 999000}));  // B+1.040 is a second back
  // The nearest pictures are in seconds B + 1 and B + 5, both two away.
  EXPECT_FALSE(f->GroupWindowHolds(StreamTime{B + 3, 0}));
  EXPECT_TRUE(f->GroupWindowHolds(StreamTime{B + 5, 40000}));  // the last picture itself
  // Nearness goes by the seconds field: B + 6.999 is 1.959 seconds after the last picture at B +
  // 5.040, yet the seconds differ by one and the picture counts as near.
  EXPECT_TRUE(f->GroupWindowHolds(StreamTime{B + 6, 999000}));
  EXPECT_FALSE(f->GroupWindowHolds(StreamTime{B + 7, 0}));
  // Only 0x1C00 and 0x4000 open a group a seek can start from.
  auto g = OpenParsed({Entry(0x4000, B), Entry(0x5000, B), Entry(0x4400, B + 1), Entry(0x5000, B + 1)});
  ASSERT_TRUE(g);
  // The 0x4400 entry at position 2 is later and is classified as a GopStart, but the search passes
  // over it and returns the 0x4000 at position 0.
  EXPECT_EQ(g->GroupStartFor(StreamTime{B + 1, 500000}), 0u);
}

TEST_F(IndexFileTest, UpperBoundNearAcceptsOnlyOneSecondAway) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  // The result is the first position strictly later than the time: B.040 itself is position 2, so
  // the answer is 3.
  EXPECT_EQ(f->UpperBoundNear(StreamTime{B, 40000}), 3u);
  EXPECT_EQ(f->UpperBoundNear(StreamTime{B + 1, 40000}), 10u);  // B+5 is four seconds on
  EXPECT_EQ(f->UpperBoundNear(StreamTime{B + 4, 999000}), 7u);
  // The first picture is two seconds ahead, too far, so the result is VideoCount(), which stands
  // for nothing found.
  EXPECT_EQ(f->UpperBoundNear(StreamTime{B - 2, 0}), 10u);
  EXPECT_EQ(f->UpperBoundNear(StreamTime{B + 5, 40000}), 10u);
}

TEST_F(IndexFileTest, PlayingForwardPresentsEveryVideoEntryOnce) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  std::vector<FrameRange> shown;
  for (uint32_t ms = 0; ms <= 7000; ms += 10) {
    // Splits the running milliseconds into the two fields: 1040 becomes second B + 1 and 40000
    // microseconds.
    const StreamTime t{B + ms / 1000, (ms % 1000) * 1000};
    const FrameRange r = f->NextRange(t, 1, 1, false);
    if (!r.IsNone()) shown.push_back(r);
  }
  // The first step finds the entries at the clock exactly; then the cursor
  // walks one picture (or one GopStart up to its KeyPicture) at a time, the
  // last entry included, and is spent.
  const std::vector<FrameRange> want = {{0, 3}, {3, 4}, {4, 5}, {5, 7}, {7, 8}, {8, 10}, {10, 11}};
  EXPECT_EQ(shown, want);
  // Position 10 is also where an unplaced cursor stands. The spent flag is what tells a finished
  // recording from one not yet started; without it the next step would search afresh.
  EXPECT_EQ(f->forwardCursor(), 10u);
  EXPECT_TRUE(f->forwardSpent());
  f->ResetCursors();
  EXPECT_FALSE(f->forwardSpent());
}

// A recording that starts later than the clock: reverse play presents its
// first group once, not on every step until the clock passes its start.
TEST_F(IndexFileTest, ReversePlayPresentsTheFirstGroupOnce) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  // Position 3 is the last picture of the first group, so the next group found backward is the
  // first one.
  f->SetReverseCursor(3);
  int presented = 0;
  for (uint32_t ms = 1000; ms > 0; --ms) {
    // The clock runs from B down to just above B - 1, so the first group is due on each of the
    // 1000 steps and only the spent state stops it from being repeated.
    const StreamTime t{B - 1 + ms / 1000, (ms % 1000) * 1000};
    if (f->NextRange(t, -1, 1, false) == (FrameRange{0, 3})) ++presented;
  }
  EXPECT_EQ(presented, 1);
  EXPECT_TRUE(f->reverseSpent());
}

TEST_F(IndexFileTest, ClockBehindTheCursorShowsNothing) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  f->SetForwardCursor(3);  // B.080
  // One millisecond too early: the cursor's picture is not due, and the cursor must stay put or
  // that picture would be skipped.
  EXPECT_TRUE(f->NextRange(StreamTime{B, 79000}, 1, 1, false).IsNone());
  EXPECT_EQ(f->forwardCursor(), 3u);
  EXPECT_EQ(f->NextRange(StreamTime{B, 80000}, 1, 1, false), (FrameRange{4, 5}));
  f->SetReverseCursor(6);  // B+1.040
  // In reverse the rule is mirrored: the clock has to come down to B + 1.040 before the picture
  // there is due.
  EXPECT_TRUE(f->NextRange(StreamTime{B + 1, 41000}, -1, 1, false).IsNone());
  EXPECT_EQ(f->reverseCursor(), 6u);
}

struct SpeedCase {
  int speed;
  int visible;
  FrameRange want;
  size_t cursorAfter;
};

TEST_F(IndexFileTest, FastForwardOverManyPanesShowsWholeGroups) {
  // Whole groups are shown when the speed is above 1 and speed times visible panes reaches 16, as
  // with 2 * 8, 8 * 2 and 4 * 4. A product of 8 still steps by single pictures, and so does normal
  // speed over 16 panes.
  const SpeedCase cases[] = {
      {1, 16, {3, 4}, 3}, {2, 4, {3, 4}, 3}, {2, 8, {5, 7}, 6}, {8, 2, {5, 7}, 6}, {4, 4, {5, 7}, 6},
  };
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  for (const SpeedCase& c : cases) {
    // Position 2 is entry 3, the first plain picture, so a single step gives {3, 4} and a jump
    // goes to the next group at {5, 7}.
    f->SetForwardCursor(2);
    EXPECT_EQ(f->NextRange(StreamTime{B + 1, 500000}, c.speed, c.visible, false), c.want)
        << c.speed << "x over " << c.visible;
    EXPECT_EQ(f->forwardCursor(), c.cursorAfter) << c.speed << "x over " << c.visible;
  }
}

TEST_F(IndexFileTest, ReversePlayStepsBackOneGroupAtATime) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  f->SetReverseCursor(6);
  EXPECT_EQ(f->NextRange(StreamTime{B + 1, 40000}, -1, 1, false), (FrameRange{5, 7}));
  // The cursor moves to the position before the group's GopStart, the last picture of the group to
  // be shown next.
  EXPECT_EQ(f->reverseCursor(), 3u);
  // A speed of 0 uses the reverse cursor, just like a negative one.
  EXPECT_EQ(f->NextRange(StreamTime{B, 0}, 0, 1, false), (FrameRange{0, 3}));
  EXPECT_EQ(f->reverseCursor(), 0u);  // stays on the first element
  // The first group is not presented again.
  EXPECT_TRUE(f->NextRange(StreamTime{B, 0}, -8, 1, false).IsNone());
}

TEST_F(IndexFileTest, AfterASeekOnlyH264OrH265GopStartsBeginPlayback) {
  for (uint32_t first : {0x4400u, 0x1C00u}) {
    auto f = OpenParsed({Entry(first, B), Entry(0x5000, B), Entry(0x4800, B, 40000), Entry(0x4000, B + 1),
                         Entry(0x5000, B + 1), Entry(0x4800, B + 1, 40000), Entry(0x4800, B + 1, 80000)});
    ASSERT_TRUE(f);
    f->SetNeedsGopStart(true);
    const FrameRange atStart = f->NextRange(StreamTime{B, 0}, 1, 1, false);
    if (first == 0x4400) {
      EXPECT_TRUE(atStart.IsNone());
      // The refused range is dropped but the cursor has passed it, so the search for a usable
      // start moves on and does not meet the same entries again.
      EXPECT_EQ(f->forwardCursor(), 2u);  // the cursor moved all the same
      EXPECT_TRUE(f->needsGopStart());
      // This picture is due but opens no group, so it is held back too.
      EXPECT_TRUE(f->NextRange(StreamTime{B, 40000}, 1, 1, false).IsNone());
      // The 0x4000 entry is accepted, the range covers it and its key picture, and the requirement
      // is lifted.
      EXPECT_EQ(f->NextRange(StreamTime{B + 1, 0}, 1, 1, false), (FrameRange{3, 5}));
    } else {
      EXPECT_EQ(atStart, (FrameRange{0, 2}));
    }
    EXPECT_FALSE(f->needsGopStart());
  }
}

TEST_F(IndexFileTest, TrimToGopCutsAfterTheKeyPicture) {
  auto f = OpenParsed({Entry(kGop, B), Entry(kKey, B), Entry(kPic, B), Entry(kPic, B), Entry(kPic, B, 40000),
                       Entry(kPic, B, 80000)});
  ASSERT_TRUE(f);
  // The first step takes all entries that share the clock's time, here the group's opening and two
  // more pictures at B.
  EXPECT_EQ(f->NextRange(StreamTime{B, 0}, 1, 1, false), (FrameRange{0, 4}));
  // The cursor has to be unplaced again so that the second call starts from the same search.
  f->ResetCursors();
  EXPECT_EQ(f->NextRange(StreamTime{B, 0}, 1, 1, true), (FrameRange{0, 2}));
  // A range not opening with a GopStart is cut to its first entry.
  f->SetForwardCursor(3);
  EXPECT_EQ(f->NextRange(StreamTime{B, 0}, 1, 1, true), (FrameRange{3, 4}));
}

TEST_F(IndexFileTest, TrimToGopKeepsARangeWhoseEndIsTheFinalKeyPicture) {
  auto f = OpenParsed({Entry(kGop, B), Entry(kKey, B), Entry(kKey, B, 40000)});
  ASSERT_TRUE(f);
  // The range's excluded end is entry 2, the last element and itself a KeyPicture. Trimming leaves
  // the range as it is.
  EXPECT_EQ(f->NextRange(StreamTime{B, 0}, 1, 1, true), (FrameRange{0, 2}));
}

TEST_F(IndexFileTest, FindGopStopsAtTheEndsOfTheList) {
  auto f = OpenParsed({Entry(kPic, B), Entry(kKey, B), Entry(kPic, B + 1), Entry(kPic, B + 2), Entry(kPic, B + 3)});
  ASSERT_TRUE(f);
  // There is no GopStart in this list, so the backward search ends at position 0. The range's
  // last, 2, is one past the KeyPicture at position 1.
  const EntryRange back = f->FindGop(3, true);
  EXPECT_EQ(back.first, 0u);  // the first element, whatever its kind
  EXPECT_EQ(back.last, 2u);
  // Searching forward runs to the final position without meeting a GopStart or KeyPicture, and the
  // range it returns must be rejected by IsUsable.
  const EntryRange forward = f->FindGop(2, false);
  EXPECT_EQ(forward.first, 4u);
  EXPECT_FALSE(f->IsUsable(forward));
}

TEST_F(IndexFileTest, ReadEntriesReadsRecordsAfresh) {
  auto f = OpenParsed(GappedRecording());
  ASSERT_TRUE(f);
  // Empty, inverted and default ranges are refused, and no entries are left behind.
  EXPECT_FALSE(f->ReadEntries(FrameRange{3, 3}));
  EXPECT_FALSE(f->ReadEntries(FrameRange{5, 2}));
  EXPECT_FALSE(f->ReadEntries(FrameRange{}));
  EXPECT_EQ(f->entryCount(), 0u);
  // Entry numbers are meant here, so audio entry 2 is among the three records.
  ASSERT_TRUE(f->ReadEntries(FrameRange{1, 4}));
  ASSERT_EQ(f->entryCount(), 3u);
  const auto want = GappedRecording();
  EXPECT_EQ(f->entries()[0].type, want[1].type);
  EXPECT_EQ(f->entries()[1].microseconds, 20000u);  // not truncated here
  EXPECT_EQ(f->entries()[2].seconds, want[3].seconds);
  // Each entry has 4 data bytes, so entry 3 starts at 3 * 4.
  EXPECT_EQ(f->entries()[2].offset, 12u);
  // A range past the end of the file ends at the last complete record.
  ASSERT_TRUE(f->ReadEntries(FrameRange{9, 1000000}));
  const int64_t fileLength = f->GetLength();
  // Skips the 40-byte header and nine records of 20 bytes. The limit is the file's end, not the
  // segment's: 72 bytes remain, so three complete records are read and the last 12 bytes are left
  // out.
  const int64_t recordStart = static_cast<int64_t>(GetIndexOffset(0)) + 40 + 9 * 20;
  EXPECT_EQ(static_cast<int64_t>(f->entryCount()), (fileLength - recordStart) / 20);
  // Entries 9 and 10 are the recording's last two, and only they are checked by content, as what
  // follows them is the trailer.
  EXPECT_EQ(f->entries()[0].type, kKey);
  EXPECT_EQ(f->entries()[1].microseconds, 40000u);
}

}  // namespace
}  // namespace korvo
