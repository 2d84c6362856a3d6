// The player view's AVI writer slot as the backup worker sees it: open one
// maker for a channel, hand it frames, close it. The view holds a
// CAviWriterSlot; the worker knows only IAviWriterSlot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/avimaker.h"
#include "export/media_writer.h"

namespace korvo {

// What one opened writer produced, handed back by CloseAviWriter.
struct AviWriterResult {
  bool failed = false;  // files not created, chunks refused or failed, pictures refused
  std::vector<std::string> aviPaths;
  std::vector<std::string> samiPaths;
  uint64_t pictures = 0;
  uint64_t seconds = 0;
  uint64_t audioBytes = 0;
  uint64_t picturesInRange = 0;  // of the backup's begin..end seconds
  PictureLosses lost{};          // pictures of the range left out, by reason
  int gridRate = kAviGridBaseRate;  // slots per second of the files' time grid
  int64_t largestOffsetUs = 0;      // largest distance of a picture's slot from its recorded time
  uint64_t picturesOffTime = 0;     // pictures more than one slot from their recorded time
  std::string error;             // the first file that could not be created or written, and why
  std::vector<std::string> removed;  // incomplete files removed after that
  // Matroska and MP4: pictures at their exact recorded times (no grid:
  // gridRate is 0), how the sound was stored, and the chapters written.
  bool exactTimes = false;
  std::string soundNote;
  uint64_t chapters = 0;
};

class IAviWriterSlot {
 public:
  virtual ~IAviWriterSlot() = default;
  // The container of the writers opened from now on: "avi" (the default),
  // "mkv" or "mp4". -1 for a container the slot cannot write.
  virtual int SetExportFormat(const std::string& format) { return format == "avi" ? 0 : -1; }
  // The gaps of the opened writer's range, before its first frame; the
  // Matroska and MP4 writers mark them with chapters. -1 when the slot is empty.
  virtual int SetExportGaps(const std::vector<MediaGap>& gaps) {
    (void)gaps;
    return 0;
  }
  // The reviewer's marks of the opened writer's channel and range, before
  // its first frame; the Matroska and MP4 writers give each a chapter.
  virtual int SetExportMarks(const std::vector<MediaMark>& marks) {
    (void)marks;
    return 0;
  }
  // Creates the slot's maker and begins it for `channel`, with `name` (no
  // extension) as the output name. -1 when the slot already holds a maker
  // (nothing changes) or it cannot be created; else 0.
  virtual int OpenAviWriter(uint32_t begin, uint32_t end, const std::string& name, int channel,
                            int dlsMode, uint32_t dlsSwitch) = 0;
  // Names the output "<name>.avi" / "<name>.smi". -1 when the slot is empty.
  virtual int SetAviExplicitNames() = 0;
  // The slots per second of the time grid (30, 60, ...: ChooseAviGridRate of
  // the pictures to come), before the first frame. -1 when the slot is empty.
  virtual int SetAviGridRate(int rate) = 0;
  // Hands one frame to the maker under its lock. -1 when the slot is empty;
  // -2 when the maker has failed (a file could not be created or written),
  // so that the caller stops feeding it; else 0.
  virtual int WriteAviFrame(uint32_t time, int channel, uint32_t milliseconds, const uint8_t* bytes,
                            uint32_t length, bool isAudio, bool isKey) = 0;
  // Ends and deletes the maker (its files drain and close first) and
  // reports what was written. -1 when the slot was empty, else 0.
  virtual int CloseAviWriter(AviWriterResult* result) = 0;
};

class CAviWriterSlot : public IAviWriterSlot {
 public:
  // `window` receives the writer's 1200/1201 messages; may be null.
  explicit CAviWriterSlot(IAviMessageSink* window) : window_(window) {}
  ~CAviWriterSlot() override;

  int SetExportFormat(const std::string& format) override;
  int SetExportGaps(const std::vector<MediaGap>& gaps) override;
  int SetExportMarks(const std::vector<MediaMark>& marks) override;
  int OpenAviWriter(uint32_t begin, uint32_t end, const std::string& name, int channel, int dlsMode,
                    uint32_t dlsSwitch) override;
  int SetAviExplicitNames() override;
  int SetAviGridRate(int rate) override;
  int WriteAviFrame(uint32_t time, int channel, uint32_t milliseconds, const uint8_t* bytes,
                    uint32_t length, bool isAudio, bool isKey) override;
  int CloseAviWriter(AviWriterResult* result) override;

  // Paced: every frame hand-over keeps the maker's lock 5 ms longer, so that
  // playback and the interface stay responsive during a backup (the
  // default). Headless exports switch it off.
  // Any thread, also while a backup runs.
  void SetPaced(bool paced) { paced_.store(paced); }
  // Size limit of each file part of later writers (for tests of the roll-over).
  void SetMaxFileSize(uint32_t bytes) { maxFileSize_.store(bytes); }

 private:
  IAviMessageSink* window_;
  // Read by the backup worker in every hand-over, set from any thread.
  std::atomic<bool> paced_{true};
  std::atomic<uint32_t> maxFileSize_{kAviMaxFileSize};
  // --- mutex_ guards format_, maker_ and media_ (at most one of the two
  // is set). Lock order: mutex_, then the maker's lock.
  std::mutex mutex_;
  std::string format_ = "avi";
  std::unique_ptr<CAvimaker> maker_;
  std::unique_ptr<CMediaWriter> media_;
};

}  // namespace korvo
