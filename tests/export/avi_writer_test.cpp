// The AVI and SAMI writer, judged by our own reader of the layout and by
// ffprobe/ffmpeg, fed with real H.264/H.265/MPEG-4 pictures.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "export/avi_file.h"
#include "export/avi_grid.h"
#include "export/avi_test_support.h"
#include "export/avi_writer_slot.h"
#include "export/avimaker.h"
#include "app/calendar_time.h"
#include "export/avi_picture_format.h"

namespace korvo {
namespace {

using test::AccessUnit;
using test::ParsedAvi;
using test::TestCodec;

// 2018-05-03 14:25:30, the recorder time of every case.
uint32_t T0() {
  // Subtitle texts and file names further down spell this time out, as in "[CH01]14_25_30.avi", so
  // a change here has to be made there too.
  CalendarTime t;
  t.wYear = 2018;
  t.wMonth = 5;
  t.wDay = 3;
  t.wHour = 14;
  t.wMinute = 25;
  t.wSecond = 30;
  return static_cast<uint32_t>(SecondsFromCalendar(t));
}

// One call to the writer: a picture when `picture` is set, otherwise the sound in `audio`. The
// picture is borrowed, from the cache of EncodedPictures or from a local of the test, and has to
// live until the frames are written.
struct Frame {
  int channel = 0;
  uint32_t second = 0;  // offset from T0
  uint32_t ms = 0;
  const AccessUnit* picture = nullptr;  // null: audio
  std::vector<uint8_t> audio;
};

// Builds the counterpart of DemuxedVideo, which returns the packets joined together. Equality
// shows that order and bytes are right but not where one picture ends; the chunk comparisons cover
// that.
std::vector<uint8_t> Concat(const std::vector<const AccessUnit*>& pictures) {
  std::vector<uint8_t> all;
  for (const auto* p : pictures) all.insert(all.end(), p->bytes.begin(), p->bytes.end());
  return all;
}

// Repeatable bytes that differ from seed to seed: seed 1 starts 31, 38, 45 and seed 2 starts 62,
// 69, 76. A block that is swapped, lost or written twice therefore shows up in a comparison.
std::vector<uint8_t> AudioBlock(size_t n, int seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((seed * 31 + i * 7) & 0xFF);
  return b;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  // readdir promises no order, so the names are sorted before tests compare them with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a new directory and a new message sink, since gtest builds one fixture object
// per test. Most tests write through WriteThroughSlot and then read Name() plus ".avi" or ".smi"
// back with ParseAvi, ReadText and the probes.
class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("avi");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when there is no directory to remove.
    if (!dir_.empty()) test::RunCommand("rm -rf '" + dir_ + "'", nullptr);
  }
  std::string Name() const { return dir_ + "/out"; }

  // Feeds `frames` to the view's writer slot for one channel as the backup
  // worker does, unpaced, and closes it.
  AviWriterResult WriteThroughSlot(const std::vector<Frame>& frames, int channel = 0,
                                   uint32_t maxFileSize = kAviMaxFileSize, int dlsMode = 0,
                                   uint32_t dlsSwitch = 0, uint32_t rangeSeconds = 60, int gridRate = 30) {
    CAviWriterSlot slot(&sink_);
    slot.SetPaced(false);
    slot.SetMaxFileSize(maxFileSize);
    // EXPECT is used throughout this helper because ASSERT needs a function returning void. A
    // refused call is recorded as a failure and the run goes on to the close.
    EXPECT_EQ(slot.OpenAviWriter(T0(), T0() + rangeSeconds, Name(), channel, dlsMode, dlsSwitch), 0);
    EXPECT_EQ(slot.SetAviExplicitNames(), 0);
    EXPECT_EQ(slot.SetAviGridRate(gridRate), 0);
    for (const Frame& f : frames) {
      if (f.picture != nullptr) {
        // The argument after the size is 0 for a picture and 1 for sound; the last one is the key
        // flag, which is 0 for sound.
        EXPECT_EQ(slot.WriteAviFrame(T0() + f.second, f.channel, f.ms, f.picture->bytes.data(),
                                     static_cast<uint32_t>(f.picture->bytes.size()), 0, f.picture->key),
                  0);
      } else {
        EXPECT_EQ(slot.WriteAviFrame(T0() + f.second, f.channel, f.ms, f.audio.data(),
                                     static_cast<uint32_t>(f.audio.size()), 1, 0),
                  0);
      }
    }
    AviWriterResult result;
    // Callers read the files only after this close, when the header, the index and the subtitle
    // end are expected to be complete.
    EXPECT_EQ(slot.CloseAviWriter(&result), 0);
    return result;
  }

  static void ExpectCleanProbe(const std::string& path) {
    EXPECT_EQ(test::ProbeErrors(path), "") << path;
  }

