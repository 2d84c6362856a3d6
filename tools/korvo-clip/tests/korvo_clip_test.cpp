// korvo-clip, checked from the outside: the tool is run on a dummy player
// file and its clips are read back with a small reader of our own (not the
// player's store, so both sides are checked against each other elsewhere).
// ffprobe/ffmpeg judge whether the video entries of a recording decode.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Expected times are worked out from this value, so it has to equal the start the tool uses when a
// `--synth` request gives none. Being a whole second, it also makes 40 ms audio times divide
// evenly.
constexpr uint32_t kStart = 1525357530;  // 2018-05-03 14:25:30, the default start

// ---------------------------------------------------------------------------
// Reading a clip back.

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// The low word comes first, as in U32. Reading byte by byte keeps the result independent of the
// host's byte order and of the alignment of `p`, which may point anywhere in the file buffer.
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

// One 20-byte index record, with the fields in the order they have in the file, so ReadClip can
// fill it as an aggregate. `offset` counts from the start of the recording's data, not from the
// start of the file.
struct Entry {
  uint32_t type, size, offset, seconds, micros;
  // The seconds are widened before the multiplication: 1525357530 * 1000000 would not fit in 32
  // bits.
  int64_t Time() const { return static_cast<int64_t>(seconds) * 1000000 + micros; }
  // Audio has all six top bits set. The H.265 flag 0x4000 is among them, so audio has to be ruled
  // out before a type is read as video; IsGopStart and IsKey do that themselves.
  bool IsAudio() const { return (type & 0xFC00) == 0xFC00; }
  // Keeps bits 10 to 14, so the low ten bits and the top bit do not affect the classification.
  uint32_t Kind() const { return type & 0x7C00; }
  // 0x1C00 is the H.264 form and 0x4000 the H.265 form. 0x4400 is accepted here as well, which is
  // why the synth test also compares the exact type.
  bool IsGopStart() const { return !IsAudio() && (Kind() == 0x1C00 || Kind() == 0x4000 || Kind() == 0x4400); }
  bool IsKey() const { return !IsAudio() && (Kind() == 0x1400 || Kind() == 0x5000); }
  friend bool operator==(const Entry& a, const Entry& b) {
    return a.type == b.type && a.size == b.size && a.offset == b.offset && a.seconds == b.seconds &&
           a.micros == b.micros;
  }
};

// One used segment: `dataSize` bytes of frames from the absolute file position `dataStart`,
// directly followed by `indexSize` bytes of index. The index opens with ten 32-bit header words,
// of which the tests read [1] as the channel, [2] as the flag for a dls range and [3] and [4] as
// its two numbers.
struct Recording {
  uint64_t dataStart = 0, dataSize = 0, indexSize = 0;
  uint32_t header[10] = {};
  std::vector<Entry> entries;
};

// A clip as read back: the player image, then one data and index segment per trailer entry, then
// the trailer. `total` counts all trailer entries and `used` those that are recordings, so
// `recordings` can be shorter than `pairs`.
struct Clip {
  std::vector<uint8_t> bytes;
  int32_t used = 0, total = 0;
  uint64_t imageSize = 0;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;  // D, I of every trailer entry
  std::vector<Recording> recordings;

  // The bytes of entry e of recording r, or empty when they lie outside the file.
  std::vector<uint8_t> Data(const Recording& r, const Entry& e) const {
    // The sum is made in 64 bits, so a 32-bit offset that points far beyond the file cannot wrap
    // around and pass the check below. An entry of size 0 gives an empty result too, so emptiness
    // alone does not tell the two cases apart.
    const uint64_t at = r.dataStart + e.offset;
    if (at + e.size > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + e.size));
  }
};

// A file that cannot be opened reads as empty, so a missing clip shows up in ReadClip as "clip too
// small" rather than as a read error.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the trailer and, when the sizes add up to the file (ignoring
// `appended` junk bytes), every used recording.
::testing::AssertionResult ReadClip(const fs::path& path, Clip& clip, uint64_t appended = 0) {
  // Clears what an earlier read left behind, since pairs and recordings are appended to below.
  clip = Clip{};
  clip.bytes = ReadFile(path);
  // `s` is the end of the trailer. Everything is located backwards from there, so the caller must
  // say how many junk bytes follow it.
  const uint64_t s = clip.bytes.size() - appended;
  if (s < 16) return ::testing::AssertionFailure() << "clip too small";
  const uint8_t* b = clip.bytes.data();
  clip.used = static_cast<int32_t>(U32(b + s - 8));
  clip.total = static_cast<int32_t>(U32(b + s - 4));
  // Makes sure the trailer fits into the file before its start is computed by subtraction, which
  // would otherwise wrap around.
  if (clip.total < clip.used || 16ull * (clip.total + 1) > s) return ::testing::AssertionFailure() << "bad counts";
  // The trailer is 8 bytes of image size, 16 bytes for each entry and two 4-byte counts, together
  // 16 * (total + 1). With one entry that is 8 + 16 + 8 = 32 bytes.
  const uint64_t t = s - 16ull * (clip.total + 1);
  clip.imageSize = U64(b + t);
  // Starts with the image and the trailer itself; the loop adds both sizes of each entry, unused
  // ones included, because their segments take up room in the file too.
  uint64_t sum = clip.imageSize + 16ull * clip.total + 16;
  for (int k = 0; k < clip.total; ++k) {
    // Entry k has its data size at t + 8 + 16k and its index size 8 bytes later, the first pair
    // coming right after the 8-byte image size.
    clip.pairs.emplace_back(U64(b + t + 8 + 16 * k), U64(b + t + 16 + 16 * k));
    sum += clip.pairs.back().first + clip.pairs.back().second;
  }
  // Has to come before the segments are walked: the positions below are built from these sizes,
  // and a sum that matches the file is what ties them to it.
  if (sum != s) return ::testing::AssertionFailure() << "trailer sums to " << sum << ", file has " << s;
  uint64_t at = clip.imageSize;
  // The used segments come first, straight after the image, so a running position finds each of
  // them. The walk stops before the unused ones.
  for (int k = 0; k < clip.used; ++k) {
    Recording r;
    r.dataStart = at;
    r.dataSize = clip.pairs[k].first;
    r.indexSize = clip.pairs[k].second;
    const uint8_t* index = b + at + r.dataSize;
    // An index is a 40-byte header and 20 bytes per entry: four entries take 40 + 4 * 20 = 120
    // bytes. A remainder would mean the records are read out of step.
    if (r.indexSize < 40 || (r.indexSize - 40) % 20 != 0) return ::testing::AssertionFailure() << "index size";
    for (int i = 0; i < 10; ++i) r.header[i] = U32(index + 4 * i);
    for (uint64_t e = 40; e < r.indexSize; e += 20)
      r.entries.push_back(Entry{U32(index + e), U32(index + e + 4), U32(index + e + 8), U32(index + e + 12),
                                U32(index + e + 16)});
    clip.recordings.push_back(r);
    at += r.dataSize + r.indexSize;
  }
  return ::testing::AssertionSuccess();
}

