#include "store/clip_verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include <unistd.h>

#include "app/payload.h"
#include "app/recording_source.h"
#include "platform/paths.h"
#include "platform/file.h"
#include "store/clip_info.h"
#include "store/frame_index.h"
#include "store/payload_codec.h"

namespace korvo {

namespace {

// Index segments are read straight into host records.
static_assert(std::endian::native == std::endian::little, "index segments are little-endian");
constexpr uint32_t kHeaderBytes = sizeof(IndexHeader);
constexpr uint32_t kRecordBytes = sizeof(FrameIndexEntry);
// Data segments are read in blocks of this size: large enough that the disk,
// not the calls, sets the pace.
constexpr size_t kBlockBytes = 8u << 20;
// Bytes of a group's first entry handed to the parameter-set probe: the
// parameter sets sit at its head.
constexpr uint32_t kGroupHeadBytes = 64u << 10;
// Largest key picture decoded for the check of its group's parameter sets.
constexpr uint32_t kMaxDecodedKeyBytes = 4u << 20;
// Sound entries: 320 bytes (40 ms of 8 kHz mu-law) as recorders write them;
// more than one second in one entry, or none, is a broken entry.
constexpr uint32_t kAudioEntryBytes = 320;
constexpr uint32_t kMaxAudioEntryBytes = 8000;
// A pause between pictures counts as a gap when it is longer than two
// picture intervals of the recording and than this.
constexpr int64_t kMinGapMs = 1000;
// The widest clip span playback accepts (its clock arithmetic), in seconds.
constexpr uint32_t kMaxClipSpanSeconds = 0x7FFFFFFF;
constexpr uint32_t kMaxPlayedChannel = 31;
// Pictures smaller than this either way are noted: no camera records them,
// so their parameter sets are likely damaged.
constexpr int kSmallestCameraPicture = 32;
constexpr uint32_t kMaxMicroseconds = 999999;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

int64_t Milliseconds(StreamTime t) { return int64_t{t.seconds} * 1000 + t.microseconds / 1000; }

// "2018-05-03 14:25:31.040" on the recorder clock.
std::string TimeText(StreamTime t) {
  if (t.microseconds > 999999) return FormatRecorderTime(t.seconds) + Format(" +%u us", t.microseconds);
  return FormatRecorderTime(t.seconds) + Format(".%03u", t.microseconds / 1000);
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* KindName(uint32_t type) {
  switch (ClassifyFrame(type)) {
    case FrameKind::Audio: return "sound entry";
    case FrameKind::GopStart: return "group start";
    case FrameKind::KeyPicture: return "key picture";
    default: return "picture";
  }
}

struct Recording {
  int ordinal = 0;
  std::string dataPath, indexPath;  // the clip, or a recording's own two files
  uint64_t dataStart = 0, dataSize = 0;
  uint64_t indexStart = 0, indexSize = 0;
  IndexHeader header;
  std::vector<FrameIndexEntry> entries;
  bool hasSpan = false;
  StreamTime first, last;
};

// What the data walk learnt of one group start, looked at in entry order
// afterwards.
struct GroupHead {
  int64_t entry = -1;
  VideoCodec codec = VideoCodec::kUnknown;
  int width = 0, height = 0;  // 0: parameter sets did not parse or were not checked
};

// A group start whose key picture is to be decoded when the walk reaches it.
struct PendingDecode {
  bool active = false;
  size_t keyEntry = 0;
  bool h265 = false;
  std::vector<uint8_t> bytes;  // the group start's bytes, then the key picture's
};

class Verifier {
 public:
  Verifier(const std::string& path, const VerifyOptions& options, VerifyReport* report)
      : path_(path), options_(options), report_(report) {}

  void Run();

 private:
  void Add(VerifySeverity severity, const char* kind, const Recording* r, int64_t entry, const std::string& text);
  void Fault(const char* kind, const Recording* r, int64_t entry, const std::string& text) {
    Add(VerifySeverity::Fault, kind, r, entry, text);
  }
  void Note(const char* kind, const Recording* r, int64_t entry, const std::string& text) {
    Add(VerifySeverity::Note, kind, r, entry, text);
  }

  bool ReadTrailer();
  bool ReadLooseRecordings();
  bool OpenFileOf(const std::string& path);
  bool ReadIndex(Recording& r);
  void CheckHeader(const Recording& r);
  void CheckEntries(const Recording& r);
  void CheckTimes(const Recording& r);
  void CheckPictureStep(const Recording& r, size_t i, size_t before, StreamTime latest, StreamTime t, int64_t gapAbove);
  void CheckKinds(const Recording& r);
  void CheckSpan();
  void CheckData(const Recording& r);
  void CheckGroups(const Recording& r, const std::vector<GroupHead>& groups);
  void CheckChannelsAgainstEachOther();
  void CheckVideoHead(const Recording& r, size_t i, const uint8_t* bytes, uint32_t length,
                      std::vector<GroupHead>* groups);
  void PlanKeyPictureDecode(const Recording& r, size_t group, const uint8_t* bytes, uint32_t length, bool h265);
  void DecodeKeyPicture(const Recording& r, size_t i, const uint8_t* bytes, uint32_t length);
  bool EntryInsideSegment(const Recording& r, const FrameIndexEntry& e) const {
    return e.offset <= r.dataSize && e.size <= r.dataSize - e.offset;
  }
  void ReportProgress() {
    if (options_.progress) options_.progress(report_->bytesRead, report_->dataBytes, options_.progressContext);
  }

  const std::string& path_;
  const VerifyOptions& options_;
  VerifyReport* report_;
  CFile file_;
  CLIP_PAYLOAD_TABLE table_;
  std::vector<Recording> recordings_;
  std::map<std::pair<int, std::string>, int> linesPerKind_;
  PendingDecode pending_;
  std::vector<uint8_t> lastDecodedGroup_;  // parameter sets of the last key picture decoded
  // The data walk's bytes: one block and what is kept of the entry that
  // began in the block before (at most a key picture to decode).
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t begin = 0, end = 0;  // the bytes held
    uint64_t start = 0;         // segment offset of bytes[begin]
  } window_;
};

void Verifier::Add(VerifySeverity severity, const char* kind, const Recording* r, int64_t entry,
                   const std::string& text) {
  if (severity == VerifySeverity::Fault) {
    ++report_->faults;
  } else {
    ++report_->notes;
  }
  int& lines = linesPerKind_[{r ? r->ordinal : -1, kind}];
  if (++lines > kMaxLinesPerKind) {
    ++report_->omitted;
    return;
  }
  VerifyFinding f;
  f.severity = severity;
  f.kind = kind;
  if (r != nullptr) {
    f.recording = r->ordinal;
    f.channel = r->header.channel;
    if (entry >= 0 && static_cast<size_t>(entry) < r->entries.size()) {
      f.hasTime = true;
      f.time = EntryTime(r->entries[static_cast<size_t>(entry)]);
    }
  }
  f.entry = entry;
  f.text = text;
  report_->findings.push_back(std::move(f));
}

bool Verifier::ReadTrailer() {
  // Only a regular file can hold a trailer; opening a pipe would wait for
  // a writer.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    Fault("read_error", nullptr, -1, Format("cannot open %s: %s", path_.c_str(), std::strerror(errno)));
    return false;
  }
  if (S_ISDIR(st.st_mode)) return ReadLooseRecordings();
  if (!S_ISREG(st.st_mode)) {
    Fault("read_error", nullptr, -1, path_ + " is not a clip: not a regular file");
    return false;
  }
  const PayloadCheck check = ReadClipPayload(path_, nullptr, 10);
  if (check.status != PayloadStatus::Ok && check.status != PayloadStatus::NoAccess && ReadLooseRecordings()) return true;
  if (check.status != PayloadStatus::Ok) {
    // The message is the one start-up shows, on one line.
    std::string text = check.message;
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string::size_type twice;
    while ((twice = text.find("  ")) != std::string::npos) text.erase(twice, 1);
    std::string why;
    if (check.status == PayloadStatus::NoAccess) {
      why = std::string("the clip cannot be opened: ") + std::strerror(check.openError);
    } else if (check.status == PayloadStatus::ZeroEntry) {
      why = "the trailer lists a recording and an image of size 0";
    } else if (check.expectedSize == UINT64_MAX) {
      why = "the trailer's sizes add up to more than any file holds";
    } else {
      why = Format("the file is %" PRIu64 " bytes, its trailer accounts for %" PRIu64, check.fileSize,
                   check.expectedSize);
    }
    Fault("trailer", nullptr, -1, why + " (" + text + ", " + path_ + ")");
    return false;
  }
  table_ = check.table;
  report_->trailerRead = true;
  report_->recordings = table_.fileCount > 0 ? table_.fileCount : 0;
  if (report_->recordings == 0) Fault("no_recordings", nullptr, -1, "the trailer lists no recordings: there is nothing to play");
  uint64_t offset = table_.imageSize;
  for (int k = 0; k < report_->recordings; ++k) {
    Recording r;
    r.ordinal = k;
    r.dataPath = r.indexPath = path_;
    r.dataStart = offset;
    r.dataSize = table_.dataSize[static_cast<size_t>(k)];
    r.indexStart = r.dataStart + r.dataSize;
    r.indexSize = table_.indexSize[static_cast<size_t>(k)];
    offset = r.indexStart + r.indexSize;
    report_->dataBytes += r.dataSize;
    recordings_.push_back(std::move(r));
  }
  return true;
}

// A folder of recordings or one recording outside a clip: each file is
// one whole segment. Files left out of a folder are faults: playback and
// export will miss them.
bool Verifier::ReadLooseRecordings() {
  RecordingSource source;
  std::string error;
  if (!OpenRecordingSource(path_, &source, &error)) {
    if (!DirectoryExists(path_)) return false;
    Fault("no_recordings", nullptr, -1, error);
    return false;
  }
  if (source.kind == SourceKind::Clip) return false;
  report_->trailerRead = true;  // nothing else locates the segments
  for (const std::string& why : source.leftOut) Fault("incomplete_recording", nullptr, -1, why + ": it is not played");
  for (size_t k = 0; k < source.recordings.size(); ++k) {
    RecordingLocation location;
    if (!LocateRecording(source.recordings[k], static_cast<int>(k), &location)) {
      Fault("read_error", nullptr, -1, "cannot read the recording " + source.recordings[k]);
      continue;
    }
    Recording r;
    r.ordinal = static_cast<int>(recordings_.size());
    r.dataPath = location.data.path;
    r.indexPath = location.index.path;
    r.dataStart = location.data.offset;
    r.dataSize = location.data.size;
    r.indexStart = location.index.offset;
    r.indexSize = location.index.size;
    report_->dataBytes += r.dataSize;
    recordings_.push_back(std::move(r));
  }
  report_->recordings = static_cast<int>(recordings_.size());
  return true;
}

bool Verifier::OpenFileOf(const std::string& path) {
  if (file_.IsOpen() && file_.GetFilePath() == path) return true;
  file_.Close();
  return file_.Open(path, CFile::modeRead | CFile::shareDenyNone);
}

// The machine's memory in bytes, or 0 when it cannot be told.
uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// A table larger than the machine's memory is refused before it is asked
// for: with overcommit the allocation itself may succeed and the filling
// of its pages end the process instead (and memory checkers end it at the
// request). Past that, the vector's allocation is the only thing here that
// can throw (our code throws nothing): its failure becomes false.
template <class T>
bool FitsInMemory(const std::vector<T>& v, uint64_t count) {
  if (count > v.max_size()) return false;
  const uint64_t memory = PhysicalMemoryBytes();
  return memory == 0 || count <= memory / sizeof(T);
}

bool ResizeEntries(std::vector<FrameIndexEntry>& entries, uint64_t count) {
  if (!FitsInMemory(entries, count)) return false;
  try {
    entries.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    entries.clear();
    entries.shrink_to_fit();
    return false;
  }
  return true;
}

// Room for `count` elements of a table built per entry, or false.
template <class T>
bool ReserveTable(std::vector<T>& v, uint64_t count) {
  if (!FitsInMemory(v, count)) return false;
  try {
    v.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Verifier::ReadIndex(Recording& r) {
  if (r.indexSize < kHeaderBytes) {
    Fault("index_short", &r, -1,
          Format("index segment of %" PRIu64 " bytes is shorter than its %u-byte header: the recording cannot be opened",
                 r.indexSize, kHeaderBytes));
    return false;
  }
  const uint64_t body = r.indexSize - kHeaderBytes;
  const uint64_t records = body / kRecordBytes;
  // The records are read straight into the entries (little-endian host, the
  // same 20-byte layout). The trailer's sizes only have to add up to the
  // file's, so a damaged one can claim far more entries than memory holds:
  // that is a finding, not a crash.
  if (!ResizeEntries(r.entries, records)) {
    Fault("index_too_large", &r, -1,
          Format("index segment of %" PRIu64 " bytes claims %" PRIu64
                 " entries, more than this computer can hold: the recording is not checked",
                 r.indexSize, records));
    return false;
  }
  const size_t count = r.entries.size();
  uint8_t tail[kRecordBytes];
  const size_t tailBytes = static_cast<size_t>(body % kRecordBytes);
  if (!OpenFileOf(r.indexPath)) {
    Fault("read_error", &r, -1, Format("cannot open the index: %s (%s)", std::strerror(errno), r.indexPath.c_str()));
    return false;
  }
  if (file_.Seek(static_cast<int64_t>(r.indexStart), CFile::begin) < 0 ||
      file_.Read(&r.header, kHeaderBytes) != kHeaderBytes ||
      file_.Read(r.entries.data(), count * kRecordBytes) != static_cast<int64_t>(count * kRecordBytes) ||
      file_.Read(tail, tailBytes) != static_cast<int64_t>(tailBytes)) {
    Fault("read_error", &r, -1, Format("cannot read the index segment: %s (%s)", std::strerror(errno), r.indexPath.c_str()));
    return false;
  }
  if (body % kRecordBytes != 0) {
    Fault("index_partial_record", &r, -1,
          Format("index segment ends with %" PRIu64 " bytes of a partial entry", body % kRecordBytes));
  }
  // The player counts entries from the low 32 bits of the segment size.
  if (r.indexSize > 0xFFFFFFFFu) {
    Fault("index_too_long", &r, -1,
          Format("index segment of %" PRIu64 " bytes: the player reads only its first %u entries", r.indexSize,
                 (static_cast<uint32_t>(r.indexSize) - kHeaderBytes) / kRecordBytes));
  }
  report_->entries += count;
  for (const FrameIndexEntry& e : r.entries) {
    const StreamTime t = EntryTime(e);
    if (!r.hasSpan || t < r.first) r.first = t;
    if (!r.hasSpan || t > r.last) r.last = t;
    r.hasSpan = true;
  }
  return true;
}

void Verifier::CheckHeader(const Recording& r) {
  if (r.header.channel > kMaxPlayedChannel) {
    Fault("channel_not_played", &r, -1,
          Format("channel number %u (CH-%u) is above 31: the player does not show this recording",
                 r.header.channel, r.header.channel + 1));
  }
  if (r.header.dlsFlag != 0 && r.header.dlsStart > r.header.dlsEnd) {
    Note("dls_range", &r, -1,
         "daylight-saving range ends (" + FormatRecorderTime(r.header.dlsEnd) + ") before it starts (" +
             FormatRecorderTime(r.header.dlsStart) + ")");
  }
  if (r.entries.empty()) Note("empty_recording", &r, -1, "the recording holds no entries");
}

void Verifier::CheckEntries(const Recording& r) {
  uint64_t oddAudio = 0;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const FrameIndexEntry& e = r.entries[i];
    const auto entry = static_cast<int64_t>(i);
    if (e.microseconds > kMaxMicroseconds) {
      Fault("bad_microseconds", &r, entry,
            Format("%s with a microseconds field of %u (0 to 999999)", KindName(e.type), e.microseconds));
    }
    if (!EntryInsideSegment(r, e)) {
      Fault("entry_outside_segment", &r, entry,
            Format("%s of %u bytes at offset %u ends past its data segment of %" PRIu64 " bytes", KindName(e.type),
                   e.size, e.offset, r.dataSize));
    }
    if (IsAudioType(e.type)) {
      if (e.size == 0 || e.size > kMaxAudioEntryBytes) {
        Fault("audio_size", &r, entry, Format("sound entry of %u bytes (1 to %u)", e.size, kMaxAudioEntryBytes));
      } else if (e.size != kAudioEntryBytes) {
        ++oddAudio;
      }
    } else if (e.size == 0) {
      Fault("empty_picture", &r, entry, Format("%s without any bytes", KindName(e.type)));
    }
  }
  if (oddAudio > 0) {
    Note("audio_size", &r, -1,
         Format("%" PRIu64 " sound entries are not %u bytes (40 ms) long", oddAudio, kAudioEntryBytes));
  }
}

// Time order and gaps, over the pictures in entry order.
// Steps looked at for the usual picture interval: enough for its median,
// and bounded whatever the index claims.
constexpr size_t kIntervalSamples = 1 << 16;
// How far a sound entry may lie before the entries ahead of it: sound is
// played and exported at its place among the pictures.
constexpr int64_t kSoundOrderSlackMs = 1000;

void Verifier::CheckTimes(const Recording& r) {
  // The usual picture interval: the median of the first steps forward.
  std::vector<int64_t> steps;
  size_t previous = SIZE_MAX;
  for (size_t i = 0; i < r.entries.size() && steps.size() < kIntervalSamples; ++i) {
    if (IsAudioType(r.entries[i].type)) continue;
    if (previous != SIZE_MAX) {
      const int64_t d = Milliseconds(EntryTime(r.entries[i])) - Milliseconds(EntryTime(r.entries[previous]));
      if (d > 0) steps.push_back(d);
    }
    previous = i;
  }
  int64_t interval = 0;
  if (!steps.empty()) {
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    interval = steps[steps.size() / 2];
  }
  const int64_t gapAbove = std::max<int64_t>(kMinGapMs, 2 * interval);
  bool haveVideo = false, haveAny = false;
  size_t lastVideo = 0;
  StreamTime latest, latestAny;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    // Times are compared as the player compares them: to the millisecond.
    const StreamTime t = TruncateToMilliseconds(EntryTime(r.entries[i]));
    if (IsAudioType(r.entries[i].type)) {
      if (haveAny && Milliseconds(latestAny) - Milliseconds(t) > kSoundOrderSlackMs) {
        Fault("sound_unsorted", &r, static_cast<int64_t>(i),
              "sound time goes back from " + TimeText(latestAny) + " to " + TimeText(t) +
                  ": it is played and exported at the wrong place, or not at all");
      }
    } else if (!haveVideo) {
      latest = t;
      lastVideo = i;
      haveVideo = true;
    } else {
      CheckPictureStep(r, i, lastVideo, latest, t, gapAbove);
      if (!(t < latest)) latest = t;
      lastVideo = i;
    }
    if (!haveAny || latestAny < t) latestAny = t;
    haveAny = true;
  }
}

void Verifier::CheckPictureStep(const Recording& r, size_t i, size_t before, StreamTime latest, StreamTime t,
                                int64_t gapAbove) {
  if (t < latest) {
    Fault("unsorted", &r, static_cast<int64_t>(i),
          "picture time goes back from " + TimeText(latest) + " to " + TimeText(t) +
              ": the player refuses a recording out of time order");
    return;
  }
  // A group's key picture shares its group start's time; any other
  // picture at the time of the one before cannot be shown in its place.
  const bool groupKey =
      IsKeyPictureKind(KindBits(r.entries[i].type)) && IsGopStartKind(KindBits(r.entries[before].type));
  if (t == latest && !groupKey) {
    Fault("same_time", &r, static_cast<int64_t>(i),
          "picture at the same time as the picture before it (" + TimeText(t) + ")");
  }
  const int64_t pause = Milliseconds(t) - Milliseconds(latest);
  if (pause > gapAbove) {
    Fault("gap", &r, static_cast<int64_t>(i),
          Format("no pictures for %" PRId64 ".%03d s, from ", pause / 1000, static_cast<int>(pause % 1000)) +
              TimeText(latest) + " to " + TimeText(t));
  }
}

// What a recording must hold to be shown at all: pictures, a group start
// to decode them from, and a key picture.
void Verifier::CheckKinds(const Recording& r) {
  uint64_t video = 0, audio = 0, groups = 0, keys = 0;
  for (const FrameIndexEntry& e : r.entries) {
    if (IsAudioType(e.type)) {
      ++audio;
      continue;
    }
    ++video;
    if (IsGopStartKind(KindBits(e.type))) ++groups;
    if (IsKeyPictureKind(KindBits(e.type))) ++keys;
  }
  if (video == 0) {
    if (audio > 0) Fault("sound_only", &r, -1, "the recording holds sound but no pictures: its pane stays empty and an export writes nothing");
    return;
  }
  if (groups == 0) {
    Fault("no_group_start", &r, -1, "no group start (parameter sets) in the recording: none of its pictures can be decoded");
  }
  if (keys == 0) Fault("no_key_picture", &r, -1, "no key picture in the recording: none of its pictures can be shown");
}

// The clip's span as the player takes it, over every entry of every
// recording: playback refuses one wider than its clock holds.
void Verifier::CheckSpan() {
  bool any = false;
  StreamTime first, last;
  for (const Recording& r : recordings_) {
    if (!r.hasSpan) continue;
    if (!any || r.first < first) first = r.first;
    if (!any || last < r.last) last = r.last;
    any = true;
  }
  if (any && last.seconds - first.seconds > kMaxClipSpanSeconds) {
    Fault("span_too_wide", nullptr, -1,
          "the clip's entries reach from " + TimeText(first) + " to " + TimeText(last) +
              ": playback refuses it (\"Huge difference between begin time and end time.\") and an export "
              "refuses its range (\"Invalid time.\")");
  }
}

// The head of one picture: a start code; for a group start, its parameter
// sets and picture size.
void Verifier::CheckVideoHead(const Recording& r, size_t i, const uint8_t* bytes, uint32_t length,
                              std::vector<GroupHead>* groups) {
  const FrameIndexEntry& e = r.entries[i];
  const auto entry = static_cast<int64_t>(i);
  const bool startCode = length >= 4 && bytes[0] == 0 && bytes[1] == 0 &&
                         (bytes[2] == 1 || (bytes[2] == 0 && bytes[3] == 1));
  if (!startCode) {
    Fault("no_start_code", &r, entry, Format("%s of %u bytes does not begin with a start code", KindName(e.type), e.size));
    return;
  }
  if (!IsGopStartKind(KindBits(e.type))) return;
  GroupHead g;
  g.entry = entry;
  g.codec = ClassifyPayloadCodec(bytes, length, IsH265Type(e.type));
  const bool avc = g.codec == VideoCodec::kH264 || g.codec == VideoCodec::kH265;
  if (avc && options_.probe != nullptr) {
    int width = 0, height = 0;
    if (!options_.probe(bytes, length, g.codec == VideoCodec::kH265, &width, &height)) {
      Fault("parameter_sets", &r, entry,
            Format("the %s parameter sets of this group do not parse: its pictures cannot be decoded",
                   VideoCodecName(g.codec)));
    } else if (width > options_.maxWidth || height > options_.maxHeight) {
      Fault("picture_too_large", &r, entry,
            Format("pictures of %dx%d are larger than the player shows (%dx%d)", width, height, options_.maxWidth,
                   options_.maxHeight));
    } else {
      g.width = width;
      g.height = height;
      PlanKeyPictureDecode(r, i, bytes, length, g.codec == VideoCodec::kH265);
    }
  }
  groups->push_back(g);
}

// A group whose parameter sets differ from those of the last key picture
// decoded gets its key picture decoded: that is where parameter sets that
// parse but do not describe the pictures show.
void Verifier::PlanKeyPictureDecode(const Recording& r, size_t group, const uint8_t* bytes, uint32_t length,
                                    bool h265) {
  pending_.active = false;
  if (options_.decode == nullptr) return;
  if (lastDecodedGroup_.size() == length && std::equal(bytes, bytes + length, lastDecodedGroup_.begin())) return;
  size_t next = group + 1;
  while (next < r.entries.size() && IsAudioType(r.entries[next].type)) ++next;
  if (next == r.entries.size() || !IsKeyPictureKind(KindBits(r.entries[next].type)) ||
      !EntryInsideSegment(r, r.entries[next]) || r.entries[next].size > kMaxDecodedKeyBytes) {
    return;
  }
  pending_.active = true;
  pending_.keyEntry = next;
  pending_.h265 = h265;
  pending_.bytes.assign(bytes, bytes + length);
  lastDecodedGroup_ = pending_.bytes;
}

void Verifier::DecodeKeyPicture(const Recording& r, size_t i, const uint8_t* bytes, uint32_t length) {
  pending_.active = false;
  pending_.bytes.insert(pending_.bytes.end(), bytes, bytes + length);
  int width = 0, height = 0;
  if (!options_.decode(pending_.bytes.data(), pending_.bytes.size(), pending_.h265, &width, &height)) {
    Fault("key_picture_undecodable", &r, static_cast<int64_t>(i),
          "the key picture does not decode with its group's parameter sets: the group cannot be shown");
  } else if (width > options_.maxWidth || height > options_.maxHeight) {
    Fault("picture_not_shown", &r, static_cast<int64_t>(i),
          Format("the key picture decodes to %dx%d, a size the player cannot show", width, height));
  } else if (width < kSmallestCameraPicture || height < kSmallestCameraPicture) {
    Note("tiny_picture", &r, static_cast<int64_t>(i),
         Format("the key picture decodes to %dx%d, smaller than any camera records", width, height));
  }
}

// The data segment front to back, with the entries in the order of their
// offsets looked at in the window of bytes read.
void Verifier::CheckData(const Recording& r) {
  std::vector<size_t> order;
  std::vector<GroupHead> groups;
  uint64_t videoEntries = 0, groupStarts = 0;
  for (const FrameIndexEntry& e : r.entries) {
    if (IsAudioType(e.type)) continue;
    ++videoEntries;
    if (IsGopStartKind(KindBits(e.type))) ++groupStarts;
  }
  if (!ReserveTable(order, videoEntries) || !ReserveTable(groups, groupStarts)) {
    Fault("index_too_large", &r, -1,
          Format("the %" PRIu64 " pictures of the index are more than this computer can check: the data is not read",
                 videoEntries));
    return;
  }
  for (size_t i = 0; i < r.entries.size(); ++i) {
    if (!IsAudioType(r.entries[i].type) && EntryInsideSegment(r, r.entries[i]) && r.entries[i].size > 0) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return r.entries[a].offset < r.entries[b].offset; });