  std::string dir_;
  test::RecordingSink sink_;
};

// -------------------------------------------------------------- layout

struct CodecCase {
  // The tag stored in the file and the name ffprobe reports are separate fields because they
  // differ for H.265: "H265" against "hevc".
  const char* name;
  TestCodec codec;
  const char* fourcc;
  const char* ffprobeCodec;
};

class AviLayoutTest : public AviWriterTest, public ::testing::WithParamInterface<CodecCase> {};

// Three seconds of 15 fps with sound: the header block, the chunk walk, the
// index, the SAMI text and what ffprobe reads.
TEST_P(AviLayoutTest, HeaderChunksIndexAndSubtitlesAsWritten) {
  const CodecCase& c = GetParam();
  const auto& pics = test::EncodedPictures(c.codec, 160, 128, 45, 15);
  ASSERT_EQ(pics.size(), 45u);
  std::vector<Frame> frames;
  std::vector<uint8_t> sound;
  std::vector<const AccessUnit*> sent;
  for (int i = 0; i < 45; ++i) {
    // Whole milliseconds, rounded down: picture 1 is at 66, picture 14 at 933, and picture 15
    // starts the next second at 0.
    const uint32_t ms = static_cast<uint32_t>((i % 15) * 1000 / 15);
    frames.push_back({0, static_cast<uint32_t>(i / 15), ms, &pics[i], {}});
    sent.push_back(&pics[i]);
    // 40 ms of sound per 40 ms: 8000 bytes per second in 320-byte entries,
    // each at its own time, the ones up to the next picture after it.
    const int entries = (i % 3 == 2) ? 1 : 2;
    // Three pictures last 200 ms and get 2 + 2 + 1 entries of 40 ms. The 45 pictures thus carry 75
    // entries, or 24000 bytes, which is exactly three seconds.
    for (int k = 0; k < entries; ++k) {
      // The number of entries so far serves as both seed and time: entry 26 lies at 1040 ms, so it
      // is sent as second 1, millisecond 40.
      const uint32_t block = static_cast<uint32_t>(sound.size() / 320);
      auto a = AudioBlock(320, static_cast<int>(block));
      sound.insert(sound.end(), a.begin(), a.end());
      frames.push_back({0, block * 40 / 1000, block * 40 % 1000, nullptr, a});
    }
  }
  ASSERT_EQ(sound.size(), 24000u);
  const AviWriterResult result = WriteThroughSlot(frames);
  ASSERT_FALSE(result.failed);
  ASSERT_EQ(result.aviPaths, std::vector<std::string>{Name() + ".avi"});
  ASSERT_EQ(result.samiPaths, std::vector<std::string>{Name() + ".smi"});
  EXPECT_EQ(result.pictures, 45u);
  EXPECT_EQ(result.seconds, 3u);

  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  // Main header.
  EXPECT_EQ(avi.Tag(12), "LIST");
  // The fields are read at absolute offsets. The avih data starts at 32, after its tag at 24 and
  // its size at 28, so the frame total, 16 bytes into it, is at 48. A field added or resized in
  // the header block moves all the checks behind it.
  EXPECT_EQ(avi.Tag(20), "hdrl");
  EXPECT_EQ(avi.Tag(24), "avih");
  EXPECT_EQ(avi.Get32(28), 56u);
  EXPECT_EQ(avi.Get32(32), 33333u);     // microseconds per frame
  // 0x10 says that the file has an index, 0x100 that sound and pictures are interleaved.
  EXPECT_EQ(avi.Get32(44), 0x110u);     // flags: index written
  // Total frames: the slots of a 30-a-second grid up to the last picture
  // (2.933 s after the first, slot 88).
  EXPECT_EQ(avi.Get32(48), 89u);
  EXPECT_EQ(avi.Get32(56), 2u);         // streams
  EXPECT_EQ(avi.Get32(64), 160u);
  EXPECT_EQ(avi.Get32(68), 128u);
  // Video stream header and bitmap header.
  EXPECT_EQ(avi.Tag(88), "LIST");
  EXPECT_EQ(avi.Tag(96), "strl");
  EXPECT_EQ(avi.Tag(100), "strh");
  EXPECT_EQ(avi.Tag(108), "vids");
  EXPECT_EQ(avi.Tag(112), c.fourcc);
  // Scale and rate are divided to get the slots per second: 30000000 / 1000000 = 30. ffprobe shows
  // the same fraction reduced, as the time base 1/30 checked below.
  EXPECT_EQ(avi.Get32(128), 1000000u);
  EXPECT_EQ(avi.Get32(132), 30000000u);
  EXPECT_EQ(avi.Get32(140), 89u);
  EXPECT_EQ(avi.Tag(164), "strf");
  EXPECT_EQ(avi.Get32(168), 40u);
  EXPECT_EQ(avi.Get32(172), 40u);
  EXPECT_EQ(avi.Get16(184), 1u);
  EXPECT_EQ(avi.Get16(186), 24u);
  EXPECT_EQ(avi.Tag(188), c.fourcc);
  // The size of an uncompressed 24-bit image, 61440 bytes, not that of a coded picture.
  EXPECT_EQ(avi.Get32(192), 160u * 128u * 3u);
  // Audio stream: mu-law, 8000 bytes per second.
  EXPECT_EQ(avi.Tag(212), "LIST");
  EXPECT_EQ(avi.Tag(232), "auds");
  // With scale 1, rate 8000 and a sample size of 1 (at 276) the stream is counted in bytes, so the
  // length at 264 is the number of sound bytes.
  EXPECT_EQ(avi.Get32(252), 1u);
  EXPECT_EQ(avi.Get32(256), 8000u);
  EXPECT_EQ(avi.Get32(264), 24000u);  // audio bytes written
  EXPECT_EQ(avi.Get32(272), 0xFFFFFFFFu);
  EXPECT_EQ(avi.Get32(276), 1u);
  EXPECT_EQ(avi.Tag(288), "strf");
  EXPECT_EQ(avi.Get32(292), 18u);
  // Format 7 is mu-law; one channel at 8000 samples a second and 8 bits each makes the 8000 bytes
  // per second.
  EXPECT_EQ(avi.Get16(296), 7u);
  EXPECT_EQ(avi.Get16(298), 1u);
  EXPECT_EQ(avi.Get32(300), 8000u);
  EXPECT_EQ(avi.Get16(310), 8u);
  EXPECT_EQ(avi.Tag(314), "JUNK");
  // The filler's data starts at 322 and fills 1714 bytes, up to 2036. That is where ParseAvi looks
  // for the movi list, so its first chunk falls on 2048.
  EXPECT_EQ(avi.Get32(318), 2028u - 314u);
  EXPECT_EQ(avi.Get32(16), 314u - 20u);  // hdrl list size

  // 89 video chunks holding the 45 pictures in order, each in the slot of
  // its time (every second slot at 15 a second).
  const auto video = avi.Video();
  ASSERT_EQ(video.size(), 89u);
  // Picture 1, at 66 ms, is nearest to slot 2 (66.7 ms), and so on up to picture 44 in slot 88.
  // The even slots must be filled and the odd ones empty.
  for (size_t k = 0; k < video.size(); ++k) EXPECT_EQ(video[k]->length == 0, k % 2 == 1) << k;
  std::vector<uint8_t> nonEmpty;
  int keys = 0;
  for (const auto* v : video) {
    nonEmpty.insert(nonEmpty.end(), v->data.begin(), v->data.end());
    // 0x10 in an index entry marks a key picture. With a key picture every 15, the 45 pictures
    // hold three.
    keys += (v->flags & 0x10) != 0;
  }
  EXPECT_EQ(nonEmpty, Concat(sent));
  EXPECT_EQ(keys, 3);
  EXPECT_EQ(avi.chunks.front().offset, 2048u);
  std::vector<uint8_t> audioBytes;
  for (const auto* a : avi.Audio()) audioBytes.insert(audioBytes.end(), a->data.begin(), a->data.end());
  EXPECT_EQ(audioBytes, sound);
  EXPECT_EQ(avi.chunks.back().tag, "01wb");  // the sound of the last second closes the file

  // The judge.
  ExpectCleanProbe(Name() + ".avi");
  auto vs = test::ProbeStream(Name() + ".avi", "v");
  EXPECT_EQ(vs["codec_name"], c.ffprobeCodec);
  EXPECT_EQ(vs["width"], "160");
  EXPECT_EQ(vs["height"], "128");
  EXPECT_EQ(vs["time_base"], "1/30");
  // ffprobe counts the empty chunks too, so it reports 89 frames for 45 pictures. They add no
  // bytes, which is why the demuxed video still equals the pictures sent.
  EXPECT_EQ(vs["nb_frames"], "89");
  auto as = test::ProbeStream(Name() + ".avi", "a");
  EXPECT_EQ(as["codec_name"], "pcm_mulaw");
  EXPECT_EQ(as["sample_rate"], "8000");
  EXPECT_EQ(as["channels"], "1");
  EXPECT_EQ(test::DemuxedVideo(Name() + ".avi"), Concat(sent));

  // One line for each second, then a blank line at the end of the last slot: 89 slots of 1/30
  // second are 2966.67 ms, written as 2966.
  std::string expectedSami;
  for (const char* part : kSamiHeader) expectedSami += part;
  expectedSami +=
      "<SYNC Start=0><P Class=SUBTTL>2018/05/03 14:25:30<font color=#6699FF>  15FPS  Audio[Y]\r\n"
      "<SYNC Start=1000><P Class=SUBTTL>2018/05/03 14:25:31<font color=#6699FF>  15FPS  Audio[Y]\r\n"
      "<SYNC Start=2000><P Class=SUBTTL>2018/05/03 14:25:32<font color=#6699FF>  15FPS  Audio[Y]\r\n"
      "<SYNC Start=2966><P Class=SUBTTL>&nbsp;\r\n"
      "</BODY>\r\n</SAMI>\r\n";
  EXPECT_EQ(test::ReadText(Name() + ".smi"), expectedSami);
  ExpectCleanProbe(Name() + ".smi");
}

// MPEG-4 is left out here because its tag and its key pictures follow other rules; the next test
// covers it.
INSTANTIATE_TEST_SUITE_P(Codecs, AviLayoutTest,
                         ::testing::Values(CodecCase{"h264", TestCodec::H264, "H264", "h264"},
                                           CodecCase{"h265", TestCodec::H265, "H265", "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// MPEG-4 Part 2 pictures are labelled XVID and sized from their VOL header.
TEST_F(AviWriterTest, Mpeg4PicturesAreLabelledXvid) {
  // The key distance of 300 exceeds the 15 pictures, so picture 0 is the only one the encoder is
  // required to make a key picture.
  const auto& pics = test::EncodedPictures(TestCodec::Mpeg4, 176, 144, 15, 300);
  ASSERT_EQ(pics.size(), 15u);
  ASSERT_TRUE(pics[0].key);
  std::vector<Frame> frames;
  std::vector<const AccessUnit*> sent;
  for (int i = 0; i < 15; ++i) {
    frames.push_back({0, 0, static_cast<uint32_t>(i * 66), &pics[i], {}});
    sent.push_back(&pics[i]);
  }
  ASSERT_FALSE(WriteThroughSlot(frames).failed);
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.Tag(112), "XVID");
  EXPECT_EQ(avi.Tag(188), "XVID");
  EXPECT_EQ(avi.Get32(64), 176u);
  EXPECT_EQ(avi.Get32(68), 144u);
  ExpectCleanProbe(Name() + ".avi");
  EXPECT_EQ(test::ProbeStream(Name() + ".avi", "v")["codec_name"], "mpeg4");
  EXPECT_EQ(test::DemuxedVideo(Name() + ".avi"), Concat(sent));
}

// -------------------------------------------------------------- the time grid

struct TimedPicture {
  uint32_t second;
  uint32_t ms;
};
// One run over the grid. `chunks` has an entry for each slot of the finished file, so its length
// is also the expected frame count.
struct GridCase {
  const char* name;
  int rate;  // slots a second
  std::vector<TimedPicture> pictures;
  std::vector<int> chunks;  // per video chunk: the picture sent in that slot, or -1
};

std::vector<int> Empty(int n) { return std::vector<int>(static_cast<size_t>(n), -1); }
// `length` chunks with picture i in slot slots[i].
std::vector<int> Slots(const std::vector<int>& slots, int length) {
  std::vector<int> s = Empty(length);
  // The position in the list is the picture number: Slots({0, 3, 4}, 5) gives 0, -1, -1, 1, 2.
  for (size_t i = 0; i < slots.size(); ++i) s[static_cast<size_t>(slots[i])] = static_cast<int>(i);
  return s;
}
std::vector<TimedPicture> Spread(uint32_t second, int n, double step) {
  std::vector<TimedPicture> v;
  // The small addend keeps a product that comes out a hair below a whole number from losing a
  // millisecond. Callers keep n and step small enough for all times to stay below 1000 ms.
  for (int i = 0; i < n; ++i) v.push_back({second, static_cast<uint32_t>(std::floor(i * step + 1e-9))});
  return v;
}
// Pictures of `b` are numbered on from those of `a`: after Spread(0, 29, 34) the added {1, 0} is
// picture 29.
std::vector<TimedPicture> operator+(std::vector<TimedPicture> a, const std::vector<TimedPicture>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<int> Run(int first, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

// Each picture goes to the slot nearest its time from the first picture, or
// the next free one; the file ends with the last picture's slot.
const GridCase kGridCases[] = {
    {"fifteen_a_second_every_second_slot", 30, Spread(0, 15, 1000.0 / 15),
     Slots({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28}, 29)},
    // 31 in a second: none is cut, each takes the next slot.
    {"thirty_one_in_a_second", 30, Spread(0, 31, 32), Slots(Run(0, 31), 31)},
    // 40 in a second on a grid of 60: every one in a slot of its own, near its time.
    {"forty_in_a_second_on_60", 60, Spread(0, 40, 24),
     Slots({0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27,
            29, 30, 32, 33, 35, 36, 37, 39, 40, 42, 43, 45, 46, 48, 49, 50, 52, 53, 55, 56},
           57)},
    // 29.4 a second: a slot stays empty where the times fall behind the grid.
    {"twenty_nine_then_the_next_second", 30, Spread(0, 29, 34) + std::vector<TimedPicture>{{1, 0}},
     Slots({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
            26, 27, 28, 29, 30},
           31)},
    {"same_time_takes_the_next_slot", 30, std::vector<TimedPicture>{{0, 0}, {0, 100}, {0, 100}},
     Slots({0, 3, 4}, 5)},
    // The first picture is the file's start, whatever its millisecond.
    {"late_first_picture", 30, std::vector<TimedPicture>{{0, 400}, {1, 0}}, Slots({0, 18}, 19)},
    {"earlier_picture_is_dropped", 30, std::vector<TimedPicture>{{1, 0}, {0, 500}, {1, 500}},
     [] {
       // Written out by hand because picture 1 is dropped, while Slots numbers its pictures
       // without gaps.
       std::vector<int> s = Empty(16);
       s[0] = 0;
       s[15] = 2;
       return s;
     }()},
    {"gap_of_five_seconds", 30, std::vector<TimedPicture>{{0, 0}, {6, 0}}, Slots({0, 180}, 181)},
};

// Checks slots against times. At 30 a second picture 25 of the 34 ms series, at 850 ms, works out
// at 25.5 and goes to slot 26, which leaves 25 empty. In the 32 ms series picture 13, at 416 ms,
// would be nearest to slot 12, but picture 12 holds that one, so it takes 13.
class GridTest : public AviWriterTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(GridTest, PicturesLandInTheSlotOfTheirTime) {
  const GridCase& c = GetParam();
  // Key pictures only, so that every subset of them decodes.
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  // Covers the largest case, which has 40 pictures, and stops the test before any indexing if the
  // encoder delivered nothing.
  ASSERT_GE(pics.size(), c.pictures.size());
  std::vector<Frame> frames;
  for (size_t i = 0; i < c.pictures.size(); ++i) {
    frames.push_back({0, c.pictures[i].second, c.pictures[i].ms, &pics[i], {}});
  }
  const std::vector<int>& expected = c.chunks;
  ASSERT_FALSE(WriteThroughSlot(frames, 0, kAviMaxFileSize, 0, 0, 60, c.rate).failed);
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  // The rate field is scaled by a million, like the scale field beside it, so 60 slots a second
  // are stored as 60000000.
  EXPECT_EQ(avi.Get32(132), static_cast<uint32_t>(c.rate) * 1000000u);
  const auto video = avi.Video();
  ASSERT_EQ(video.size(), expected.size());
  std::vector<const AccessUnit*> written;
  for (size_t k = 0; k < video.size(); ++k) {
    if (expected[k] < 0) {
      EXPECT_EQ(video[k]->length, 0u) << "chunk " << k;
    } else {
      EXPECT_EQ(video[k]->data, pics[static_cast<size_t>(expected[k])].bytes) << "chunk " << k;
      // Collects only the pictures the table places, so a dropped picture is also missing from the
      // stream expected from ffmpeg.
      written.push_back(&pics[static_cast<size_t>(expected[k])]);
    }
  }
  ExpectCleanProbe(Name() + ".avi");
  EXPECT_EQ(test::ProbeStream(Name() + ".avi", "v")["nb_frames"], std::to_string(expected.size()));
  EXPECT_EQ(test::ProbeStream(Name() + ".avi", "v")["time_base"], "1/" + std::to_string(c.rate));
  EXPECT_EQ(test::DemuxedVideo(Name() + ".avi"), Concat(written));
}

INSTANTIATE_TEST_SUITE_P(Cases, GridTest, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid rate for a recording: 30 unless its pictures come closer than
// 30 slots a second can place within one slot of their times.
TEST(AviGridRate, SmallestMultipleOfThirtyThatKeepsEveryPictureWithinOneSlot) {
  // Times in microseconds, rounded down. At 30.6 a second pictures come 32679 us apart against
  // slots of 33333, so each falls about 654 us further behind. After some 51 pictures that exceeds
  // a slot, which is why 1800 of them need 60.
  auto times = [](double rate, int n) {
    std::vector<int64_t> t;
    for (int i = 0; i < n; ++i) t.push_back(static_cast<int64_t>(std::floor(i * 1e6 / rate)));
    return t;
  };
  struct Case {
    double fps;
    int frames;
    int rate;
  } cases[] = {{15, 300, 30}, {25, 500, 30}, {29.4, 1800, 30}, {30, 1800, 30}, {30.6, 1800, 60},
               {50, 500, 60}, {60, 500, 60}, {61, 500, 90}, {120, 500, 120}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseAviGridRate(times(c.fps, c.frames)), c.rate) << c.fps;
    AviGridPlacer grid(c.rate);
    for (const int64_t t : times(c.fps, c.frames)) grid.Place(t);
    // The extra microsecond allows for rounding, as both the times and 1000000 / 30 = 33333 are
    // cut to whole numbers.
    EXPECT_LE(grid.LargestOffsetUs(), 1000000 / c.rate + 1) << c.fps;
  }
  // Without any times the rate falls back to the basic 30.
  EXPECT_EQ(ChooseAviGridRate({}), 30);
}

// A gap: the seconds without pictures get lines with 00 pictures and no
// sound, and the sound is silence for the gap's length, no more.
TEST_F(AviWriterTest, GapWritesFillerSubtitleLinesAndSilenceOfItsLength) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  // 8000 bytes last one second and fill second 0 completely; 320 bytes are the first 40 ms of
  // second 6.
  const auto before = AudioBlock(8000, 1), after = AudioBlock(320, 2);
  ASSERT_FALSE(WriteThroughSlot({{0, 0, 0, &pics[0], {}},
                                 {0, 0, 0, nullptr, before},
                                 {0, 6, 0, &pics[1], {}},
                                 {0, 6, 0, nullptr, after}})
                   .failed);
  const std::string sami = test::ReadText(Name() + ".smi");
  std::string body;
  body += "<SYNC Start=0><P Class=SUBTTL>2018/05/03 14:25:30<font color=#6699FF>  01FPS  Audio[Y]\r\n";
  for (int i = 1; i <= 5; ++i) {
    // Pasting digits together works because i stays between 1 and 5: i = 3 gives Start=3000 and
    // 14:25:33.
    body += "<SYNC Start=" + std::to_string(i) + "000><P Class=SUBTTL>2018/05/03 14:25:3" +
            std::to_string(i) + "<font color=#6699FF>  00FPS  Audio[N]\r\n";
  }
  body += "<SYNC Start=6000><P Class=SUBTTL>2018/05/03 14:25:36<font color=#6699FF>  01FPS  Audio[Y]\r\n";
  // The second picture is in slot 180, so the file lasts 181 slots, or 6033 ms.
  body += "<SYNC Start=6033><P Class=SUBTTL>&nbsp;\r\n";
  std::string header;
  for (const char* part : kSamiHeader) header += part;
  EXPECT_EQ(sami, header + body + kSamiFooter);
  ExpectCleanProbe(Name() + ".smi");
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  std::vector<uint8_t> sound;
  for (const auto* a : avi.Audio()) sound.insert(sound.end(), a->data.begin(), a->data.end());
  // One second of sound, five of silence, then the sound at second 6.
  std::vector<uint8_t> expected = before;
  // Extends the first second to 48000 bytes, which adds 40000 bytes of 0x7F, a mu-law code for
  // zero. Sound for second 6 has to start exactly there.
  expected.resize(6 * 8000, 0x7F);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(sound, expected);
}

// -------------------------------------------------------------- sound

struct SoundEntry {
  // `length` is in bytes, 8 to the millisecond: 320 bytes last 40 ms.
  uint32_t second, ms, length;
};
struct SoundCase {
  const char* name;
  int seconds;  // one key picture at ms 0 of each second
  std::vector<SoundEntry> sound;
  bool soundBeforePicture;  // one entry before the first picture
  // The sound stream: runs of {entry index, or -1 for that many bytes of silence}.
  std::vector<std::pair<int, uint32_t>> layout;
};

std::vector<SoundEntry> Blocks(uint32_t fromMs, uint32_t toMs, uint32_t stepMs, uint32_t length) {
  std::vector<SoundEntry> v;
  // The end time is excluded: Blocks(0, 3000, 40, 320) makes 75 entries, the last at 2960 ms.
  for (uint32_t t = fromMs; t < toMs; t += stepMs) v.push_back({t / 1000, t % 1000, length});
  return v;
}
std::vector<std::pair<int, uint32_t>> Entries(int first, int n) {
  std::vector<std::pair<int, uint32_t>> v;
  // The 0 is not used; an entry's length comes from its block, and the second number counts only
  // for silence.
  for (int i = 0; i < n; ++i) v.push_back({first + i, 0});
  return v;
}
std::vector<std::pair<int, uint32_t>> operator+(std::vector<std::pair<int, uint32_t>> a,
                                                const std::vector<std::pair<int, uint32_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Entry numbers in a layout count through the joined list. With a silent middle second, the first
// 25 blocks are entries 0 to 24 and those from 2000 ms on are 25 to 49.
std::vector<SoundEntry> operator+(std::vector<SoundEntry> a, const std::vector<SoundEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sound sent beside the bytes expected in the file. For four pictures the last one is in slot 90,
// so the video ends after 91 slots: 91 / 30 s at 8000 bytes a second is 24266 bytes. Two seconds
// of sound cover 16000 of them, and the remaining 8266 have to be silence.
const SoundCase kSoundCases[] = {
    {"sound_follows_its_time", 3, Blocks(0, 3000, 40, 320), false, Entries(0, 75)},
    // A second without sound is a second of silence, and what follows it
    // stays at its time.
    {"missing_second_is_silence", 3, Blocks(0, 1000, 40, 320) + Blocks(2000, 3000, 40, 320), false,
     Entries(0, 25) + std::vector<std::pair<int, uint32_t>>{{-1, 8000}} + Entries(25, 25)},
    // The sound runs at least to the end of the last picture.
    {"silence_to_the_end_of_the_pictures", 4, Blocks(0, 2000, 40, 320), false,
     Entries(0, 50) + std::vector<std::pair<int, uint32_t>>{{-1, 24266 - 16000}}},
    // Five pictures a second: 1600 bytes of sound between two pictures.
    {"long_entries_are_kept_whole", 3, Blocks(0, 3000, 200, 1600), false, Entries(0, 15)},
    {"sound_before_the_first_picture_is_dropped", 3, Blocks(0, 3000, 40, 320), true, Entries(0, 75)},
    // A block recorded at the time of the one before it would push the rest
    // late: it is left out.
    {"repeated_time_is_left_out", 2, std::vector<SoundEntry>{{0, 0, 320}, {0, 0, 320}} + Blocks(40, 2000, 40, 320),
     false, Entries(0, 1) + Entries(2, 49)},
};

class SoundTest : public AviWriterTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundTest, SoundIsPlacedByItsRecordedTime) {
  const SoundCase& c = GetParam();
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  std::vector<std::vector<uint8_t>> blocks;
  // The entry number is the seed, so a block in the wrong place is noticed even when all lengths
  // are equal.
  for (size_t k = 0; k < c.sound.size(); ++k) blocks.push_back(AudioBlock(c.sound[k].length, static_cast<int>(k)));
  // Pictures and sound in time order, as the backup hands them over.
  std::vector<Frame> frames;
  // Sent ahead of the first picture and absent from the layout. If the writer kept it, the stream
  // would be 320 bytes longer and start with 0x11.
  if (c.soundBeforePicture) frames.push_back({0, 0, 0, nullptr, std::vector<uint8_t>(320, 0x11)});
  size_t next = 0;
  for (int s = 0; s < c.seconds; ++s) {
    frames.push_back({0, static_cast<uint32_t>(s), 0, &pics[static_cast<size_t>(s)], {}});
    // `next` carries on from second to second. Each round sends the picture first and then the
    // sound up to the end of that second.
    for (; next < c.sound.size() && c.sound[next].second <= static_cast<uint32_t>(s); ++next) {
      frames.push_back({0, c.sound[next].second, c.sound[next].ms, nullptr, blocks[next]});
    }
  }
  std::vector<uint8_t> expected;
  for (const auto& [entry, silence] : c.layout) {
    if (entry < 0) {
      expected.insert(expected.end(), silence, 0x7F);
    } else {
      expected.insert(expected.end(), blocks[static_cast<size_t>(entry)].begin(), blocks[static_cast<size_t>(entry)].end());
    }
  }
  ASSERT_FALSE(WriteThroughSlot(frames).failed);
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  std::vector<uint8_t> sound;
  for (const auto* a : avi.Audio()) sound.insert(sound.end(), a->data.begin(), a->data.end());
  EXPECT_EQ(sound.size(), expected.size());
  // The sizes are compared first, so a failure shows both numbers; this check then reports a
  // difference without printing the sound.
  EXPECT_TRUE(sound == expected);
  EXPECT_EQ(avi.Get32(264), expected.size());  // the stream's length in its header
  ExpectCleanProbe(Name() + ".avi");
  auto as = test::ProbeStream(Name() + ".avi", "a");
  EXPECT_EQ(as["codec_name"], "pcm_mulaw");
  EXPECT_EQ(as["sample_rate"], "8000");
  EXPECT_EQ(as["channels"], "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundTest, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------- files or none

TEST_F(AviWriterTest, NoUsableKeyPictureLeavesNoFiles) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 30, 15);
  AccessUnit unreadable;  // a key picture whose SPS names no PPS
  // Types 7 and 5, an SPS and an IDR slice, with no PPS (type 8) between them. The key flag is set
  // by hand, so the writer has to find out from the bytes that the picture is of no use.
  unreadable.bytes = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x65, 0x88};
  unreadable.key = true;
  std::vector<Frame> frames;
  frames.push_back({0, 0, 0, &unreadable, {}});
  // Starts at 1 because picture 0 is a good key picture. With a key distance of 15, pictures 1 to
  // 14 depend on it and cannot open a file.
  for (int i = 1; i < 15; ++i) {
    ASSERT_FALSE(pics[static_cast<size_t>(i)].key);
    frames.push_back({0, 0, static_cast<uint32_t>(i * 66), &pics[static_cast<size_t>(i)], {}});
    frames.push_back({0, 0, static_cast<uint32_t>(i * 66), nullptr, AudioBlock(320, i)});
  }
  const AviWriterResult result = WriteThroughSlot(frames);
  EXPECT_TRUE(result.aviPaths.empty());
  EXPECT_EQ(result.pictures, 0u);
  // An empty directory also rules out a file holding just a header, as well as a subtitle file on
  // its own.
  EXPECT_TRUE(ListDir(dir_).empty());
}

TEST_F(AviWriterTest, OddChunkIsPaddedAndIndexKeepsOddLength) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  // Works on copies, since the cached pictures are shared with other tests.
  AccessUnit odd = pics[0];
  if (odd.bytes.size() % 2 == 0) odd.bytes.push_back(0);  // a trailing zero byte is legal
  AccessUnit next = pics[1];
  if (next.bytes.size() % 2 == 1) next.bytes.push_back(0);
  ASSERT_FALSE(WriteThroughSlot({{0, 0, 0, &odd, {}}, {0, 0, 500, &next, {}}}).failed);
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");  // checks the zero pad byte and offsets
  ASSERT_TRUE(avi.ok) << avi.error;
  const auto video = avi.Video();
  ASSERT_EQ(video.size(), 16u);  // slots 0 and 15
  EXPECT_EQ(video[0]->length, odd.bytes.size());
  EXPECT_EQ(video[0]->length % 2, 1u);
  // The empty chunk of slot 1 follows directly: 8 bytes of header, the odd length and one pad
  // byte. The index keeps the length without the pad.
  EXPECT_EQ(video[1]->offset, 2048u + 8u + video[0]->length + 1u);
  EXPECT_EQ(avi.bytes[2048 + 8 + video[0]->length], 0);
  ExpectCleanProbe(Name() + ".avi");
}

// -------------------------------------------------------------- channels 0..31

TEST_F(AviWriterTest, EveryChannelNumberGetsItsOwnFile) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  CAvimaker maker;
  CalendarTime begin = CalendarFromSeconds(T0());
  ASSERT_TRUE(maker.Begin(&sink_, dir_, 0, false, 0, 0, begin, CalendarFromSeconds(T0() + 10)));
  // Channel numbers start at 0 and file names at 1, so channel 31 writes "[CH32]". The four values
  // lie at the ends and in the middle of the range.
  const int channels[] = {0, 15, 16, 31};
  for (int s = 0; s < 2; ++s) {
    for (size_t k = 0; k < 4; ++k) {
      const AccessUnit& p = pics[k];
      // The maker's lock is taken for one frame at a time and released at the end of the loop
      // body.
      CSingleLock guard(maker.Lock());
      EXPECT_EQ(maker.AddFrame(channels[k], T0() + s, 0, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()),
                               false, true),
                0);
    }
  }
  // 32 is the first number past the range and is refused with -1; the directory listing below
  // shows that it left no file.
  EXPECT_EQ(maker.AddFrame(32, T0(), 0, pics[0].bytes.data(), 10, false, true), -1);
  maker.End();
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{
                               "[CH01]14_25_30.avi", "[CH01]14_25_30.smi", "[CH16]14_25_30.avi",
                               "[CH16]14_25_30.smi", "[CH17]14_25_30.avi", "[CH17]14_25_30.smi",
                               "[CH32]14_25_30.avi", "[CH32]14_25_30.smi"}));
  const char* files[] = {"[CH01]", "[CH16]", "[CH17]", "[CH32]"};
  for (size_t k = 0; k < 4; ++k) {
    const std::string path = dir_ + "/" + files[k] + "14_25_30.avi";
    const ParsedAvi avi = test::ParseAvi(path);
    ASSERT_TRUE(avi.ok) << avi.error;
    const auto video = avi.Video();
    // The second picture comes one second after the first, in slot 30, so slots 1 to 29 are empty
    // chunks.
    ASSERT_EQ(video.size(), 31u);  // slots 0 and 30
    EXPECT_EQ(video[0]->data, pics[k].bytes) << path;
    EXPECT_EQ(video[30]->data, pics[k].bytes) << path;
    EXPECT_EQ(maker.ChannelResult(channels[k]).file.pictures, 2u);
  }
}

