// The AVI backup worker: copies a time range of chosen channels out of the
// clip into one AVI file (with its SAMI file) per channel.
//
// The worker loads a pair of file managers of its own over the clip's
// recordings, counts the frame groups of the range, hands the total to its
// owner (the backup dialog, or the command line) and waits for the answer,
// then walks every chosen channel's video entries group by group (a GopStart
// together with its KeyPicture, every other picture alone, each with the
// sound recorded up to the next picture) and feeds them to the player view's
// AVI writer slot, one writer per channel.
//
// Range: an export of seconds A..B carries every picture of those seconds,
// the last picture of the recording included, from the start of the group
// that holds the first of them (the last GopStart at or before it, or the
// first GopStart when A precedes the recording), so that the first pictures
// decode.
//
// The owner reads the flags and counters below from its own thread (they
// are single atomic words) and may sleep in WaitForNews until the worker
// hands over its total, moves its progress or ends. A job ends with the progress count at
// kBackupFinished and the active flag cleared; its outcome (completed,
// stopped, failed, nothing written) and what each channel wrote are then in
// Result().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/clip_marks.h"
#include "export/avi_writer_slot.h"
#include "app/calendar_time.h"
#include "export/source_evidence.h"
#include "platform/sync.h"
#include "store/file_manager.h"

