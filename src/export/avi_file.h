// One channel's AVI file (RIFF AVI with an idx1 index, "00db" video and
// "01wb" mu-law audio chunks) and its SAMI subtitle file, written by a
// writer thread of its own from a bounded record queue.
//
// The writer keeps the recorded time (see avi_grid.h): every picture goes to
// the slot of a constant grid (30 a second, or a multiple) nearest its
// recorded time from the file's first picture, slots no picture falls in are
// empty video chunks, and sound is placed by its own recorded time, with
// mu-law silence (0x7F) for stretches without sound. One subtitle line per
// recorded second starts where that second starts in the file and says what
// it holds (its pictures, whether it has sound); a blank line ends the last
// one at the file's end.
//
// File layout: the 2048-byte header block (hdrl list, JUNK filler, and the
// "movi" list header at 2036) is written last, at close; chunks start at
// 2048; idx1 follows the last chunk. A file that would grow past the size
// limit is finished and the writing goes on in a next, complete file named
// with the part number appended ("<name>_2.avi", "<name>_2.smi", ...).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/calendar_time.h"
#include "export/avi_grid.h"
#include "export/avi_message_sink.h"
#include "export/file_hash.h"
#include "platform/file.h"
#include "store/payload_codec.h"

namespace korvo {

// The largest size of one file; a chunk that would pass it goes to the next part.
constexpr uint32_t kAviMaxFileSize = 0xFEFFF7FF;
// Bound of the record queue between the backup worker and the writer.
constexpr size_t kAviQueueBytes = 4u * 1024u * 1024u;
// Every queued record: this header, then its data.
constexpr size_t kAviRecordHeaderBytes = 40;
// The header block at the start of the file; chunks follow it.
constexpr uint32_t kAviHeaderBytes = 2048;
// The "movi" list header sits right before the first chunk.
constexpr uint32_t kAviMoviListPosition = 2036;
// mu-law: 8000 one-byte samples per second; 0x7F is silence.
constexpr uint32_t kAviAudioBytesPerSecond = 8000;
constexpr uint8_t kMuLawSilence = 0x7F;
// Sound is written every third second as one chunk.
constexpr uint32_t kAviAudioChunkBytes = 3 * kAviAudioBytesPerSecond;
constexpr int kAviPicturesPerSecond = 30;

// SAMI header, in this order, written at open; footer written at close.
extern const char* const kSamiHeader[6];
extern const char kSamiFooter[];

// The time a subtitle line shows for second `second` and whether it is the
// marked form (apostrophe after the hour), by DLS mode 0..4 and switch time
// `dlsSwitch`. `startsWithPicture`: a second that opens with a picture (not
// the first second, not a filler second).
void ShowSubtitleTime(int dlsMode, uint32_t dlsSwitch, uint32_t second, bool startsWithPicture,
                      uint32_t* shown, bool* marked);

// Why a recorded picture of the export's range did not reach the file.
enum class PictureLoss : int {
  Unreadable,    // its index entries or bytes could not be read from the clip
  NoGroupStart,  // no group start before it, so it cannot be decoded
  NoKeyPicture,  // it came before the channel's first usable key picture
  TooLarge,      // larger than the writer's queue
  TimeOrder,     // its time is before the previous picture's
  SecondFull,    // more than 30 pictures in its second, or a time past the second's end
  WriteFailed,   // the file could not be created or written
  EmptyKeyPicture,  // its group's key picture has no bytes, so the group cannot be decoded
  Other,
};
constexpr int kPictureLossKinds = static_cast<int>(PictureLoss::Other) + 1;
using PictureLosses = std::array<uint64_t, kPictureLossKinds>;
// A short explanation for reports ("recorded out of time order", ...).
const char* PictureLossText(PictureLoss loss);
inline void AddLosses(PictureLosses* to, const PictureLosses& from) {
  for (int i = 0; i < kPictureLossKinds; ++i) (*to)[i] += from[i];
}

// What a closed file (all its parts) holds; read after Close.
// Numbered names an export tries for one file, "<name> (2)" to this.
constexpr int kMaxNumberedExportName = 999;

struct AviFileStats {
  std::vector<std::string> aviPaths;  // every AVI part kept on disk, in order
  std::vector<std::string> samiPaths;
  uint64_t pictures = 0;      // non-empty video chunks
  uint64_t emptyChunks = 0;   // empty video chunks (slots of the grid no picture fell in)
  uint64_t seconds = 0;       // seconds written, with pictures or filler
  uint64_t audioBytes = 0;
  uint64_t discardedPictures = 0;  // dropped by the time rules of a second
  int writeErrors = 0;        // chunks refused or failed (each posted as 1201)
  uint64_t producerWaits = 0; // times a producer waited for room in the queue
  // Pictures of the backup's range (its begin..end seconds) written, and
  // those of the range the time rules of a second left out.
  uint64_t picturesInRange = 0;
  PictureLosses lost{};
  // The grid the pictures were placed on and the largest distance between a
  // picture's slot time and its recorded time.
  int gridRate = kAviGridBaseRate;
  int64_t largestOffsetUs = 0;
  uint64_t picturesOffTime = 0;  // placed more than one slot from their recorded time
  // A file could not be created or written: `error` names the file and the
  // system's reason; every part of this file was then removed (`removed`),
  // so that no incomplete file stays behind.
  bool broken = false;
  std::string error;
  std::vector<std::string> removed;
};

class CAVIFile {
 public:
  CAVIFile();
  ~CAVIFile();
  CAVIFile(const CAVIFile&) = delete;
  CAVIFile& operator=(const CAVIFile&) = delete;

