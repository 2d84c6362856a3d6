#include "export/avi_backup_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <system_error>

#include "app/settings.h"
#include "export/avi_grid.h"
#include "export/backup_dls.h"
#include "export/evidence_sheet.h"
#include "platform/debug_log.h"
#include "platform/output_file.h"
#include "store/file_manager.h"
#include "platform/thread_priority.h"

namespace korvo {
namespace {

constexpr uint32_t kHour = 3600;
// WriteGroup's answer for a group whose key picture has no bytes.
constexpr int kEmptyKeyPicture = -3;

ChannelOutcome OutcomeOf(const BackupChannelResult& c) {
  if (!c.found) return ChannelOutcome::NotInClip;
  if (c.failed || !c.error.empty()) return ChannelOutcome::Failed;
  if (c.aviPaths.empty()) return ChannelOutcome::NothingInRange;
  if (c.PicturesLeftOut() > 0) return ChannelOutcome::PicturesLeftOut;
  return ChannelOutcome::Exported;
}
// The politeness pause after every written group (paced jobs only).
constexpr uint32_t kGroupPauseMs = 1;
// Sound entries further than this from where the one before them ends start
// a new run, handed over with its own time.
constexpr int64_t kSoundRunBreakUs = 20000;
constexpr int64_t kSoundBytesPerSecond = 8000;

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsChosen(const std::vector<int>& channels, uint32_t channel) {
  return std::find(channels.begin(), channels.end(), static_cast<int>(channel)) != channels.end();
}

// The first video position whose time is at or after {seconds, 0}, and the
// first of a later second, scanning in list order: an unsorted list answers
// with its first such element.
size_t FirstAtOrAfter(const CIndexFile& f, uint32_t seconds) {
  const size_t n = f.VideoCount();
  for (size_t p = 0; p < n; ++p) {
    if (f.TimeAt(p) >= StreamTime{seconds, 0}) return p;
  }
  return n;
}
size_t FirstOfALaterSecond(const CIndexFile& f, uint32_t seconds) {
  const size_t n = f.VideoCount();
  for (size_t p = 0; p < n; ++p) {
    if (f.TimeAt(p).seconds > seconds) return p;
  }
  return n;
}

// The group that holds list position p: the last GopStart at or before it,
// or the first one after it when none precedes it; n when there is none.
size_t GroupStartHolding(const CIndexFile& f, size_t p) {
  const size_t n = f.VideoCount();
  for (size_t q = p + 1; q > 0; --q) {
    if (q - 1 < n && IsSeekGopStartKind(f.KindAt(q - 1))) return q - 1;
  }
  while (p < n && !IsSeekGopStartKind(f.KindAt(p))) ++p;
  return p;
}

// The list positions [first, end) an export of seconds begin..end carries
// for one recording: every picture of those seconds, from the start of the
// group that holds the first of them. Empty when none lies in the range.
struct ExportSpan {
  size_t first = 0;
  size_t end = 0;
  bool empty() const { return first >= end; }
};
ExportSpan SpanOf(const CIndexFile& f, uint32_t begin, uint32_t end) {
  const size_t inRange = FirstAtOrAfter(f, begin);
  const size_t after = FirstOfALaterSecond(f, end);
  if (inRange >= after) return {};
  return {GroupStartHolding(f, inRange), after};
}

// The entry number that ends a group at list position e: the entry of e, or
// every entry of the recording when the group reaches the list's end (so
// the last picture goes out with the sound recorded after it).
int64_t EntryNumberEnding(const CIndexFile& f, size_t e) {
  return e < f.VideoCount() ? f.EntryNumberAt(e) : static_cast<int64_t>(f.timeTable().size());
}

// The overlap range of a recording; a header without its flag has none.
void OverlapRange(const CIndexFile& f, uint32_t* a, uint32_t* b) {
  *a = f.dlsFlag() != 0 ? f.dlsStart() : 0;
  *b = f.dlsFlag() != 0 ? f.dlsEnd() : 0;
}

}  // namespace

const char* BackupJobStatusName(BackupJobStatus status) {
  switch (status) {
    case BackupJobStatus::Running: return "running";
    case BackupJobStatus::Completed: return "completed";
    case BackupJobStatus::Stopped: return "stopped";
    case BackupJobStatus::Failed: return "failed";
    case BackupJobStatus::NothingWritten: return "nothing written";
    case BackupJobStatus::Incomplete: return "incomplete";
    case BackupJobStatus::Cancelled: return "cancelled";
  }
  return "unknown";
}

const char* ChannelOutcomeText(ChannelOutcome outcome) {
  switch (outcome) {
    case ChannelOutcome::Exported: return "exported";
    case ChannelOutcome::PicturesLeftOut: return "exported with pictures of the range left out";
    case ChannelOutcome::NothingInRange: return "nothing to export: no picture in the range";
    case ChannelOutcome::NotInClip: return "not exported: the clip holds no recording of this channel";
    case ChannelOutcome::Failed: return "failed: its files could not be written";
    case ChannelOutcome::Stopped: return "not exported: the export was stopped before this channel";
    case ChannelOutcome::Cancelled: return "not exported: the export was cancelled before this channel";
    case ChannelOutcome::AfterFailure: return "not exported: the export ended at an earlier channel's failure";
  }
  return "unknown";
}

uint64_t BackupJobResult::PicturesLeftOut() const {
  uint64_t n = 0;
  for (const auto& c : channels) n += c.PicturesLeftOut();
  return n;
}

size_t BackupJobResult::FilesWritten() const {
  size_t n = 0;
  for (const auto& c : channels) n += c.aviPaths.size();
  return n;
}

std::string FormatBackupFileName(const std::string& folder, int namingMode, int code,
                                 const CalendarTime& t, int channel) {
  CalendarTime shown = t;
  if (namingMode == 1) {
    shown = CalendarFromSeconds(static_cast<uint32_t>(SecondsFromCalendar(t) + kHour));
  }
  const std::string date = FormatFileNameDate(code, shown.wYear, shown.wMonth, shown.wDay);
  char text[96];
  switch (namingMode) {
    case 1:
      std::snprintf(text, sizeof(text), "/[CH%02d]%s-%02d%02d%02d (DLS)", channel + 1, date.c_str(),
                    shown.wHour, shown.wMinute, shown.wSecond);
      break;
    case 2:
      std::snprintf(text, sizeof(text), "/[CH%02d]%s-%02d'%02d%02d (DLS)", channel + 1, date.c_str(),
                    shown.wHour, shown.wMinute, shown.wSecond);
      break;
    default:
      std::snprintf(text, sizeof(text), "/[CH%02d]%s-%02d%02d%02d", channel + 1, date.c_str(),
                    shown.wHour, shown.wMinute, shown.wSecond);
      break;
  }
  return folder + text;
}

CAVIBackupThread::CAVIBackupThread(std::shared_ptr<IAviWriterSlot> slot) : slot_(std::move(slot)) {}

CAVIBackupThread::~CAVIBackupThread() {
  StopBackup();
  std::lock_guard<std::mutex> guard(threadMutex_);
  if (thread_.joinable()) thread_.join();
}

void CAVIBackupThread::SetRequest(const BackupRequest& request) { request_ = request; }

void CAVIBackupThread::SetOverwritePrompt(BackupOverwritePrompt prompt) { prompt_ = std::move(prompt); }

std::string CAVIBackupThread::MakeBackupFileName(const CalendarTime& begin, int channel) const {
  const int code = ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture,
                                  setting::kFileNameType);
  return FormatBackupFileName(request_.outputFolder, request_.dlsNamingMode, code, begin, channel);
}

