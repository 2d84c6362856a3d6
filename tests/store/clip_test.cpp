// The store against clips written by korvo-clip: exact index contents from
// entry lists, real encoded recordings, and the --info description compared
// with what korvo-clip says it wrote.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "container_builder.h"
#include "store/clip_info.h"
#include "store/file_manager.h"

namespace korvo {
namespace {

#ifdef KORVO_CLIP_PATH
constexpr const char* kClipTool = KORVO_CLIP_PATH;
#else
// A null path makes each ClipTest case skip, while the tests outside that fixture still run.
constexpr const char* kClipTool = nullptr;
#endif

constexpr uint32_t kStart = 1525357530;  // korvo-clip's default start, 2018-05-03 14:25:30
constexpr uint32_t k1000 = 1525341600;   // 2018-05-03 10:00:00

// Single quotes keep spaces and other shell characters literal, as in the dls ranges. A quote
// inside closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kClipTool) GTEST_SKIP() << "korvo-clip is not built";
    // Some 4096 bytes to serve as the player the clip is attached to. The stream closes when SetUp
    // returns, so the file is complete before the tool reads it.
    std::ofstream player(player_, std::ios::binary);
    for (int i = 0; i < 4096; ++i) player.put(static_cast<char>(i * 7));
  }
  // Runs after a skipped SetUp too; removing a file that was never made just fails quietly.
  void TearDown() override {
    for (const std::string& p : {player_, clip_, manifest_}) std::remove(p.c_str());
    for (const std::string& p : lists_) std::remove(p.c_str());
  }

