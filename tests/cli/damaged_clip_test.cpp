// Damaged clips through every headless mode of the real player: clips made by
// korvo-clip, then broken by small byte patches. For each: what --info,
// --verify, --snapshot and --export-avi say and leave behind, and that none
// of them crashes or hangs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "codec/codec_fixtures.h"
#include "support/clip_edit.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

using test::EditableClip;
using test::EditableRecording;
using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ SPS writer

// A High-profile monochrome SPS NAL (start code included) for a picture of
// width x height, cropped from whole macroblocks.
Bytes SpsNal(int width, int height) {
  test::BitWriter w;
  w.Bits(100, 8);  // profile_idc: High
  w.Bits(0, 8);    // constraint flags
  w.Bits(51, 8);   // level_idc
  w.Ue(0);         // seq_parameter_set_id
  w.Ue(0);         // chroma_format_idc: monochrome, so cropping is by single pixels
  w.Ue(0);         // bit_depth_luma_minus8
  w.Ue(0);         // bit_depth_chroma_minus8
  w.Bit(0);        // qpprime_y_zero_transform_bypass_flag
  w.Bit(0);        // seq_scaling_matrix_present_flag
  w.Ue(0);         // log2_max_frame_num_minus4
  w.Ue(2);         // pic_order_cnt_type
  w.Ue(1);         // max_num_ref_frames
  w.Bit(0);        // gaps_in_frame_num_value_allowed_flag
  const int mbWidth = (width + 15) / 16, mbHeight = (height + 15) / 16;
  w.Ue(mbWidth - 1);
  w.Ue(mbHeight - 1);
  w.Bit(1);  // frame_mbs_only_flag
  w.Bit(1);  // direct_8x8_inference_flag
  const int cropRight = mbWidth * 16 - width, cropBottom = mbHeight * 16 - height;
  w.Bit(cropRight || cropBottom ? 1 : 0);
  if (cropRight || cropBottom) {
    w.Ue(0);
    w.Ue(static_cast<uint32_t>(cropRight));
    w.Ue(0);
    w.Ue(static_cast<uint32_t>(cropBottom));
  }
  w.Bit(0);  // vui_parameters_present_flag
  Bytes nal = {0, 0, 0, 1, 0x67};
  const Bytes body = test::AddEmulationPrevention(w.Finish());
  nal.insert(nal.end(), body.begin(), body.end());
  return nal;
}

// The NAL units of a group start after its first one (the PPS of H.264).
Bytes AfterFirstNal(const Bytes& b) {
  for (size_t i = 4; i + 4 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) return Bytes(b.begin() + i, b.end());
  }
  return {};
}

// Every group start of recording r gets an SPS of width x height.
void ReplaceSps(EditableRecording& r, int width, int height) {
  for (size_t i = r.Find(FrameKind::GopStart); i < r.entries.size(); i = r.Find(FrameKind::GopStart, i + 1)) {
    Bytes b = SpsNal(width, height);
    const Bytes rest = AfterFirstNal(r.FrameBytes(i));
    b.insert(b.end(), rest.begin(), rest.end());
    r.ReplaceFrameBytes(i, b);
  }
}

// ------------------------------------------------------------ the table

// How a case's clip is made: korvo-clip's recordings, then a change to the
// parts, then a change to the finished bytes.
struct DamageCase {
  const char* name;
  std::vector<std::string> recordings;  // korvo-clip arguments
  std::function<void(EditableClip&)> edit;
  std::function<void(Bytes&)> patch;
  // Expected outcome per mode: exit status and a pattern stdout + stderr
  // must match (ECMAScript regex, searched).
  int infoStatus;
  const char* infoSays;
  int verifyStatus;
  const char* verifySays;
  int snapshotChannel;  // 1-based; 0: no snapshot run
  int snapshotStatus;
  const char* snapshotSays;
  int exportStatus;
  const char* exportSays;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Synth(const std::string& recording) { return {"--synth", recording}; }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void SetTrailerCounts(Bytes& b, int32_t n, int32_t e) {
  std::memcpy(b.data() + b.size() - 8, &n, 4);
  std::memcpy(b.data() + b.size() - 4, &e, 4);
}

std::vector<std::string> ManyRecordings(int count, const std::string& extra) {
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const auto r = Synth("channel=" + std::to_string(i) + ",size=64x64,duration=3,audio=0" + extra);
    args.insert(args.end(), r.begin(), r.end());
  }
  return args;
}