// -------------------------------------------------------------- close drains

TEST_F(AviWriterTest, CloseWritesEverythingStillQueued) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 160, 128, 150, 15);
  ASSERT_EQ(pics.size(), 150u);
  std::vector<Frame> frames;
  std::vector<const AccessUnit*> sent;
  for (int i = 0; i < 150; ++i) {
    // Ten seconds of 15 pictures: picture 149 is second 9, millisecond 933, which falls in slot
    // 298 and makes 299 chunks.
    const uint32_t s = static_cast<uint32_t>(i / 15), ms = static_cast<uint32_t>((i % 15) * 1000 / 15);
    frames.push_back({0, s, ms, &pics[static_cast<size_t>(i)], {}});
    // The sound up to the next picture.
    frames.push_back({0, s, ms, nullptr, AudioBlock(533, i)});
    sent.push_back(&pics[static_cast<size_t>(i)]);
  }
  const AviWriterResult result = WriteThroughSlot(frames);
  ASSERT_FALSE(result.failed);
  EXPECT_EQ(result.pictures, 150u);
  EXPECT_EQ(result.seconds, 10u);
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.Video().size(), 299u);  // up to the last picture's slot, 9.933 s after the first
  uint32_t sound = 0;
  for (const auto* a : avi.Audio()) sound += a->length;
  // The exact sum also shows that no silence was added. The 79950 bytes reach past the end of the
  // pictures, which is at 299 / 30 s, or 79733 bytes.
  EXPECT_EQ(sound, 150u * 533u);
  EXPECT_EQ(test::DemuxedVideo(Name() + ".avi"), Concat(sent));
  const std::string sami = test::ReadText(Name() + ".smi");
  EXPECT_NE(sami.find("<SYNC Start=9000><P Class=SUBTTL>2018/05/03 14:25:39<font"), std::string::npos);
  ExpectCleanProbe(Name() + ".avi");
}