namespace korvo {

// The progress count of a worker that has finished (the largest int).
constexpr int kBackupFinished = 2147483647;

// The overwrite question, asked when a channel's AVI file exists already;
// the file's path follows in the format of kOverwritePathLine.
inline constexpr const char* kOverwriteQuestion = "File already exist. Overwrite?";
inline constexpr const char* kOverwritePathLine = "\n(%s)";
// Numbered names " (2)" ... are tried up to this number.
constexpr int kMaxNumberedName = 999;

enum class BackupOverwriteAnswer {
  Yes,     // delete the existing file and write under its name
  No,      // write under the first free numbered name
  Cancel,  // end the job here (it still ends as completed)
};
// Asked on the worker's thread with the existing AVI file's path.
using BackupOverwritePrompt = std::function<BackupOverwriteAnswer(const std::string& aviPath)>;

enum class BackupJobStatus {
  Running,         // not finished yet
  Completed,       // ran to its end and wrote every picture of the range
  Stopped,         // StopBackup ended it
  Failed,          // the recordings could not be loaded, or a file could not be created or written
  NothingWritten,  // ran to its end, but the range held nothing to write
  Incomplete,      // ran to its end and wrote files, but left pictures of the range or asked-for channels out
  Cancelled,       // the overwrite question was answered with Cancel
};
const char* BackupJobStatusName(BackupJobStatus status);

// What became of one channel that was asked for.
enum class ChannelOutcome {
  Exported,         // its files hold every picture of the range
  PicturesLeftOut,  // its files were written, but pictures of the range are missing
  NothingInRange,   // the range holds no picture of it: no file
  NotInClip,        // the clip holds no recording of it
  Failed,           // its files could not be created or written
  Stopped,          // not exported: the job was stopped first
  Cancelled,        // not exported: the job was cancelled first
  AfterFailure,     // not exported: the job ended at an earlier channel's failure
};
const char* ChannelOutcomeText(ChannelOutcome outcome);

// A stretch of a channel's range without pictures: from the picture before
// it to the picture after it.
struct RecordingGap {
  StreamTime from, to;
};

// A picture of the range the export left out: its time, its entry number
// in the recording's index, and why.
struct LeftOutPicture {
  StreamTime time;
  int64_t entry = -1;
  PictureLoss why = PictureLoss::Other;
};

// What one chosen channel produced.
struct BackupChannelResult {
  int channel = 0;             // 0-based
  ChannelOutcome outcome = ChannelOutcome::Exported;
  bool found = false;          // the clip holds a recording of the channel
  bool writerOpened = false;   // OpenAviWriter succeeded
  bool failed = false;         // writer not opened, files not created, chunks refused
  std::string name;            // output name without extension
  int dlsMode = 0;
  uint32_t dlsSwitch = 0;
  uint64_t groups = 0;         // frame groups handed to the writer
  uint64_t unreadGroups = 0;   // groups whose entries or bytes could not be read
  std::vector<std::string> aviPaths;  // files kept on disk (more than one past the size limit)
  std::vector<std::string> samiPaths;
  uint64_t pictures = 0;       // pictures in the files, the group start before the range included
  uint64_t seconds = 0;
  uint64_t audioBytes = 0;
  // The pictures the clip holds in the range's seconds (begin..end), the
  // ones of them written, and why the others were left out.
  uint64_t picturesInRange = 0;
  uint64_t picturesWrittenInRange = 0;
  PictureLosses lost{};
  std::string error;                 // a file could not be created or written, and why
  std::vector<std::string> removed;  // its incomplete files, removed
  // Coverage of the range by the clip's pictures (set when picturesInRange
  // is not 0): the first and last picture of the range, the usual interval
  // between pictures (the median) and every gap longer than two of them.
  StreamTime firstPicture, lastPicture;
  uint32_t pictureIntervalUs = 0;
  std::vector<RecordingGap> gaps;
  // The AVI's time grid (slots per second) and the largest distance between
  // a picture's place in the file and its recorded time.
  int gridRate = 0;
  int64_t largestOffsetUs = 0;
  uint64_t picturesOffTime = 0;  // more than one slot from their recorded time
  // Matroska and MP4: every picture at its recorded time; how the sound
  // was stored; the chapters marking the recording and its gaps.
  bool exactTimes = false;
  std::string soundNote;
  uint64_t chapters = 0;
  // The lead-in: pictures of the group the range starts in, before the
  // range, written so that the first pictures decode.
  std::vector<StreamTime> leadIn;
  // Left-out pictures whose time and entry are known here (those the
  // range's start rule or the time order leaves out, and unreadable ones).
  std::vector<LeftOutPicture> leftOut;
  uint64_t PicturesLeftOut() const {
    return picturesInRange > picturesWrittenInRange ? picturesInRange - picturesWrittenInRange : 0;
  }
};

struct BackupJobResult {
  BackupJobStatus status = BackupJobStatus::Running;
  bool loadFailed = false;  // LoadIndexFiles or LoadDataFiles failed
  bool cancelled = false;   // the overwrite question was answered with Cancel
  std::string error;        // the first channel's error (a file not created or written)
  // The evidence sheet written next to the files (SHA256SUMS, the JSON and
  // PDF reports), or why it could not be.
  std::vector<std::string> sheetPaths;
  std::string sheetError;
  // Every channel asked for (those exported in the order they were, then
  // those that were not), each with its outcome.
  std::vector<BackupChannelResult> channels;
  // Work files in the output folder that no running export holds: what an
  // interrupted export left (never under a final name).
  std::vector<std::string> leftovers;
  size_t FilesWritten() const;
  uint64_t PicturesLeftOut() const;
};

// What the owner hands to the worker before StartBackup.
struct BackupRequest {
  std::vector<int> channels;            // 0-based, ascending
  std::vector<int> missingChannels;     // asked for, but the clip holds no recording of them
  uint32_t begin = 0, end = 0;          // recorder seconds
  int beginDlsFlag = 0, endDlsFlag = 0; // the dialog's "shown one hour later"
  int beginMark = 0, endMark = 0;       // the dialog's "DLS Endtime" check states
  int dlsNamingMode = 0;                // 0, 1 or 2 (see backup_dls.h)
  std::vector<std::string> recordings;  // one container path per recording
  std::string outputFolder;             // save path plus the date folder
  std::string format = "avi";           // the container: "avi", "mkv" or "mp4"
};

// The work files in `folder` that no export is writing (none holds their
// lock): what an interrupted export left behind.
std::vector<std::string> FindLeftoverWorkFiles(const std::string& folder);

// Builds "<folder>/[CHnn]<date>-hhmmss" (mode 0), the same one hour later
// with " (DLS)" (mode 1), or with an apostrophe after the hour digits and
// " (DLS)" (mode 2); the date in the field order of date-format `code`.
std::string FormatBackupFileName(const std::string& folder, int namingMode, int code,
                                 const CalendarTime& t, int channel);

// Fills the coverage fields of `out` from the times of the channel's
// pictures in the range (any order).
void DescribeCoverage(std::vector<StreamTime> times, BackupChannelResult* out);

// The files an earlier export under `name` (no extension) left: its AVI and
// SAMI files and every numbered part of them ("<name>_2.avi", ...).
std::vector<std::string> ExportFilesNamed(const std::string& name);

class CAVIBackupThread {
 public:
  // `slot`: the writer slot the channels are written through (the player
  // view's in the application, a slot of its own on the command line).
  explicit CAVIBackupThread(std::shared_ptr<IAviWriterSlot> slot);
  ~CAVIBackupThread();
  CAVIBackupThread(const CAVIBackupThread&) = delete;
  CAVIBackupThread& operator=(const CAVIBackupThread&) = delete;

  // Set-up; only while no job runs.
  void SetRequest(const BackupRequest& request);
  void SetOverwritePrompt(BackupOverwritePrompt prompt);
  // Called on the worker's thread when it hands over its total and when
  // the job ends (while StopBackup still waits for it), for an owner that
  // cannot sleep in WaitForNews: a window posts itself a look at the worker.
  void SetNewsHook(std::function<void()> hook) { newsHook_ = std::move(hook); }
  // Paced: a 1 ms pause after every written group keeps playback and the
  // interface responsive (the default). Headless exports switch it off.
  void SetPaced(bool paced) { paced_ = paced; }

  // Stops a running job, then starts a new one on a thread of its own.
  // False when the thread cannot be started (the job then is Failed).
  bool StartBackup();
  // Ends the job and returns once the worker has left it. A worker waiting
  // for the hand-off is released.
  void StopBackup();
  // Asks the job to end without waiting for it: one atomic store, safe in a
  // signal handler. The job ends after the group it is writing, and its end
  // wakes WaitForNews.
  void RequestStop() { run_.store(0); }

  // The name (without extension) channel `channel` is written under for a
  // job beginning at `begin`, in the request's naming mode and the
  // FILENAMETYPE setting.
  std::string MakeBackupFileName(const CalendarTime& begin, int channel) const;