bool CAVIBackupThread::StartBackup() {
  StopBackup();
  std::lock_guard<std::mutex> guard(threadMutex_);
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_ = BackupJobResult{};
  }
  run_.store(1);
  completed_.store(0);
  failed_.store(0);
  progressCount_.store(0);
  progressTotal_.store(0);
  // Active from here, not only once the thread runs: a StopBackup right
  // after StartBackup must find the job to stop.
  SetActive(1);
  try {
    thread_ = std::thread(&CAVIBackupThread::BackupThreadProc, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_.status = BackupJobStatus::Failed;
    failed_.store(1);
    progressCount_.store(kBackupFinished);
    SetActive(0);
    return false;
  }
  return true;
}

void CAVIBackupThread::StopBackup() {
  if (active_.load() == 0) return;
  std::unique_lock<std::mutex> lock(stateMutex_);
  run_.store(0);
  stateChanged_.notify_all();
  stateChanged_.wait(lock, [this] { return active_.load() == 0; });
}

void CAVIBackupThread::SetActive(int active) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  active_.store(active);
  stateChanged_.notify_all();
}

void CAVIBackupThread::HandOff() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  handedOff_ = true;
  stateChanged_.notify_all();
}

void CAVIBackupThread::SetPause(bool pause) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  pause_.store(pause ? 1 : 0);
  stateChanged_.notify_all();
}