  // Creates "<prefix>avi" (or "<prefix>tmp" when temporary) with the header
  // block reserved and, with subtitles, "<prefix>smi" (or "<prefix>tmp2")
  // with the SAMI header. Closes anything open first. On failure nothing
  // stays open or on disk and false is returned.
  bool Open(bool subtitles, const std::string& prefix, bool temporary);
  // `rate`: the slots of the time grid per second (30, 60, ...).
  void SetVideo(int width, int height, double rate, uint32_t fourcc);
  // The fixed audio track: mu-law, 1 channel, 8000 samples/s, 8 bits.
  void AddAudioTrack();
  // Chunk writers of the writer thread; false when refused (temporary mode,
  // file not open) or failed (size limit even in a fresh part, write error:
  // then 1201 is posted).
  bool WriteVideoChunk(uint32_t length, const uint8_t* data, bool isKey);
  bool WriteAudioChunk(const uint8_t* data, uint32_t length);
  // Lets the writer drain the queue and write the sound up to the end of
  // the last picture, ends the writer thread, completes the index, header and SAMI
  // footer. A file without any video chunk is deleted with its SAMI file.
  void Close();
  bool IsOpen() const { return open_; }
  // A write failed: nothing more is written, and Close removes every part.
  // Any thread may ask.
  bool IsBroken() const { return broken_.load(); }
  // Why Open failed (the file and the system's reason).
  const std::string& OpenError() const { return stats_.error; }

  // Set-up by the maker between Open and StartWriter.
  void SetBackupInfo(const CalendarTime& begin, const CalendarTime& end,
                     const CalendarTime& dlsSwitch, int dlsMode, int channel, VideoCodec codec);
  void SetMessageSink(IAviMessageSink* sink) { sink_ = sink; }
  // The size limit of one part (tests use a small one to see parts roll over).
  void SetMaxFileSize(uint32_t bytes) { maxFileSize_ = bytes; }
  void ResetQueue();
  // Starts the writer thread (the file was opened with it held back).
  bool StartWriter();