const std::vector<std::string> kOne = Synth("channel=0,size=176x144,duration=4");

// Edits of one recording's entries.
void ForEachEntry(EditableClip& c, const std::function<void(FrameIndexEntry&, size_t)>& f) {
  auto& entries = c.recordings[0].entries;
  for (size_t i = 0; i < entries.size(); ++i) f(entries[i], i);
}

// Flips bits in the middle of every k-th picture of recording 0, from the
// first group on.
void FlipPictureBits(EditableClip& c, FrameKind kind, size_t every) {
  EditableRecording& r = c.recordings[0];
  size_t seen = 0;
  for (size_t i = r.Find(kind); i < r.entries.size(); i = r.Find(kind, i + 1)) {
    if (seen++ % every != 0) continue;
    const FrameIndexEntry& e = r.entries[i];
    for (uint32_t k = e.size / 3; k < e.size && k < e.size / 3 + 8; ++k) r.data[e.offset + k] ^= 0x5A;
  }
}

// The parameter sets of every group start: bits flipped right behind the
// SPS NAL header, where the profile, the level and the sizes sit.
void FlipParameterSetBits(EditableClip& c) {
  EditableRecording& r = c.recordings[0];
  for (size_t i = r.Find(FrameKind::GopStart); i < r.entries.size(); i = r.Find(FrameKind::GopStart, i + 1)) {
    const FrameIndexEntry& e = r.entries[i];
    for (uint32_t k = 8; k < 14 && k < e.size; ++k) r.data[e.offset + k] ^= 0xFF;
  }
}

// Every entry of `kind` in recording 0 becomes an ordinary picture.
void Retype(EditableClip& c, FrameKind kind) {
  EditableRecording& r = c.recordings[0];
  const uint32_t picture = r.entries[r.Find(FrameKind::Picture)].type;
  for (FrameIndexEntry& e : r.entries) {
    if (ClassifyFrame(e.type) == kind) e.type = picture;
  }
}

// One recording: H.264 groups for 2 s, then H.265 groups for 2 s.
void JoinCodecs(EditableClip& c) {
  EditableRecording& first = c.recordings[0];
  const EditableRecording& second = c.recordings[1];
  const uint32_t shift = static_cast<uint32_t>(first.data.size());
  for (FrameIndexEntry e : second.entries) {
    e.offset += shift;
    first.entries.push_back(e);
  }
  first.data.insert(first.data.end(), second.data.begin(), second.data.end());
  c.recordings.pop_back();
}

// An export that left pictures of the range out: exit status 3 and the count.
constexpr int kLeftOutStatus = 3;
const char* kLeftOut = "left \\d+ pictures of the range out";

const char* kInfoOk = "recording 0: channel";
const char* kSound = "verify: the clip is sound";
const char* kBadTrailer = "Korvo Player: Invalid backup File\\. \\d+, \\d+";
const char* kCompleted = "export: completed";
const char* kNoPicture = "no picture of the channel came within 10 seconds";