BackupJobResult CAVIBackupThread::Result() const {
  std::lock_guard<std::mutex> lock(resultMutex_);
  return result_;
}

int CAVIBackupThread::BackupThreadProc(CAVIBackupThread* worker) {
  NameCallingThread("korvo-backup");
  worker->RunJob();
  return 0;
}

void CAVIBackupThread::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(stateMutex_);
  stateChanged_.wait(lock, [this] { return pause_.load() == 0; });
}

void CAVIBackupThread::RunJob() {
  job_ = request_;
  progressCount_.store(0);
  SetActive(1);
  BackupJobResult result;
  if (!LoadIndexFiles(indexFiles_, job_.recordings) || !LoadDataFiles(dataFiles_, job_.recordings)) {
    result.loadFailed = true;
  } else {
    StartExaminingSource();
    result.leftovers = FindLeftoverWorkFiles(job_.outputFolder);
    LoadMarks();
    WaitForHandOff(CountGroups());
    ExportChosenChannels(&result);
  }
  indexFiles_.CloseAll(true);
  dataFiles_.CloseAll(true);
  Finish(&result);
}

int64_t CAVIBackupThread::CountGroups() const {
  int64_t total = 0;
  for (int k = 0; k < indexFiles_.count(); ++k) {
    const auto f = indexFiles_.FileAt(k);
    if (!IsChosen(job_.channels, f->channel())) continue;
    const ExportSpan span = SpanOf(*f, job_.begin, job_.end);
    for (size_t i = span.first; i < span.end; ++i) {
      GroupEnd(*f, &i);
      ++total;
    }
  }
  return std::min<int64_t>(total, kBackupFinished - 1);
}

void CAVIBackupThread::WaitForHandOff(int64_t total) {
  // The owner takes the total and answers. With nothing to count the owner
  // would never answer (it hands over only a non-zero total), so the worker
  // goes straight on.
  std::unique_lock<std::mutex> lock(stateMutex_);
  handedOff_ = false;
  if (total <= 0) return;
  progressTotal_.store(static_cast<int>(total));
  news_.Set();
  if (newsHook_) newsHook_();
  stateChanged_.wait(lock, [this] { return handedOff_ || run_.load() == 0; });
}

void CAVIBackupThread::StartExaminingSource() {
  source_ = {};
  if (job_.recordings.empty()) return;
  try {
    source_ = std::async(std::launch::async, [clip = job_.recordings.front()] {
      NameCallingThread("korvo-examine");
      return ExamineSource(clip);
    });
  } catch (const std::system_error&) {
    // No thread for it: the sheet examines the clip itself at the end.
    source_ = {};
  }
}

void CAVIBackupThread::ExportChosenChannels(BackupJobResult* result) {
  const CalendarTime b0 = CalendarFromSeconds(job_.begin);
  for (int k = 0; k < indexFiles_.count(); ++k) {
    WaitWhilePaused();
    if (run_.load() == 0) return;
    const int ch = static_cast<int>(indexFiles_.FileAt(k)->channel());
    if (!IsChosen(job_.channels, static_cast<uint32_t>(ch))) continue;
    if (std::any_of(result->channels.begin(), result->channels.end(),
                    [ch](const BackupChannelResult& c) { return c.channel == ch; })) {
      continue;  // a second recording of the same channel: the first is the one exported
    }
    std::string name;
    if (!ChooseName(b0, ch, &name)) {
      result->cancelled = true;
      return;
    }
    BackupChannelResult channel;
    ExportChannel(ch, name, &channel);
    channel.outcome = OutcomeOf(channel);
    result->channels.push_back(channel);
    // A file that cannot be created or written (full disk, folder gone or
    // read-only) ends the job: the next channel would meet the same.
    if (!channel.error.empty()) {
      result->error = channel.error;
      return;
    }
  }
}