// -------------------------------------------------------------- back-pressure

std::vector<uint8_t> WithFiller(const AccessUnit& p, size_t fillerBytes) {
  // Appends a filler data NAL (type 12) of 0xFF bytes, closed by the stop bit 0x80. Decoders skip
  // it, so the picture stays valid while growing to the size the queue test needs.
  std::vector<uint8_t> b = p.bytes;
  const uint8_t nal[] = {0, 0, 0, 1, 0x0C};
  b.insert(b.end(), nal, nal + 5);
  b.insert(b.end(), fillerBytes, 0xFF);
  b.push_back(0x80);
  return b;
}

TEST_F(AviWriterTest, FullQueueMakesTheProducerWaitAndLosesNothing) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  CAVIFile file;
  ASSERT_TRUE(file.Open(true, Name() + ".", false));
  file.SetVideo(128, 96, 30.0, MakeFourCc('H', '2', '6', '4'));
  file.AddAudioTrack();
  // The writer holds its first record until the producer had to wait.
  std::mutex m;
  std::condition_variable cv;
  // Shared by the two hooks under `m`: the producer's hook sets it, the writer's hook waits for
  // it. Once set it stays set, so later records pass straight through.
  bool producerWaited = false;
  file.SetWaitHookForTest([&] {
    std::lock_guard<std::mutex> lock(m);
    producerWaited = true;
    cv.notify_all();
  });
  file.SetRecordHookForTest([&] {
    std::unique_lock<std::mutex> lock(m);
    // The time limit lets the test go on to its checks when the producer does not wait, instead of
    // blocking both threads for good.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return producerWaited; });
  });
  file.ResetQueue();
  // Both hooks are in place before the writer starts, so its very first record is already held
  // back.
  ASSERT_TRUE(file.StartWriter());
  std::vector<uint8_t> expected;
  // 40 pictures of about 300 KB: three times the queue.
  for (int i = 0; i < 40; ++i) {
    const auto bytes = WithFiller(pics[static_cast<size_t>(i)], 300000);
    ASSERT_TRUE(file.QueueVideo(0, T0() + static_cast<uint32_t>(i / 15), static_cast<uint32_t>((i % 15) * 66), true,
                                bytes.data(), static_cast<uint32_t>(bytes.size())));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  // The statistics and the file are read after this close, when the queued pictures should have
  // been written.
  file.Close();
  EXPECT_GT(file.Stats().producerWaits, 0u);
  EXPECT_EQ(file.Stats().pictures, 40u);
  const ParsedAvi avi = test::ParseAvi(Name() + ".avi");
  ASSERT_TRUE(avi.ok) << avi.error;
  std::vector<uint8_t> written;
  for (const auto* v : avi.Video()) written.insert(written.end(), v->data.begin(), v->data.end());
  EXPECT_EQ(written, expected);
  ExpectCleanProbe(Name() + ".avi");
}