  pending_ = PendingDecode{};
  lastDecodedGroup_.clear();
  // The window holds segment bytes [start, start + (end - begin)); every
  // byte before `readTo` has been read once, in order.
  uint64_t readTo = 0;
  window_.start = 0;
  window_.begin = window_.end = 0;
  bool readFailed = false;
  if (r.dataSize > 0 && !OpenFileOf(r.dataPath)) {
    Fault("read_error", &r, -1, Format("cannot open the data: %s (%s)", std::strerror(errno), r.dataPath.c_str()));
    return;
  }
  if (r.dataSize > 0 && file_.Seek(static_cast<int64_t>(r.dataStart), CFile::begin) < 0) readFailed = true;

  // Bytes before `from` are not needed again: entries come by offset.
  const auto dropBefore = [&](uint64_t from) {
    if (from <= window_.start) return;
    const uint64_t drop = std::min<uint64_t>(from - window_.start, window_.end - window_.begin);
    window_.begin += static_cast<size_t>(drop);
    window_.start += drop;
  };
  // Reads the next block behind what the window holds; false at a failure.
  const auto readBlock = [&]() {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, r.dataSize - readTo));
    if (window_.capacity - window_.end < want) {
      std::memmove(window_.bytes.get(), window_.bytes.get() + window_.begin, window_.end - window_.begin);
      window_.end -= window_.begin;
      window_.begin = 0;
    }
    const int64_t got = file_.Read(window_.bytes.get() + window_.end, want);
    if (got != static_cast<int64_t>(want)) {
      Fault("read_error", &r, -1,
            Format("cannot read the data segment at offset %" PRIu64 ": %s (%s)", readTo,
                   got < 0 ? std::strerror(errno) : "the file ends early", r.dataPath.c_str()));
      readFailed = true;
      return false;
    }
    window_.end += want;
    readTo += want;
    report_->bytesRead += want;
    ReportProgress();
    return true;
  };

  for (const size_t i : order) {
    const FrameIndexEntry& e = r.entries[i];
    const bool group = IsGopStartKind(KindBits(e.type));
    const bool decode = pending_.active && pending_.keyEntry == i;
    const uint32_t need = std::min<uint32_t>(e.size, group ? kGroupHeadBytes : decode ? kMaxDecodedKeyBytes : 5);
    const uint64_t from = e.offset;
    while (!readFailed && readTo < from + need) {
      dropBefore(from);
      readBlock();
    }
    if (readFailed) break;
    dropBefore(from);
    const uint8_t* head = window_.bytes.get() + window_.begin;
    if (decode) {
      DecodeKeyPicture(r, i, head, need);
    } else if (pending_.active && pending_.keyEntry < i) {
      pending_.active = false;  // the key picture lies before its group in the segment
    }
    CheckVideoHead(r, i, head, need, &groups);
  }
  // The rest of the segment is read as well: a segment that cannot be read
  // in full is not sound.
  while (!readFailed && readTo < r.dataSize) {
    window_.begin = window_.end = 0;
    window_.start = readTo;
    readBlock();
  }
  std::sort(groups.begin(), groups.end(), [](const GroupHead& a, const GroupHead& b) { return a.entry < b.entry; });
  CheckGroups(r, groups);
}

