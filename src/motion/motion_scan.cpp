#include "motion/motion_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "app/calendar_time.h"
#include "codec/ffmpeg_log.h"
#include "codec/video_decoder.h"
#include "platform/debug_log.h"
#include "platform/file.h"
#include "platform/processors.h"
#include "platform/thread_priority.h"
#include "store/data_file.h"
#include "store/index_file.h"

namespace korvo {
namespace {

constexpr int64_t kMicros = 1000000;

int64_t MicrosOf(const FrameIndexEntry& e) {
  return static_cast<int64_t>(e.seconds) * kMicros + static_cast<int64_t>(e.microseconds);
}

// One group of pictures to decode: its video entries from the GopStart on.
struct ScanGroup {
  int recording = 0;  // position in the request's path list
  std::vector<FrameIndexEntry> entries;
};

// A decoded, reduced picture of a group.
struct ScanPicture {
  int64_t time = 0;
  LumaGrid grid;
};

struct GroupOutcome {
  bool ready = false;
  bool unread = false;
  std::vector<ScanPicture> pictures;
};

// The video entries of one recording, cut into groups at every GopStart
// (those before the first are left out: they cannot be decoded alone).
bool CollectGroups(const std::string& path, int ordinal, const MotionScanRequest& request,
                   std::vector<ScanGroup>* groups, OverlapRange* overlap, bool* matched, std::string* error) {
  CIndexFile index;
  index.SetFileOrdinal(ordinal);
  if (!index.Open(path, CFile::modeRead | CFile::shareDenyNone)) {
    *error = "cannot open the index of recording " + std::to_string(ordinal + 1) + " in " + path;
    return false;
  }
  if (static_cast<int>(index.channel()) != request.channel) return true;
  *matched = true;
  if (!index.Parse()) {
    *error = "cannot read the index of recording " + std::to_string(ordinal + 1) + " in " + path;
    return false;
  }
  if (index.dlsFlag() != 0) *overlap = OverlapRange{index.dlsStart(), index.dlsEnd()};
  const size_t n = index.timeTable().size();
  if (n == 0) return true;
  if (!index.ReadEntries(FrameRange{0, static_cast<int64_t>(n)})) {
    *error = "cannot read the index entries of recording " + std::to_string(ordinal + 1) + " in " + path;
    return false;
  }
  const int64_t from = request.hasFrom ? static_cast<int64_t>(request.from) * kMicros : INT64_MIN;
  const int64_t to = request.hasTo ? (static_cast<int64_t>(request.to) + 1) * kMicros : INT64_MAX;
  ScanGroup group;
  group.recording = ordinal;
  auto flush = [&] {
    // A group counts when one of its pictures lies in the range.
    const bool inRange = std::any_of(group.entries.begin(), group.entries.end(), [&](const FrameIndexEntry& e) {
      const int64_t t = MicrosOf(e);
      return t >= from && t < to;
    });
    if (inRange) groups->push_back(std::move(group));
    group = ScanGroup{};
    group.recording = ordinal;
  };
  bool opened = false;
  for (const FrameIndexEntry& e : index.entries()) {
    if (IsAudioType(e.type)) continue;
    if (IsSeekGopStartKind(KindBits(e.type))) {
      if (opened) flush();
      opened = true;
    }
    if (opened) group.entries.push_back(e);
  }
  if (opened) flush();
  return true;
}

// The bit depth above 8 of a picture's luma; 0 for 8-bit pictures.
int LumaShift(int pixelFormat) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  if (d == nullptr || d->comp[0].depth <= 8) return 0;
  return d->comp[0].depth - 8;
}

// What the threads share. Lock order: only `lock`.
struct ScanShared {
  const MotionScanRequest* request = nullptr;
  const std::vector<ScanGroup>* groups = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::mutex lock;
  std::condition_variable room;   // a group was tested: threads may take more
  std::condition_variable ready;  // a group was decoded
  // --- guarded by `lock`
  size_t next = 0;    // the next group to take
  size_t tested = 0;  // groups the caller has tested
  bool stop = false;  // the caller gives up: threads take no more groups
  std::vector<GroupOutcome> outcomes;
  // ---
  size_t ahead = 0;  // groups that may be taken beyond those tested; set before the threads start
};

// One scanning thread's decoder and data files.
class ScanThread {
 public:
  explicit ScanThread(ScanShared& shared) : shared_(shared) {}
  ~ScanThread() { DestroyVideoDecoder(&decoder_); }
  void Run(int number);