// -------------------------------------------------------------- size limit

TEST_F(AviWriterTest, SizeLimitContinuesInNumberedParts) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 160, 128, 180, 15);
  ASSERT_EQ(pics.size(), 180u);
  std::vector<Frame> frames;
  std::vector<const AccessUnit*> sent;
  size_t total = 0;
  for (int i = 0; i < 180; ++i) {
    const uint32_t s = static_cast<uint32_t>(i / 15), ms = static_cast<uint32_t>((i % 15) * 1000 / 15);
    frames.push_back({0, s, ms, &pics[static_cast<size_t>(i)], {}});
    frames.push_back({0, s, ms, nullptr, AudioBlock(534, i)});
    sent.push_back(&pics[static_cast<size_t>(i)]);
    total += pics[static_cast<size_t>(i)].bytes.size() + 534;
  }
  // A third of the payload plus 20000 bytes. The addition leaves room in each part for the
  // 2048-byte header block, chunk headers, the index and a cut made earlier than the limit.
  const uint32_t limit = static_cast<uint32_t>(total / 3 + 20000);
  const AviWriterResult result = WriteThroughSlot(frames, 0, limit);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(sink_.Count(kMsgAviWriteError, 0, 0), 0);
  // The number of parts depends on the coded sizes and on where key pictures fall, so three or
  // four are accepted.
  ASSERT_GE(result.aviPaths.size(), 3u);
  ASSERT_LE(result.aviPaths.size(), 4u);
  EXPECT_EQ(result.aviPaths[0], Name() + ".avi");
  EXPECT_EQ(result.aviPaths[1], Name() + "_2.avi");
  EXPECT_EQ(result.aviPaths[2], Name() + "_3.avi");
  EXPECT_EQ(result.samiPaths[1], Name() + "_2.smi");
  EXPECT_EQ(result.pictures, 180u);
  EXPECT_EQ(result.seconds, 12u);
  std::vector<uint8_t> written;
  for (size_t k = 0; k < result.aviPaths.size(); ++k) {
    const std::string& path = result.aviPaths[k];
    const ParsedAvi avi = test::ParseAvi(path);
    ASSERT_TRUE(avi.ok) << path << ": " << avi.error;
    EXPECT_LE(avi.bytes.size(), limit);
    // Every part starts with a key picture, so it plays on its own.
    ASSERT_FALSE(avi.Video().empty());
    EXPECT_NE(avi.Video().front()->flags & 0x10u, 0u) << path;
    // Each part has a frame total of its own, empty slots included, rather than that of the whole
    // recording.
    EXPECT_EQ(avi.Get32(48), avi.Video().size());
    for (const auto* v : avi.Video()) written.insert(written.end(), v->data.begin(), v->data.end());
    ExpectCleanProbe(path);
    const std::string sami = test::ReadText(result.samiPaths[k]);
    // Subtitle times restart at 0 in each part while the shown clock goes on. The text can stop at
    // "14:25:" because twelve seconds from 14:25:30 stay within that minute.
    EXPECT_NE(sami.find("<BODY>\r\n<SYNC Start=0><P Class=SUBTTL>2018/05/03 14:25:"), std::string::npos) << sami;
    EXPECT_NE(sami.find("</BODY>\r\n</SAMI>\r\n"), std::string::npos);
    ExpectCleanProbe(result.samiPaths[k]);
  }
  // The parts joined together must give back the pictures in order, so nothing is lost or written
  // twice at a cut.
  EXPECT_EQ(written, Concat(sent));
}

