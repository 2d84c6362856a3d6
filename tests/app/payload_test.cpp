// The trailer check of the clip container, on clips made by korvo-clip and
// on hand-made trailers for what the clip maker cannot write.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/payload.h"
#include "platform/file.h"
#include "support/clip_maker.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

using test::MakeClip;
using test::TempDir;

uint64_t FileSize(const std::string& path) { return static_cast<uint64_t>(CFile::GetFileSizeByPath(path)); }

// Appending leaves the old trailer in the file, but no longer as its last bytes.
void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts `bytes` in front of the trailer (the trailer stays intact and still
// ends the file): the clip is one byte longer than its trailer says.
void InsertBeforeTrailer(const std::string& path, const std::string& bytes, int32_t entries) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A trailer is 8 bytes of image size, 16 per entry and two 4-byte counts, so 16 x (entries + 1):
  // 48 bytes for two entries.
  const size_t trailer = 16u * (static_cast<size_t>(entries) + 1u);
  all.insert(all.size() - trailer, bytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(all.data(), static_cast<std::streamsize>(all.size()));
}

// A container written byte by byte: `image` junk bytes, then the pairs, then
// the trailer with the given fields.
void WriteRawClip(const std::string& path, uint64_t image, const std::vector<std::pair<uint64_t, uint64_t>>& sizes,
                  uint64_t trailerImage, const std::vector<std::pair<uint64_t, uint64_t>>& trailerPairs, int32_t n,
                  int32_t e) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::string body(image, 'x');
  for (auto [d, i] : sizes) body.append(d + i, 'y');
  f.write(body.data(), static_cast<std::streamsize>(body.size()));
  auto put = [&](const void* p, size_t n) { f.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); };
  // The trailer fields are written as given, not derived from the body, which lets a case claim
  // sizes the file does not have. The counts come last, n before e.
  put(&trailerImage, 8);
  for (auto [d, i] : trailerPairs) {
    put(&d, 8);
    put(&i, 8);
  }
  put(&n, 4);
  put(&e, 4);
}

// One clip from the clip maker, what is done to it afterwards, and the verdict expected. fileCount
// is compared only in rows whose status is Ok.
struct ClipCase {
  const char* name;
  std::vector<std::string> recordings;  // korvo-clip recording arguments
  std::vector<std::string> extra;       // other korvo-clip options
  std::string appended;                 // bytes appended after making
  std::string inserted;                 // bytes put in front of the trailer
  PayloadStatus status;
  int fileCount;
};
// googletest finds this overload when it prints a parameter; without it a failure would show the
// struct as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class PayloadClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(PayloadClipTest, ChecksTrailerAgainstFileSize) {
  const ClipCase& c = GetParam();
  TempDir dir;
  const std::string clip = dir / "clip";
  std::vector<std::string> args = c.extra;
  args.insert(args.end(), c.recordings.begin(), c.recordings.end());
  auto made = MakeClip(clip, args);
  ASSERT_EQ(made.status, 0) << made.err;
  if (!c.appended.empty()) AppendBytes(clip, c.appended);
  if (!c.inserted.empty()) InsertBeforeTrailer(clip, c.inserted, 2);

  bool opened = false;
  static bool* openedFlag;
  openedFlag = &opened;
  PayloadCheck check = ReadClipPayload(clip, [] { *openedFlag = true; }, 1);
  EXPECT_TRUE(opened) << "the work folder step runs once the file is open";
  ASSERT_EQ(check.status, c.status) << check.message;
  const uint64_t size = FileSize(clip);
  switch (c.status) {
    case PayloadStatus::Ok:
      EXPECT_EQ(check.table.fileCount, c.fileCount);
      EXPECT_EQ(check.table.dataSize.size(), static_cast<size_t>(c.fileCount));
      EXPECT_GT(check.table.imageSize, 0u);
      break;
    case PayloadStatus::SizeMismatch: {
      EXPECT_EQ(check.fileSize, size);
      // Bytes behind the trailer shift the counts (N = 2 and E = 2 read as
      // 0x02000000 and 0x7A000000, a trailer longer than the file): the
      // trailer that ends before them names the clip's size. A byte in
      // front of it leaves a trailer that adds up to one byte less than
      // the file.
      const uint64_t expected = size - std::max(c.appended.size(), c.inserted.size());
      EXPECT_EQ(check.expectedSize, expected);
      EXPECT_EQ(check.message, "Invalid backup File.\r\n" + std::to_string(size) + ", " + std::to_string(expected));
      break;
    }
    case PayloadStatus::ZeroEntry:
      EXPECT_EQ(check.message, "Invalid backup File.\r\n0, 0, 0");
      break;
    case PayloadStatus::NoAccess:
      break;
  }
}