// In entry order: every group start is followed by its key picture; size and
// codec changes between groups are noted.
void Verifier::CheckGroups(const Recording& r, const std::vector<GroupHead>& groups) {
  size_t firstVideo = r.entries.size();
  for (size_t i = 0; i < r.entries.size(); ++i) {
    if (!IsAudioType(r.entries[i].type)) {
      firstVideo = i;
      break;
    }
  }
  if (firstVideo < r.entries.size() && !IsGopStartKind(KindBits(r.entries[firstVideo].type))) {
    Note("starts_without_group", &r, static_cast<int64_t>(firstVideo),
         "the recording's first picture is not a group start: pictures before the first group are not shown");
  }
  for (size_t i = 0; i < r.entries.size(); ++i) {
    if (!IsGopStartKind(KindBits(r.entries[i].type))) continue;
    size_t next = i + 1;
    while (next < r.entries.size() && IsAudioType(r.entries[next].type)) ++next;
    if (next == r.entries.size() || !IsKeyPictureKind(KindBits(r.entries[next].type))) {
      Fault("group_without_key", &r, static_cast<int64_t>(i),
            "the group's parameter sets are not followed by its key picture");
    }
  }
  const GroupHead* previous = nullptr;
  for (const GroupHead& g : groups) {
    if (g.codec == VideoCodec::kUnknown) continue;
    if (previous != nullptr && g.codec != previous->codec) {
      Note("codec_change", &r, g.entry,
           std::string("the codec changes from ") + VideoCodecName(previous->codec) + " to " +
               VideoCodecName(g.codec));
    } else if (previous != nullptr && g.width != 0 && previous->width != 0 &&
               (g.width != previous->width || g.height != previous->height)) {
      Note("size_change", &r, g.entry,
           Format("the picture size changes from %dx%d to %dx%d", previous->width, previous->height, g.width,
                  g.height));
    }
    if (g.width != 0 || previous == nullptr || g.codec != previous->codec) previous = &g;
  }
}