 private:
  bool TakeGroup(size_t* g);
  GroupOutcome DecodeGroup(const ScanGroup& group);
  bool EnsureDecoder(bool h265);
  void ReceivePictures(const ScanGroup& group, GroupOutcome* out);
  CDataFile* DataFileFor(int recording);

  ScanShared& shared_;
  VideoDecoder decoder_;
  std::map<int, std::unique_ptr<CDataFile>> data_;
};

void ScanThread::Run(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "korvo-scan-%02d", number % 100);
  // Neither failure stops the scan: a name only helps whoever looks, and a
  // refused priority leaves the scan running, only less politely.
  NameCallingThread(name);
  if (!LowerCallingThreadPriority(kScanNiceLevels)) DebugOutput(std::string("motion scan: ") + name + " keeps its priority");
  size_t g = 0;
  while (TakeGroup(&g)) {
    GroupOutcome outcome = DecodeGroup((*shared_.groups)[g]);
    outcome.ready = true;
    {
      std::lock_guard<std::mutex> hold(shared_.lock);
      shared_.outcomes[g] = std::move(outcome);
    }
    shared_.ready.notify_all();
  }
}

bool ScanThread::TakeGroup(size_t* g) {
  std::unique_lock<std::mutex> hold(shared_.lock);
  shared_.room.wait(hold, [&] {
    return shared_.stop || shared_.next >= shared_.groups->size() || shared_.next < shared_.tested + shared_.ahead;
  });
  if (shared_.stop || shared_.next >= shared_.groups->size()) return false;
  *g = shared_.next++;
  return true;
}

CDataFile* ScanThread::DataFileFor(int recording) {
  auto found = data_.find(recording);
  if (found != data_.end()) return found->second.get();
  auto file = std::make_unique<CDataFile>();
  file->SetFileOrdinal(recording);
  if (!file->Open(shared_.request->recordings[static_cast<size_t>(recording)], CFile::modeRead | CFile::shareDenyNone)) {
    return nullptr;
  }
  return (data_[recording] = std::move(file)).get();
}

bool ScanThread::EnsureDecoder(bool h265) {
  const int kind = h265 ? kDecoderH265 : kDecoderH264;
  if (decoder_.handle != nullptr && decoder_.kind == kind) return true;
  DestroyVideoDecoder(&decoder_);
  CreateVideoDecoder(&decoder_, kind, 0, 0, 1);
  return decoder_.handle != nullptr;
}

void ScanThread::ReceivePictures(const ScanGroup& group, GroupOutcome* out) {
  DecodedPicture picture;
  while (ReceiveVideoPicture(&decoder_, &picture) == 0) {
    if (picture.tag < 0 || static_cast<size_t>(picture.tag) >= group.entries.size() || picture.y == nullptr) continue;
    ScanPicture p;
    p.time = MicrosOf(group.entries[static_cast<size_t>(picture.tag)]);
    ReduceLuma(picture.y, picture.lumaStride, picture.width, picture.height, LumaShift(picture.pixelFormat), &p.grid);
    out->pictures.push_back(std::move(p));
  }
}

GroupOutcome ScanThread::DecodeGroup(const ScanGroup& group) {
  GroupOutcome out;
  CDataFile* data = DataFileFor(group.recording);
  if (data == nullptr || group.entries.empty() || !data->ReadFrames(group.entries.data(), group.entries.size(), false) ||
      !EnsureDecoder(IsH265Type(group.entries.front().type))) {
    out.unread = true;
    return out;
  }
  // The GopStart's parameter sets go in with the key picture after them:
  // the bytes of the entries lie one after the other in the buffer.
  const uint8_t* bytes = data->videoBytes();
  uint32_t at = 0;
  for (size_t i = 0; i < group.entries.size(); ++i) {
    uint32_t length = group.entries[i].size;
    const uint32_t start = at;
    if (IsSeekGopStartKind(KindBits(group.entries[i].type)) && i + 1 < group.entries.size()) {
      ++i;
      length += group.entries[i].size;
    }
    at += length;
    if (at > data->videoLength()) break;
    if (SendVideoPayload(&decoder_, bytes + start, length, static_cast<int64_t>(i)) != 0) continue;
    ReceivePictures(group, &out);
  }
  if (DrainVideoDecoder(&decoder_) == 0) ReceivePictures(group, &out);
  if (decoder_.handle == nullptr) DestroyVideoDecoder(&decoder_);
  std::sort(out.pictures.begin(), out.pictures.end(),
            [](const ScanPicture& a, const ScanPicture& b) { return a.time < b.time; });
  out.unread = out.pictures.empty();
  return out;
}

int ThreadsFor(const MotionScanRequest& request) {
  if (request.threads > 0) return request.threads;
  return std::max(1, UsableProcessorCount() - 1);
}

