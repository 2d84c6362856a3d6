#include "store/clip_info.h"

#include <cstdio>
#include <ctime>

#include "app/payload.h"
#include "platform/file.h"
#include "store/file_manager.h"
#include "strings.h"

namespace korvo {

namespace {

// Bytes of the first group read to find codec and picture size: parameter
// sets and the key picture's first bytes are all that is looked at.
constexpr uint32_t kProbeBytes = 4096;
// Entries between a GopStart and its KeyPicture that the probe accepts.
constexpr size_t kProbeEntries = 16;

// ---- bit reading over an RBSP (emulation-prevention bytes removed) ----

class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool failed() const { return failed_; }
  uint32_t Bits(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= n_ * 8) {
      failed_ = true;
      return 0;
    }
    const uint32_t b = (p_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  void Skip(size_t count) {
    for (size_t i = 0; i < count && !failed_; ++i) Bit();
  }
  // Exp-Golomb; values beyond 32 bits mark the stream as broken.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return static_cast<uint32_t>(((uint64_t{1} << zeros) - 1) + Bits(zeros));
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool failed_ = false;
};

std::vector<uint8_t> ToRbsp(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    out.push_back(p[i]);
  }
  return out;
}

// Start of the NAL unit behind the start code at i (3 or 4 bytes), or 0.
size_t StartCodeLength(const uint8_t* p, size_t n, size_t i) {
  if (i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return 3;
  if (i + 4 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) return 4;
  return 0;
}

// Calls visit(nal, length) for every NAL unit; stops when it returns true.
template <class Visit>
void ForEachNal(const uint8_t* p, size_t n, Visit visit) {
  size_t i = 0;
  while (i < n && StartCodeLength(p, n, i) == 0) ++i;
  while (i < n) {
    const size_t begin = i + StartCodeLength(p, n, i);
    size_t next = begin;
    while (next < n && StartCodeLength(p, n, next) == 0) ++next;
    if (next > begin && visit(p + begin, next - begin)) return;
    i = next;
  }
}

void SkipScalingList(BitReader& br, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !br.failed(); ++j) {
    if (next != 0) {
      const int64_t delta = br.Se();  // -128..127 in a valid stream
      next = static_cast<int>(((last + delta) % 256 + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
}

bool IsHighProfile(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

bool ReadH264SpsSize(const uint8_t* nal, size_t n, int* width, int* height) {
  const std::vector<uint8_t> rbsp = ToRbsp(nal + 1, n - 1);
  BitReader br(rbsp.data(), rbsp.size());
  const uint32_t profile = br.Bits(8);
  br.Skip(16);  // constraint flags, level
  br.Ue();      // seq_parameter_set_id
  uint32_t chroma = 1;
  bool separatePlanes = false;
  if (IsHighProfile(profile)) {
    chroma = br.Ue();
    if (chroma == 3) separatePlanes = br.Bit();
    br.Ue();  // bit depths
    br.Ue();
    br.Bit();  // qpprime_y_zero_transform_bypass
    if (br.Bit()) {
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (br.Bit()) SkipScalingList(br, i < 6 ? 16 : 64);
      }
    }
  }
  br.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = br.Ue();
  if (pocType == 0) {
    br.Ue();
  } else if (pocType == 1) {
    br.Bit();
    br.Se();
    br.Se();
    const uint32_t cycle = br.Ue();
    for (uint32_t i = 0; i < cycle && i < 256 && !br.failed(); ++i) br.Se();
  }
  br.Ue();  // max_num_ref_frames
  br.Bit();  // gaps_in_frame_num_value_allowed
  const uint64_t widthMbs = uint64_t{br.Ue()} + 1;
  const uint64_t heightMapUnits = uint64_t{br.Ue()} + 1;
  const bool frameMbsOnly = br.Bit();
  if (!frameMbsOnly) br.Bit();  // mb_adaptive_frame_field
  br.Bit();                     // direct_8x8_inference
  uint64_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (br.Bit()) {
    cl = br.Ue();
    cr = br.Ue();
    ct = br.Ue();
    cb = br.Ue();
  }
  if (br.failed()) return false;
  const uint64_t arrayType = separatePlanes ? 0 : chroma;
  const uint64_t subW = (arrayType == 1 || arrayType == 2) ? 2 : 1;
  const uint64_t subH = arrayType == 1 ? 2 : 1;
  const uint64_t cropX = arrayType == 0 ? 1 : subW;
  const uint64_t cropY = (arrayType == 0 ? 1 : subH) * (frameMbsOnly ? 1 : 2);
  const uint64_t w = widthMbs * 16, h = heightMapUnits * 16 * (frameMbsOnly ? 1 : 2);
  if (cropX * (cl + cr) >= w || cropY * (ct + cb) >= h || w > 16384 || h > 16384) return false;
  *width = static_cast<int>(w - cropX * (cl + cr));
  *height = static_cast<int>(h - cropY * (ct + cb));
  return true;
}

void SkipProfileTierLevel(BitReader& br, uint32_t maxSubLayersMinus1) {
  br.Skip(96);  // general profile space .. general_level_idc
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = br.Bit();
    levelPresent[i] = br.Bit();
  }
  if (maxSubLayersMinus1 > 0) br.Skip(2 * (8 - maxSubLayersMinus1));
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) br.Skip(88);
    if (levelPresent[i]) br.Skip(8);
  }
}

bool ReadH265SpsSize(const uint8_t* nal, size_t n, int* width, int* height) {
  if (n < 3) return false;
  const std::vector<uint8_t> rbsp = ToRbsp(nal + 2, n - 2);
  BitReader br(rbsp.data(), rbsp.size());
  br.Skip(4);  // sps_video_parameter_set_id
  const uint32_t maxSubLayersMinus1 = br.Bits(3);
  br.Bit();  // temporal_id_nesting
  if (maxSubLayersMinus1 > 6) return false;
  SkipProfileTierLevel(br, maxSubLayersMinus1);
  br.Ue();  // sps_seq_parameter_set_id
  const uint32_t chroma = br.Ue();
  bool separatePlanes = false;
  if (chroma == 3) separatePlanes = br.Bit();
  const uint64_t w = br.Ue(), h = br.Ue();
  uint64_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (br.Bit()) {
    cl = br.Ue();
    cr = br.Ue();
    ct = br.Ue();
    cb = br.Ue();
  }
  if (br.failed()) return false;
  const uint32_t arrayType = separatePlanes ? 0 : chroma;
  const uint64_t subW = (arrayType == 1 || arrayType == 2) ? 2 : 1;
  const uint64_t subH = arrayType == 1 ? 2 : 1;
  if (subW * (cl + cr) >= w || subH * (ct + cb) >= h || w > 16384 || h > 16384) return false;
  *width = static_cast<int>(w - subW * (cl + cr));
  *height = static_cast<int>(h - subH * (ct + cb));
  return true;
}

// Heights a decoder delivers that are shown shorter (coded in whole macroblocks).
int DisplayHeight(int width, int height) {
  // Field pictures of interlaced D1 material are shown at frame height.
  if (width == 720 && (height == 240 || height == 288)) return height * 2;
  switch (height) {
    case 128: return 120;
    case 192: return 180;
    case 368: return 360;
    case 544: return 540;
    case 1088: return 1080;
    default: return height;
  }
}

// MPEG-4 Part 2 payloads open with a three-byte start code: visual object
// sequence, user data, group of VOP, VOP, or a video object layer.
bool IsMpeg4Start(const uint8_t* p, size_t n) {
  if (n < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  return p[3] == 0xB0 || p[3] == 0xB2 || p[3] == 0xB3 || p[3] == 0xB6 || (p[3] >= 0x20 && p[3] <= 0x2F);
}



// The trailer's two counts: N (used) and E (all entries).
bool ReadTrailerCounts(const std::string& path, int32_t* used, int32_t* total) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return false;
  uint8_t raw[8];
  if (file.Seek(-8, CFile::end) < 0 || file.Read(raw, sizeof raw) != 8) return false;
  const auto u32 = [&](int at) {
    return static_cast<uint32_t>(raw[at]) | static_cast<uint32_t>(raw[at + 1]) << 8 |
           static_cast<uint32_t>(raw[at + 2]) << 16 | static_cast<uint32_t>(raw[at + 3]) << 24;
  };
  *used = static_cast<int32_t>(u32(0));
  *total = static_cast<int32_t>(u32(4));
  return true;
}

// First video position of a kind accepted by `test`, or the end.
template <class Test>
size_t FirstVideoOfKind(const CIndexFile& index, Test test) {
  for (size_t p = 0; p < index.VideoCount(); ++p) {
    if (test(index.KindAt(p))) return p;
  }
  return index.VideoCount();
}

// The first GopStart of the recording and the entries up to its KeyPicture;
// a recording without GopStart is probed at its first KeyPicture.
void ProbeRecording(CIndexFile& index, CDataFile& data, RecordingInfo* info) {
  size_t start = FirstVideoOfKind(index, IsGopStartKind);
  if (start == index.VideoCount()) start = FirstVideoOfKind(index, IsKeyPictureKind);
  if (start == index.VideoCount()) return;
  size_t stop = start;
  while (stop + 1 < index.VideoCount() && stop - start < kProbeEntries &&
         !IsKeyPictureKind(index.KindAt(stop))) {
    ++stop;
  }
  if (!index.ReadEntries(FrameRange{index.EntryNumberAt(start), index.EntryNumberAt(stop) + 1})) return;
  std::vector<FrameIndexEntry> video;
  for (FrameIndexEntry e : index.entries()) {
    if (IsAudioType(e.type)) continue;
    // Only the leading bytes of each entry are looked at.
    e.size = std::min(e.size, kProbeBytes);
    video.push_back(e);
  }
  if (video.empty() || !data.ReadFrames(video, false)) return;
  DetectCodecAndSize(data.videoBytes(), data.videoLength(), IsH265Type(video.front().type), &info->codec,
                     &info->width, &info->height);
}

}  // namespace

void DetectCodecAndSize(const uint8_t* bytes, size_t length, bool h265Flag, std::string* codec, int* width,
                        int* height) {
  *codec = "unknown";
  *width = 0;
  *height = 0;
  if (IsMpeg4Start(bytes, length)) {
    *codec = "mpeg4";
    return;
  }
  // H.264 and H.265 pictures are stored with four-byte start codes.
  if (StartCodeLength(bytes, length, 0) != 4 || length <= 4) return;
  const uint8_t header = bytes[4];
  if (header & 0x80) return;  // forbidden_zero_bit
  *codec = h265Flag ? "h265" : "h264";
  int w = 0, h = 0;
  ForEachNal(bytes, length, [&](const uint8_t* nal, size_t n) {
    if (h265Flag) {
      return ((nal[0] >> 1) & 0x3F) == 33 && ReadH265SpsSize(nal, n, &w, &h);
    }
    return (nal[0] & 0x1F) == 7 && ReadH264SpsSize(nal, n, &w, &h);
  });
  if (w > 0 && h > 0) {
    *width = w;
    *height = DisplayHeight(w, h);
  }
}

bool DescribeClip(const std::string& path, ClipInfo* out, std::string* error) {
  *out = ClipInfo{};
  const CLIP_PAYLOAD_TABLE& table = GetClipPayloadTable();
  int32_t used = 0, total = 0;
  if (!ReadTrailerCounts(path, &used, &total)) {
    if (error) *error = "cannot read the trailer of " + path;
    return false;
  }
  out->entries = used;
  out->totalEntries = total;
  out->imageSize = table.imageSize;
  const std::vector<std::string> paths(table.fileCount > 0 ? static_cast<size_t>(table.fileCount) : 0, path);
  CIndexFileManager indexes;
  CDataFileManager datas;
  if (!LoadIndexFiles(indexes, paths)) {
    if (error) *error = LoadStringById(IDS_CANNOT_OPEN_INDEX);
    return false;
  }
  if (!LoadDataFiles(datas, paths)) {
    if (error) *error = LoadStringById(IDS_CANNOT_OPEN_MEDIA);
    return false;
  }
  for (int i = 0; i < indexes.count(); ++i) {
    const auto index = indexes.FileAt(i);
    const auto data = datas.FindByOrdinal(index->fileOrdinal());
    RecordingInfo r;
    r.ordinal = index->fileOrdinal();
    r.channel = index->channel();
    r.videoEntries = index->VideoCount();
    r.audioEntries = index->timeTable().size() - index->VideoCount();
    for (const VideoEntryRef& v : index->videoEntries()) r.gopStarts += IsGopStartKind(v.kind) ? 1 : 0;
    r.hasTimes = index->HasTimes();
    r.first = index->FirstTime().seconds;
    r.last = index->LastTime().seconds;
    r.sorted = index->isSorted();
    if (data) ProbeRecording(*index, *data, &r);
    // Playback reports the daylight-saving range of the first recording only.
    if (i == 0 && index->dlsFlag() != 0) {
      out->hasDls = true;
      out->dlsStart = index->dlsStart();
      out->dlsEnd = index->dlsEnd();
    }
    out->recordings.push_back(r);
  }
  // A clip without any entry has no span.
  out->hasSpan = indexes.beginTime() <= indexes.endTime();
  if (out->hasSpan) {
    out->begin = indexes.beginTime().seconds;
    out->end = indexes.endTime().seconds;
  }
  return true;
}

std::string FormatRecorderTime(uint32_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm fields {};
  if (gmtime_r(&t, &fields) == nullptr) return "invalid";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

namespace {

std::string SecondsOrNull(bool known, uint32_t seconds) { return known ? std::to_string(seconds) : "null"; }

// "2018-05-03 14:25:30 (1525357530)", or "none".
std::string TimeText(bool known, uint32_t seconds) {
  return known ? FormatRecorderTime(seconds) + " (" + std::to_string(seconds) + ")" : "none";
}

}  // namespace

std::string FormatClipInfoJson(const ClipInfo& info) {
  std::string s = "{\"entries\":" + std::to_string(info.entries) +
                  ",\"total_entries\":" + std::to_string(info.totalEntries) +
                  ",\"image_size\":" + std::to_string(info.imageSize) +
                  ",\"begin\":" + SecondsOrNull(info.hasSpan, info.begin) +
                  ",\"end\":" + SecondsOrNull(info.hasSpan, info.end) + ",\"dls\":";
  s += info.hasDls ? "{\"start\":" + std::to_string(info.dlsStart) + ",\"end\":" + std::to_string(info.dlsEnd) + "}"
                   : std::string("null");
  s += ",\"recordings\":[";
  for (size_t i = 0; i < info.recordings.size(); ++i) {
    const RecordingInfo& r = info.recordings[i];
    if (i) s += ",";
    // The codec names are fixed words, so they need no escaping.
    s += "{\"ordinal\":" + std::to_string(r.ordinal) + ",\"channel\":" + std::to_string(r.channel) +
         ",\"codec\":\"" + r.codec + "\",\"width\":" + std::to_string(r.width) +
         ",\"height\":" + std::to_string(r.height) + ",\"video_entries\":" + std::to_string(r.videoEntries) +
         ",\"audio_entries\":" + std::to_string(r.audioEntries) + ",\"gop_starts\":" + std::to_string(r.gopStarts) +
         ",\"first\":" + SecondsOrNull(r.hasTimes, r.first) + ",\"last\":" + SecondsOrNull(r.hasTimes, r.last) +
         ",\"sorted\":" + (r.sorted ? "true" : "false") + "}";
  }
  s += "]}\n";
  return s;
}

std::string FormatClipInfoText(const ClipInfo& info) {
  std::string s = "recordings: " + std::to_string(info.entries) + " (trailer entries: " +
                  std::to_string(info.totalEntries) + ")\n";
  s += "image size: " + std::to_string(info.imageSize) + " bytes\n";
  s += "begin: " + TimeText(info.hasSpan, info.begin) + "\n";
  s += "end: " + TimeText(info.hasSpan, info.end) + "\n";
  s += "dls: " + (info.hasDls ? TimeText(true, info.dlsStart) + " - " + TimeText(true, info.dlsEnd) : std::string("none")) +
       "\n";
  for (const RecordingInfo& r : info.recordings) {
    s += "recording " + std::to_string(r.ordinal) + ": channel " + std::to_string(r.channel) + " (CH-" +
         std::to_string(r.channel + 1) + "), " + r.codec + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + ", " + std::to_string(r.videoEntries) + " video entries, " +
         std::to_string(r.audioEntries) + " audio entries, " + std::to_string(r.gopStarts) + " GOP starts, " +
         (r.sorted ? "sorted" : "not sorted") + "\n";
    s += "  first: " + TimeText(r.hasTimes, r.first) + "\n";
    s += "  last: " + TimeText(r.hasTimes, r.last) + "\n";
  }
  return s;
}

}  // namespace korvo