std::vector<DamageCase> Cases() {
  const auto none = [](EditableClip&) {};
  return {
      {"SoundClip", kOne, none, nullptr, 0, "h264 176x144", 0, kSound, 1, 0, "", 0, kCompleted},
      // The trailer.
      {"TruncatedTrailer", kOne, nullptr, [](Bytes& b) { b.resize(b.size() - 5); },
       1, kBadTrailer, 1, "clip: fault: the trailer's sizes add up to more than any file holds", 1, 1, kBadTrailer,
       1, kBadTrailer},
      {"CountsAtTheirLargest", kOne, nullptr, [](Bytes& b) { SetTrailerCounts(b, 0x7FFFFFFF, 0x7FFFFFFF); },
       1, kBadTrailer, 1, "clip: fault: the file is \\d+ bytes, its trailer accounts for 34359738368", 1,
       1, kBadTrailer, 1, kBadTrailer},
      {"NegativeCounts", kOne, nullptr, [](Bytes& b) { SetTrailerCounts(b, -1, -1); },
       1, kBadTrailer, 1, "clip: fault: the file is \\d+ bytes, its trailer accounts for 0", 1, 1, kBadTrailer, 1,
       kBadTrailer},
      {"MoreUsedThanEntries", kOne, nullptr, [](Bytes& b) { SetTrailerCounts(b, 2, 1); },
       1, kBadTrailer, 1, "clip: fault: the file is \\d+ bytes, its trailer accounts for 32", 1, 1, kBadTrailer, 1,
       kBadTrailer},
      {"NoRecordingUsed", kOne, nullptr, [](Bytes& b) { SetTrailerCounts(b, 0, 1); },
       0, "recordings: 0 \\(trailer entries: 1\\)", 1, "clip: fault: the trailer lists no recordings", 1, 1,
       "holds no recordings: there is nothing to show", 1, "holds no recordings: there is nothing to export"},
      // The index.
      {"IndexShorterThanItsHeader", kOne,
       [](EditableClip& c) {
         c.recordings[0].entries.clear();
         c.recordings[0].header.resize(20);
       },
       nullptr, 1, "Cannot open index file", 1,
       "CH-1 \\(recording 0\\): fault: index segment of 20 bytes is shorter than its 40-byte header", 1, 1,
       "the clip cannot be played", 1, "cannot read the clip's recordings"},
      {"EntryPastTheEndOfTheFile", kOne,
       [](EditableClip& c) { c.recordings[0].entries[60].offset = 0xFFFFFF00u; },
       nullptr, 0, kInfoOk, 1,
       "CH-1 \\(recording 0\\) 2018-05-03 14:25:31\\.160 entry 60: fault: picture of \\d+ bytes at offset "
       "4294967040 ends past its data segment",
       1, 0, "", kLeftOutStatus, kLeftOut},
      {"EntryPastItsSegment", Synth("channel=0,size=176x144,duration=4,truncate=3000"), nullptr, nullptr,
       0, kInfoOk, 1, "14:25:33\\.960 entry 202: fault: picture of \\d+ bytes at offset \\d+ ends past its data segment",
       1, 0, "", kLeftOutStatus, kLeftOut},
      {"ZeroSizes", kOne,
       [](EditableClip& c) { ForEachEntry(c, [](FrameIndexEntry& e, size_t i) { if (i % 7 == 3) e.size = 0; }); },
       nullptr, 0, kInfoOk, 1, "14:25:30\\.040 entry 3: fault: picture without any bytes(.|\\n)*"
       "14:25:30\\.160 entry 10: fault: sound entry of 0 bytes", 1, 0, "", kLeftOutStatus, kLeftOut},
      {"EmptyKeyPicture", kOne,
       [](EditableClip& c) {
         EditableRecording& r = c.recordings[0];
         r.entries[r.Find(FrameKind::KeyPicture, r.Find(FrameKind::KeyPicture) + 1)].size = 0;
       },
       nullptr, 0, kInfoOk, 1, "14:25:31\\.000 entry \\d+: fault: key picture without any bytes", 1, 0, "",
       kLeftOutStatus, "25 left out: its group's key picture has no bytes, so the group cannot be decoded"},
      {"FourGigabyteSize", kOne,
       [](EditableClip& c) { c.recordings[0].entries[52].size = 0xFFFFFFFFu; },
       nullptr, 0, kInfoOk, 1, "14:25:31\\.000 entry 52: fault: key picture of 4294967295 bytes at offset \\d+ ends past",
       1, 1, kNoPicture, kLeftOutStatus, kLeftOut},
      // Times.
      {"UnsortedTimes", Synth("channel=0,size=176x144,duration=4,unsorted=40"), nullptr, nullptr,
       0, "not sorted", 1, "fault: picture time goes back from 2018-05-03 14:25:31\\.480 to 2018-05-03 14:25:31\\.479",
       1, 1, "Frames are not sorted completely", kLeftOutStatus, kLeftOut},
      {"Gap", Synth("channel=2,size=176x144,duration=6,gap=3/2"), nullptr, nullptr, 0, kInfoOk, 1,
       "CH-3 \\(recording 0\\) 2018-05-03 14:25:35\\.000 entry \\d+: fault: no pictures for 2\\.040 s, from "
       "2018-05-03 14:25:32\\.960 to 2018-05-03 14:25:35\\.000",
       3, 0, "", 0, kCompleted},
      {"AllAtOneInstant", kOne,
       [](EditableClip& c) {
         ForEachEntry(c, [](FrameIndexEntry& e, size_t) { e.seconds = 1525357531; e.microseconds = 0; });
       },
       nullptr, 0, "begin: 2018-05-03 14:25:31", 1,
       "entry 3: fault: picture at the same time as the picture before it", 1, 0, "", 1, "Invalid time"},
      {"MicrosecondsOutOfRange", kOne,
       [](EditableClip& c) { ForEachEntry(c, [](FrameIndexEntry& e, size_t) { e.microseconds += 2000000; }); },
       nullptr, 0, kInfoOk, 1,
       "14:25:30 \\+2000000 us entry 0: fault: group start with a microseconds field of 2000000(.|\\n)*more findings",
       // The export places each picture at the time its fields name (two
       // seconds later); in order, none is left out.
       1, 0, "", 0, kCompleted},
      {"SoundIn2106", kOne,
       [](EditableClip& c) {
         auto& r = c.recordings[0];
         r.entries[r.entries.size() - 1 - (ClassifyFrame(r.entries.back().type) == FrameKind::Audio ? 0 : 1)]
             .seconds = 4294000000u;
       },
       nullptr, 0, kInfoOk, 1, "clip: fault: the clip's entries reach from 2018-05-03 14:25:30\\.000 to 2106", 1, 1,
       "Huge difference between begin time and end time", 1, "Invalid time"},
      {"SoundThreeSecondsBack", kOne,
       [](EditableClip& c) {
         auto& r = c.recordings[0];
         size_t i = r.Find(FrameKind::Audio, r.entries.size() / 2);
         r.entries[i].seconds -= 3;
       },
       nullptr, 0, kInfoOk, 1, "fault: sound time goes back from 2018-05-03 14:25:3", 1, 0, "", 0, kCompleted},
      // What a recording must hold to be shown at all.
      {"SoundOnly", kOne,
       [](EditableClip& c) {
         auto& e = c.recordings[0].entries;
         e.erase(std::remove_if(e.begin(), e.end(),
                                [](const FrameIndexEntry& x) { return ClassifyFrame(x.type) != FrameKind::Audio; }),
                 e.end());
       },
       nullptr, 0, "recordings: 1", 1, "CH-1 \\(recording 0\\): fault: the recording holds sound but no pictures", 1, 1,
       "(within 10 seconds|within a second of that time): the recording of CH-1 holds no pictures", 1, "nothing to export"},
      // The export copies each group start and the picture after it, both
      // at one time, into slots side by side: nothing is left out.
      {"NoKeyPicture", kOne, [](EditableClip& c) { Retype(c, FrameKind::KeyPicture); }, nullptr, 0, kInfoOk, 1,
       "CH-1 \\(recording 0\\): fault: no key picture in the recording", 1, 1,
       "(within 10 seconds|within a second of that time): the recording of CH-1 has no key picture", 0, kCompleted},
      {"NoGroupStart", kOne, [](EditableClip& c) { Retype(c, FrameKind::GopStart); }, nullptr, 0, kInfoOk, 1,
       "CH-1 \\(recording 0\\): fault: no group start \\(parameter sets\\) in the recording", 1, 1,
       "(within 10 seconds|within a second of that time): the recording of CH-1 has no group start", 1, "nothing to export"},
      // Pictures and parameter sets.
      {"BitFlipsInPictures", kOne, [](EditableClip& c) { FlipPictureBits(c, FrameKind::Picture, 3); }, nullptr,
       0, kInfoOk, 0, kSound, 1, 0, "", 0, kCompleted},
      {"BitFlipsInKeyPictures", kOne, [](EditableClip& c) { FlipPictureBits(c, FrameKind::KeyPicture, 1); }, nullptr,
       0, kInfoOk, 0, kSound, 1, 0, "", 0, kCompleted},
      {"BitFlipsInParameterSets", kOne, FlipParameterSetBits, nullptr, 0, "h264 16x32", 1,
       "14:25:30\\.000 entry 1: fault: the key picture does not decode with its group's parameter sets", 1, 1,
       kNoPicture, 0, kCompleted},
      {"NoStartCode", kOne,
       [](EditableClip& c) {
         EditableRecording& r = c.recordings[0];
         for (const FrameIndexEntry& e : r.entries) {
           if (e.size >= 4 && ClassifyFrame(e.type) != FrameKind::Audio) r.data[e.offset + 3] = 0x7F;
         }
       },
       nullptr, 0, "unknown 0x0", 1, "entry 0: fault: group start of \\d+ bytes does not begin with a start code", 1,
       1, kNoPicture, 1, "nothing to export|nothing written"},
      {"Sps8208x8208", kOne, [](EditableClip& c) { ReplaceSps(c.recordings[0], 8208, 8208); }, nullptr,
       0, "h264 8208x8208", 1, "entry 0: fault: pictures of 8208x8208 are larger than the player shows \\(8192x8192\\)",
       1, 1, "within 10 seconds: its pictures of 8208x8208 are larger than the player shows \\(8192x8192\\)", 0,
       kCompleted},
      {"Sps1x1", kOne, [](EditableClip& c) { ReplaceSps(c.recordings[0], 1, 1); }, nullptr,
       0, "h264 1x1", 0, "entry 1: note: the key picture decodes to 1x1, smaller than any camera records", 1, 0,
       "", 0, kCompleted},
      {"SizeChange", Synth("channel=0,size=176x144,duration=4,sizechange=2:352x288"), nullptr, nullptr,
       0, kInfoOk, 0, "14:25:32\\.000 entry 102: note: the picture size changes from 176x144 to 352x288", 1, 0, "",
       0, kCompleted},
      {"CodecChange",
       Join({Synth("channel=0,size=176x144,duration=2"),
             Synth("channel=1,size=176x144,duration=2,codec=h265,start=2018-05-03 14:25:32")}),
       JoinCodecs, nullptr, 0, "h264 176x144", 0, "14:25:32\\.000 entry 102: note: the codec changes from h264 to h265",
       1, 0, "", 0, kCompleted},
      // Channel numbers and counts.
      {"ChannelNumber31", Synth("channel=31,size=176x144,duration=4"), nullptr, nullptr,
       0, "channel 31 \\(CH-32\\)", 0, kSound, 32, 0, "", 0, "CH-32: files 1"},
      {"ChannelNumber32", kOne, [](EditableClip& c) { c.recordings[0].SetChannel(32); }, nullptr,
       0, "channel 32 \\(CH-33\\)", 1, "CH-33 \\(recording 0\\): fault: channel number 32 \\(CH-33\\) is above 31", 1, 1,
       "the clip has no recording of that channel", 1, "No channel selected"},
      {"ChannelNumber255", Join({kOne, Synth("channel=1,size=176x144,duration=4")}),
       [](EditableClip& c) { c.recordings[1].SetChannel(255); }, nullptr, 0, "channel 255 \\(CH-256\\)", 1,
       "CH-256 \\(recording 1\\): fault: channel number 255", 1, 0, "", 0, "CH-1: files 1"},
      {"ThirtyTwoRecordings", ManyRecordings(32, ""), nullptr, nullptr, 0, "recordings: 32", 0,
       "sound \\(32 recordings", 32, 0, "", 0, "CH-32: files 1, pictures 75"},
  };
}

class DamagedClipTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    const DamageCase& c = GetParam();
    const std::string made = dir_ / "made";
    auto r = test::MakeClip(made, c.recordings);
    ASSERT_EQ(r.status, 0) << r.err;
    EditableClip clip;
    ASSERT_TRUE(clip.Load(made));
    if (c.edit) c.edit(clip);
    Bytes bytes = clip.Bytes();
    if (c.patch) c.patch(bytes);
    clip_ = dir_ / "clip";
    ASSERT_TRUE(EditableClip::Write(clip_, bytes));
  }

  test::ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {clip_};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, {"HOME=" + dir_.path(), "KORVO_AUDIO_DEVICE=null"}, 120000);
  }

  test::TempDir dir_;
  std::string clip_;
};

void ExpectOutcome(const char* mode, const test::ProcessResult& r, int status, const char* says) {
  EXPECT_FALSE(r.timedOut) << mode << " did not end";
  EXPECT_EQ(r.status, status) << mode << "\nstdout: " << r.out << "\nstderr: " << r.err;
  EXPECT_TRUE(std::regex_search(r.out + r.err, std::regex(says))) << mode << " does not say /" << says
                                                                    << "/\nstdout: " << r.out << "\nstderr: " << r.err;
  // A crash or a sanitizer report never counts as a message.
  EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << mode << ": " << r.err;
}

