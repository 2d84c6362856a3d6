/*
 * Turns recordings into short descriptions and prints them as JSON or text. DescribeClip and
 * DescribeSource each reset the result, fill in the counts and hand a list of paths to
 * DescribeRecordingList, which loads the index and data managers and adds one RecordingInfo per
 * index. ProbeRecording supplies codec and size from the head of the first group, so cost does not
 * grow with the size of the pictures. ExplainNoPicture loads the same managers but answers one
 * question about one channel and one second. The formatters work from a filled ClipInfo alone and
 * use its flags to tell an unknown time from the value 0.
 */
#include "store/clip_info.h"

#include <algorithm>
#include <cstdio>

#include "app/calendar_time.h"
#include "app/payload.h"
#include "platform/file.h"
#include "store/file_manager.h"
#include "store/payload_codec.h"
#include "strings.h"

namespace korvo {

namespace {

// Bytes of the first group read to find codec and picture size: parameter
// sets and the key picture's first bytes are all that is looked at.
constexpr uint32_t kProbeBytes = 4096;
// Entries between a GopStart and its KeyPicture that the probe accepts.
constexpr size_t kProbeEntries = 16;

// The trailer's two counts: N (used) and E (all entries).
bool ReadTrailerCounts(const std::string& path, int32_t* used, int32_t* total) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return false;
  uint8_t raw[8];
  // The counts are the last eight bytes of the file. A failed seek or a short read returns before
  // either output is written, so the caller's values stay as they were.
  if (file.Seek(-8, CFile::end) < 0 || file.Read(raw, sizeof raw) != 8) return false;
  // Builds the number from its lowest byte up, whatever the host's byte order: bytes 2, 1, 0, 0
  // give 258. Each byte is widened to unsigned first, because shifting a promoted int by 24 could
  // reach its sign bit.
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
void ProbeRecording(CIndexFile& index, CDataFile& data, PictureProbe probe, RecordingInfo* info) {
  size_t start = FirstVideoOfKind(index, IsGopStartKind);
  // VideoCount() is one past the last position and stands for "not found". When the second search
  // ends there too, info keeps its defaults: codec "unknown" and size 0 x 0.
  if (start == index.VideoCount()) start = FirstVideoOfKind(index, IsKeyPictureKind);
  if (start == index.VideoCount()) return;
  size_t stop = start;
  // With a GopStart at position 0 and its KeyPicture at 1, stop ends at 1. When start is itself a
  // KeyPicture, the loop does not run and one picture is read. Without a KeyPicture nearby it
  // gives up after 16 steps, so at most 17 video entries are taken.
  while (stop + 1 < index.VideoCount() && stop - start < kProbeEntries &&
         !IsKeyPictureKind(index.KindAt(stop))) {
    ++stop;
  }
  // Positions count video entries only, while the range is in entry numbers, which count sound as
  // well. The range end is exclusive, hence the + 1 to include the entry at stop.
  if (!index.ReadEntries(FrameRange{index.EntryNumberAt(start), index.EntryNumberAt(stop) + 1})) return;
  std::vector<FrameIndexEntry> video;
  // The loop variable is a copy, so cutting its size leaves the loaded index as it was. A picture
  // of 200000 bytes is read as 4096, and 17 entries come to at most 69632 bytes.
  for (FrameIndexEntry e : index.entries()) {
    if (IsAudioType(e.type)) continue;
    // Only the leading bytes of each entry are looked at.
    e.size = std::min(e.size, kProbeBytes);
    video.push_back(e);
  }
  if (video.empty() || !data.ReadFrames(video, false)) return;
  const bool h265Flag = IsH265Type(video.front().type);
  if (probe != nullptr) {
    probe(data.videoBytes(), data.videoLength(), h265Flag, &info->codec, &info->width, &info->height);
  } else {
    // The start code tells only the codec, so width and height stay 0 on this path.
    info->codec = VideoCodecName(ClassifyPayloadCodec(data.videoBytes(), data.videoLength(), h265Flag));
  }
}

// Declared ahead because both public functions below call it before its definition. The later
// unnamed namespace block is the same namespace, so this is the same function.
bool DescribeRecordingList(const std::vector<std::string>& paths, ClipInfo* out, std::string* error,
                           PictureProbe probe);

}  // namespace

bool DescribeClip(const std::string& path, ClipInfo* out, std::string* error, PictureProbe probe) {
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
  // All recordings of a clip lie in one file, so its path is repeated once per recording: a
  // fileCount of 3 gives three equal paths. A negative count becomes an empty list; cast directly
  // to size_t it would ask for an enormous one.
  const std::vector<std::string> paths(table.fileCount > 0 ? static_cast<size_t>(table.fileCount) : 0, path);
  return DescribeRecordingList(paths, out, error, probe);
}

bool DescribeSource(const RecordingSource& source, ClipInfo* out, std::string* error, PictureProbe probe) {
  *out = ClipInfo{};
  // The formatters compare this word with "clip" to choose their layout, so a change here must be
  // made there too.
  out->source = source.kind == SourceKind::Clip ? "clip" : source.kind == SourceKind::Folder ? "folder" : "recording";
  out->entries = source.table.fileCount;
  out->totalEntries = source.totalEntries;
  out->imageSize = source.table.imageSize;
  out->leftOut = source.leftOut;
  return DescribeRecordingList(source.recordings, out, error, probe);
}

namespace {

// Appends to `out` without clearing it, so callers reset it first. The error text is set only for
// a failed load; a recording whose data is not found by ordinal is still listed, with its codec
// left "unknown".
bool DescribeRecordingList(const std::vector<std::string>& paths, ClipInfo* out, std::string* error,
                           PictureProbe probe) {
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
    // Whatever the time table holds beyond the pictures is counted as sound: 1000 times with 400
    // pictures give 600.
    r.audioEntries = index->timeTable().size() - index->VideoCount();
    for (const VideoEntryRef& v : index->videoEntries()) r.gopStarts += IsGopStartKind(v.kind) ? 1 : 0;
    r.hasTimes = index->HasTimes();
    r.first = index->FirstTime().seconds;
    r.last = index->LastTime().seconds;
    r.sorted = index->isSorted();
    if (data) ProbeRecording(*index, *data, probe, &r);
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
  // Without a span, begin and end stay 0 and the formatters print null or "none" instead of a
  // date.
  if (out->hasSpan) {
    out->begin = indexes.beginTime().seconds;
    out->end = indexes.endTime().seconds;
  }
  return true;
}

}  // namespace

// The checks go from the whole clip down to the single picture, and the first that applies gives
// the answer. An empty string also results when the files cannot be loaded, so it does not mean
// that the recording is in order.
std::string ExplainNoPicture(const std::vector<std::string>& recordings, uint32_t channel, uint32_t at,
                             PictureProbe probe, int maxWidth, int maxHeight) {
  CIndexFileManager indexes;
  CDataFileManager datas;
  if (!LoadIndexFiles(indexes, recordings) || !LoadDataFiles(datas, recordings)) return {};
  const auto index = indexes.FindByChannel(channel);
  const std::string name = "CH-" + std::to_string(channel + 1);
  if (!index) return "the clip has no recording of " + name;
  const size_t n = index->VideoCount();
  if (n == 0) return "the recording of " + name + " holds no pictures";
  bool group = false, key = false;
  // n marks "no such picture", since valid positions end at n - 1.
  size_t before = n, after = n;  // the last picture at or before, the first after
  for (size_t p = 0; p < n; ++p) {
    // Both flags cover the entire recording, not the surroundings of `at`: one group start
    // anywhere is enough.
    group |= IsGopStartKind(index->KindAt(p));
    key |= IsKeyPictureKind(index->KindAt(p));
    const uint32_t t = index->TimeAt(p).seconds;
    // `before` is overwritten by each match and ends at the last one, while `after` keeps its
    // first. The loop cannot stop early, as the two flags need every picture.
    if (t <= at) before = p;
    if (t > at && after == n) after = p;
  }
  if (!group) return "the recording of " + name + " has no group start (parameter sets): its pictures cannot be decoded";
  if (!key) return "the recording of " + name + " has no key picture: its pictures cannot be shown";
  // The subtractions are unsigned but cannot wrap: `before` has a time up to `at`, `after` a later
  // one. For `at` 100, pictures at 95 and 103 are 5 and 3 seconds away, so a pause is reported;
  // one at 99 would count as near.
  const bool near = (before != n && at - index->TimeAt(before).seconds <= 1) ||
                    (after != n && index->TimeAt(after).seconds - at <= 1);
  if (!near) {
    return "no picture of " + name + " within a second of " + FormatRecorderTime(at) + " (its pictures pause from " +
           (before != n ? FormatRecorderTime(index->TimeAt(before).seconds) : std::string("its start")) + " to " +
           (after != n ? FormatRecorderTime(index->TimeAt(after).seconds) : std::string("its end")) + ")";
  }
  if (const auto data = datas.FindByOrdinal(index->fileOrdinal()); data && probe != nullptr) {
    RecordingInfo info;
    ProbeRecording(*index, *data, probe, &info);
    // A size the probe could not read stays 0 x 0 and so does not count as too large.
    if (info.width > maxWidth || info.height > maxHeight) {
      return "its pictures of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
             " are larger than the player shows (" + std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + ")";
    }
  }
  return {};
}

std::string FormatJsonString(const std::string& text) {
  std::string out = "\"";
  // The byte must be unsigned: as a signed char, values from 0x80 up would be negative and be
  // taken for control characters. As it is, UTF-8 text passes through unchanged.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string FormatRecorderTime(uint32_t seconds) {
  const CalendarTime t = CalendarFromSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

namespace {

// The result goes into the JSON without quotes, as a number or the literal null.
std::string SecondsOrNull(bool known, uint32_t seconds) { return known ? std::to_string(seconds) : "null"; }

// "2018-05-03 14:25:30 (1525357530)", or "none".
std::string TimeText(bool known, uint32_t seconds) {
  return known ? FormatRecorderTime(seconds) + " (" + std::to_string(seconds) + ")" : "none";
}

}  // namespace

std::string FormatClipInfoJson(const ClipInfo& info) {
  // A clip's description keeps the fields it always had; the other
  // sources say what they are.
  std::string s = (info.source == "clip" ? std::string("{") : "{\"source\":\"" + info.source + "\",") +
                  "\"entries\":" + std::to_string(info.entries) +
                  ",\"total_entries\":" + std::to_string(info.totalEntries) +
                  ",\"image_size\":" + std::to_string(info.imageSize) +
                  ",\"begin\":" + SecondsOrNull(info.hasSpan, info.begin) +
                  ",\"end\":" + SecondsOrNull(info.hasSpan, info.end) + ",\"dls\":";
  // The key is written either way, so readers find "dls" as an object or null. "left_out", in
  // contrast, appears only when there is something to list.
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
  s += "]";
  if (!info.leftOut.empty()) {
    s += ",\"left_out\":[";
    // These reasons are free text, so they are escaped, unlike the fixed codec and source words.
    for (size_t i = 0; i < info.leftOut.size(); ++i) s += (i ? "," : "") + FormatJsonString(info.leftOut[i]);
    s += "]";
  }
  s += "}\n";
  return s;
}

std::string FormatClipInfoText(const ClipInfo& info) {
  // Only a clip has a trailer, so other sources show their kind here in place of the trailer's
  // entry count.
  std::string s = info.source == "clip" ? "recordings: " + std::to_string(info.entries) + " (trailer entries: " +
                                             std::to_string(info.totalEntries) + ")\n"
                                       : "recordings: " + std::to_string(info.entries) + " (" + info.source + ")\n";
  s += "image size: " + std::to_string(info.imageSize) + " bytes\n";
  s += "begin: " + TimeText(info.hasSpan, info.begin) + "\n";
  s += "end: " + TimeText(info.hasSpan, info.end) + "\n";
  s += "dls: " + (info.hasDls ? TimeText(true, info.dlsStart) + " - " + TimeText(true, info.dlsEnd) : std::string("none")) +
       "\n";
  for (const RecordingInfo& r : info.recordings) {
    // Channels are stored from 0 but shown to users from 1: channel 0 prints as "channel 0
    // (CH-1)". The ordinal is printed as stored.
    s += "recording " + std::to_string(r.ordinal) + ": channel " + std::to_string(r.channel) + " (CH-" +
         std::to_string(r.channel + 1) + "), " + r.codec + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + ", " + std::to_string(r.videoEntries) + " video entries, " +
         std::to_string(r.audioEntries) + " audio entries, " + std::to_string(r.gopStarts) + " GOP starts, " +
         (r.sorted ? "sorted" : "not sorted") + "\n";
    s += "  first: " + TimeText(r.hasTimes, r.first) + "\n";
    s += "  last: " + TimeText(r.hasTimes, r.last) + "\n";
  }
  for (const std::string& why : info.leftOut) s += "left out: " + why + "\n";
  return s;
}

}  // namespace korvo