// Two recordings of one channel play into one pane: fine one after the
// other, mixed up when their times overlap.
void Verifier::CheckChannelsAgainstEachOther() {
  for (size_t a = 0; a < recordings_.size(); ++a) {
    for (size_t b = a + 1; b < recordings_.size(); ++b) {
      const Recording& x = recordings_[a];
      const Recording& y = recordings_[b];
      if (x.header.channel != y.header.channel || !x.hasSpan || !y.hasSpan) continue;
      if (x.last < y.first || y.last < x.first) continue;
      Fault("channel_twice", &y, -1,
            Format("recording %d has the same channel (CH-%u) over overlapping times: both play in one pane", x.ordinal,
                   x.header.channel + 1));
    }
  }
}

void Verifier::Run() {
  if (!ReadTrailer()) return;
  window_.capacity = kBlockBytes + kMaxDecodedKeyBytes;
  window_.bytes.reset(new (std::nothrow) uint8_t[window_.capacity]);
  if (!window_.bytes) {
    Fault("read_error", nullptr, -1, "no memory for the read buffer");
    return;
  }
  ReportProgress();
  for (Recording& r : recordings_) {
    const size_t before = report_->findings.size();
    if (ReadIndex(r)) {
      CheckHeader(r);
      CheckEntries(r);
      CheckKinds(r);
      CheckTimes(r);
      CheckData(r);
    }
    // Findings of a recording in entry order; those of the whole recording first.
    std::stable_sort(report_->findings.begin() + static_cast<ptrdiff_t>(before), report_->findings.end(),
                     [](const VerifyFinding& a, const VerifyFinding& b) { return a.entry < b.entry; });
    r.entries.clear();
    r.entries.shrink_to_fit();
  }
  CheckChannelsAgainstEachOther();
  CheckSpan();
  file_.Close();
}