// ffprobe's complaints about the container, without those of the decoder
// about the coded pictures (an export copies damaged pictures as they are).
std::string ContainerErrors(const std::string& err) {
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    const size_t nl = err.find('\n', at);
    const std::string line = err.substr(at, nl - at);
    at = nl == std::string::npos ? err.size() : nl + 1;
    const bool decoder = line.rfind("[h264 @", 0) == 0 || line.rfind("[hevc @", 0) == 0 ||
                         line.find("Last message repeated") != std::string::npos;
    if (!decoder && !line.empty()) kept += line + "\n";
  }
  return kept;
}

// Every AVI and SAMI file the export left passes ffprobe; files exist
// exactly when the export wrote some.
void ExpectValidFiles(const std::string& out, bool wanted) {
  std::vector<std::string> files;
  const auto list = test::RunProcess({"/usr/bin/find", out, "-type", "f"});
  size_t at = 0;
  while (at < list.out.size()) {
    const size_t nl = list.out.find('\n', at);
    files.push_back(list.out.substr(at, nl - at));
    at = nl == std::string::npos ? list.out.size() : nl + 1;
  }
  // The evidence sheet (SHA256SUMS, SOURCE.sha256, export-report.*) is no
  // media file; every export whose recordings load writes one.
  size_t media = 0;
  for (const std::string& f : files) {
    const std::string ext = f.size() > 4 ? f.substr(f.size() - 4) : "";
    if (ext != ".avi" && ext != ".smi") continue;
    ++media;
    const auto probe = test::RunProcess({"/usr/bin/ffprobe", "-v", "error", f});
    EXPECT_EQ(probe.status, 0) << f;
    EXPECT_EQ(ContainerErrors(probe.err), "") << f;
  }
  EXPECT_EQ(media != 0, wanted) << list.out;
}

