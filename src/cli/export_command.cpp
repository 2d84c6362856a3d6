#include "cli/export_command.h"

#include <signal.h>
#include <time.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "export/avi_backup_thread.h"
#include "export/avi_writer_slot.h"
#include "export/backup_request.h"
#include "platform/sync.h"

namespace korvo {
namespace {

volatile sig_atomic_t gStopRequested = 0;
// The running job, for the stop handler: asking it to stop is one atomic
// store, which a signal handler may make. The job's end wakes the owner.
std::atomic<CAVIBackupThread*> gStoppable{nullptr};

void OnStopSignal(int) {
  gStopRequested = 1;
  if (CAVIBackupThread* worker = gStoppable.load()) worker->RequestStop();
}

// Installs the stop handlers for the lifetime of one export.
class StopSignals {
 public:
  explicit StopSignals(CAVIBackupThread* worker) {
    gStopRequested = 0;
    gStoppable.store(worker);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    gStoppable.store(nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

void Complain(const char* text) { std::fprintf(stderr, "korvo-player: %s\n", text); }

std::string AbsolutePath(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return dir;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(dir, ec);
  return ec ? dir : abs.lexically_normal().string();
}

void PrintProgress(int count, int total, int* lastPercent) {
  if (total <= 0 || count == kBackupFinished) return;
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

// The choice the command line makes: LIST (every channel of the clip when
// none is given), --from and --to (the clip's span where one is missing, as
// the dialog opens on it), DIR made absolute, and the daylight-saving form
// of the chosen times.
BackupChoice ChoiceOf(const CliOptions& options, const BackupClip& clip) {
  BackupChoice choice;
  choice.begin = options.hasFrom ? options.from : clip.begin;
  choice.end = options.hasTo ? options.to : clip.end;
  choice.channels = options.channels != 0 ? options.channels : clip.channelMask;
  choice.folder = AbsolutePath(options.exportDir);
  choice.format = options.exportFormat;
  ClassifyChoiceTimes(clip.overlap, &choice);
  return choice;
}

void ComplainOfMissingChannels(const BackupRequest& request) {
  for (const int ch : request.missingChannels) {
    Complain(("CH-" + std::to_string(ch + 1) + " was asked for, but the clip holds no recording of it").c_str());
  }
}

// Plays the dialog's timer: answers the hand-off, shows progress, turns a
// stop signal into Stop. It sleeps until the worker has news (its total, a
// group written, its end), so no export waits for it. False when the worker
// cannot be started.
bool RunWorker(CAVIBackupThread& worker, BackupJobResult* result) {
  StopSignals stopSignals(&worker);
  if (!worker.StartBackup()) {
    Complain("cannot start the backup");
    return false;
  }
  int total = 0, lastPercent = -1;
  bool stopSaid = false;
  auto sayStop = [&] {
    if (gStopRequested == 0 || stopSaid) return;
    // Again: a signal before the start was cleared by it.
    worker.RequestStop();
    Complain("stopping the export");
    stopSaid = true;
  };
  while (!worker.IsFinished()) {
    sayStop();
    if (const int t = worker.TakeProgressTotal(); t != 0) {
      total = t;
      worker.HandOff();
    }
    PrintProgress(worker.ProgressCount(), total, &lastPercent);
    worker.WaitForNews(kInfinite);
  }
  sayStop();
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

int RunExportCommand(const CliOptions& options, const std::vector<std::string>& recordings) {
  BackupClip clip;
  if (!ReadBackupClip(recordings, &clip)) {
    Complain("cannot read the clip's recordings");
    return kExportFailed;
  }
  BackupRequest request;
  BackupRefusal refusal;
  if (!BuildBackupRequest(clip, ChoiceOf(options, clip), time(nullptr), &request, &refusal)) {
    Complain(refusal.text.c_str());
    return kExportFailed;
  }
  ComplainOfMissingChannels(request);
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
    if (!RunWorker(worker, &result)) return kExportFailed;
  }
  PrintResult(result);
  return ExitStatusOf(result);
}

}  // namespace korvo