std::string Where(const VerifyFinding& f) {
  if (f.recording < 0) return "clip";
  std::string where = Format("CH-%u (recording %d)", f.channel + 1, f.recording);
  if (f.hasTime) where += " " + TimeText(f.time);
  if (f.entry >= 0) where += Format(" entry %" PRId64, f.entry);
  return where;
}

std::string Megabytes(uint64_t bytes) { return Format("%.1f MB", static_cast<double>(bytes) / 1e6); }

}  // namespace

VerifyReport VerifyClip(const std::string& path, const VerifyOptions& options) {
  VerifyReport report;
  Verifier verifier(path, options, &report);
  verifier.Run();
  return report;
}

std::string FormatVerifyText(const VerifyReport& report) {
  std::string s;
  for (const VerifyFinding& f : report.findings) {
    s += Where(f) + (f.severity == VerifySeverity::Fault ? ": fault: " : ": note: ") + f.text + "\n";
  }
  if (report.omitted > 0) s += Format("(%" PRIu64 " more findings of the same kinds not listed)\n", report.omitted);
  const std::string counts = Plural(static_cast<uint64_t>(report.recordings), "recording", "recordings") + ", " +
                             Plural(report.entries, "entry", "entries") + ", " + Megabytes(report.bytesRead) + " of " +
                             Megabytes(report.dataBytes) + " read";
  if (report.Sound()) {
    s += "verify: the clip is sound (" + counts + ", " + Plural(report.notes, "note", "notes") + ")\n";
  } else {
    s += "verify: the clip is NOT sound: " + Plural(report.faults, "fault", "faults") + ", " +
         Plural(report.notes, "note", "notes") + " (" + counts + ")\n";
  }
  return s;
}