TEST_P(DamagedClipTest, EveryModeSaysWhatIsWrongAndNothingCrashes) {
  const DamageCase& c = GetParam();
  ExpectOutcome("--info", Run({"--info"}), c.infoStatus, c.infoSays);
  ExpectOutcome("--verify", Run({"--verify"}), c.verifyStatus, c.verifySays);
  if (c.snapshotChannel > 0) {
    const std::string bmp = dir_ / "snap.bmp";
    const auto r = Run({"--snapshot", bmp, "--channel", std::to_string(c.snapshotChannel), "--at",
                        "2018-05-03 14:25:31"});
    ExpectOutcome("--snapshot", r, c.snapshotStatus, c.snapshotSays);
    struct stat st {};
    EXPECT_EQ(stat(bmp.c_str(), &st) == 0 && st.st_size > 54, c.snapshotStatus == 0) << "bitmap";
  }
  const auto e = Run({"--export-avi", dir_ / "out"});
  ExpectOutcome("--export-avi", e, c.exportStatus, c.exportSays);
  ExpectValidFiles(dir_ / "out", e.status == 0 || e.status == 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedClipTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// --verify --json gives each finding its channel, time and entry, and the
// outcome; a sound clip has no findings.
TEST(VerifyJson, FindingsCarryChannelTimeAndEntry) {
  test::TempDir dir;
  const std::string clip = dir / "clip";
  auto made = test::MakeClip(clip, Join({Synth("channel=0,size=176x144,duration=3"),
                                         Synth("channel=4,size=176x144,duration=6,gap=3/2")}));
  ASSERT_EQ(made.status, 0) << made.err;
  auto r = test::RunProcess({clip, "--verify", "--json"}, {"HOME=" + dir.path()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\{\"sound\":false,\"trailer\":true,\"recordings\":2,")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\\{\"severity\":\"fault\",\"kind\":\"gap\",\"recording\":1,\"channel\":4,"
                        "\"seconds\":1525357535,\"microseconds\":0,\"time\":\"2018-05-03 14:25:35\\.000\","
                        "\"entry\":\\d+,\"text\":\"no pictures for 2\\.040 s")))
      << r.out;

  made = test::MakeClip(clip, Synth("channel=0,size=176x144,duration=3"));
  ASSERT_EQ(made.status, 0) << made.err;
  r = test::RunProcess({clip, "--verify", "--json"}, {"HOME=" + dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\{\"sound\":true,.*\"faults\":0,.*\"findings\":\\[\\]\\}")))
      << r.out;
}

// A trailer whose index size is 2 TiB larger than the segment (the file is
// sparse, so its sizes still add up): the player reads the low 32 bits of
// the size and plays the recording; --verify cannot hold 2 TiB of entries
// and says so instead of ending in an allocation failure.
TEST(VerifyHugeIndex, AnIndexLargerThanMemoryIsAFindingNotACrash) {
  FILE* overcommit = std::fopen("/proc/sys/vm/overcommit_memory", "r");
  int mode = 0;
  if (overcommit != nullptr) {
    if (std::fscanf(overcommit, "%d", &mode) != 1) mode = 0;
    std::fclose(overcommit);
  }
  // With overcommit always granted, 2 TiB would be handed out and filled.
  if (mode == 1) GTEST_SKIP() << "vm.overcommit_memory is 1: every allocation succeeds here";
  test::TempDir dir;
  const std::string made = dir / "made";
  const auto r = test::MakeClip(made, kOne);
  ASSERT_EQ(r.status, 0) << r.err;
  EditableClip clip;
  ASSERT_TRUE(clip.Load(made));
  const EditableRecording& rec = clip.recordings[0];
  Bytes head = clip.image;
  head.insert(head.end(), rec.data.begin(), rec.data.end());
  head.insert(head.end(), rec.header.begin(), rec.header.end());
  const auto* entries = reinterpret_cast<const uint8_t*>(rec.entries.data());
  head.insert(head.end(), entries, entries + rec.entries.size() * sizeof(FrameIndexEntry));
  const uint64_t indexBytes = rec.header.size() + rec.entries.size() * sizeof(FrameIndexEntry);
  const uint64_t claimed = (uint64_t{1} << 41) + indexBytes;
  Bytes trailer(32);  // image size, the recording's two sizes, N and E
  const uint64_t imageSize = clip.image.size(), dataSize = rec.data.size();
  const int32_t counts[2] = {1, 1};
  std::memcpy(trailer.data(), &imageSize, 8);
  std::memcpy(trailer.data() + 8, &dataSize, 8);
  std::memcpy(trailer.data() + 16, &claimed, 8);
  std::memcpy(trailer.data() + 24, counts, 8);
  const std::string path = dir / "clip";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  bool written = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
                 fseeko(f, static_cast<off_t>(imageSize + dataSize + claimed), SEEK_SET) == 0 &&
                 std::fwrite(trailer.data(), 1, trailer.size(), f) == trailer.size();
  written = std::fclose(f) == 0 && written;
  // Some file systems hold no file that large (or no holes).
  if (!written) GTEST_SKIP() << "a sparse file of 2 TiB cannot be written in " << dir.path();
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);

  const auto verify = test::RunProcess({path, "--verify"}, {"HOME=" + dir.path()}, 120000);
  EXPECT_FALSE(verify.timedOut);
  EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
  EXPECT_TRUE(std::regex_search(verify.out, std::regex("CH-1 \\(recording 0\\): fault: index segment of \\d+ bytes "
                                                        "claims \\d+ entries, more than this computer can hold")))
      << verify.out << verify.err;
  const auto info = test::RunProcess({path, "--info"}, {"HOME=" + dir.path()}, 120000);
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_TRUE(std::regex_search(info.out, std::regex(kInfoOk))) << info.out;
}

// Every recording of a 32-recording clip is shown in single view and
// captured, whatever its position in the clip: the seek of the snapshot
// must land on the same second in the last recording as in the first.
TEST(ThirtyTwoRecordings, EveryRecordingIsCapturedInSingleView) {
  test::TempDir dir;
  const std::string clip = dir / "clip";
  // The channels run backwards, so that a fault that follows the position
  // and one that follows the channel number both show.
  std::vector<std::string> args;
  for (int position = 0; position < 32; ++position) {
    const auto r = Synth("channel=" + std::to_string(31 - position) + ",size=64x64,duration=3,audio=0");
    args.insert(args.end(), r.begin(), r.end());
  }
  auto made = test::MakeClip(clip, args);
  ASSERT_EQ(made.status, 0) << made.err;
  constexpr int kAtOnce = 4;
  for (int first = 1; first <= 32; first += kAtOnce) {
    test::Process runs[kAtOnce];
    for (int k = 0; k < kAtOnce; ++k) {
      const int channel = first + k;
      ASSERT_TRUE(runs[k].Start({clip, "--snapshot", dir / ("ch" + std::to_string(channel) + ".bmp"), "--channel",
                                 std::to_string(channel), "--at", "2018-05-03 14:25:31"},
                                {"HOME=" + dir.path(), "KORVO_AUDIO_DEVICE=null"}));
    }
    for (int k = 0; k < kAtOnce; ++k) {
      const auto r = runs[k].Wait(120000);
      EXPECT_EQ(r.status, 0) << "CH-" << first + k << ": " << r.err;
      struct stat st {};
      EXPECT_TRUE(stat((dir / ("ch" + std::to_string(first + k) + ".bmp")).c_str(), &st) == 0 && st.st_size > 54)
          << "CH-" << first + k;
    }
  }
}

}  // namespace
}  // namespace korvo