void CAVIBackupThread::AddChannelsNotExported(ChannelOutcome why, BackupJobResult* result) const {
  auto add = [&](int ch, ChannelOutcome outcome) {
    if (std::any_of(result->channels.begin(), result->channels.end(),
                    [ch](const BackupChannelResult& c) { return c.channel == ch; })) {
      return;
    }
    BackupChannelResult c;
    c.channel = ch;
    c.outcome = outcome;
    result->channels.push_back(c);
  };
  for (const int ch : job_.channels) add(ch, why);
  for (const int ch : job_.missingChannels) add(ch, ChannelOutcome::NotInClip);
}

void CAVIBackupThread::ExportChannel(int channel, const std::string& name, BackupChannelResult* out) {
  out->channel = channel;
  out->name = name;
  const auto r = indexFiles_.FindByChannel(static_cast<uint32_t>(channel));
  const auto d = r ? dataFiles_.FindByOrdinal(r->fileOrdinal()) : nullptr;
  if (!r || !d) return;
  out->found = true;

  uint32_t a = 0, b = 0;
  OverlapRange(*r, &a, &b);
  const int bf = ChannelDlsFlag(job_.begin, job_.beginDlsFlag, job_.beginMark, a, b);
  const int ef = ChannelDlsFlag(job_.end, job_.endDlsFlag, job_.endMark, a, b);
  const DlsModeChoice dls = ChooseDlsMode(bf, ef, job_.begin, a, b);
  out->dlsMode = dls.mode;
  out->dlsSwitch = dls.switchTime;

  if (slot_->SetExportFormat(job_.format) != 0) {
    out->failed = true;
    out->error = "the player cannot write the format '" + job_.format + "'";
    return;
  }
  if (slot_->OpenAviWriter(job_.begin, job_.end, name, channel, dls.mode, dls.switchTime) != 0) {
    out->failed = true;
    return;
  }
  out->writerOpened = true;
  slot_->SetAviExplicitNames();
  slot_->SetAviGridRate(ChooseAviGridRate(PictureTimesUs(*r)));
  CountPicturesInRange(*r, out);
  std::vector<MediaGap> gaps;
  for (const RecordingGap& g : out->gaps) {
    gaps.push_back({int64_t{g.from.seconds} * 1000000 + g.from.microseconds,
                    int64_t{g.to.seconds} * 1000000 + g.to.microseconds});
  }
  slot_->SetExportGaps(gaps);
  std::vector<MediaMark> marks;
  for (const ClipMark& mark : marks_) {
    if (mark.channel == channel) marks.push_back({mark.time, mark.note});
  }
  slot_->SetExportMarks(marks);
  WriteGroups(*r, *d, out);

  AviWriterResult written;
  slot_->CloseAviWriter(&written);
  out->failed = out->failed || written.failed;
  out->aviPaths = written.aviPaths;
  out->samiPaths = written.samiPaths;
  out->pictures = written.pictures;
  out->seconds = written.seconds;
  out->audioBytes = written.audioBytes;
  out->picturesWrittenInRange = written.picturesInRange;
  out->gridRate = written.gridRate;
  out->largestOffsetUs = written.largestOffsetUs;
  out->picturesOffTime = written.picturesOffTime;
  out->exactTimes = written.exactTimes;
  out->soundNote = written.soundNote;
  out->chapters = written.chapters;
  out->error = written.error;
  out->removed = written.removed;
  if (!out->error.empty()) {
    // The files went; every picture of the range is left out for that reason.
    out->lost = PictureLosses{};
    out->lost[static_cast<int>(PictureLoss::WriteFailed)] = out->PicturesLeftOut();
    return;
  }
  AddLosses(&out->lost, written.lost);
  uint64_t explained = 0;
  for (const uint64_t n : out->lost) explained += n;
  if (out->PicturesLeftOut() > explained) {
    out->lost[static_cast<int>(PictureLoss::Other)] += out->PicturesLeftOut() - explained;
  }
}

std::vector<int64_t> CAVIBackupThread::PictureTimesUs(const CIndexFile& r) const {
  // The pictures the writer will get: one per group, at its first entry.
  const ExportSpan span = SpanOf(r, job_.begin, job_.end);
  std::vector<int64_t> times;
  for (size_t i = span.first; i < span.end; ++i) {
    const StreamTime t = r.TimeAt(i);
    GroupEnd(r, &i);
    times.push_back(int64_t{t.seconds} * 1000000 + t.microseconds);
  }
  return times;
}