TEST_F(AviWriterTest, ChunkThatFitsNoPartIsReportedAsFailure) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 160, 128, 40, 1);
  const AviWriterResult result =
      WriteThroughSlot({{0, 0, 0, &pics[0], {}}, {0, 0, 500, &pics[1], {}}}, 0,
                       static_cast<uint32_t>(2048 + pics[0].bytes.size() + 600));
  EXPECT_TRUE(result.failed);
  // Failure has to show in two places: in the returned result and as a message. At least one
  // message is required, not an exact number.
  EXPECT_GE(sink_.Count(kMsgAviWriteError, 0, 0), 1);
}

// -------------------------------------------------------------- messages

TEST_F(AviWriterTest, ProgressIsPostedInPercentOfTheRange) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  std::vector<Frame> frames;
  // Eleven pictures, from second 0 up to and including 10, over a range of 10 seconds. Second 3
  // stands for 30 percent, and the list below has no entry for 0.
  for (uint32_t s = 0; s <= 10; ++s) frames.push_back({0, s, 0, &pics[s], {}});
  ASSERT_FALSE(WriteThroughSlot(frames, 0, kAviMaxFileSize, 0, 0, 10).failed);
  std::vector<intptr_t> percents;
  for (const auto& m : sink_.Messages()) {
    if (m.id == kMsgAviProgress && m.wParam == 1) percents.push_back(m.lParam);
  }
  EXPECT_EQ(percents, (std::vector<intptr_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(AviWriterTest, PacingCanBeSwitchedWhileABackupWrites) {
  // The dialog or the command line may switch pacing off while the worker
  // hands frames over (a data race on a plain flag before; TSan shows it).
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 30, 30);
  CAviWriterSlot slot(&sink_);
  ASSERT_EQ(slot.OpenAviWriter(T0(), T0() + 1, Name(), 0, 0, 0), 0);
  ASSERT_EQ(slot.SetAviExplicitNames(), 0);
  // Ends the switching loop below; it is atomic because the worker sets it while this thread reads
  // it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 30; ++i) {
      slot.WriteAviFrame(T0(), 0, static_cast<uint32_t>(i * 33), pics[i].bytes.data(),
                         static_cast<uint32_t>(pics[i].bytes.size()), 0, pics[i].key);
    }
    done.store(true);
  });
  for (bool paced = false; !done.load(); paced = !paced) slot.SetPaced(paced);
  // The worker has to be done before the close, so that no frame reaches the slot afterwards. All
  // 30 pictures lie in one second, the last at 957 ms, and each must be counted however the pacing
  // changed.
  worker.join();
  AviWriterResult result;
  ASSERT_EQ(slot.CloseAviWriter(&result), 0);
  EXPECT_EQ(result.pictures, 30u);
  EXPECT_EQ(result.picturesInRange, 30u);
}

