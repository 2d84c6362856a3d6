// CDataFile: batches of frames into the two buffers, growth, and frames
// that cannot be read.
#include "store/data_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "container_builder.h"

namespace korvo {
namespace {

using test::Entry;

// Feeds batches of index entries to CDataFile and compares its two buffers with bytes computed in
// memory. Open lays out the entries, writes and loads a one-recording container, opens the reader
// on it and keeps a copy of the data segment. The tests then pick the expected slices of that copy
// by entry number. Offsets must be assigned before the index is built, and the trailer must be
// loaded before the reader is opened, because the segment positions come from a process-wide
// table.
constexpr uint32_t kGop = 0x1C00, kKey = 0x1400, kPic = 0x0800, kAudio = 0xFC00;

class DataFileTest : public ::testing::Test {
 protected:
  // Members are destroyed after TearDown, so the reader in file_ may still be open when the name
  // is removed.
  void TearDown() override { std::remove(path_.c_str()); }

  // Writes one recording and opens its data segment; entries_ get offsets.
  bool Open(std::vector<FrameIndexEntry> entries) {
    entries_ = std::move(entries);
    test::Segments s;
    // This writes the offsets into entries_, so it has to come before IndexSegment copies them
    // out. Sizes 30, 200 and 320 get offsets 0, 30 and 230.
    s.data = test::DataSegmentFor(entries_);
    data_ = s.data;
    s.index = test::IndexSegment(0, entries_);
    index_ = s.index;
    if (!test::WriteContainer(path_, {s}) || !test::LoadTable(path_)) return false;
    file_ = std::make_unique<CDataFile>();
    // The ordinal selects the recording in the table and Open fails without a valid one, so it is
    // set first.
    file_->SetFileOrdinal(0);
    return file_->Open(path_, CFile::modeRead | CFile::shareDenyWrite);
  }
  // Valid for entries of the latest Open, since data_ and the offsets are replaced together; j is
  // not range-checked.
  test::Bytes BytesOf(size_t j) const {
    return test::Bytes(data_.begin() + entries_[j].offset, data_.begin() + entries_[j].offset + entries_[j].size);
  }
  test::Bytes Concat(std::initializer_list<size_t> js) const {
    test::Bytes all;
    for (size_t j : js) {
      const test::Bytes b = BytesOf(j);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }
  // Copies the length in use, not the capacity, which is usually larger.
  static test::Bytes Video(const CDataFile& f) { return test::Bytes(f.videoBytes(), f.videoBytes() + f.videoLength()); }
  static test::Bytes Audio(const CDataFile& f) { return test::Bytes(f.audioBytes(), f.audioBytes() + f.audioLength()); }

  std::string path_ = test::TempPath("data.bin");
  std::vector<FrameIndexEntry> entries_;
  test::Bytes data_, index_;
  std::unique_ptr<CDataFile> file_;
};

TEST_F(DataFileTest, SplitsABatchIntoVideoAndAudio) {
  ASSERT_TRUE(Open({Entry(kGop, 1, 0, 30), Entry(kKey, 1, 0, 200), Entry(kAudio, 1, 0, 320), Entry(kPic, 1, 0, 90),
                    Entry(kAudio, 1, 0, 320)}));
  EXPECT_EQ(file_->videoCapacity(), CDataFile::kInitialBufferCapacity);
  ASSERT_TRUE(file_->ReadFrames(entries_, false));
  // Frames are packed back to back in batch order: 30 + 200 + 90 bytes, with the audio between
  // them taken out.
  EXPECT_EQ(Video(*file_), Concat({0, 1, 3}));
  EXPECT_EQ(Audio(*file_), Concat({2, 4}));
  EXPECT_TRUE(file_->hasGopStart());
}

TEST_F(DataFileTest, AudioOnlyBatchesAndTheAudioOnlyFlag) {
  ASSERT_TRUE(Open({Entry(kGop, 1, 0, 30), Entry(kKey, 1, 0, 200), Entry(kAudio, 1, 0, 320)}));
  ASSERT_TRUE(file_->ReadFrames(entries_, true));
  EXPECT_EQ(file_->videoLength(), 0u);
  EXPECT_EQ(Audio(*file_), Concat({2}));
  // The GopStart entry is in the batch but is skipped along with the other video, so it must not
  // raise the flag.
  EXPECT_FALSE(file_->hasGopStart());
  const std::vector<FrameIndexEntry> audioOnly = {entries_[2]};
  ASSERT_TRUE(file_->ReadFrames(entries_, false));
  // The batch before left 230 video bytes and a raised GopStart flag; neither may carry over into
  // this one.
  ASSERT_TRUE(file_->ReadFrames(audioOnly, false));  // lengths start again at 0
  EXPECT_EQ(file_->videoLength(), 0u);
  EXPECT_EQ(file_->audioLength(), 320u);
  EXPECT_FALSE(file_->hasGopStart());
}

TEST_F(DataFileTest, GopStartFlagFollowsEveryGopStartKind) {
  for (uint32_t type : {0x1C00u, 0x4000u, 0x4400u, 0x1400u, 0x4800u}) {
    ASSERT_TRUE(Open({Entry(type, 1, 0, 8)}));
    ASSERT_TRUE(file_->ReadFrames(entries_, false));
    EXPECT_EQ(file_->hasGopStart(), IsGopStartKind(type & 0x7C00)) << std::hex << type;
  }
}

TEST_F(DataFileTest, LargeBatchGrowsToExactlyItsTotal) {
  ASSERT_TRUE(Open({Entry(kGop, 1, 0, 1000), Entry(kKey, 1, 0, 400000), Entry(kPic, 1, 0, 300000),
                    Entry(kAudio, 1, 0, 320)}));
  ASSERT_TRUE(file_->ReadFrames(entries_, false));
  // The total of 701,320 includes the 320 audio bytes, although only 701,000 bytes end up in the
  // video buffer.
  EXPECT_EQ(file_->videoCapacity(), 1000u + 400000 + 300000 + 320);
  EXPECT_EQ(file_->audioCapacity(), 1000u + 400000 + 300000 + 320);  // the batch total, too
  EXPECT_EQ(Video(*file_), Concat({0, 1, 2}));
  // Buffers only grow.
  ASSERT_TRUE(file_->ReadFrames(std::vector<FrameIndexEntry>{entries_[0]}, false));
  EXPECT_EQ(file_->videoCapacity(), 1000u + 400000 + 300000 + 320);
}

TEST_F(DataFileTest, FramesOutsideTheFileFailWithoutGrowing) {
  ASSERT_TRUE(Open({Entry(kGop, 1, 0, 16), Entry(kKey, 1, 0, 16)}));
  const uint64_t dataStart = GetDataOffset(0);
  const uint64_t fileLength = static_cast<uint64_t>(file_->GetLength());
  // Entry offsets count from the start of the data segment. Behind it lie 32 data, 80 index and 32
  // trailer bytes, so toEnd is 144 and the first case asks for bytes 140 to 144, one more than
  // exist.
  const uint32_t toEnd = static_cast<uint32_t>(fileLength - dataStart);
  struct {
    const char* name;
    uint32_t offset, size;
  } cases[] = {
      {"one byte past the end", toEnd - 4, 5},
      {"gigabytes", 0, 0xFFFFFF00u},
      {"offset past the end", toEnd + 10, 1},
  };
  for (const auto& c : cases) {
    // The first entry is readable, so the failure comes from the second, and one bad entry fails
    // the whole batch.
    std::vector<FrameIndexEntry> batch = {entries_[0], Entry(kPic, 1, 0, c.size, c.offset)};
    EXPECT_FALSE(file_->ReadFrames(batch, false)) << c.name;
    EXPECT_EQ(file_->videoCapacity(), CDataFile::kInitialBufferCapacity) << c.name;
  }
  // Up to the last byte of the data segment is readable.
  std::vector<FrameIndexEntry> last = {Entry(kPic, 1, 0, 4, static_cast<uint32_t>(data_.size() - 4))};
  ASSERT_TRUE(file_->ReadFrames(last, false));
  EXPECT_EQ(Video(*file_), test::Bytes(data_.end() - 4, data_.end()));
}

// The bytes behind a data segment are the recording's index (or the next
// recording): a frame reaching into them is not read, so that they are
// never shown or exported as its picture.
TEST_F(DataFileTest, AFrameRunningPastItsSegmentIsNotRead) {
  ASSERT_TRUE(Open({Entry(kGop, 1, 0, 16), Entry(kKey, 1, 0, 16)}));
  // Two bytes of the data segment, then the start of the index segment.
  const std::vector<FrameIndexEntry> batch = {Entry(kPic, 1, 0, 10, static_cast<uint32_t>(data_.size() - 2))};
  EXPECT_FALSE(file_->ReadFrames(batch, false));
  EXPECT_EQ(file_->videoCapacity(), CDataFile::kInitialBufferCapacity);
}

TEST_F(DataFileTest, OpenNeedsAnOrdinalOfTheTable) {
  ASSERT_TRUE(Open({Entry(kGop, 1, 0, 16)}));
  // The table holds one recording, so these are the nearest ordinals on either side of the valid
  // 0.
  for (int ordinal : {-1, 1}) {
    CDataFile other;
    other.SetFileOrdinal(ordinal);
    EXPECT_FALSE(other.Open(path_, CFile::modeRead | CFile::shareDenyWrite)) << ordinal;
  }
}

}  // namespace
}  // namespace korvo
