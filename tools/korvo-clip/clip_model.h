// What korvo-clip writes, independent of the player's own readers.
//
// A clip is [player image][data 0][index 0][data 1][index 1]...[trailer]. An
// index segment is a 40-byte header followed by 20-byte entries; a data
// segment is the frames' bytes at the offsets the entries name. All binary
// fields are little-endian. The tool is the recorder side and deliberately
// does not share code with the player's store, so tests that read its clips
// through the store check both sides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::clip {

// Type words the tool writes (one entry per access unit or audio block).
constexpr uint32_t kTypeGopStartH264 = 0x1C00;
constexpr uint32_t kTypeKeyPictureH264 = 0x1400;
constexpr uint32_t kTypePictureH264 = 0x0800;
constexpr uint32_t kTypeGopStartH265 = 0x4000;
constexpr uint32_t kTypeKeyPictureH265 = 0x5000;
constexpr uint32_t kTypePictureH265 = 0x4800;  // bit 14 set, kind not GopStart/KeyPicture
constexpr uint32_t kTypeAudio = 0xFC00;

constexpr bool IsAudioType(uint32_t type) { return (type & 0xFC00) == 0xFC00; }
constexpr bool IsGopStartType(uint32_t type) {
  const uint32_t kind = type & 0x7C00;
  return !IsAudioType(type) && (kind == 0x1C00 || kind == 0x4000 || kind == 0x4400);
}

constexpr size_t kIndexHeaderBytes = 40;
constexpr size_t kIndexEntryBytes = 20;
// One audio block: 40 ms of 8 kHz mono G.711 mu-law.
constexpr uint32_t kAudioBlockBytes = 320;
constexpr int64_t kAudioBlockMicros = 40000;
constexpr int kMaxChannel = 31;

// Recorder wall-clock time in microseconds since 1970-01-01 00:00:00 (no time zone).
using Micros = int64_t;

struct IndexEntry {
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  // from the start of the data segment
  uint32_t seconds = 0;
  uint32_t micros = 0;
};

struct DlsRange {
  bool valid = false;
  uint32_t start = 0;  // recorder seconds
  uint32_t end = 0;
};

enum class Codec { H264, H265, Unknown };

inline const char* CodecName(Codec c) {
  switch (c) {
    case Codec::H264: return "h264";
    case Codec::H265: return "h265";
    default: return "unknown";
  }
}

enum class SourceKind { Synth, AnnexB, Entries };

// Fault injection of a synthesised recording; -1 / 0 means "off".
struct Faults {
  double gapAt = -1, gapLen = 0;  // seconds after start
  int64_t unsortedVideoEntry = -1;
  uint64_t truncateBytes = 0;
  int64_t badEntry = -1;
  double sizeChangeAt = -1;  // seconds after start
  int sizeChangeWidth = 0, sizeChangeHeight = 0;
};

// One RECORDING argument, fully parsed.
struct RecordingRequest {
  SourceKind source = SourceKind::Synth;
  int channel = -1;  // -1: its position
  Codec codec = Codec::H264;
  bool codecGiven = false;
  int width = 352, height = 288;
  int fps = 25;        // whole pictures per second (encoder time base, default group length)
  double rate = 25.0;  // the exact rate the picture times follow ("fps=30.6")
  int gop = 0;  // 0: fps
  double duration = 10;
  Micros start = 0;
  bool audio = true;
  bool audioNoise = false;  // audio=noise: sound no stretch of which repeats elsewhere
  int bframes = 0;
  bool interlaced = false;
  DlsRange dls;
  Faults faults;
  std::string path;       // --annexb / --entries file
  std::string audioPath;  // --annexb raw mu-law file
};

struct ClipOptions {
  std::string playerPath;
  std::string outPath;
  std::string manifestPath;
  uint32_t extraEntries = 0;
  uint64_t appendBytes = 0;
  bool zeroFirst = false;
  std::vector<RecordingRequest> recordings;
};

// 2018-05-03 14:25:30 on the recorder clock: the default start of a synthesised recording.
constexpr Micros kDefaultStart = 1525357530LL * 1000000;

}  // namespace korvo::clip