  // The worker's thread procedure.
  static int BackupThreadProc(CAVIBackupThread* worker);

  // --- Polled by the owner.
  int ProgressCount() const { return progressCount_.load(); }
  // The total of frame groups, once per job; 0 when none is waiting.
  int TakeProgressTotal() { return progressTotal_.exchange(0); }
  // The owner's answer to the total: the worker goes on.
  void HandOff();
  // Waits up to `timeoutMs` for the worker to hand over its total, to move
  // its progress count or to finish; true when one of them came.
  bool WaitForNews(uint32_t timeoutMs) { return news_.Wait(timeoutMs); }
  void SetPause(bool pause);
  bool IsActive() const { return active_.load() != 0; }
  bool IsRunning() const { return run_.load() != 0; }
  bool IsCompleted() const { return completed_.load() != 0; }
  bool IsFailed() const { return failed_.load() != 0; }
  bool IsFinished() const { return progressCount_.load() == kBackupFinished; }
  // The outcome; complete once IsFinished().
  BackupJobResult Result() const;

 private:
  // --- The job, on the worker's thread.
  void RunJob();
  // Counting pass: the frame groups the owner scales its progress to.
  int64_t CountGroups() const;
  // Hands `total` to the owner and waits for its answer (or a stop).
  void WaitForHandOff(int64_t total);
  // Starts the clip's hash and check beside the job (see source_).
  void StartExaminingSource();
  // Sets active_ to `active` and wakes StopBackup.
  void SetActive(int active);
  void ExportChosenChannels(BackupJobResult* result);
  void WaitWhilePaused();
  bool ChooseName(const CalendarTime& b0, int channel, std::string* name);
  // One channel: its daylight-saving mode, a writer of its own, its groups.
  void ExportChannel(int channel, const std::string& name, BackupChannelResult* out);
  // Counts the channel's pictures of the range and those the range's start
  // rule cannot carry.
  void CountPicturesInRange(const CIndexFile& r, BackupChannelResult* out) const;
  void WriteGroups(CIndexFile& r, CDataFile& d, BackupChannelResult* out);
  // The end (exclusive) of the frame group that starts at `*i`.
  static size_t GroupEnd(const CIndexFile& r, size_t* i);
  // Reads list positions [s, e) of `r` and hands their picture and sound to
  // the writer: 0 handed over, -1 the entries or their bytes cannot be read,
  // -2 the writer has failed (nothing more can be written).
  int WriteGroup(CIndexFile& r, CDataFile& d, size_t s, size_t e, int channel);
  // The sound of a group read into `d`, run by run with its own times.
  int WriteGroupSound(const std::vector<FrameIndexEntry>& entries, const CDataFile& d, int channel);
  // Recorded times (microseconds) of the pictures the channel's export hands over.
  std::vector<int64_t> PictureTimesUs(const CIndexFile& r) const;
  // The evidence sheet next to the files (see evidence_sheet.h).
  void WriteSheet(BackupJobResult* result);
  // The clip's marks of the job's range and channels, into marks_.
  void LoadMarks();
  void Finish(BackupJobResult* result);
  // Entries for the asked-for channels the job did not reach or the clip does not hold.
  void AddChannelsNotExported(ChannelOutcome why, BackupJobResult* result) const;

  // Called from the worker's thread only; the slot locks its own maker.
  std::shared_ptr<IAviWriterSlot> slot_;
  // --- Written by the owner only while no job runs; read by the worker.
  BackupRequest request_;
  BackupOverwritePrompt prompt_;
  std::function<void()> newsHook_;
  std::atomic<bool> paced_{true};

  // --- The running job's copy of the request and its own file managers:
  // worker thread only, between the start and the end of a job.
  BackupRequest job_;
  std::vector<ClipMark> marks_;
  CIndexFileManager indexFiles_;
  CDataFileManager dataFiles_;

  // --- Single words shared with the owner, no lock.
  std::atomic<int> run_{0};
  std::atomic<int> pause_{0};
  std::atomic<int> active_{0};
  std::atomic<int> completed_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> progressCount_{0};
  std::atomic<int> progressTotal_{0};
  CEvent news_{false, false};  // set with the total handed over, each group written, and at the end

  // --- stateMutex_ guards handedOff_; pause_, run_ (but for RequestStop)
  // and active_ change under it too, so that a waiter on stateChanged_ (the
  // worker while paused or waiting for its hand-off, StopBackup) sees every
  // change. Lock order: threadMutex_, then stateMutex_; never together with
  // resultMutex_.
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  bool handedOff_ = false;

  // --- The clip's hash and check for the evidence sheet, made on a thread
  // of their own while the job writes: started and taken by the worker
  // thread only.
  std::future<SourceEvidence> source_;

  // --- resultMutex_ guards result_ (written by the worker, read by the owner).
  mutable std::mutex resultMutex_;
  BackupJobResult result_;

  // --- threadMutex_ serialises StartBackup, StopBackup and the destructor
  // around thread_. Lock order: threadMutex_, then resultMutex_.
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace korvo