const std::vector<std::string> kTwo = {"--entries", "/dev/null,channel=0", "--entries", "/dev/null,channel=1"};

INSTANTIATE_TEST_SUITE_P(
    Clips, PayloadClipTest,
    ::testing::Values(ClipCase{"TwoEntries", kTwo, {}, "", "", PayloadStatus::Ok, 2},
                      ClipCase{"MoreEntriesThanUsed", kTwo, {"--extra-entries", "3"}, "", "", PayloadStatus::Ok, 2},
                      ClipCase{"OneByteAppended", kTwo, {}, "z", "", PayloadStatus::SizeMismatch, 2},
                      ClipCase{"BytesAppended", kTwo, {}, "0123456789", "", PayloadStatus::SizeMismatch, 2},
                      ClipCase{"OneByteBeforeTrailer", kTwo, {}, "", "z", PayloadStatus::SizeMismatch, 2},
                      ClipCase{"NoRecordings", {}, {}, "", "", PayloadStatus::Ok, 0},
                      ClipCase{"ZeroFirstEntry", kTwo, {"--zero-first"}, "", "", PayloadStatus::ZeroEntry, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Segments follow the image as data 0, index 0, data 1, index 1. With an image of 1000 bytes, data
// of 10 and 20 and a first index of 40, index 1 would start at 1000 + 10 + 40 + 20 = 1070.
TEST(PayloadTable, OffsetsFollowTheSegmentOrder) {
  TempDir dir;
  const std::string clip = dir / "clip";
  auto made = MakeClip(clip, {"--extra-entries", "1", "--synth", "channel=4,duration=1,size=160x120", "--synth",
                              "channel=2,duration=1,size=160x120,codec=h265"});
  ASSERT_EQ(made.status, 0) << made.err;
  PayloadCheck check = ReadClipPayload(clip, nullptr, 1);
  ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
  // The offset functions take no table and work on this shared one, so it has to be filled before
  // they are called.
  GetClipPayloadTable() = check.table;
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  ASSERT_EQ(t.fileCount, 2);
  EXPECT_EQ(GetDataOffset(0), t.imageSize);
  EXPECT_EQ(GetIndexOffset(0), t.imageSize + t.dataSize[0]);
  EXPECT_EQ(GetIndexOffset(1), t.imageSize + t.dataSize[0] + t.indexSize[0] + t.dataSize[1]);
  // The index segment of recording 1 starts with its header: channel 2.
  CFile f;
  ASSERT_TRUE(f.Open(clip, CFile::modeRead));
  // Skips the header's first four bytes; the channel is the 32-bit value after them.
  ASSERT_EQ(f.Seek(static_cast<int64_t>(GetIndexOffset(1)) + 4, CFile::begin), static_cast<int64_t>(GetIndexOffset(1)) + 4);
  uint32_t channel = 99;
  ASSERT_EQ(f.Read(&channel, 4), 4);
  EXPECT_EQ(channel, 2u);
  // Empties the shared table so that later tests in this process do not see this clip.
  GetClipPayloadTable() = CLIP_PAYLOAD_TABLE{};
}

// Trailers the clip maker never writes: each must be rejected with the
// two-value message, without reading outside the file.
struct RawCase {
  const char* name;
  uint64_t image;
  // body gives the bytes really written, pairs what the trailer claims; n and e need not match the
  // number of pairs.
  std::vector<std::pair<uint64_t, uint64_t>> body;
  uint64_t trailerImage;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  int32_t n, e;
  PayloadStatus status;
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class PayloadRawTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(PayloadRawTest, RejectsOrAccepts) {
  const RawCase& c = GetParam();
  TempDir dir;
  const std::string clip = dir / "raw";
  WriteRawClip(clip, c.image, c.body, c.trailerImage, c.pairs, c.n, c.e);
  PayloadCheck check = ReadClipPayload(clip, nullptr, 1);
  EXPECT_EQ(check.status, c.status) << check.message;
  if (c.status == PayloadStatus::SizeMismatch) {
    EXPECT_EQ(check.fileSize, FileSize(clip));
    // rfind from position 0 tests for a prefix; the expected size after the comma is left open.
    EXPECT_EQ(check.message.rfind("Invalid backup File.\r\n" + std::to_string(FileSize(clip)) + ", ", 0), 0u)
        << check.message;
  }
}

// This is 2^64 - 256, so adding 0x100 wraps to 0. In WrappingSum the claimed parts come to 100 +
// 266 + 40 + kHuge + 48, which wraps to 198, exactly the real size of 100 + 50 + 48. The row still
// has to be rejected.
constexpr uint64_t kHuge = 0xFFFFFFFFFFFFFF00ull;

// Matching is 100 + 50 + 32 = 182 bytes. UsedAboveTotal has the same size and is refused only
// because 2 entries in use exceed 1 in total. A negative total is refused, while a negative used
// count reads as none. TrailerLongerThanFile claims a trailer of 16 x 5001 = 80016 bytes in a file
// of 26.
INSTANTIATE_TEST_SUITE_P(
    Trailers, PayloadRawTest,
    ::testing::Values(
        RawCase{"Matching", 100, {{10, 40}}, 100, {{10, 40}}, 1, 1, PayloadStatus::Ok},
        RawCase{"UsedAboveTotal", 100, {{10, 40}}, 100, {{10, 40}}, 2, 1, PayloadStatus::SizeMismatch},
        RawCase{"NegativeTotal", 100, {}, 100, {}, 0, -1, PayloadStatus::SizeMismatch},
        RawCase{"NegativeUsedIsNone", 100, {}, 100, {}, -3, 0, PayloadStatus::Ok},
        RawCase{"TrailerLongerThanFile", 10, {}, 10, {}, 0, 5000, PayloadStatus::SizeMismatch},
        // Sizes that wrap the 64-bit sum back onto the real file size.
        RawCase{"WrappingSum", 100, {{10, 40}}, 100, {{10 + 0x100, 40}, {kHuge, 0}}, 1, 2, PayloadStatus::SizeMismatch},
        RawCase{"TrailerOnly", 0, {}, 0, {}, 0, 0, PayloadStatus::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadRawTest, FileShorterThanCountsIsRejected) {
  TempDir dir;
  const std::string clip = dir / "tiny";
  // Three bytes cannot hold even the two 4-byte counts. The temporary stream closes at the end of
  // the statement, so the bytes are in the file before it is checked.
  std::ofstream(clip, std::ios::binary) << "abc";
  PayloadCheck check = ReadClipPayload(clip, nullptr, 1);
  EXPECT_EQ(check.status, PayloadStatus::SizeMismatch);
  EXPECT_EQ(check.fileSize, 3u);
}

TEST(PayloadOpen, WaitsForAnExclusiveHolderThenContinues) {
  TempDir dir;
  const std::string clip = dir / "held";
  WriteRawClip(clip, 64, {}, 64, {}, 0, 0);
  CFile holder;
  ASSERT_TRUE(holder.Open(clip, CFile::modeRead | CFile::shareExclusive));
  // The other program holds the clip this long, ten of the reader's 10 ms
  // retries: the hold is the case under test.
  constexpr std::chrono::milliseconds kHeld{100};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(kHeld);
    holder.Close();
  });
  PayloadCheck check = ReadClipPayload(clip, nullptr, 10);
  const auto waited = std::chrono::steady_clock::now() - t0;
  release.join();
  EXPECT_EQ(check.status, PayloadStatus::Ok) << check.message;
  EXPECT_GE(waited, kHeld);
}

TEST(PayloadOpen, GivesUpAfter401AttemptsWithTheNoAccessText) {
  TempDir dir;
  const std::string missing = dir / "missing";
  const auto t0 = std::chrono::steady_clock::now();
  PayloadCheck check = ReadClipPayload(missing, nullptr, 1);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(check.status, PayloadStatus::NoAccess);
  EXPECT_EQ(check.message, "No Access File - " + missing + "\r\n");
  EXPECT_GE(waited, std::chrono::milliseconds(400)) << "400 waits of 1 ms";
}

}  // namespace
}  // namespace korvo