  // Producer side (the backup worker). A picture waits for room in the
  // queue rather than being dropped; false only when it can never fit or no
  // writer runs. Audio is queued the same way.
  bool QueueVideo(int channel, uint32_t seconds, uint32_t milliseconds, bool isKey,
                  const uint8_t* data, uint32_t length);
  bool QueueAudio(uint32_t seconds, uint32_t milliseconds, const uint8_t* data, uint32_t length);

  // Called by the writer thread before it handles each record; lets tests
  // slow the writer down to see the queue fill. Set before StartWriter.
  void SetRecordHookForTest(std::function<void()> hook) { recordHook_ = std::move(hook); }
  // Called (queue lock held: it must not call back) when a producer starts
  // to wait for room. Set before StartWriter.
  void SetWaitHookForTest(std::function<void()> hook) { waitHook_ = std::move(hook); }

  // Valid after Close (and until the next Open).
  const AviFileStats& Stats() const { return stats_; }

 private:
  struct IndexEntry {
    uint32_t tag, flags, offset, length;
  };
  // What one recorded second of the file holds, for its subtitle line.
  struct SecondTally {
    int pictures = 0;
    bool sound = false;
  };

  bool OpenPart(int part);
  void FinishPart();
  void DeleteCurrentPart();
  // Notes the finished part's hashes under its final names.
  void NoteFinishedHashes(std::future<std::string>* aviHash);
  void RemoveFile(const std::string& work, const std::string& shown);  // listed in stats_.removed when it went
  std::string PartPrefix(int part) const;
  bool WriteChunk(uint32_t tag, const uint8_t* data, uint32_t length, bool isKey);
  void BuildHeader(uint8_t* header, uint32_t moviEnd, bool indexWritten) const;
  void WriteSami(const std::string& text);

  bool PushRecord(const uint8_t* header, const uint8_t* data, uint32_t length);
  bool PopRecord(std::vector<uint8_t>* buffer);
  void WriterMain();
  void HandleRecord(const uint8_t* record);
  void HandlePicture(uint32_t second, uint32_t ms, bool key, const uint8_t* data, uint32_t length);
  void HandleSound(uint32_t second, uint32_t ms, const uint8_t* data, uint32_t length);
  void WriteEmptySlotsBefore(int64_t slot);
  void WritePictureAt(int64_t slot, bool key, const uint8_t* data, uint32_t length, uint32_t second);
  // The sound byte (from the file's first picture) that plays with `slot`.
  int64_t SoundByteAt(int64_t slot) const;
  // Writes the pending sound up to sound byte `upTo`, in chunks; with `pad`
  // silence fills what no sound reached.
  void FlushSound(int64_t upTo, bool pad);
  // The subtitle lines of every second before `second` not written yet.
  void WriteLinesBefore(uint32_t second);
  void WriteSubtitleLine(uint32_t second);
  // The blank line that ends the last subtitle at the part's end.
  void WriteSubtitleEnd();
  void FinishFile();
  void RollOverIfNeeded(uint64_t bytesNeeded, uint32_t chunksNeeded);
  void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam);
  // Records the first failure with the system's error text (errno) and
  // stops all further writing.
  void Break(const char* what, const std::string& path);
  // Breaks the file when `work` no longer names the open `file`; the
  // message names the file by `shown`, its final name.
  void CheckStillInPlace(const CFile& file, const std::string& work, const std::string& shown);
  // Opens a work file beside `finalPath` (created new); its path in `work`.
  bool OpenWorkFile(CFile& file, const std::string& finalPath, std::string* work);
  // Moves the closed part's work files to their final names, numbered
  // when another file took a name meanwhile.
  bool ClaimFinalNames();
  std::string PartPath(int number, int part, const char* extension) const;
  bool InRange(uint32_t second) const { return second >= rangeBegin_ && second <= rangeEnd_; }
  void Lose(PictureLoss loss, uint32_t second, uint64_t count);