void CAVIBackupThread::CountPicturesInRange(const CIndexFile& r, BackupChannelResult* out) const {
  const ExportSpan span = SpanOf(r, job_.begin, job_.end);
  const size_t n = r.VideoCount();
  std::vector<StreamTime> times;
  for (size_t i = 0; i < n; ++i) {
    const size_t s = i;
    GroupEnd(r, &i);
    const uint32_t second = r.TimeAt(s).seconds;
    if (!span.empty() && s >= span.first && s < span.end && second < job_.begin) out->leadIn.push_back(r.TimeAt(s));
    if (second < job_.begin || second > job_.end) continue;
    ++out->picturesInRange;
    times.push_back(r.TimeAt(s));
    // Outside the span: before any group start, or (in a recording whose
    // times are not sorted) after the range's end in list order.
    if (s < span.first || span.empty()) {
      ++out->lost[static_cast<int>(PictureLoss::NoGroupStart)];
      out->leftOut.push_back({r.TimeAt(s), r.EntryNumberAt(s), PictureLoss::NoGroupStart});
    } else if (s >= span.end) {
      ++out->lost[static_cast<int>(PictureLoss::TimeOrder)];
      out->leftOut.push_back({r.TimeAt(s), r.EntryNumberAt(s), PictureLoss::TimeOrder});
    }
  }
  DescribeCoverage(std::move(times), out);
}

void DescribeCoverage(std::vector<StreamTime> times, BackupChannelResult* out) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  out->firstPicture = times.front();
  out->lastPicture = times.back();
  auto us = [](const StreamTime& t) { return int64_t{t.seconds} * 1000000 + t.microseconds; };
  std::vector<int64_t> steps;
  for (size_t k = 1; k < times.size(); ++k) steps.push_back(us(times[k]) - us(times[k - 1]));
  if (steps.empty()) return;
  std::vector<int64_t> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(sorted.size() / 2), sorted.end());
  const int64_t interval = sorted[sorted.size() / 2];
  out->pictureIntervalUs = static_cast<uint32_t>(std::min<int64_t>(interval, 0xFFFFFFFF));
  if (interval <= 0) return;  // pictures at one instant: no interval to measure gaps by
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k] > 2 * interval) out->gaps.push_back({times[k], times[k + 1]});
  }
}

void CAVIBackupThread::WriteGroups(CIndexFile& r, CDataFile& d, BackupChannelResult* out) {
  const ExportSpan span = SpanOf(r, job_.begin, job_.end);
  bool skippingGroup = false;
  for (size_t i = span.first; i < span.end; ++i) {
    WaitWhilePaused();
    const size_t s = i;
    const size_t e = GroupEnd(r, &i);
    // Behind a key picture without bytes nothing of its group decodes: the
    // group is left out, up to the next group start, and counted so.
    if (IsSeekGopStartKind(r.KindAt(s))) skippingGroup = false;
    const int rc = skippingGroup ? kEmptyKeyPicture : WriteGroup(r, d, s, e, out->channel);
    if (rc == kEmptyKeyPicture) {
      skippingGroup = true;
      for (size_t p = s; p < e; ++p) {
        const uint32_t second = r.TimeAt(p).seconds;
        if (!IsGopStartKind(r.KindAt(p)) && second >= job_.begin && second <= job_.end) {
          ++out->lost[static_cast<int>(PictureLoss::EmptyKeyPicture)];
        }
      }
    } else if (rc == 0) {
      ++out->groups;
    } else if (rc == -2) {
      out->failed = true;
      break;
    } else {
      ++out->unreadGroups;
      const uint32_t second = r.TimeAt(s).seconds;
      if (second >= job_.begin && second <= job_.end) {
        ++out->lost[static_cast<int>(PictureLoss::Unreadable)];
        out->leftOut.push_back({r.TimeAt(s), r.EntryNumberAt(s), PictureLoss::Unreadable});
      }
    }
    if (run_.load() == 0) break;
  }
}