// Tests the groups in order as the threads deliver them.
void TestGroups(ScanShared& shared, MotionProgress progress, void* context, MotionScanResult* result) {
  const MotionScanRequest& request = *shared.request;
  const int64_t from = request.hasFrom ? static_cast<int64_t>(request.from) * kMicros : INT64_MIN;
  const int64_t to = request.hasTo ? (static_cast<int64_t>(request.to) + 1) * kMicros : INT64_MAX;
  MotionDetector detector(request.sensitivity, request.region);
  MotionSpanBuilder spans;
  const size_t total = shared.groups->size();
  for (size_t g = 0; g < total; ++g) {
    GroupOutcome outcome;
    {
      // Every group taken gets its outcome, so the wait ends within one
      // group's decoding; a cancel is seen between groups.
      std::unique_lock<std::mutex> hold(shared.lock);
      shared.ready.wait(hold, [&] { return shared.outcomes[g].ready; });
      outcome = std::move(shared.outcomes[g]);
      shared.outcomes[g] = GroupOutcome{};
      shared.tested = g + 1;
    }
    shared.room.notify_all();
    if (outcome.unread) ++result->unreadGroups;
    for (const ScanPicture& p : outcome.pictures) {
      const PictureVerdict verdict = detector.Take(p.grid);
      result->width = p.grid.width * kLumaBlock;
      result->height = p.grid.height * kLumaBlock;
      if (p.time < from || p.time >= to) continue;
      ++result->pictures;
      if (verdict.sceneChange) result->sceneChanges.push_back(p.time);
      spans.Take(p.time, verdict);
    }
    if (progress != nullptr) progress(g + 1, total, context);
    if (shared.cancel != nullptr && shared.cancel->load()) {
      result->cancelled = g + 1 < total;
      break;
    }
  }
  result->spans = spans.Finish();
}

}  // namespace

bool ScanMotion(const MotionScanRequest& request, const std::atomic<bool>* cancel, MotionProgress progress,
                void* progressContext, MotionScanResult* result, std::string* error) {
  *result = MotionScanResult{};
  RouteFfmpegLog();
  std::vector<ScanGroup> groups;
  bool matched = false;
  for (size_t k = 0; k < request.recordings.size(); ++k) {
    if (!CollectGroups(request.recordings[k], static_cast<int>(k), request, &groups, &result->overlap, &matched,
                       error)) {
      return false;
    }
  }
  if (!matched) {
    *error = "no recording of CH-" + std::to_string(request.channel + 1);
    return false;
  }
  if (groups.empty()) {
    *error = "CH-" + std::to_string(request.channel + 1) + " has no pictures in the range";
    return false;
  }
  // Recordings of one channel follow each other in time.
  std::stable_sort(groups.begin(), groups.end(), [](const ScanGroup& a, const ScanGroup& b) {
    return MicrosOf(a.entries.front()) < MicrosOf(b.entries.front());
  });

  const int threads = std::min<int>(ThreadsFor(request), static_cast<int>(groups.size()));
  ScanShared shared;
  shared.request = &request;
  shared.groups = &groups;
  shared.cancel = cancel;
  shared.outcomes.resize(groups.size());
  shared.ahead = static_cast<size_t>(threads) * kScanGroupsAhead;
  std::vector<std::unique_ptr<ScanThread>> workers;
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    workers.push_back(std::make_unique<ScanThread>(shared));
    try {
      running.emplace_back([w = workers.back().get(), i] { w->Run(i + 1); });
    } catch (const std::system_error&) {
      workers.pop_back();
      break;  // the threads that started share the groups
    }
  }
  if (running.empty()) {
    *error = "cannot start a scanning thread";
    return false;
  }
  TestGroups(shared, progress, progressContext, result);
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.stop = true;
  }
  shared.room.notify_all();
  for (std::thread& t : running) t.join();
  return true;
}

std::string FormatShownTime(int64_t micros, OverlapRange overlap) {
  const uint32_t seconds = static_cast<uint32_t>(micros / 1000000);
  const DlsKind kind = TimeLineDlsKind(seconds, overlap);
  const CalendarTime c = CalendarFromSeconds(ShownSeconds(seconds, kind));
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u%s:%02u:%02u.%03u%s", c.wYear, c.wMonth, c.wDay, c.wHour,
                kind == kDlsLastHour ? "'" : "", c.wMinute, c.wSecond,
                static_cast<unsigned>(micros % 1000000 / 1000), kind == kDlsPlain ? "" : " (DLS)");
  return text;
}

}  // namespace korvo
