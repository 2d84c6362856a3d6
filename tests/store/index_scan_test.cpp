// The record scan of the index parser: the vector version against the
// portable one on the same records, whole and cut into pieces of every size
// a read may deliver.
#include "store/index_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace korvo {
namespace {

struct Tables {
  std::vector<StreamTime> times;
  std::vector<VideoEntryRef> videos;
  IndexScanState state;
};

// One kind of damage or layout of a recording, as a generator of records.
struct RecordMix {
  const char* name;
  int audioPercent;      // share of audio records
  int stepBackPercent;   // share of records whose time goes back
  bool wildWords;        // any 32-bit type and microseconds words
  uint32_t audioLag = 0;  // seconds the audio times run behind the pictures
};

std::vector<uint8_t> Records(const RecordMix& mix, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t videoTypes[] = {0x1C00, 0x1400, 0x0800, 0x4000, 0x5000, 0x4400, 0x4800, 0x7C00, 0x9C00, 0x0000};
  const uint32_t audioTypes[] = {0xFC00, 0xFFFF, 0xFD23};
  std::vector<uint8_t> bytes(count * sizeof(FrameIndexEntry));
  // Microseconds since the first record: small steps, so that times fall on
  // both sides of millisecond cuts and are often equal once cut.
  uint64_t clock = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool back = static_cast<int>(random() % 100) < mix.stepBackPercent;
    const uint64_t step = random() % 3000;
    clock = back ? clock - std::min(clock, step) : clock + step;
    const bool audio = static_cast<int>(random() % 100) < mix.audioPercent;
    FrameIndexEntry e;
    e.type = audio ? audioTypes[random() % 3] : videoTypes[random() % 10];
    e.seconds = static_cast<uint32_t>(4294960000u + clock / 1000000) - (audio ? mix.audioLag : 0);
    e.microseconds = static_cast<uint32_t>(clock % 1000000);
    if (mix.wildWords) {
      e.type = static_cast<uint32_t>(random());
      e.microseconds = static_cast<uint32_t>(random());
    }
    e.size = static_cast<uint32_t>(random());
    e.offset = static_cast<uint32_t>(random());
    std::memcpy(bytes.data() + i * sizeof e, &e, sizeof e);
  }
  return bytes;
}

// Scans `bytes` in pieces of the given sizes (cycled), each piece with the
// vector version or, when `alternate`, every second one with the portable.
Tables Scan(const std::vector<uint8_t>& bytes, bool vector, const std::vector<size_t>& pieces, bool alternate) {
  const size_t count = bytes.size() / sizeof(FrameIndexEntry);
  Tables t;
  t.times.assign(count, StreamTime{0xDEAD, 0xBEEF});
  t.videos.assign(count, VideoEntryRef{0xDEAD, 0xBEEF});
  size_t done = 0;
  for (size_t k = 0; done < count; ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], count - done);
    const uint8_t* p = bytes.data() + done * sizeof(FrameIndexEntry);
    if (!vector || (alternate && k % 2 == 1)) {
      ScanIndexRecordsPortable(p, n, t.times.data(), t.videos.data(), t.state);
    } else if (!ScanIndexRecordsVector(p, n, t.times.data(), t.videos.data(), t.state)) {
      ADD_FAILURE() << "vector scan refused after it was available";
    }
    done += n;
  }
  t.videos.resize(t.state.videos);
  return t;
}

void ExpectSame(const Tables& want, const Tables& got, const std::string& what) {
  ASSERT_EQ(got.state.times, want.state.times) << what;
  ASSERT_EQ(got.state.videos, want.state.videos) << what;
  EXPECT_EQ(got.state.sorted, want.state.sorted) << what;
  if (want.state.sorted) {
    EXPECT_EQ(got.state.greatestVideo, want.state.greatestVideo) << what;
  }
  for (size_t i = 0; i < want.times.size(); ++i) {
    ASSERT_EQ(got.times[i], want.times[i]) << what << ", time of record " << i;
  }
  for (size_t i = 0; i < want.videos.size(); ++i) {
    ASSERT_EQ(got.videos[i].kind, want.videos[i].kind) << what << ", video " << i;
    ASSERT_EQ(got.videos[i].entryNumber, want.videos[i].entryNumber) << what << ", video " << i;
  }
}