  // An entry list file for --entries.
  std::string List(const std::string& text) {
    // Numbered by the lists made so far, so several lists in one test do not overwrite each other.
    const std::string path = test::TempPath("list" + std::to_string(lists_.size()) + ".txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool is started.
    std::ofstream(path) << text;
    lists_.push_back(path);
    return path;
  }
  // Runs korvo-clip with `recordings` (already split into arguments). The
  // encoder libraries it uses leak at exit, which a sanitizer build of the
  // tool would report as failure.
  bool RunClipTool(const std::vector<std::string>& recordings, const std::vector<std::string>& options = {}) {
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + Quote(kClipTool) + " --player " + Quote(player_) +
                      " --out " + Quote(clip_) + " --manifest " + Quote(manifest_);
    // Options that apply to the whole clip go before the recordings.
    for (const std::string& o : options) cmd += " " + Quote(o);
    for (const std::string& r : recordings) cmd += " " + Quote(r);
    cmd += " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
  // Makes the clip and loads its trailer into the payload table.
  bool MakeClip(const std::vector<std::string>& recordings, const std::vector<std::string>& options = {}) {
    // The trailer is loaded only if the tool succeeded. Paths and the index and data loaders need
    // this table, so tests assert on MakeClip first.
    return RunClipTool(recordings, options) && test::LoadTable(clip_);
  }
  std::vector<std::string> Paths() const {
    // Every recording lies in the same clip file, so its path is repeated once for each: two
    // recordings give two equal paths.
    return std::vector<std::string>(static_cast<size_t>(GetClipPayloadTable().fileCount), clip_);
  }

  std::string player_ = test::TempPath("player.bin");
  std::string clip_ = test::TempPath("clip.bin");
  std::string manifest_ = test::TempPath("manifest.json");
  std::vector<std::string> lists_;
};

TEST_F(ClipTest, EmptyIndexSegmentParsesToNothing) {
  ASSERT_TRUE(MakeClip({"--entries", List("# no entries\n")}));
  // Even without entries the index segment is 40 bytes long, and those bytes must not be taken for
  // an entry.
  EXPECT_EQ(GetClipPayloadTable().indexSize[0], 40u);
  CIndexFileManager index;
  ASSERT_TRUE(LoadIndexFiles(index, Paths()));
  auto f = index.FileAt(0);
  EXPECT_TRUE(f->timeTable().empty());
  StreamTime t{kStart, 0};
  EXPECT_TRUE(f->SeekRange(t, false).IsNone());
  EXPECT_TRUE(f->NextRange(t, 1, 1, false).IsNone());
  EXPECT_FALSE(f->ReadEntries(FrameRange{}));
  // With no entry to take a time from, the manager keeps its starting value.
  EXPECT_EQ(index.beginTime(), CIndexFileManager::kInitialBegin);
}

struct ListCase {
  const char* name;
  // Each line holds a type word, seconds, microseconds and the size in bytes; 0xFC00 marks sound.
  const char* list;
  bool sorted;
  size_t entry;          // an entry whose stored time is checked
  StreamTime stored;
};

TEST_F(ClipTest, IndexRulesOnExactEntryLists) {
  // Equal video times still count as sorted, but a step from 5000 back to 4000 does not. Sound
  // that goes back from 100 to 99 seconds leaves the file sorted. Times are kept in whole
  // milliseconds, cut off and not rounded: 123456 becomes 123000.
  const ListCase cases[] = {
      {"equal video times", "0x1C00 100 5000 30\n0x1400 100 5000 40\n0x0800 100 5000 9\n", true, 2, {100, 5000}},
      {"one ms back", "0x1C00 100 5000 30\n0x1400 100 5000 40\n0x0800 100 4000 9\n", false, 2, {100, 4000}},
      {"audio back", "0x1C00 100 0 30\n0x1400 100 0 40\n0xFC00 99 0 320\n0x0800 100 40000 9\n", true, 2, {99, 0}},
      {"microseconds truncated", "0x1C00 100 123456 30\n0x1400 100 123456 40\n", true, 1, {100, 123000}},
  };
  for (const ListCase& c : cases) {
    ASSERT_TRUE(MakeClip({"--entries", List(c.list)})) << c.name;
    CIndexFileManager index;
    ASSERT_TRUE(LoadIndexFiles(index, Paths())) << c.name;
    auto f = index.FileAt(0);
    EXPECT_EQ(f->isSorted(), c.sorted) << c.name;
    EXPECT_EQ(index.AllSorted(), c.sorted) << c.name;
    ASSERT_LT(c.entry, f->timeTable().size()) << c.name;
    EXPECT_EQ(f->timeTable()[c.entry], c.stored) << c.name;
  }
}

TEST_F(ClipTest, SeekIntoAGapFindsNothing) {
  // Groups at 100 and 101, then nothing until 105.
  ASSERT_TRUE(MakeClip({"--entries", List("0x1C00 100 0 30\n0x1400 100 0 40\n0x0800 100 40000 9\n"
                                          "0x1C00 101 0 30\n0x1400 101 0 40\n0x0800 101 40000 9\n"
                                          "0x1C00 105 0 30\n0x1400 105 0 40\n0x0800 105 40000 9\n")}));
  CIndexFileManager index;
  ASSERT_TRUE(LoadIndexFiles(index, Paths()));
  auto f = index.FileAt(0);
  // 103.5 lies 2.46 s after the last entry of the second group and 1.5 s before the third, so
  // neither is offered.
  EXPECT_TRUE(f->SeekRange(StreamTime{103, 500000}, false).IsNone());
  // Playing on, the third group comes due when the clock reaches it.
  EXPECT_EQ(f->forwardCursor(), 6u);
  // Within a second of the third group, the group that holds the time is
  // the second one, three seconds back.
  EXPECT_EQ(f->SeekRange(StreamTime{104, 0}, true), (FrameRange{3, 5}));
  // 105.02 falls between the entries at 105.00 and 105.04, so the third group, entries 6 to 8, is
  // found.
  EXPECT_EQ(f->SeekRange(StreamTime{105, 20000}, false), (FrameRange{6, 8}));
}

TEST_F(ClipTest, OverlappingRecordingsGiveTheClipSpan) {
  // This recording runs from 10:00 to 10:05 and the next from 10:03 to 10:10, so the span must be
  // 10:00 to 10:10: the earliest begin and the latest end, not those of one file.
  const std::string a = List("0x1C00 " + std::to_string(k1000) + " 0 30\n0x1400 " + std::to_string(k1000) +
                             " 0 40\n0x0800 " + std::to_string(k1000 + 300) + " 0 9\n");
  const std::string b = List("0x1C00 " + std::to_string(k1000 + 180) + " 0 30\n0x1400 " +
                             std::to_string(k1000 + 180) + " 0 40\n0x0800 " + std::to_string(k1000 + 600) + " 0 9\n");
  // Settings for a single recording follow its list path after a comma.
  ASSERT_TRUE(MakeClip({"--entries", a, "--entries", b + ",channel=12"}));
  CIndexFileManager index;
  CDataFileManager data;
  ASSERT_TRUE(LoadIndexFiles(index, Paths()));
  ASSERT_TRUE(LoadDataFiles(data, Paths()));
  EXPECT_EQ(index.beginTime(), (StreamTime{k1000, 0}));
  EXPECT_EQ(index.endTime(), (StreamTime{k1000 + 600, 0}));
  // The end itself still belongs to the clip; one second later is past it.
  EXPECT_FALSE(index.IsPastEnd(StreamTime{k1000 + 600, 0}, true));
  EXPECT_TRUE(index.IsPastEnd(StreamTime{k1000 + 601, 0}, true));
  EXPECT_EQ(index.FindByChannel(12), index.FileAt(1));
  EXPECT_EQ(data.FindByOrdinal(1), data.FileAt(1));
}

TEST_F(ClipTest, FailureAtTheSecondOfThreeKeepsOneFile) {
  const std::string list = List("0x1C00 100 0 30\n0x1400 100 0 40\n");
  ASSERT_TRUE(MakeClip({"--entries", list, "--entries", list, "--entries", list}));
  // Counts calls of the hook, which must not run for a load that broke off.
  struct Counting : CIndexFileManager {
    void OnLoaded() override { ++loaded; }
    int loaded = 0;
  } index;
  EXPECT_FALSE(LoadIndexFiles(index, {clip_, clip_ + ".gone", clip_}));
  // The file loaded before the failure stays, and the one after it is not loaded although its path
  // is good.
  EXPECT_EQ(index.count(), 1);
  EXPECT_EQ(index.loaded, 0);
}

TEST_F(ClipTest, FrameBytesAreThoseTheRecorderWrote) {
  ASSERT_TRUE(MakeClip({"--entries", List("0x1C00 100 0 30\n0x1400 100 0 700\n0xFC00 100 20000 320\n"
                                          "0x0800 100 40000 90\n0x0800 100 80000 5\n")}));
  CIndexFileManager index;
  CDataFileManager data;
  ASSERT_TRUE(LoadIndexFiles(index, Paths()));
  ASSERT_TRUE(LoadDataFiles(data, Paths()));
  auto f = index.FileAt(0);
  // The range names five entries, but the last only marks the end: its 5 bytes are not expected in
  // the result, and the loop below stops at 4.
  ASSERT_TRUE(f->ReadEntries(FrameRange{0, 4}));
  ASSERT_TRUE(data.FileAt(0)->ReadFrames(f->entries(), false));
  test::Bytes video, audio;
  for (uint32_t j = 0; j < 4; ++j) {
    test::Bytes& target = j == 2 ? audio : video;
    // The tool fills byte i of entry j with j * 31 + i, cut to eight bits, so entry 3 starts with
    // 93. Frames are joined by kind: 30 + 700 + 90 = 820 bytes of video and 320 of sound.
    for (uint32_t i = 0; i < f->entries()[j].size; ++i) target.push_back(static_cast<uint8_t>((j * 31 + i) & 0xFF));
  }
  const auto* d = data.FileAt(0).get();
  EXPECT_EQ(test::Bytes(d->videoBytes(), d->videoBytes() + d->videoLength()), video);
  EXPECT_EQ(test::Bytes(d->audioBytes(), d->audioBytes() + d->audioLength()), audio);
  EXPECT_TRUE(d->hasGopStart());
}

TEST_F(ClipTest, EntryPointingPastTheFileFailsTheRead) {
  ASSERT_TRUE(MakeClip({"--synth", "duration=1,badentry=3"}));
  CIndexFileManager index;
  CDataFileManager data;
  ASSERT_TRUE(LoadIndexFiles(index, Paths()));
  ASSERT_TRUE(LoadDataFiles(data, Paths()));
  auto f = index.FileAt(0);
  // Entry 3 is the bad one. As the end of the range 0 to 3 its frame is not read, so the read
  // succeeds; in the range 2 to 5 it is read and fails.
  ASSERT_TRUE(f->ReadEntries(FrameRange{0, 3}));
  EXPECT_TRUE(data.FileAt(0)->ReadFrames(f->entries(), false));
  ASSERT_TRUE(f->ReadEntries(FrameRange{2, 5}));
  EXPECT_FALSE(data.FileAt(0)->ReadFrames(f->entries(), false));
}

// Text that is not valid JSON gives an empty object, which the caller has to check for.
QJsonObject ParseJson(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

// The manifest with every recording's size as the store alone reports it.
QJsonObject WithoutSizes(QJsonObject manifest) {
  QJsonArray recordings = manifest.value("recordings").toArray();
  for (qsizetype i = 0; i < recordings.size(); ++i) {
    // toArray and toObject return copies, so each changed object, and then the array, must be put
    // back to take effect.
    QJsonObject r = recordings[i].toObject();
    r["width"] = 0;
    r["height"] = 0;
    recordings[i] = r;
  }
  manifest["recordings"] = recordings;
  return manifest;
}

// A picture parser standing in for the codec layer's: records what
// DescribeClip hands it and answers with a size made from the call number.
struct ProbeCall {
  std::vector<uint8_t> head;  // the first bytes handed over
  size_t length = 0;
  bool h265Flag = false;
};
// The probe is a plain function without state of its own, so its calls gather here. A test must
// clear the list first, because the widths are counted from its length.
std::vector<ProbeCall> g_probeCalls;

bool RecordingProbe(const uint8_t* bytes, size_t length, bool h265Flag, std::string* codec, int* width,
                    int* height) {
  // Recorded before the width is worked out, so the first call answers 101 and the second 102. The
  // head is at most five bytes, a four-byte start code and the NAL header.
  g_probeCalls.push_back({std::vector<uint8_t>(bytes, bytes + std::min<size_t>(length, 5)), length, h265Flag});
  *codec = h265Flag ? "h265" : "h264";
  *width = 100 + static_cast<int>(g_probeCalls.size());
  *height = 50;
  return true;
}

struct InfoCase {
  const char* name;
  // Arguments for the tool, each option followed by its value; EMPTY is replaced by the path of a
  // list without entries.
  std::vector<std::string> recordings;
  std::vector<std::string> options;
};

TEST_F(ClipTest, InfoJsonReportsWhatTheRecorderWrote) {
  const InfoCase cases[] = {
      {"h264 and h265 with a DLS range",
       {"--synth", "duration=2,dls=2018-05-03 14:00:00/2018-05-03 15:00:00", "--synth",
        "codec=h265,size=640x360,duration=1,channel=9"},
       {}},
      {"interlaced D1 and 1080p without sound",
       {"--synth", "interlaced=1,duration=1", "--synth", "size=1920x1080,duration=1,audio=0,channel=31"},
       {"--extra-entries", "2"}},
      {"empty, unsorted and gapped",
       {"--entries", "EMPTY", "--synth", "duration=3,unsorted=5,gap=1/1", "--synth", "codec=h265,duration=2,bframes=2"},
       {}},
      {"size change", {"--synth", "duration=2,sizechange=1:704x576"}, {}},
      {"zeroed first pair", {"--synth", "duration=1"}, {"--zero-first"}},
  };
  for (const InfoCase& c : cases) {
    std::vector<std::string> recordings = c.recordings;
    for (std::string& r : recordings) {
      if (r == "EMPTY") r = List("# none\n");
    }
    // Does not use MakeClip, which would also load the trailer; the --zero-first case needs a clip
    // whose trailer is refused.
    ASSERT_TRUE(RunClipTool(recordings, c.options)) << c.name;
    if (c.options == std::vector<std::string>{"--zero-first"}) {
      // A trailer whose image size and first pair are 0 is rejected at start-up.
      EXPECT_EQ(ReadClipPayload(clip_, nullptr, 0).status, PayloadStatus::ZeroEntry) << c.name;
      continue;
    }
    ASSERT_TRUE(test::LoadTable(clip_)) << c.name;
    // Without a picture parser the store reports no size; the rest is its own.
    ClipInfo info;
    std::string error;
    ASSERT_TRUE(DescribeClip(clip_, &info, &error)) << c.name << ": " << error;
    QFile manifest(QString::fromStdString(manifest_));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly)) << c.name;
    // No probe is passed to DescribeClip here, so the manifest's sizes are set to 0 to match.
    const QJsonObject want = WithoutSizes(ParseJson(manifest.readAll()));
    const QJsonObject got = ParseJson(QByteArray::fromStdString(FormatClipInfoJson(info)));
    // An unreadable manifest would leave nothing to loop over, and the comparison would pass
    // without checking a value.
    ASSERT_FALSE(want.isEmpty()) << c.name;
    for (auto it = want.begin(); it != want.end(); ++it) {
      EXPECT_EQ(got.value(it.key()), it.value())
          << c.name << ": " << it.key().toStdString() << "\n got  "
          << QJsonDocument(QJsonObject{{"v", got.value(it.key())}}).toJson(QJsonDocument::Compact).toStdString()
          << "\n want "
          << QJsonDocument(QJsonObject{{"v", it.value()}}).toJson(QJsonDocument::Compact).toStdString();
    }
    // The loop looks only at keys the manifest has; this also catches extra ones in the
    // description. Qt returns the keys sorted, so their order in the text does not matter.
    EXPECT_EQ(got.keys(), want.keys()) << c.name;
  }
}

// The parser gets each recording's first group, parameter sets first, with
// the H.265 flag of its type word, and its answer is what is reported.
TEST_F(ClipTest, InfoAsksTheProbeAboutEachRecordingsFirstGroup) {
  ASSERT_TRUE(MakeClip({"--synth", "duration=1,channel=2", "--synth", "codec=h265,duration=1,channel=5",
                        "--entries", List("# none\n") + ",channel=9"}));
  // Empties what an earlier test may have left, so that the widths start at 101 again.
  g_probeCalls.clear();
  ClipInfo info;
  // The error text is optional; null is passed for it here.
  ASSERT_TRUE(DescribeClip(clip_, &info, nullptr, &RecordingProbe));
  ASSERT_EQ(info.recordings.size(), 3u);
  // The empty recording has no group to look at.
  ASSERT_EQ(g_probeCalls.size(), 2u);
  const struct {
    uint32_t channel;
    bool h265;
    uint8_t firstNalHeader;  // SPS of H.264, VPS of H.265
  } want[] = {{2, false, 0x67}, {5, true, 0x40}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const RecordingInfo& r = info.recordings[i];
    EXPECT_EQ(r.channel, want[i].channel);
    EXPECT_EQ(g_probeCalls[i].h265Flag, want[i].h265);
    // Four bytes of start code and then the parameter set's header, which shows that the key
    // picture does not come first.
    EXPECT_EQ(g_probeCalls[i].head, (std::vector<uint8_t>{0, 0, 0, 1, want[i].firstNalHeader}));
    // Parameter sets plus at most the leading 4096 bytes of the key picture.
    EXPECT_GT(g_probeCalls[i].length, 20u);
    EXPECT_LE(g_probeCalls[i].length, 2u * 4096u);
    EXPECT_EQ(r.codec, want[i].h265 ? "h265" : "h264");
    EXPECT_EQ(r.width, 101 + static_cast<int>(i));
    EXPECT_EQ(r.height, 50);
  }
  // Without a call to the probe the recording keeps the values for a codec and size not known.
  EXPECT_EQ(info.recordings[2].codec, "unknown");
  EXPECT_EQ(info.recordings[2].width, 0);
}

TEST_F(ClipTest, InfoTextShowsRecorderTimes) {
  ASSERT_TRUE(MakeClip({"--synth", "duration=1,channel=4,dls=2018-10-28 02:00:00/2018-10-28 03:00:00"}));
  g_probeCalls.clear();
  ClipInfo info;
  ASSERT_TRUE(DescribeClip(clip_, &info, nullptr, &RecordingProbe));
  const std::string text = FormatClipInfoText(info);
  // The channel is stored from 0 and labelled from 1, so 4 is shown as CH-5. One second of
  // recording ends before 14:25:31, which makes begin and end read the same. The size 101x50 is
  // the probe's first answer, not that of the encoded picture.
  for (const char* want : {"begin: 2018-05-03 14:25:30 (1525357530)", "end: 2018-05-03 14:25:30 (1525357530)",
                           "dls: 2018-10-28 02:00:00 (1540692000) - 2018-10-28 03:00:00 (1540695600)",
                           "channel 4 (CH-5), h264 101x50", "25 audio entries", "sorted"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  }
}

// Uses no fixture, so it runs even where korvo-clip is not built.
TEST(ClipInfoTest, RecorderTimesHaveNoTimeZone) {
  EXPECT_EQ(FormatRecorderTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatRecorderTime(1525357530), "2018-05-03 14:25:30");
  EXPECT_EQ(FormatRecorderTime(951782400), "2000-02-29 00:00:00");
  // The top of the unsigned 32-bit range, well past 2038, where a signed 32-bit time would
  // overflow.
  EXPECT_EQ(FormatRecorderTime(0xFFFFFFFFu), "2106-02-07 06:28:15");
}

}  // namespace
}  // namespace korvo