TEST_F(AviWriterTest, FileThatCannotBeCreatedFailsTheMakerOnce) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  CAvimaker maker;
  // Begin succeeds although the folder does not exist; the error appears with the first frame,
  // when a file has to be created.
  ASSERT_TRUE(maker.Begin(&sink_, dir_ + "/missing/folder", 0, false, 0, 0, CalendarFromSeconds(T0()),
                          CalendarFromSeconds(T0() + 10)));
  // Every frame after the failure is refused with -2, so the worker stops.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(maker.AddFrame(ch, T0(), 0, pics[0].bytes.data(), static_cast<uint32_t>(pics[0].bytes.size()),
                             false, true),
              -2);
  }
  EXPECT_TRUE(maker.IsFailed());
  EXPECT_TRUE(maker.ChannelResult(0).openFailed);
  // The reason names the file and the system's error text.
  EXPECT_EQ(maker.ChannelResult(0).error,
            "cannot create '" + dir_ + "/missing/folder/[CH01]14_25_30.avi': No such file or directory")
      << maker.ChannelResult(0).error;
  maker.End();
  // Three refused frames on three channels must still give exactly one message with these values.
  EXPECT_EQ(sink_.Count(kMsgAviProgress, 0, 1), 1);
}

// -------------------------------------------------------------- daylight saving