TEST(IndexScanTest, VectorScanMatchesThePortableOne) {
  {
    const std::vector<uint8_t> probe = Records(RecordMix{"probe", 50, 0, false}, 4, 1);
    std::vector<StreamTime> times(4);
    std::vector<VideoEntryRef> videos(4);
    IndexScanState state;
    if (!ScanIndexRecordsVector(probe.data(), 4, times.data(), videos.data(), state)) {
      GTEST_SKIP() << "this processor has no AVX2: only the portable scan runs";
    }
  }
  const RecordMix mixes[] = {
      {"in order, half audio", 50, 0, false},
      {"no audio", 0, 0, false},
      {"only audio", 100, 0, false},
      {"long audio runs", 90, 0, false},
      {"long runs of audio running behind", 90, 0, false, 7},
      {"times going back now and then", 40, 2, false},
      {"times going back often", 40, 45, false},
      {"any words", 30, 10, true},
  };
  // Piece sizes of reads that end early or cut records off, and whole chunks.
  const std::vector<std::vector<size_t>> pieceSets = {{100000}, {1000}, {1}, {3}, {4, 5, 6, 7}, {13, 2, 1000}};
  bool sortedSeen = false;
  bool unsortedSeen = false;
  for (const RecordMix& mix : mixes) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<uint8_t> bytes = Records(mix, 2537, seed);
      const Tables want = Scan(bytes, false, {100000}, false);
      sortedSeen = sortedSeen || want.state.sorted;
      unsortedSeen = unsortedSeen || !want.state.sorted;
      for (const std::vector<size_t>& pieces : pieceSets) {
        for (bool alternate : {false, true}) {
          const std::string what = std::string(mix.name) + ", seed " + std::to_string(seed) + ", pieces from " +
                                   std::to_string(pieces[0]) + (alternate ? ", alternating" : "");
          ExpectSame(want, Scan(bytes, true, pieces, alternate), what);
        }
      }
    }
  }
  // The mixes hold both outcomes of the order check.
  EXPECT_TRUE(sortedSeen);
  EXPECT_TRUE(unsortedSeen);
}

// The order check of the vector scan at each place a step back can fall
// within its four-record steps, after video and after audio records.
TEST(IndexScanTest, VectorScanSeesEveryStepBack) {
  for (size_t at = 1; at < 12; ++at) {
    for (bool audioBefore : {false, true}) {
      if (audioBefore && at < 2) continue;  // needs a video record before the audio one
      std::vector<uint8_t> bytes(12 * sizeof(FrameIndexEntry));
      for (size_t i = 0; i < 12; ++i) {
        FrameIndexEntry e{0x0800, 4, 0, static_cast<uint32_t>(100 + i), 5000};
        if (i == at) e.seconds = 99;  // back past every video record before it
        if (audioBefore && i == at - 1) e = FrameIndexEntry{0xFC00, 4, 0, 50, 0};
        std::memcpy(bytes.data() + i * sizeof e, &e, sizeof e);
      }
      const Tables want = Scan(bytes, false, {12}, false);
      ASSERT_FALSE(want.state.sorted) << at;
      std::vector<StreamTime> times(12);
      std::vector<VideoEntryRef> videos(12);
      IndexScanState state;
      if (!ScanIndexRecordsVector(bytes.data(), 12, times.data(), videos.data(), state)) {
        GTEST_SKIP() << "this processor has no AVX2: only the portable scan runs";
      }
      EXPECT_FALSE(state.sorted) << "step back at record " << at << (audioBefore ? " after audio" : "");
    }
  }
}

}  // namespace
}  // namespace korvo