// NAL unit types of an entry's bytes, requiring every start code to be 00 00 00 01.
::testing::AssertionResult NalTypes(const std::vector<uint8_t>& d, bool h265, std::vector<int>& types) {
  // Cleared first so that one vector can serve for many entries. After a failure it may hold the
  // types found up to that point.
  types.clear();
  // Five bytes are the least an entry can have: the four of the start code and one of the NAL
  // header.
  if (d.size() < 5 || d[0] || d[1] || d[2] || d[3] != 1) return ::testing::AssertionFailure() << "no leading 00 00 00 01";
  for (size_t i = 0; i + 3 < d.size(); ++i) {
    // Looks for the three-byte form and then demands a zero in front of it. Both video standards
    // keep 00 00 01 from occurring inside a NAL unit, so each match is a real start code.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (i == 0 || d[i - 1] != 0) return ::testing::AssertionFailure() << "3-byte start code at " << i;
      // H.264 keeps the type in the low five bits of the header byte, so 0x67 gives 7. H.265 keeps
      // it in the six bits below the top one, so 0x40 gives 32.
      types.push_back(h265 ? (d[i + 3] >> 1) & 0x3F : d[i + 3] & 0x1F);
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Running programs.

std::string Quote(const std::string& s) {
  // Inside single quotes the shell takes everything literally except the quote itself. That one
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The result of one shell command. `status` is its exit code, or -1 when the shell did not end
// with one.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs `command` through the shell and collects both output streams by way of files in `dir`. The
// two files are overwritten by the next run, so they are read into the result before returning.
// The redirections are put at the end and therefore apply to the last command if there are
// several.
ProgramRun RunCommand(const std::string& command, const fs::path& dir) {
  const fs::path out = dir / "run.out", err = dir / "run.err";
  const std::string full = command + " >" + Quote(out) + " 2>" + Quote(err);
  // A program that cannot be found is not an error of std::system itself: the shell starts, exits
  // with 127 and leaves its message in run.err.
  const int rc = std::system(full.c_str());
  ProgramRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Asks the shell to look the name up without running the program. The name goes into the command
// unquoted, so it has to be a plain word.
bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// codec_name, width, height, frames of a raw stream as ffprobe reads it.
std::string Probe(const fs::path& stream, const fs::path& dir) {
  // With -count_frames ffprobe decodes the stream and counts the frames it gets, so the last field
  // shows that the pictures decode and not merely that packets exist. The result looks like
  // "h264,352,288,50". The exit status is not looked at: a failed run shows up as a string that
  // differs from the expected one.
  const ProgramRun r = RunCommand("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                           "-of csv=p=0 " + Quote(stream),
                           dir);
  std::string s = r.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The video entries of a recording, in index order, as one Annex B stream.
void WriteVideoStream(const Clip& clip, const Recording& r, const fs::path& path) {
  // Entries carry their own start codes and the GopStart entries hold the parameter sets, so
  // joining the bytes already gives a stream a decoder can open. An entry whose bytes lie outside
  // the file adds nothing.
  std::ofstream out(path, std::ios::binary);
  for (const Entry& e : r.entries) {
    if (e.IsAudio()) continue;
    const std::vector<uint8_t> d = clip.Data(r, e);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  }
}

// A number (or null/true/false) of `key` in the `index`-th object that has it.
std::string JsonField(const std::string& json, const std::string& key, size_t index = 0) {
  // The quote in front of the key keeps "entries" from also matching "total_entries". String
  // values are returned with their quotes, so callers compare with "\"h264\"". An object or a
  // negative number as value does not match and is not counted by `index`.
  const std::regex re("\"" + key + "\": (null|true|false|\"[a-z0-9]*\"|[0-9]+)");
  size_t n = 0;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it, ++n)
    if (n == index) return (*it)[1];
  // Distinct from any value the pattern can return, so a missing key, or a manifest that was never
  // written, fails the comparison with a readable message.
  return "<missing>";
}

// Test arguments name a small valid entry list as ENTRIES.
std::string SubstituteEntryList(std::string args, const fs::path& list) {
  // Replaces until the word is gone; 7 is its length. The quoted path must not contain ENTRIES
  // itself, or the loop would not end. Options such as --extra-entries are lower case and stay as
  // they are.
  for (size_t at; (at = args.find("ENTRIES")) != std::string::npos;) args.replace(at, 7, Quote(list));
  return args;
}

// Gives each test a directory of its own with a small dummy player in it, so tests can run side by
// side. The usual path is Make, then ReadClip, then a comparison with `playerBytes_` or with the
// manifest.
class ClipToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvo-clip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    player_ = dir_ / "player";
    // Any executable will do as the player: the tests look at its bytes in the clip and do not
    // start it.
    fs::copy_file("/bin/true", player_);
    playerBytes_ = ReadFile(player_);
  }
  // Also called after a failed or skipped test, so no directory is left behind by those either.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs korvo-clip with `args` behind --player and --out.
  ProgramRun Make(const std::string& args, const std::string& name = "clip") {
    // `args` reaches the shell as it stands, so one string can carry several options. Values with
    // spaces or quotes in them must go through Quote first.
    return RunCommand(std::string(KORVO_CLIP_PATH) + " --player " + Quote(player_) + " --out " + Quote(dir_ / name) +
                          " " + args,
                      dir_);
  }
  // Makes a clip that must succeed and reads it back.
  void MakeAndRead(const std::string& args, Clip& clip, const std::string& name = "clip", uint64_t appended = 0) {
    // ASSERT macros need a function returning void, which is why the clip comes back through a
    // parameter. A failure here ends this helper and not the calling test by itself.
    const ProgramRun r = Make(args, name);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ReadClip(dir_ / name, clip, appended));
  }
  std::string Manifest(const std::string& name = "m.json") {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_, player_;
  std::vector<uint8_t> playerBytes_;
};

// ---------------------------------------------------------------------------
// Container and trailer.

struct LayoutCase {
  const char* name;
  const char* args;
  int used, total;
  uint64_t appended;
  bool zeroFirst;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter, so messages
// show the case name instead of raw bytes. The other case types below have one for the same
// reason.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ClipLayoutTest : public ClipToolTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ClipLayoutTest, TrailerDescribesTheFile) {
  const LayoutCase& c = GetParam();
  std::ofstream(dir_ / "list.txt") << "0x1C00 5 0 10\n0x1400 5 0 20\n";
  const ProgramRun r = Make(SubstituteEntryList(c.args, dir_ / "list.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  Clip clip;
  const std::vector<uint8_t> bytes = ReadFile(dir_ / "clip");
  // --zero-first clears the image size and both sizes of the first entry, while the two counts
  // keep their values. ReadClip would reject such a file because the sum no longer matches.
  if (c.zeroFirst) {
    // The trailer then no longer adds up: read its fields directly.
    const size_t s = bytes.size();
    const int32_t total = static_cast<int32_t>(U32(bytes.data() + s - 4));
    // Same formula as in ReadClip: with a total of 1 the trailer starts 32 bytes before the end.
    const size_t t = s - 16 * (total + 1);
    EXPECT_EQ(U64(bytes.data() + t), 0u);
    EXPECT_EQ(U64(bytes.data() + t + 8), 0u);
    EXPECT_EQ(U64(bytes.data() + t + 16), 0u);
    EXPECT_EQ(static_cast<int32_t>(U32(bytes.data() + s - 8)), c.used);
    return;
  }
  // ReadClip has already checked the sum over all entries, so the comparisons below only need to
  // look at the counts and the image.
  ASSERT_TRUE(ReadClip(dir_ / "clip", clip, c.appended));
  EXPECT_EQ(clip.used, c.used);
  EXPECT_EQ(clip.total, c.total);
  EXPECT_EQ(clip.imageSize, playerBytes_.size());
  ASSERT_GE(clip.bytes.size(), playerBytes_.size());
  EXPECT_TRUE(std::equal(playerBytes_.begin(), playerBytes_.end(), clip.bytes.begin())) << "player image copied";
  EXPECT_EQ(fs::status(dir_ / "clip").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Unused entries hold small segments of their own behind the used ones.
  for (int k = c.used; k < c.total; ++k) {
    // An index has a 40-byte header even when nothing is listed in it, hence the lower limit on
    // the second size.
    EXPECT_GT(clip.pairs[k].first, 0u);
    EXPECT_GE(clip.pairs[k].second, 40u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ClipLayoutTest,
    ::testing::Values(LayoutCase{"Empty", "", 0, 0, 0, false},
                      LayoutCase{"TwoRecordings", "--entries ENTRIES --entries ENTRIES", 2, 2, 0, false},
                      LayoutCase{"ExtraEntries", "--extra-entries 3 --entries ENTRIES", 1, 4, 0, false},
                      LayoutCase{"ExtraWithoutRecordings", "--extra-entries 2", 0, 2, 0, false},
                      LayoutCase{"OneByteAppended", "--append 1 --entries ENTRIES", 1, 1, 1, false},
                      LayoutCase{"ZeroFirst", "--zero-first --entries ENTRIES", 1, 1, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Text-listed entries: the index exactly as listed, the data a known pattern.

TEST_F(ClipToolTest, EntryListIsWrittenExactly) {
  // The list mixes what the parser has to accept: a type with and without 0x, both read as
  // hexadecimal, a comment behind an entry and an empty line. The last entry goes back in time and
  // has no data, and it must be kept as it is.
  std::ofstream(dir_ / "list.txt") << "# type seconds micros size\n"
                                      "0x1C00 1000 0 30\n"
                                      "1400 1000 0 700   # key picture\n"
                                      "\n"
                                      "0xFC00 1000 123456 320\n"
                                      "0x0800 999 999999 0\n";
  const ProgramRun r = Make("--entries " + Quote(dir_ / "list.txt") + ",channel=17,dls=2000/3600 --manifest " +
                     Quote(dir_ / "m.json"));
  ASSERT_EQ(r.status, 0) << r.err;
  Clip clip;
  ASSERT_TRUE(ReadClip(dir_ / "clip", clip));
  ASSERT_EQ(clip.recordings.size(), 1u);
  const Recording& rec = clip.recordings[0];
  EXPECT_EQ(rec.header[1], 17u);
  EXPECT_EQ(rec.header[2], 1u);
  EXPECT_EQ(rec.header[3], 2000u);
  EXPECT_EQ(rec.header[4], 3600u);
  // The offsets are the running sum of the sizes: 0, 30, 730 and 1050. The last entry is empty, so
  // it starts where the data ends.
  const std::vector<Entry> expected = {{0x1C00, 30, 0, 1000, 0},
                                       {0x1400, 700, 30, 1000, 0},
                                       {0xFC00, 320, 730, 1000, 123456},
                                       {0x0800, 0, 1050, 999, 999999}};
  ASSERT_EQ(rec.entries.size(), expected.size());
  for (size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(rec.entries[j], expected[j]) << "entry " << j;
    const std::vector<uint8_t> d = clip.Data(rec, rec.entries[j]);
    ASSERT_EQ(d.size(), expected[j].size);
    // Byte i of entry j is (31 * j + i) mod 256, so entry 2 begins with 62. Each entry starts at a
    // different value, which makes data taken from a wrong offset visible.
    for (size_t i = 0; i < d.size(); ++i)
      ASSERT_EQ(d[i], static_cast<uint8_t>((j * 31 + i) & 0xFF)) << "entry " << j << " byte " << i;
  }
  EXPECT_EQ(rec.dataSize, 1050u);
  const std::string m = Manifest();
  EXPECT_EQ(JsonField(m, "codec"), "\"unknown\"");
  EXPECT_EQ(JsonField(m, "channel"), "17");
  // The 0x1C00 entry counts as video, next to the 0x1400 and 0x0800 ones.
  EXPECT_EQ(JsonField(m, "video_entries"), "3");
  EXPECT_EQ(JsonField(m, "audio_entries"), "1");
  EXPECT_EQ(JsonField(m, "gop_starts"), "1");
  EXPECT_EQ(JsonField(m, "first"), "1000");
  EXPECT_EQ(JsonField(m, "last"), "999");
  EXPECT_EQ(JsonField(m, "sorted"), "false");
  EXPECT_EQ(JsonField(m, "begin"), "1000");
  EXPECT_EQ(JsonField(m, "end"), "999");  // the last entry in file order, as the player takes it
  EXPECT_EQ(JsonField(m, "start"), "2000");  // the clip's dls range
  EXPECT_EQ(JsonField(m, "end", 1), "3600");
}

// ---------------------------------------------------------------------------
// Synthesised recordings.

struct SynthCase {
  const char* name;
  const char* request;
  bool h265;
  int channel;
  int frames;     // pictures (KeyPicture + Picture entries)
  int gopStarts;
  int audio;      // audio entries
  const char* probe;   // ffprobe of the concatenated video entries
  int shownWidth, shownHeight;  // as the manifest states them
};

void PrintTo(const SynthCase& c, std::ostream* os) { *os << c.name; }

class SynthTest : public ClipToolTest, public ::testing::WithParamInterface<SynthCase> {};

TEST_P(SynthTest, RecordingFollowsTheIndexConventions) {
  const SynthCase& c = GetParam();
  Clip clip;
  MakeAndRead(std::string("--manifest ") + Quote(dir_ / "m.json") + " --synth " + Quote(c.request), clip);
  ASSERT_EQ(clip.recordings.size(), 1u);
  const Recording& rec = clip.recordings[0];
  EXPECT_EQ(rec.header[1], static_cast<uint32_t>(c.channel));
  EXPECT_EQ(rec.header[2], 0u) << "no dls range asked for";

  int frames = 0, gops = 0, audio = 0;
  // Tracks where the next entry must start. An exact match each time means there are no holes and
  // no overlaps, and the final value must equal the size of the data.
  uint64_t expectedOffset = 0;
  int64_t lastVideo = -1, lastAudio = -1;
  // The parameter set types in the order they must appear: VPS, SPS and PPS for H.265, SPS and PPS
  // for H.264.
  const std::vector<int> paramTypes = c.h265 ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
  for (size_t j = 0; j < rec.entries.size(); ++j) {
    const Entry& e = rec.entries[j];
    SCOPED_TRACE("entry " + std::to_string(j));
    EXPECT_EQ(e.offset, expectedOffset) << "frames lie in file order";
    expectedOffset += e.size;
    EXPECT_LT(e.micros, 1000000u);
    if (e.IsAudio()) {
      EXPECT_EQ(e.type, 0xFC00u);
      EXPECT_EQ(e.size, 320u);
      // Works on the absolute time because 25 blocks of 40 ms fill a second exactly, so any whole
      // second is a multiple of 40000 microseconds.
      EXPECT_EQ(e.Time() % 40000, 0) << "audio every 40 ms from a whole second";
      EXPECT_GT(e.Time(), lastAudio);
      // Together with the check of video against `lastAudio` below this gives one common time
      // order. Both allow equality, so a picture and a block of the same time may come in either
      // order.
      EXPECT_GE(e.Time(), lastVideo) << "audio in time order between pictures";
      lastAudio = e.Time();
      ++audio;
      continue;
    }
    // Equality must be allowed here, because a GopStart and its KeyPicture carry the same time.
    EXPECT_GE(e.Time(), lastVideo) << "video times never go back";
    EXPECT_GE(e.Time(), lastAudio);
    lastVideo = e.Time();
    EXPECT_EQ((e.type & 0x4000) != 0, c.h265) << "H.265 flag";
    std::vector<int> types;
    ASSERT_TRUE(NalTypes(clip.Data(rec, e), c.h265, types));
    if (e.IsGopStart()) {
      EXPECT_EQ(e.type, c.h265 ? 0x4000u : 0x1C00u);
      EXPECT_EQ(types, paramTypes) << "a GopStart holds exactly the parameter sets";
      // Ends the test before the next entry is read if a GopStart is the last one.
      ASSERT_LT(j + 1, rec.entries.size());
      const Entry& key = rec.entries[j + 1];
      EXPECT_TRUE(key.IsKey()) << "a KeyPicture follows its GopStart";
      EXPECT_EQ(key.Time(), e.Time());
      ++gops;
    } else if (e.IsKey()) {
      EXPECT_EQ(e.type, c.h265 ? 0x5000u : 0x1400u);
      ASSERT_GT(j, 0u);
      EXPECT_TRUE(rec.entries[j - 1].IsGopStart());
      // Type 5 is the H.264 IDR slice; 19 and 20 are the two H.265 IDR types. Decoding can begin
      // at such a picture without anything before it, which is what a jump to a GopStart relies
      // on.
      const bool hasIdr = c.h265 ? std::count(types.begin(), types.end(), 19) + std::count(types.begin(), types.end(), 20) > 0
                                 : std::count(types.begin(), types.end(), 5) > 0;
      EXPECT_TRUE(hasIdr);
      ++frames;
    } else {
      EXPECT_EQ(e.type, c.h265 ? 0x4800u : 0x0800u);
      // Parameter sets belong in the GopStart entries, so an ordinary picture must not carry any.
      for (int t : types) EXPECT_EQ(std::count(paramTypes.begin(), paramTypes.end(), t), 0);
      ++frames;
    }
  }
  EXPECT_EQ(expectedOffset, rec.dataSize);
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(gops, c.gopStarts);
  EXPECT_EQ(audio, c.audio);
  ASSERT_FALSE(rec.entries.empty());
  EXPECT_TRUE(rec.entries[0].IsGopStart());
  EXPECT_EQ(rec.entries[0].Time(), static_cast<int64_t>(kStart) * 1000000);

  // The manifest says what the reader sees.
  const std::string m = Manifest();
  EXPECT_EQ(JsonField(m, "codec"), c.h265 ? "\"h265\"" : "\"h264\"");
  EXPECT_EQ(JsonField(m, "width"), std::to_string(c.shownWidth));
  EXPECT_EQ(JsonField(m, "height"), std::to_string(c.shownHeight));
  // The manifest counts GopStart entries as video, so the number is pictures plus groups: 50 + 2 =
  // 52 for H264Defaults.
  EXPECT_EQ(JsonField(m, "video_entries"), std::to_string(frames + gops));
  EXPECT_EQ(JsonField(m, "audio_entries"), std::to_string(audio));
  EXPECT_EQ(JsonField(m, "gop_starts"), std::to_string(gops));
  EXPECT_EQ(JsonField(m, "first"), std::to_string(rec.entries.front().seconds));
  EXPECT_EQ(JsonField(m, "last"), std::to_string(rec.entries.back().seconds));
  EXPECT_EQ(JsonField(m, "sorted"), "true");
  EXPECT_EQ(JsonField(m, "image_size"), std::to_string(playerBytes_.size()));
  EXPECT_EQ(JsonField(m, "dls"), "null");

  // Placed after the index and manifest checks, so those still run on a machine without ffprobe.
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  WriteVideoStream(clip, rec, dir_ / "video.bin");
  EXPECT_EQ(Probe(dir_ / "video.bin", dir_), c.probe);
}

// Pictures are duration times rate, and groups are that divided by gop, rounded up: BFrames has 50
// pictures and gop 12, so groups open at 0, 12, 24, 36 and 48, which makes 5. Audio is one block
// per 40 ms, 50 for two seconds. InterlacedD1 is coded at half the height the manifest states, 288
// against 576.
INSTANTIATE_TEST_SUITE_P(
    Synth, SynthTest,
    ::testing::Values(
        SynthCase{"H264Defaults", "duration=2", false, 0, 50, 2, 50, "h264,352,288,50", 352, 288},
        SynthCase{"H265HighChannel", "codec=h265,channel=31,duration=2,gop=10", true, 31, 50, 5, 50,
                  "hevc,352,288,50", 352, 288},
        SynthCase{"NoAudioOtherRate", "fps=30,gop=15,duration=1,audio=0,size=320x240", false, 0, 30, 2, 0,
                  "h264,320,240,30", 320, 240},
        SynthCase{"BFrames", "bframes=2,gop=12,duration=2", false, 0, 50, 5, 50, "h264,352,288,50", 352, 288},
        SynthCase{"H265BFrames", "codec=h265,bframes=3,gop=10,duration=1", true, 0, 25, 3, 25, "hevc,352,288,25",
                  352, 288},
        SynthCase{"InterlacedD1", "interlaced=1,duration=1", false, 0, 25, 1, 25, "h264,720,288,25", 720, 576},
        SynthCase{"FullHd", "codec=h265,size=1920x1080,duration=0.4,audio=0", true, 0, 10, 1, 0,
                  "hevc,1920,1080,10", 1920, 1080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipToolTest, PicturesMoveAndCarryTheBurnedInText) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Clip clip;
  MakeAndRead("--synth duration=0.2,audio=0", clip);
  WriteVideoStream(clip, clip.recordings[0], dir_ / "video.bin");
  // The gray format is one byte per pixel without padding, so picture f starts at f * 352 * 288 in
  // the file.
  const ProgramRun r = RunCommand("ffmpeg -v error -i " + Quote(dir_ / "video.bin") + " -f rawvideo -pix_fmt gray " +
                               Quote(dir_ / "luma.raw"),
                           dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> luma = ReadFile(dir_ / "luma.raw");
  constexpr size_t kPicture = 352 * 288;
  // 0.2 s at the default 25 pictures per second gives 5 pictures.
  ASSERT_EQ(luma.size(), 5 * kPicture);
  // Frame to frame the pattern moves a little everywhere, and the burned-in
  // milliseconds (the last three characters of the second text line, at
  // x 246..282, y 120..134 for this size: the text starts a third of the
  // way down, at y 96) change outright.
  for (size_t f = 1; f < 5; ++f) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kPicture; ++i) sum += std::abs(luma[f * kPicture + i] - luma[(f - 1) * kPicture + i]);
    // Asks for an average change of more than 1.5 grey levels per pixel, 152064 over the 101376
    // pixels. A still picture with nothing but a running clock would stay far below that if only
    // the small text area changed.
    EXPECT_GT(sum, kPicture * 3 / 2) << "frame " << f;
    // The pictures are 40 ms apart, so the milliseconds read 000, 040, 080, 120 and 160 and at
    // least the middle digit differs each time. A step of more than 100 levels is a pixel going
    // between text and box, well above coding noise.
    size_t flipped = 0;
    for (size_t y = 120; y < 134; ++y)
      for (size_t x = 246; x < 282; ++x)
        flipped += std::abs(luma[f * kPicture + y * 352 + x] - luma[(f - 1) * kPicture + y * 352 + x]) > 100;
    EXPECT_GT(flipped, 20u) << "frame " << f;
  }
  // The text sits on a black box at the left edge: dark and bright pixels there.
  size_t dark = 0, bright = 0;
  // Looks at the first picture, in a square of 34 by 34 pixels. The limits 40 and 200 leave room
  // for what lossy coding does to black and white.
  for (size_t y = 98; y < 132; ++y)
    for (size_t x = 6; x < 40; ++x) {
      dark += luma[y * 352 + x] < 40;
      bright += luma[y * 352 + x] > 200;
    }
  EXPECT_GT(dark, 200u);
  EXPECT_GT(bright, 50u);
}

TEST_F(ClipToolTest, ChannelsInAnyOrderWithMixedCodecs) {
  Clip clip;
  const ProgramRun r = Make("--manifest " + Quote(dir_ / "m.json") +
                     " --synth channel=5,duration=1 --synth codec=h265,duration=1,start=1000 --synth channel=0,duration=1");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadClip(dir_ / "clip", clip));
  ASSERT_EQ(clip.recordings.size(), 3u);
  // The two given channels are out of order on purpose: recordings stay in the order of the
  // options and are not sorted by channel.
  const uint32_t channels[] = {5, 1, 0};  // the second takes its position
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(clip.recordings[k].header[1], channels[k]);
  EXPECT_EQ(clip.recordings[1].entries[0].type, 0x4000u);
  EXPECT_EQ(clip.recordings[1].entries[0].seconds, 1000u);
  const std::string m = Manifest();
  EXPECT_EQ(JsonField(m, "entries"), "3");
  EXPECT_EQ(JsonField(m, "total_entries"), "3");
  // The begin comes from the second recording, which starts at 1000. The end comes from the
  // others: their last entries are at 0.96 s and so still fall in the second kStart.
  EXPECT_EQ(JsonField(m, "begin"), "1000");
  EXPECT_EQ(JsonField(m, "end"), std::to_string(kStart));
  // The ordinal counts positions from 0, so the third recording has ordinal 2 although its channel
  // is 0.
  EXPECT_EQ(JsonField(m, "ordinal", 2), "2");
  EXPECT_EQ(JsonField(m, "channel", 2), "0");
}

// ---------------------------------------------------------------------------
// Faults: each changes exactly what it names, compared with the same clip
// made without it (the encoders are deterministic).

struct FaultCase {
  const char* name;
  const char* fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public ClipToolTest, public ::testing::WithParamInterface<FaultCase> {};

// Two seconds in groups of ten: 50 pictures and 5 GopStart entries, enough for the entry numbers
// and the 1000 bytes named in the faults.
constexpr const char* kFaultBase = "duration=2,gop=10";

TEST_P(FaultTest, ChangesExactlyWhatItNames) {
  const FaultCase& c = GetParam();
  Clip base, faulty;
  MakeAndRead(std::string("--synth ") + kFaultBase, base, "base");
  MakeAndRead("--synth " + Quote(std::string(kFaultBase) + "," + c.fault), faulty, "faulty");
  const Recording& b = base.recordings[0];
  const Recording& f = faulty.recordings[0];
  const std::string name = c.name;
  auto dataOf = [](const Clip& clip, const Recording& r) {
    return std::vector<uint8_t>(clip.bytes.begin() + static_cast<long>(r.dataStart),
                                clip.bytes.begin() + static_cast<long>(r.dataStart + r.dataSize));
  };
  // The expectation is the fault-free recording with just the named change applied, and the
  // comparison at the end covers the whole index and all data. A fault that touched something else
  // as well would fail there.
  std::vector<Entry> expected = b.entries;
  std::vector<uint8_t> expectedData = dataOf(base, b);
  if (name == "Unsorted") {
    // Video entry 7 (0-based among video entries) goes 1 ms before entry 6.
    std::vector<size_t> video;
    for (size_t j = 0; j < expected.size(); ++j)
      if (!expected[j].IsAudio()) video.push_back(j);
    // Entry 0 is the GopStart and entry 1 its key picture, so entry 6 is picture 5 at 0.200 s.
    // Entry 7 moves from 0.240 s to 0.199 s; subtracting on the combined time lets the borrow
    // reach the seconds.
    const int64_t t = expected[video[6]].Time() - 1000;
    expected[video[7]].seconds = static_cast<uint32_t>(t / 1000000);
    expected[video[7]].micros = static_cast<uint32_t>(t % 1000000);
  } else if (name == "Truncate") {
    // The index is left alone, so the last entries still claim bytes that are gone from the data.
    expectedData.resize(expectedData.size() - 1000);
  } else if (name == "BadEntry") {
    // The offset is relative to the data, so this value lands exactly on the end of the file.
    // badentry counts all entries, audio included, while unsorted counts video entries alone.
    expected[4].offset = static_cast<uint32_t>(faulty.bytes.size() - f.dataStart);
    EXPECT_TRUE(faulty.Data(f, f.entries[4]).empty()) << "points past the end of the file";
  } else if (name == "Dls") {
    EXPECT_EQ(f.header[2], 1u);
    // The date in the request is one hour after the default start.
    EXPECT_EQ(f.header[3], kStart + 3600);
    EXPECT_EQ(f.header[4], 1800u);
  }
  EXPECT_EQ(f.entries, expected);
  EXPECT_EQ(dataOf(faulty, f), expectedData);
  if (name != "Dls") {
    // Words 2 to 4 hold the dls range and must stay zero when no range was asked for.
    for (int i = 2; i < 5; ++i) EXPECT_EQ(f.header[i], 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(FaultCase{"Unsorted", "unsorted=7"}, FaultCase{"Truncate", "truncate=1000"},
                                           FaultCase{"BadEntry", "badentry=4"},
                                           FaultCase{"Dls", "dls=2018-05-03 15:25:30/1800"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipToolTest, GapLeavesNoEntriesAndResumesAtAKeyPicture) {
  Clip clip;
  MakeAndRead("--synth duration=3,gap=1/0.5", clip);
  const Recording& rec = clip.recordings[0];
  const int64_t gapBegin = (static_cast<int64_t>(kStart) + 1) * 1000000, gapEnd = gapBegin + 500000;
  // Pictures lie on a 40 ms grid from the start, so around the gap's end at 1.50 s they would be
  // at 1.48 s and 1.52 s. The first one outside the gap is the latter.
  const int64_t resume = gapBegin + 520000;  // the first picture time at or after the gap's end
  size_t firstAfter = SIZE_MAX;
  int video = 0, audio = 0;
  for (size_t j = 0; j < rec.entries.size(); ++j) {
    const Entry& e = rec.entries[j];
    // The gap includes its begin and excludes its end.
    EXPECT_FALSE(e.Time() >= gapBegin && e.Time() < gapEnd) << "entry " << j << " inside the gap";
    if (e.Time() >= gapEnd && firstAfter == SIZE_MAX) firstAfter = j;
    (e.IsAudio() ? audio : video) += 1;
  }
  ASSERT_NE(firstAfter, SIZE_MAX);
  EXPECT_TRUE(rec.entries[firstAfter].IsGopStart());
  EXPECT_EQ(rec.entries[firstAfter].Time(), resume);
  // 75 pictures and blocks, 13 of each (1.00 s .. 1.48 s) fall in the gap;
  // groups open at 0 s, 1.52 s and 2.52 s.
  EXPECT_EQ(audio, 75 - 13);
  EXPECT_EQ(video, 75 - 13 + 3);
}

TEST_F(ClipToolTest, SizeChangeStartsAGroupAtTheNewSize) {
  Clip clip;
  // With gop=50 a single group would cover the two seconds, so a second GopStart can come from the
  // size change alone.
  MakeAndRead("--synth duration=2,gop=50,sizechange=1:640x360", clip);
  const Recording& rec = clip.recordings[0];
  std::vector<int64_t> gopTimes;
  for (const Entry& e : rec.entries)
    if (e.IsGopStart()) gopTimes.push_back(e.Time());
  const int64_t start = static_cast<int64_t>(kStart) * 1000000;
  EXPECT_EQ(gopTimes, (std::vector<int64_t>{start, start + 1000000}));
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  // Each part decodes at its own size.
  for (int part = 0; part < 2; ++part) {
    Clip one = clip;
    Recording r = rec;
    r.entries.clear();
    // Splits the entries at one second: part 0 takes the earlier ones and part 1 the rest. Audio
    // entries come along but are left out by WriteVideoStream.
    for (const Entry& e : rec.entries)
      if ((e.Time() >= start + 1000000) == (part == 1)) r.entries.push_back(e);
    WriteVideoStream(one, r, dir_ / "part.bin");
    EXPECT_EQ(Probe(dir_ / "part.bin", dir_), part == 0 ? "h264,352,288,25" : "h264,640,360,25");
  }
}

// ---------------------------------------------------------------------------
// Annex B input.

struct AnnexBCase {
  const char* name;
  const char* encoder;   // ffmpeg encoder making the input
  const char* extension;
  bool h265;
  bool stripRepeatedParameterSets;  // keep parameter sets only in front of the first key picture
};

void PrintTo(const AnnexBCase& c, std::ostream* os) { *os << c.name; }

class AnnexBTest : public ClipToolTest, public ::testing::WithParamInterface<AnnexBCase> {};

TEST_P(AnnexBTest, AccessUnitsBecomeEntries) {
  const AnnexBCase& c = GetParam();
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const fs::path input = dir_ / (std::string("in.") + c.extension);
  // 2 s at 25 pictures per second with -g 10 gives 50 pictures in 5 groups. Without B pictures the
  // order in the file is the display order, so the entry times can be checked by counting.
  const ProgramRun made = RunCommand(std::string("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v ") +
                                  c.encoder + " -g 10 -bf 0 " + (c.h265 ? "-x265-params log-level=error " : "") +
                                  Quote(input),
                              dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  // Taken before anything is stripped, as the reference the clip's own video must match at the
  // end.
  const std::string probed = Probe(input, dir_);
  if (c.stripRepeatedParameterSets) {
    // Drop every SPS/PPS after the first, so later key pictures must reuse the first ones.
    std::vector<uint8_t> in = ReadFile(input), out;
    int seen = 0;
    size_t i = 0;
    while (i < in.size()) {
      // A unit runs from its start code to the next 00 00 01. If that one is a four-byte code, its
      // first zero stays at the tail of the unit before it.
      size_t next = i + 3;
      while (next + 3 <= in.size() && !(in[next] == 0 && in[next + 1] == 0 && in[next + 2] == 1)) ++next;
      if (next + 3 > in.size()) next = in.size();
      // The header byte follows a three-byte or a four-byte start code. The longer form is met at
      // the start of the stream, since later units are cut at 00 00 01.
      const size_t head = i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 ? i + 3 : i + 4;
      const int type = head < in.size() ? in[head] & 0x1F : 0;
      const bool parameterSet = type == 7 || type == 8;
      if (parameterSet) ++seen;
      // `seen` is already raised for the current unit, so the first two parameter sets pass, the
      // SPS and PPS in front of the first key picture. All other units are kept.
      if (!parameterSet || seen <= 2) out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(next));
      i = next;
    }
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(out.data()),
                                                                  static_cast<std::streamsize>(out.size()));
  }
  // 1000 bytes of sound: three full blocks and one of 40 bytes.
  std::ofstream(dir_ / "sound.ul", std::ios::binary) << std::string(1000, '\x55');
  Clip clip;
  // fps=20 differs on purpose from the 25 the input was made with: the entry times must follow the
  // option, 50 ms apart, and not the stream.
  const ProgramRun r = Make("--manifest " + Quote(dir_ / "m.json") + " --annexb " +
                     Quote(input.string() + ",channel=9,fps=20,start=2020-01-01 00:00:00,audio=" +
                           (dir_ / "sound.ul").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadClip(dir_ / "clip", clip));
  const Recording& rec = clip.recordings[0];
  EXPECT_EQ(rec.header[1], 9u);
  // 2020-01-01 00:00:00 UTC in microseconds, matching the start given above.
  const int64_t start = 1577836800LL * 1000000;
  int pictures = 0, gops = 0;
  std::vector<uint32_t> audioSizes;
  for (const Entry& e : rec.entries) {
    if (e.IsAudio()) {
      // The size of `audioSizes` is the number of blocks seen so far, so it has to be read before
      // this block is added. The short last block does not change the spacing.
      EXPECT_EQ(e.Time(), start + 40000 * static_cast<int64_t>(audioSizes.size()));
      audioSizes.push_back(e.size);
      continue;
    }
    std::vector<int> types;
    ASSERT_TRUE(NalTypes(clip.Data(rec, e), c.h265, types));
    if (e.IsGopStart()) {
      ++gops;
      // This also holds for the input with stripped parameter sets: each group gets a full set, so
      // playback can start at any of them.
      EXPECT_EQ(types, c.h265 ? std::vector<int>({32, 33, 34}) : std::vector<int>({7, 8}));
      continue;
    }
    // Access unit i at start + i/fps.
    EXPECT_EQ(e.Time(), start + 50000 * pictures);
    ++pictures;
  }
  EXPECT_EQ(audioSizes, (std::vector<uint32_t>{320, 320, 320, 40}));
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(gops, 5);
  const std::string m = Manifest();
  EXPECT_EQ(JsonField(m, "codec"), c.h265 ? "\"h265\"" : "\"h264\"");
  EXPECT_EQ(JsonField(m, "width"), "320");
  EXPECT_EQ(JsonField(m, "height"), "240");
  WriteVideoStream(clip, rec, dir_ / "video.bin");
  // The same codec, size and number of decoded frames as the input means that no picture was lost
  // or split on the way.
  EXPECT_EQ(Probe(dir_ / "video.bin", dir_), probed);
}

INSTANTIATE_TEST_SUITE_P(AnnexB, AnnexBTest,
                         ::testing::Values(AnnexBCase{"H264", "libx264", "h264", false, false},
                                           AnnexBCase{"H265", "libx265", "hevc", true, false},
                                           AnnexBCase{"H264SharedParameterSets", "libx264", "h264", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Refused options: one line on stderr, exit status 2, no clip.

struct BadOptionCase {
  const char* name;
  const char* args;  // ENTRIES stands for a valid entry list
  const char* message;
};

void PrintTo(const BadOptionCase& c, std::ostream* os) { *os << c.name; }

class BadOptionTest : public ClipToolTest, public ::testing::WithParamInterface<BadOptionCase> {};

TEST_P(BadOptionTest, IsRefusedWithOneLine) {
  const BadOptionCase& c = GetParam();
  std::ofstream(dir_ / "list.txt") << "0xFC00 1 0 320\n";
  std::ofstream(dir_ / "bad.txt") << "0xFC00 1 0\n";
  std::string args = SubstituteEntryList(c.args, dir_ / "list.txt");
  // Handled like ENTRIES; BADLIST has seven letters too.
  for (size_t at; (at = args.find("BADLIST")) != std::string::npos;) args.replace(at, 7, Quote(dir_ / "bad.txt"));
  const ProgramRun r = Make(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // Exactly one newline means one line of message, with no usage text or follow-up error behind
  // it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "clip"));
}

// DefaultChannelClash works because the first list takes its position, 0, as channel and the
// second asks for 0. The cases beyond the end use short recordings: 0.2 s has 5 pictures and one
// GopStart, so there is no video entry 100.
INSTANTIATE_TEST_SUITE_P(
    BadOptions, BadOptionTest,
    ::testing::Values(
        BadOptionCase{"DuplicateChannel", "--entries ENTRIES,channel=3 --synth channel=3", "channel 3 is used by two"},
        BadOptionCase{"DefaultChannelClash", "--entries ENTRIES --entries ENTRIES,channel=0", "channel 0 is used by two"},
        BadOptionCase{"ChannelTooHigh", "--synth channel=32", "bad value '32' for key 'channel'"},
        BadOptionCase{"UnknownKey", "--synth colour=red", "unknown key 'colour'"},
        BadOptionCase{"KeyOfAnotherSource", "--entries ENTRIES,codec=h264", "unknown key 'codec'"},
        BadOptionCase{"BadSize", "--synth size=352by288", "bad value '352by288' for key 'size'"},
        BadOptionCase{"OddSize", "--synth size=351x288", "for key 'size'"},
        BadOptionCase{"BadCodec", "--synth codec=mpeg4", "for key 'codec'"},
        BadOptionCase{"ZeroFps", "--synth fps=0", "for key 'fps'"},
        BadOptionCase{"NoSuchDate", "--synth \"start=2018-02-30 00:00:00\"", "for key 'start'"},
        BadOptionCase{"BadDls", "--synth dls=5", "for key 'dls'"},
        BadOptionCase{"BadGap", "--synth gap=1", "for key 'gap'"},
        BadOptionCase{"RepeatedKey", "--synth fps=25,fps=30", "given twice"},
        BadOptionCase{"UnknownOption", "--frobnicate", "unknown option '--frobnicate'"},
        BadOptionCase{"BadExtraEntries", "--extra-entries -1", "--extra-entries: bad value"},
        BadOptionCase{"MissingEntryFile", "--entries /nonexistent/list", "cannot read"},
        BadOptionCase{"BadEntryLine", "--entries BADLIST", "bad.txt:1: expected 'TYPE SECONDS MICROS SIZE'"},
        BadOptionCase{"UnsortedBeyondTheEnd", "--synth duration=0.2,unsorted=100", "unsorted=100 but there are only"},
        BadOptionCase{"BadEntryBeyondTheEnd", "--entries ENTRIES,channel=5 --synth duration=0.1,badentry=50",
                      "badentry=50 but there are only"},
        BadOptionCase{"TruncateTooMuch", "--synth duration=0.1,audio=0,truncate=100000000", "truncate=100000000"},
        BadOptionCase{"InterlacedOtherSize", "--synth interlaced=1,size=704x576", "interlaced pictures are 720x576"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipToolTest, RequiresPlayerAndOutput) {
  const ProgramRun noPlayer = RunCommand(std::string(KORVO_CLIP_PATH) + " --out " + Quote(dir_ / "clip"), dir_);
#ifdef KORVO_CLIP_DEFAULT_PLAYER
  // This build's portable image is the default: the clip starts with it.
  ASSERT_EQ(noPlayer.status, 0) << noPlayer.err;
  const std::vector<uint8_t> image = ReadFile(KORVO_CLIP_DEFAULT_PLAYER);
  const std::vector<uint8_t> clip = ReadFile(dir_ / "clip");
  ASSERT_GT(clip.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), clip.begin())) << "the portable image is in front";
  // Removed so that the check at the end of the test sees only what the run with the missing
  // player leaves.
  fs::remove(dir_ / "clip");
#else
  EXPECT_EQ(noPlayer.status, 2);
  EXPECT_NE(noPlayer.err.find("--player BIN is required"), std::string::npos);
#endif
  const ProgramRun noOut = RunCommand(std::string(KORVO_CLIP_PATH) + " --player " + Quote(player_), dir_);
  EXPECT_EQ(noOut.status, 2);
  EXPECT_NE(noOut.err.find("--out CLIP is required"), std::string::npos);
  // The player path does not exist, and the refusal must not leave an output file behind.
  const ProgramRun missing = RunCommand(std::string(KORVO_CLIP_PATH) + " --player " + Quote(dir_ / "none") + " --out " +
                                     Quote(dir_ / "clip"),
                                 dir_);
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "clip"));
}

TEST_F(ClipToolTest, HelpPrintsUsage) {
  const ProgramRun r = RunCommand(std::string(KORVO_CLIP_PATH) + " --help", dir_);
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match at the very start and nowhere else, so this tests that the
  // help text begins with the usage line.
  EXPECT_EQ(r.out.rfind("usage: korvo-clip --player BIN --out CLIP", 0), 0u) << r.out;
  for (const char* word : {"--synth", "--annexb", "--entries", "--extra-entries", "--append", "--zero-first",
                           "--manifest", "sizechange", "interlaced", "badentry", "truncate", "unsorted", "gap", "dls"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