std::string FormatVerifyJson(const VerifyReport& report) {
  std::string s = std::string("{\"sound\":") + (report.Sound() ? "true" : "false") +
                  ",\"trailer\":" + (report.trailerRead ? "true" : "false") +
                  Format(",\"recordings\":%d,\"entries\":%" PRIu64 ",\"data_bytes\":%" PRIu64
                         ",\"bytes_read\":%" PRIu64 ",\"faults\":%" PRIu64 ",\"notes\":%" PRIu64
                         ",\"omitted\":%" PRIu64 ",\"findings\":[",
                         report.recordings, report.entries, report.dataBytes, report.bytesRead, report.faults,
                         report.notes, report.omitted);
  for (size_t i = 0; i < report.findings.size(); ++i) {
    const VerifyFinding& f = report.findings[i];
    if (i) s += ",";
    s += std::string("{\"severity\":") + (f.severity == VerifySeverity::Fault ? "\"fault\"" : "\"note\"") +
         ",\"kind\":" + FormatJsonString(f.kind);
    if (f.recording >= 0) {
      s += Format(",\"recording\":%d,\"channel\":%u", f.recording, f.channel);
    } else {
      s += ",\"recording\":null,\"channel\":null";
    }
    if (f.hasTime) {
      s += Format(",\"seconds\":%u,\"microseconds\":%u,\"time\":", f.time.seconds, f.time.microseconds) +
           FormatJsonString(TimeText(f.time));
    } else {
      s += ",\"seconds\":null,\"microseconds\":null,\"time\":null";
    }
    s += f.entry >= 0 ? Format(",\"entry\":%" PRId64, f.entry) : std::string(",\"entry\":null");
    s += ",\"text\":" + FormatJsonString(f.text) + "}";
  }
  s += "]}\n";
  return s;
}

}  // namespace korvo
