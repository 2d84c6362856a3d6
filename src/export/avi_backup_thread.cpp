#include "export/avi_backup_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "app/settings.h"
#include "export/backup_dls.h"
#include "store/file_manager.h"

namespace korvo {
namespace {

constexpr uint32_t kHour = 3600;
// The pause polls of the worker while its owner asks whether to stop.
constexpr uint32_t kPausePollMs = 10;
// StopBackup re-signals the hand-off this often until the worker has left.
constexpr uint32_t kStopPollMs = 100;
// The politeness pause after every written group (paced jobs only).
constexpr uint32_t kGroupPauseMs = 1;

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsChosen(const std::vector<int>& channels, uint32_t channel) {
  return std::find(channels.begin(), channels.end(), static_cast<int>(channel)) != channels.end();
}

// The first video position whose time is at or after `t` (lower) or after
// `t` (upper), scanning in list order: an unsorted list answers with its
// first such element, as the recorder's own worker did.
size_t FirstAtOrAfter(const CIndexFile& f, StreamTime t) {
  const size_t n = f.VideoCount();
  for (size_t p = 0; p < n; ++p) {
    if (f.TimeAt(p) >= t) return p;
  }
  return n;
}
size_t FirstAfter(const CIndexFile& f, StreamTime t) {
  const size_t n = f.VideoCount();
  for (size_t p = 0; p < n; ++p) {
    if (f.TimeAt(p) > t) return p;
  }
  return n;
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
  }
  return "unknown";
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

CAVIBackupThread::CAVIBackupThread(std::shared_ptr<IAviWriterSlot> playerView)
    : playerView_(std::move(playerView)) {}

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
  active_.store(1);
  try {
    thread_ = std::thread(&CAVIBackupThread::BackupThreadProc, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_.status = BackupJobStatus::Failed;
    failed_.store(1);
    progressCount_.store(kBackupFinished);
    active_.store(0);
    return false;
  }
  return true;
}

void CAVIBackupThread::StopBackup() {
  if (active_.load() == 0) return;
  run_.store(0);
  while (active_.load() == 1) {
    handOff_.Set();
    SleepMs(kStopPollMs);
  }
}

BackupJobResult CAVIBackupThread::Result() const {
  std::lock_guard<std::mutex> lock(resultMutex_);
  return result_;
}

int CAVIBackupThread::BackupThreadProc(CAVIBackupThread* worker) {
  worker->RunJob();
  return 0;
}

void CAVIBackupThread::WaitWhilePaused() const {
  while (pause_.load() == 1) SleepMs(kPausePollMs);
}

void CAVIBackupThread::RunJob() {
  const BackupRequest job = request_;
  progressCount_.store(0);
  active_.store(1);
  const CalendarTime b0 = CalendarFromSeconds(job.begin);
  BackupJobResult result;

  CIndexFileManager indexFiles;
  CDataFileManager dataFiles;
  if (!LoadIndexFiles(indexFiles, job.recordings) || !LoadDataFiles(dataFiles, job.recordings)) {
    result.loadFailed = true;
    indexFiles.CloseAll(true);
    dataFiles.CloseAll(true);
    Finish(&result);
    return;
  }

  // Counting pass: the total the owner scales its progress to.
  int64_t total = 0;
  const StreamTime from{job.begin, 0}, to{job.end, 0};
  for (int k = 0; k < indexFiles.count(); ++k) {
    const auto f = indexFiles.FileAt(k);
    if (!IsChosen(job.channels, f->channel())) continue;
    const size_t n = f->VideoCount();
    const size_t lo = FirstAtOrAfter(*f, from), hi = FirstAfter(*f, to);
    if (lo >= n || hi >= n) {
      total += static_cast<int64_t>(hi - lo);
    } else if (const auto r = indexFiles.FindByChannel(f->channel())) {
      total += static_cast<int64_t>(r->VideoCount());
    }
  }
  total = std::min<int64_t>(total, kBackupFinished - 1);

  // Hand-off: the owner takes the total and answers. With nothing to count
  // the owner would never answer (it hands over only a non-zero total), so
  // the worker goes straight on.
  handOff_.Reset();
  if (total > 0) {
    progressTotal_.store(static_cast<int>(total));
    handOff_.Wait(kInfinite);
  }

  for (int k = 0; k < indexFiles.count() && run_.load() != 0; ++k) {
    WaitWhilePaused();
    const uint32_t ch = indexFiles.FileAt(k)->channel();
    if (!IsChosen(job.channels, ch)) continue;

    BackupChannelResult channel;
    channel.channel = static_cast<int>(ch);
    std::string name;
    if (!ChooseName(b0, static_cast<int>(ch), &name)) {
      result.cancelled = true;
      break;
    }
    channel.name = name;
    const auto r = indexFiles.FindByChannel(ch);
    const auto d = r ? dataFiles.FindByOrdinal(r->fileOrdinal()) : nullptr;
    if (!r || !d) {
      result.channels.push_back(channel);
      continue;
    }
    channel.found = true;

    uint32_t a = 0, b = 0;
    OverlapRange(*r, &a, &b);
    const int bf = ChannelDlsFlag(job.begin, job.beginDlsFlag, job.beginMark, a, b);
    const int ef = ChannelDlsFlag(job.end, job.endDlsFlag, job.endMark, a, b);
    const DlsModeChoice dls = ChooseDlsMode(bf, ef, job.begin, a, b);
    channel.dlsMode = dls.mode;
    channel.dlsSwitch = dls.switchTime;

    if (playerView_->OpenAviWriter(job.begin, job.end, name, static_cast<int>(ch), dls.mode,
                                   dls.switchTime) != 0) {
      channel.failed = true;
      result.channels.push_back(channel);
      continue;
    }
    channel.writerOpened = true;
    playerView_->SetAviExplicitNames();

    const size_t n = r->VideoCount();
    size_t lo = FirstAtOrAfter(*r, from);
    const size_t hi = FirstAfter(*r, to);
    if (lo < n && hi <= n) {
      while (!IsSeekGopStartKind(r->KindAt(lo)) && lo < n - 1) ++lo;
      for (size_t i = lo; i < hi; ++i) {
        WaitWhilePaused();
        const size_t s = i;
        size_t e = i + 1;
        if (IsSeekGopStartKind(r->KindAt(i))) {
          size_t j = i;
          while (j < n && !IsKeyPictureKind(r->KindAt(j))) ++j;
          if (j < n && j + 1 < n) {
            e = j + 1;
            i = j;
          }
        }
        // The last element of the list is never written.
        e = std::min(e, n - 1);
        if (s < e) {
          const FrameRange range{r->EntryNumberAt(s), r->EntryNumberAt(e)};
          if (r->ReadEntries(range)) {
            const auto& entries = r->entries();
            if (!entries.empty() && d->ReadFrames(entries, false)) {
              const FrameIndexEntry& first = entries.front();
              const uint32_t ms = first.microseconds / 1000;
              if (d->videoLength() > 0) {
                playerView_->WriteAviFrame(first.seconds, static_cast<int>(ch), ms, d->videoBytes(),
                                           d->videoLength(), 0, d->hasGopStart() ? 1 : 0);
              }
              if (d->audioLength() > 0) {
                playerView_->WriteAviFrame(first.seconds, static_cast<int>(ch), ms, d->audioBytes(),
                                           d->audioLength(), 1, 0);
              }
              ++channel.groups;
              if (paced_.load()) SleepMs(kGroupPauseMs);
            } else {
              ++channel.unreadGroups;
            }
            progressCount_.fetch_add(1);
          } else {
            ++channel.unreadGroups;
          }
        }
        if (run_.load() == 0) break;
      }
    }

    AviWriterResult written;
    playerView_->CloseAviWriter(&written);
    channel.failed = written.failed;
    channel.aviPaths = written.aviPaths;
    channel.samiPaths = written.samiPaths;
    channel.pictures = written.pictures;
    channel.seconds = written.seconds;
    channel.audioBytes = written.audioBytes;
    result.channels.push_back(channel);
  }

  indexFiles.CloseAll(true);
  dataFiles.CloseAll(true);
  Finish(&result);
}

bool CAVIBackupThread::ChooseName(const CalendarTime& b0, int channel, std::string* name) {
  const std::string base = MakeBackupFileName(b0, channel);
  *name = base;
  if (!PathExists(base + ".avi")) return true;
  const BackupOverwriteAnswer answer =
      prompt_ ? prompt_(base + ".avi") : BackupOverwriteAnswer::No;
  switch (answer) {
    case BackupOverwriteAnswer::Yes:
      unlink((base + ".avi").c_str());
      return true;
    case BackupOverwriteAnswer::Cancel:
      return false;
    case BackupOverwriteAnswer::No:
      break;
  }
  for (int k = 2; k <= kMaxNumberedName; ++k) {
    *name = base + " (" + std::to_string(k) + ")";
    if (!PathExists(*name + ".avi")) break;
  }
  return true;
}

void CAVIBackupThread::Finish(BackupJobResult* result) {
  WaitWhilePaused();
  bool failed = result->loadFailed;
  for (const auto& c : result->channels) failed = failed || c.failed;
  const bool ranToEnd = run_.load() == 1;
  if (failed) {
    result->status = BackupJobStatus::Failed;
  } else if (!ranToEnd) {
    result->status = BackupJobStatus::Stopped;
  } else if (result->FilesWritten() == 0) {
    result->status = BackupJobStatus::NothingWritten;
  } else {
    result->status = BackupJobStatus::Completed;
  }
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_ = *result;
  }
  failed_.store(failed ? 1 : 0);
  // Completed only when it ran to its end and nothing failed: a job whose
  // recordings could not be loaded is not reported as complete.
  completed_.store(ranToEnd && !failed ? 1 : 0);
  progressCount_.store(kBackupFinished);
  active_.store(0);
}

}  // namespace korvo