size_t CAVIBackupThread::GroupEnd(const CIndexFile& r, size_t* i) {
  // A GopStart goes out together with its KeyPicture (the parameter sets
  // and the picture they open); every other picture alone. `*i` moves onto
  // the group's last element.
  const size_t n = r.VideoCount();
  if (!IsSeekGopStartKind(r.KindAt(*i))) return *i + 1;
  size_t j = *i;
  while (j < n && !IsKeyPictureKind(r.KindAt(j))) ++j;
  if (j < n) {
    *i = j;
    return j + 1;
  }
  return *i + 1;
}

int CAVIBackupThread::WriteGroup(CIndexFile& r, CDataFile& d, size_t s, size_t e, int channel) {
  if (!r.ReadEntries(FrameRange{r.EntryNumberAt(s), EntryNumberEnding(r, e)})) return -1;
  // A group whose entries were read counts as progress even when its bytes
  // cannot be.
  progressCount_.fetch_add(1);
  news_.Set();
  const auto& entries = r.entries();
  if (entries.empty()) return -1;
  for (const FrameIndexEntry& entry : entries) {
    if (IsKeyPictureKind(KindBits(entry.type)) && entry.size == 0) return kEmptyKeyPicture;
  }
  if (!d.ReadFrames(entries, false)) return -1;
  const FrameIndexEntry& first = entries.front();
  const uint32_t ms = first.microseconds / 1000;
  if (d.videoLength() > 0 &&
      slot_->WriteAviFrame(first.seconds, channel, ms, d.videoBytes(), d.videoLength(), false,
                                 d.hasGopStart()) == -2) {
    return -2;
  }
  if (d.audioLength() > 0 && WriteGroupSound(entries, d, channel) == -2) return -2;
  if (paced_.load()) SleepMs(kGroupPauseMs);
  return 0;
}

int CAVIBackupThread::WriteGroupSound(const std::vector<FrameIndexEntry>& entries, const CDataFile& d,
                                      int channel) {
  // The group's sound entries, in index order, are the audio buffer's bytes
  // one after the other. Each run of entries that follow on without a break
  // goes out with the time of its first entry, so that the writer places
  // the sound by when it was recorded.
  uint32_t offset = 0, runStart = 0;
  const FrameIndexEntry* runFirst = nullptr;
  int64_t runEndUs = 0;
  auto flush = [&]() -> int {
    if (runFirst == nullptr || offset == runStart) return 0;
    return slot_->WriteAviFrame(runFirst->seconds, channel, runFirst->microseconds / 1000,
                                      d.audioBytes() + runStart, offset - runStart, true, false);
  };
  for (const FrameIndexEntry& e : entries) {
    if (!IsAudioType(e.type)) continue;
    const int64_t us = int64_t{e.seconds} * 1000000 + e.microseconds;
    if (runFirst == nullptr || std::llabs(us - runEndUs) > kSoundRunBreakUs) {
      if (flush() == -2) return -2;
      runFirst = &e;
      runStart = offset;
    }
    const uint32_t length = std::min(e.size, d.audioLength() - offset);
    offset += length;
    runEndUs = us + int64_t{length} * 1000000 / kSoundBytesPerSecond;
  }
  return flush() == -2 ? -2 : 0;
}

bool CAVIBackupThread::ChooseName(const CalendarTime& b0, int channel, std::string* name) {
  const std::string base = MakeBackupFileName(b0, channel);
  *name = base;
  const std::vector<std::string> existing = ExportFilesNamed(base);
  if (existing.empty()) return true;
  const BackupOverwriteAnswer answer =
      prompt_ ? prompt_(existing.front()) : BackupOverwriteAnswer::No;
  switch (answer) {
    case BackupOverwriteAnswer::Yes:
      // Every part of the earlier export goes, not only its first file: a
      // longer earlier export would leave its later parts beside the new one.
      for (const auto& path : existing) unlink(path.c_str());
      return true;
    case BackupOverwriteAnswer::Cancel:
      return false;
    case BackupOverwriteAnswer::No:
      break;
  }
  for (int k = 2; k <= kMaxNumberedName; ++k) {
    *name = base + " (" + std::to_string(k) + ")";
    if (ExportFilesNamed(*name).empty()) break;
  }
  return true;
}

std::vector<std::string> FindLeftoverWorkFiles(const std::string& folder) {
  std::vector<std::string> leftovers;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return leftovers;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsWorkFileName(name)) continue;
    const std::string path = folder + "/" + name;
    // A writer holds its work file locked; a lock taken here means none does.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) leftovers.push_back(path);
    close(fd);
  }
  closedir(dir);
  std::sort(leftovers.begin(), leftovers.end());
  return leftovers;
}