  // --- Configuration: written by the maker before StartWriter, read-only
  // while the writer thread runs.
  IAviMessageSink* sink_ = nullptr;
  std::string prefix_;  // as given to Open, ends with "."
  // prefix_ without its "." and without a " (k)" number, and that number
  // (1 when none): the final names are base_, base_ + " (2)", ...
  std::string base_;
  int number_ = 1;
  bool subtitles_ = true;
  bool temporary_ = false;
  int width_ = 0, height_ = 0;
  double rate_ = 30.0;
  uint32_t fourcc_ = 0;
  int audioTracks_ = 0;
  CalendarTime begin_, end_, dlsSwitch_;
  int dlsMode_ = 0;
  int channel_ = 0;
  VideoCodec codec_ = VideoCodec::kH264;
  uint32_t maxFileSize_ = kAviMaxFileSize;
  std::function<void()> recordHook_;
  std::function<void()> waitHook_;

  // --- Files and counts of the current part: touched by the writer thread
  // while it runs, by the caller of Open/Close otherwise (thread start and
  // join order the hand-over).
  CFile avi_;
  CFile sami_;
  std::string aviPath_, samiPath_;  // the final names the part is meant for
  std::string aviWork_, samiWork_;  // where the part is written until it is whole
  bool open_ = false;
  int part_ = 1;
  uint32_t position_ = kAviHeaderBytes;
  uint32_t videoFrames_ = 0;  // video chunks of this part (decides whether it is kept)
  uint32_t audioBytes_ = 0;   // of this part
  uint32_t audioChunks_ = 0;
  std::vector<IndexEntry> index_;
  AviFileStats stats_;
  // The SAMI part's bytes as they are written; its hash is noted for the
  // evidence sheet once the part has its final name.
  Sha256Stream samiHash_;

  // Set by the thread that writes (the writer, or the caller of Open and
  // Close), read by any.
  std::atomic<bool> broken_{false};

  // --- Time bookkeeping: writer thread only.
  uint32_t dlsSwitchSeconds_ = 0;  // G, the DLS switch time in seconds
  uint32_t rangeBegin_ = 0, rangeEnd_ = 0xFFFFFFFFu;  // the backup's seconds
  std::vector<uint8_t> receive_;
  AviGridPlacer grid_;
  bool started_ = false;
  int64_t originUs_ = 0;       // recorded time of the file's first picture
  int64_t lastUs_ = 0;         // recorded time of the last picture written
  int64_t nextSlot_ = 0;       // slots written, over every part
  int64_t partFirstSlot_ = 0;  // the current part's first slot
  // Sound not written yet, from sound byte soundPendingStart_ on (bytes
  // count from the file's first picture, 8000 a second).
  std::vector<uint8_t> soundPending_;
  int64_t soundPendingStart_ = 0;
  uint32_t firstLineSecond_ = 0;
  uint32_t nextLineSecond_ = 0;  // the first second whose subtitle line is not written
  std::map<uint32_t, SecondTally> tallies_;
  uint32_t groupStart_ = 0;     // where the current group of pictures starts in the part
  uint64_t maxGroupBytes_ = 0;  // the largest group so far

  // --- queueMutex_ guards the queue, its counts and spares, stopRequested_.
  // Lock order: the maker's lock (held by the producer), then queueMutex_.
  // Each record is a buffer of its own, handed from the producer to the
  // writer without another copy; the writer's finished buffers go back to
  // the producer as spares.
  std::mutex queueMutex_;
  std::condition_variable dataReady_;  // records queued or stop requested
  std::condition_variable roomFree_;   // the writer took records out
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spareRecords_;
  size_t queuedBytes_ = 0;    // of every record in queue_, headers included
  size_t queueCapacity_ = 0;  // kAviQueueBytes while open, 0 when closed
  bool stopRequested_ = false;
  bool writerRunning_ = false;
  uint64_t producerWaits_ = 0;
  std::thread writer_;
};

}  // namespace korvo
