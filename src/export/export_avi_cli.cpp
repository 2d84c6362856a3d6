#include "export/export_avi_cli.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "app/channel_limits.h"
#include "app/payload.h"
#include "app/settings.h"
#include "export/avi_backup_thread.h"
#include "export/avi_writer_slot.h"
#include "export/backup_dls.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "store/file_manager.h"
#include "strings.h"

namespace korvo {
namespace {

// The longest the owner waits between looks at the worker: it paces the
// progress line and the check for a stop signal. The hand-off and the end
// of the job wake the owner at once (WaitForNews), so no export waits for it.
constexpr uint32_t kPollMs = 100;

// Set from a signal handler, so it must stay a volatile sig_atomic_t, the type a handler may
// portably write. RunWorker sees it at its next poll.
volatile sig_atomic_t gStopRequested = 0;

void OnStopSignal(int) { gStopRequested = 1; }

// Installs the stop handlers for the lifetime of one export.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in, so a stop asked for during an earlier export cannot end
    // this one, and a signal arriving right after sigaction is not lost.
    gStopRequested = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  // Puts back whatever handlers were there before, so once RunWorker returns SIGINT acts as it did
  // before the export, also while the results are printed.
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

void Complain(const char* text) { std::fprintf(stderr, "korvo-player: %s\n", text); }

// What the main window knows of the clip when the dialog opens.
struct ClipSpan {
  std::vector<std::string> recordings;
  uint32_t begin = 0, end = 0;
  uint32_t channelMask = 0;
  uint32_t overlapBegin = 0, overlapEnd = 0;
};

bool ReadClipSpan(const std::vector<std::string>& recordings, ClipSpan* span) {
  if (recordings.empty()) return false;
  span->recordings = recordings;
  CIndexFileManager manager;
  if (!LoadIndexFiles(manager, span->recordings)) return false;
  span->begin = manager.beginTime().seconds;
  span->end = manager.endTime().seconds;
  for (int k = 0; k < manager.count(); ++k) {
    const uint32_t ch = manager.FileAt(k)->channel();
    span->channelMask |= ChannelBit(ch);
  }
  // The first recording's header gives the clip's range, as in playback.
  if (const auto first = manager.FileAt(0); first && first->dlsFlag() != 0) {
    span->overlapBegin = first->dlsStart();
    span->overlapEnd = first->dlsEnd();
  }
  manager.CloseAll(true);
  return true;
}

// An empty DIR stays empty so that CheckRequest refuses it; an absolute one is returned untouched.
// A relative one is resolved against the working directory and normalised: "a/../b" in /srv gives
// /srv/b.
std::string AbsolutePath(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return dir;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(dir, ec);
  return ec ? dir : abs.lexically_normal().string();
}

void PrintProgress(int count, int total, int* lastPercent) {
  // The caller's total stays 0 until the worker's hand-off, so this test also keeps the division
  // below from dividing by zero.
  if (total <= 0 || count == kBackupFinished) return;
  // Multiplied in 64 bits, since an int would overflow from a count of 21,474,837 on. 50 of 400
  // gives 12.
  const int percent = static_cast<int>(std::min<int64_t>(100, int64_t{count} * 100 / total));
  if (percent == *lastPercent) return;
  *lastPercent = percent;
  std::fprintf(stderr, "korvo-player: export %d%%\n", percent);
}

// A count as printf's %llu takes it.
unsigned long long AsLlu(uint64_t n) { return static_cast<unsigned long long>(n); }

void PrintResult(const BackupJobResult& result) {
  for (const auto& c : result.channels) {
    if (!c.found) {
      std::printf("CH-%d: %s\n", c.channel + 1, ChannelOutcomeText(c.outcome));
      continue;
    }
    std::printf("CH-%d: files %zu, pictures %llu, seconds %llu%s\n", c.channel + 1,
                c.aviPaths.size(), AsLlu(c.pictures), AsLlu(c.seconds), c.failed ? ", failed" : "");
    for (const auto& p : c.aviPaths) std::printf("  %s\n", p.c_str());
    for (const auto& p : c.samiPaths) std::printf("  %s\n", p.c_str());
    std::printf("  pictures in the range %llu, written %llu", AsLlu(c.picturesInRange),
                AsLlu(c.picturesWrittenInRange));
    if (c.pictures > c.picturesWrittenInRange) {
      std::printf(" (and %llu of the group the range starts in)", AsLlu(c.pictures - c.picturesWrittenInRange));
    }
    std::printf(", left out %llu\n", AsLlu(c.PicturesLeftOut()));
    if (c.gridRate > 0) {
      std::printf("  time grid %d a second, largest offset from the recorded time %.1f ms", c.gridRate,
                  static_cast<double>(c.largestOffsetUs) / 1000.0);
      if (c.picturesOffTime > 0) {
        std::printf("; %llu pictures more than one slot from their recorded time (largest offset %.1f ms)",
                    AsLlu(c.picturesOffTime), static_cast<double>(c.largestOffsetUs) / 1000.0);
      }
      std::printf("\n");
    }
    if (c.exactTimes) {
      std::printf("  exact times: every picture at its recorded time (milliseconds); chapters %llu\n",
                  AsLlu(c.chapters));
      std::printf("  %s\n", c.soundNote.c_str());
    }
    for (int k = 0; k < kPictureLossKinds; ++k) {
      if (c.lost[k] > 0) {
        std::printf("    %llu left out: %s\n", AsLlu(c.lost[k]), PictureLossText(static_cast<PictureLoss>(k)));
      }
    }
    if (!c.error.empty()) std::printf("  error: %s\n", c.error.c_str());
    for (const auto& p : c.removed) std::printf("  removed (incomplete): %s\n", p.c_str());
  }
  for (const auto& p : result.leftovers) std::printf("left by an interrupted export (not part of this one): %s\n", p.c_str());
  std::printf("export: %s%s\n", BackupJobStatusName(result.status),
              result.cancelled ? " (cancelled)" : "");
  for (const auto& p : result.sheetPaths) std::printf("report: %s\n", p.c_str());
  std::fflush(stdout);
}

}  // namespace

std::string BackupDateFolder(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  localtime_r(&t, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

namespace {

// The channels of LIST the clip holds (only those can be ticked in the
// dialog), ascending; every channel of the clip for an empty LIST.
std::vector<int> ChosenChannels(const std::vector<int>& asked, uint32_t channelMask) {
  // Walking the clip's channels rather than the list sorts the result and drops duplicates and
  // channels the clip lacks: {3, 1, 3, 7} on a mask of 0x0A gives {1, 3}. The shift needs
  // kChannelCount to stay at 32 or below.
  std::vector<int> channels;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if ((channelMask & (1u << ch)) == 0) continue;
    if (asked.empty() || std::find(asked.begin(), asked.end(), ch) != asked.end()) {
      channels.push_back(ch);
    }
  }
  return channels;
}

// The dialog's Start checks, in its order, and the date folder. False with
// the message said when the request is refused.
bool CheckRequest(const ExportAviOptions& options, const ClipSpan& span, BackupRequest* request) {
  // The dialog opens on the clip's span; the chosen times stand for what the
  // user leaves in the pickers, so its daylight-saving tests apply to them.
  const uint32_t t1 = options.hasFrom ? options.from : span.begin;
  const uint32_t t2 = options.hasTo ? options.to : span.end;
  if (t1 < span.begin || t2 > span.end) {
    Complain(LoadStringById(IDS_INVALID_TIME));
    return false;
  }
  const std::vector<int> channels = ChosenChannels(options.channels, span.channelMask);
  std::vector<int> missing;
  for (const int ch : options.channels) {
    if (ch < 0 || ch >= kChannelCount || (span.channelMask & (1u << ch)) == 0) missing.push_back(ch);
  }
  if (static_cast<int32_t>(t2 - t1) <= 0) {
    Complain(LoadStringById(IDS_INVALID_TIME));
    return false;
  }
  if (channels.empty()) {
    Complain(LoadStringById(IDS_NO_CHANNEL));
    return false;
  }
  std::string path = AbsolutePath(options.dir);
  if (path.empty() || !IsValidSavePath(path)) {
    Complain(LoadStringById(IDS_INVALID_PATH));
    return false;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/" + BackupDateFolder(time(nullptr));
  if (!DirectoryExists(path)) CreateFolderTree(path);
  if (!DirectoryExists(path)) {
    // Once more by hand, for the system's reason.
    const int error = ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
    if (error != 0 && error != EEXIST) {
      Complain(("cannot create the folder '" + path + "': " + std::strerror(error)).c_str());
      return false;
    }
  }

  const BackupTimeDls beginDls = ClassifyBackupTime(t1, span.overlapBegin, span.overlapEnd);
  const BackupTimeDls endDls = ClassifyBackupTime(t2, span.overlapBegin, span.overlapEnd);
  request->channels = channels;
  request->missingChannels = missing;
  for (const int ch : missing) {
    Complain(("CH-" + std::to_string(ch + 1) + " was asked for, but the clip holds no recording of it").c_str());
  }
  request->begin = t1;
  request->end = t2;
  request->beginDlsFlag = beginDls.shifted ? 1 : 0;
  request->endDlsFlag = endDls.shifted ? 1 : 0;
  request->beginMark = beginDls.marked ? 1 : 0;
  request->endMark = endDls.marked ? 1 : 0;
  request->dlsNamingMode = BackupNamingMode(beginDls);
  request->recordings = span.recordings;
  request->outputFolder = path;
  request->format = options.format;
  return true;
}

// Plays the dialog's timer: answers the hand-off, shows progress, turns a
// stop signal into Stop. False when the worker cannot be started.
bool RunWorker(CAVIBackupThread& worker, BackupJobResult* result) {
  StopSignals stopSignals;
  if (!worker.StartBackup()) {
    Complain("cannot start the backup");
    return false;
  }
  int total = 0, lastPercent = -1;
  while (!worker.IsFinished()) {
    if (gStopRequested != 0) {
      Complain("stopping the export");
      break;
    }
    if (const int t = worker.TakeProgressTotal(); t != 0) {
      total = t;
      worker.HandOff();
    }
    PrintProgress(worker.ProgressCount(), total, &lastPercent);
    worker.WaitForNews(kPollMs);
  }
  worker.StopBackup();
  *result = worker.Result();
  return true;
}

// The closing lines on stderr and the exit status.
int ExitStatusOf(const BackupJobResult& result) {
  if (result.loadFailed) Complain("the recordings could not be loaded; nothing was exported");
  // Without its sheet an export cannot be checked or signed: that fails it.
  const bool sheetFailed = !result.loadFailed && result.sheetPaths.size() < 3;
  if (sheetFailed) {
    Complain(("the export report could not be written: " +
              (result.sheetError.empty() ? std::string("no reason given") : result.sheetError))
                 .c_str());
  }
  if (result.sheetPaths.size() >= 3) {
    Complain(("export " + std::string(BackupJobStatusName(result.status)) + "; report: " + result.sheetPaths[2] +
              " (checksums: " + result.sheetPaths[0] + ")")
                 .c_str());
  }
  switch (result.status) {
    case BackupJobStatus::Completed:
      return sheetFailed ? kExportFailed : kExportComplete;
    case BackupJobStatus::Incomplete: {
      if (result.PicturesLeftOut() > 0) {
        const std::string text = "the export left " + std::to_string(result.PicturesLeftOut()) +
                                 " pictures of the range out (see the channels above)";
        Complain(text.c_str());
      }
      for (const auto& c : result.channels) {
        if (c.outcome == ChannelOutcome::NotInClip) {
          Complain(("CH-" + std::to_string(c.channel + 1) + " was not exported: the clip holds no recording of it").c_str());
        }
      }
      return sheetFailed ? kExportFailed : kExportIncomplete;
    }
    case BackupJobStatus::Cancelled:
      Complain("the export was cancelled");
      return kExportFailed;
    case BackupJobStatus::NothingWritten:
      Complain("the range holds nothing to export; no file was written");
      return kExportFailed;
    case BackupJobStatus::Stopped:
      Complain("the export was stopped");
      return kExportFailed;
    default:
      if (!result.error.empty()) {
        Complain(("the export failed: " + result.error + "; its incomplete files were removed").c_str());
      } else {
        Complain("the export failed");
      }
      return kExportFailed;
  }
}

}  // namespace

int RunExportAvi(const ExportAviOptions& options, const std::string& clipPath) {
  const int count = GetClipPayloadTable().fileCount;
  return RunExportAvi(options, std::vector<std::string>(static_cast<size_t>(count > 0 ? count : 0), clipPath));
}

int RunExportAvi(const ExportAviOptions& options, const std::vector<std::string>& recordings) {
  ClipSpan span;
  if (!ReadClipSpan(recordings, &span)) {
    Complain("cannot read the clip's recordings");
    return 1;
  }
  BackupRequest request;
  if (!CheckRequest(options, span, &request)) return 1;
  // Past a file-size limit a write must fail with its reason (EFBIG) rather
  // than end the process.
  signal(SIGXFSZ, SIG_IGN);
  // The encoder's statistics are no concern of the command's user; its
  // errors reach the report through the writer.
  av_log_set_level(AV_LOG_ERROR);

  // The report's PDF needs fonts, so an application object; headless, it
  // draws offscreen whatever display there is.
  std::unique_ptr<QGuiApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "korvo-player";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
  }

  auto slot = std::make_shared<CAviWriterSlot>(nullptr);
  slot->SetPaced(options.paced);
  BackupJobResult result;
  {
    CAVIBackupThread worker(slot);
    worker.SetRequest(request);
    const BackupOverwriteAnswer answer =
        options.overwrite ? BackupOverwriteAnswer::Yes : BackupOverwriteAnswer::No;
    worker.SetOverwritePrompt([answer](const std::string&) { return answer; });
    worker.SetPaced(options.paced);
    if (!RunWorker(worker, &result)) return 1;
  }
  PrintResult(result);
  return ExitStatusOf(result);
}

}  // namespace korvo