struct DlsCase {
  // One call of ShowSubtitleTime, where G is the switch time and D the second being shown. Offsets
  // are in seconds, so a shownOffset of 3600 means the clock is shown one hour later.
  int mode;
  int64_t offset;  // D - G
  bool startsWithPicture;
  int64_t shownOffset;  // shown - D
  bool marked;
};

// Rows come in pairs around the limits of each mode. In mode 3 a second 3601 before G is shown an
// hour later and one 3600 before is marked; after G the mark stays only on seconds that start
// without a picture, and is gone at 3600. Mode 4 at G itself adds the hour only when the second
// starts with a picture.
const DlsCase kDlsCases[] = {
    {0, -5000, false, 0, false},      {0, 5000, true, 0, false},
    {1, -5000, false, 3600, false},   {1, 5000, true, 3600, false},
    {2, -1, false, 0, true},          {2, -1, true, 0, true},
    {2, 0, false, 0, false},          {2, 0, true, 0, false},
    {3, -3601, false, 3600, false},   {3, -3601, true, 3600, false},
    {3, -3600, false, 0, true},       {3, -3600, true, 0, true},
    {3, 0, false, 0, true},           {3, 0, true, 0, false},
    {3, 3599, false, 0, true},        {3, 3599, true, 0, false},
    {3, 3600, false, 0, false},       {3, 3600, true, 0, false},
    {4, 0, false, 0, false},          {4, 0, true, 3600, false},
    {4, 1, false, 3600, false},       {4, -1, true, 0, false},
};

TEST(SubtitleTime, ShownTimeAndMarkPerDlsMode) {
  const uint32_t g = T0() + 100000;
  for (const DlsCase& c : kDlsCases) {
    uint32_t shown = 0;
    bool marked = false;
    const uint32_t d = static_cast<uint32_t>(g + c.offset);
    ShowSubtitleTime(c.mode, g, d, c.startsWithPicture, &shown, &marked);
    // Widened to 64 bits before subtracting, so a shown time earlier than D gives a negative
    // number instead of wrapping around.
    EXPECT_EQ(static_cast<int64_t>(shown) - d, c.shownOffset)
        << "mode " << c.mode << " offset " << c.offset << " picture " << c.startsWithPicture;
    EXPECT_EQ(marked, c.marked) << "mode " << c.mode << " offset " << c.offset << " picture "
                                << c.startsWithPicture;
  }
}

// Mode 4 in a file: the filler second at G shows the plain time, the second
// that starts with a picture at G + 1 shows one hour later.
TEST_F(AviWriterTest, SubtitleLinesFollowTheDlsMode) {
  const auto& pics = test::EncodedPictures(TestCodec::H264, 128, 96, 40, 1);
  // Second 1 has no picture and lies exactly at G, which is the case where a filler line and a
  // picture line differ.
  const uint32_t g = T0() + 1;
  ASSERT_FALSE(WriteThroughSlot({{0, 0, 0, &pics[0], {}}, {0, 2, 0, &pics[1], {}}}, 0, kAviMaxFileSize, 4, g).failed);
  const std::string sami = test::ReadText(Name() + ".smi");
  EXPECT_NE(sami.find("<BODY>\r\n<SYNC Start=0><P Class=SUBTTL>2018/05/03 14:25:30<font color=#6699FF>  01FPS  Audio[N]\r\n"
                      "<SYNC Start=1000><P Class=SUBTTL>2018/05/03 14:25:31<font color=#6699FF>  00FPS  Audio[N]\r\n"
                      "<SYNC Start=2000><P Class=SUBTTL>2018/05/03 15:25:32<font color=#6699FF>  01FPS  Audio[N]\r\n"
                      "<SYNC Start=2033><P Class=SUBTTL>&nbsp;\r\n</BODY>"),
            std::string::npos)
      << sami;
  // Mode 2: marked before G.
  const std::string name2 = dir_ + "/m2";
  {
    CAviWriterSlot slot(&sink_);
    slot.SetPaced(false);
    // Uses the slot directly because WriteThroughSlot writes to Name(), which the first half has
    // already used. G is second 1, so only second 0 gets the mark, shown as an apostrophe after
    // the hour: 14':25:30.
    ASSERT_EQ(slot.OpenAviWriter(T0(), T0() + 10, name2, 0, 2, T0() + 1), 0);
    slot.SetAviExplicitNames();
    for (uint32_t s = 0; s < 2; ++s) {
      slot.WriteAviFrame(T0() + s, 0, 0, pics[s].bytes.data(), static_cast<uint32_t>(pics[s].bytes.size()), 0, 1);
    }
    AviWriterResult r;
    // Closed inside the block, before the subtitle file is read below.
    slot.CloseAviWriter(&r);
  }
  const std::string sami2 = test::ReadText(name2 + ".smi");
  EXPECT_NE(sami2.find("<SYNC Start=0><P Class=SUBTTL>2018/05/03 14':25:30<font color=#6699FF>  01FPS  Audio[N]\r\n"
                       "<SYNC Start=1000><P Class=SUBTTL>2018/05/03 14:25:31<font color=#6699FF>  01FPS  Audio[N]\r\n"),
            std::string::npos)
      << sami2;
  ExpectCleanProbe(name2 + ".smi");
}

}  // namespace
}  // namespace korvo