std::vector<std::string> ExportFilesNamed(const std::string& name) {
  // The writer names the parts "<name>.avi", "<name>_2.avi", ... with their
  // ".smi" files; the AVI of the first part comes first.
  std::vector<std::string> files;
  for (const char* ext : {".avi", ".smi", ".mkv", ".mp4"}) {
    if (PathExists(name + ext)) files.push_back(name + ext);
  }
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash);
  const std::string stem = (slash == std::string::npos ? name : name.substr(slash + 1)) + "_";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  std::vector<std::string> parts;
  while (const dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.size() <= stem.size() + 4 || file.compare(0, stem.size(), stem) != 0) continue;
    const std::string ext = file.substr(file.size() - 4);
    const std::string number = file.substr(stem.size(), file.size() - 4 - stem.size());
    if ((ext != ".avi" && ext != ".smi") || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    parts.push_back(folder + "/" + file);
  }
  closedir(dir);
  std::sort(parts.begin(), parts.end());
  files.insert(files.end(), parts.begin(), parts.end());
  return files;
}

void CAVIBackupThread::WriteSheet(BackupJobResult* result) {
  // Every export whose recordings could be read gets its sheet, also one
  // that wrote nothing, was stopped or cancelled: it records what was asked
  // for and what became of it.
  if (result->loadFailed || job_.recordings.empty()) return;
  EvidenceSheetInput input;
  input.clipPath = job_.recordings.front();
  input.request = job_;
  input.result = *result;
  input.marks = marks_;
  if (source_.valid()) {
    input.source = source_.get();
    input.sourceExamined = true;
  }
  if (!WriteEvidenceSheet(input, &result->sheetPaths, &result->sheetError)) result->sheetPaths.clear();
}

void CAVIBackupThread::LoadMarks() {
  // The reviewer's marks in the range: chapters of the files and lines of
  // the sheet. Marks that cannot be read leave the list empty and the
  // reason in the debug log; the export goes on.
  marks_.clear();
  if (job_.recordings.empty()) return;
  ClipMarks marks;
  std::string marksError;
  if (marks.Load(job_.recordings.front(), &marksError)) {
    marks_ = marks.InRange(job_.begin, job_.end, job_.channels);
  } else {
    DebugOutput("export: no marks listed: " + marksError);
  }
}

void CAVIBackupThread::Finish(BackupJobResult* result) {
  WaitWhilePaused();
  bool failed = result->loadFailed;
  for (const auto& c : result->channels) failed = failed || c.failed;
  const bool ranToEnd = run_.load() == 1 && !result->cancelled;
  if (!result->loadFailed) {
    const ChannelOutcome why = failed           ? ChannelOutcome::AfterFailure
                               : result->cancelled ? ChannelOutcome::Cancelled
                               : !ranToEnd         ? ChannelOutcome::Stopped
                                                   : ChannelOutcome::NothingInRange;
    AddChannelsNotExported(why, result);
  }
  if (failed) {
    result->status = BackupJobStatus::Failed;
  } else if (result->cancelled) {
    result->status = BackupJobStatus::Cancelled;
  } else if (!ranToEnd) {
    result->status = BackupJobStatus::Stopped;
  } else if (result->FilesWritten() == 0) {
    result->status = BackupJobStatus::NothingWritten;
  } else if (result->PicturesLeftOut() > 0 || !job_.missingChannels.empty()) {
    result->status = BackupJobStatus::Incomplete;
  } else {
    result->status = BackupJobStatus::Completed;
  }
  WriteSheet(result);
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_ = *result;
  }
  failed_.store(failed ? 1 : 0);
  // Completed only when it ran to its end and nothing failed: a job whose
  // recordings could not be loaded, or that was cancelled, is not complete.
  completed_.store(ranToEnd && !failed ? 1 : 0);
  progressCount_.store(kBackupFinished);
  // Before the job counts as ended: an owner being destroyed waits in
  // StopBackup until then, so the hook never reaches a gone owner.
  if (newsHook_) newsHook_();
  SetActive(0);
  news_.Set();
}

}  // namespace korvo
