// The per-backup AVI maker: one CAVIFile per channel number, opened when the
// channel's first usable key picture arrives; every later frame of the
// channel is queued to that file's writer thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "export/avi_file.h"
#include "export/avi_message_sink.h"
#include "app/calendar_time.h"
#include "app/channel_limits.h"
#include "platform/sync.h"

namespace korvo {

// Outcome of one channel of a maker; valid after End.
struct AviChannelResult {
  bool used = false;          // a frame of this channel arrived
  bool opened = false;        // its files were created
  bool openFailed = false;    // its files could not be created
  uint64_t picturesRefused = 0;  // pictures the queue could not take
  PictureLosses lost{};       // pictures of the range the maker left out
  std::string error;          // why the files could not be created
  AviFileStats file;          // what was written
};

class CAvimaker {
 public:
  // Audio entries are cut to this many bytes (120 ms of mu-law).
  static constexpr uint32_t kMaxAudioRecord = 960;

  CAvimaker();
  ~CAvimaker();
  CAvimaker(const CAvimaker&) = delete;
  CAvimaker& operator=(const CAvimaker&) = delete;

  // `path` is the output folder and the explicit name of slot `nameSlot`.
  // `dlsSwitch` is in recorder seconds. Always succeeds here (true).
  bool Begin(IAviMessageSink* window, const std::string& path, int nameSlot, bool temporary,
             int dlsMode, uint32_t dlsSwitch, const CalendarTime& begin, const CalendarTime& end);
  // -1 when not active or the channel number is out of range; -2 once the
  // maker has failed (a file could not be created, or the channel's file
  // could not be written: nothing more will be); else 0 (a frame may still
  // be dropped: see the rules in the source).
  int AddFrame(int channel, uint32_t seconds, uint32_t milliseconds, const uint8_t* data,
               uint32_t length, bool isAudio, bool isKey);
  // Closes every channel's files (each drains its queue first).
  void End();

  // Output named "<name slot>.avi" / ".smi" instead of "[CHnn]hh_mm_ss".
  void SetExplicitNames(bool on) { explicitNames_ = on; }
  // Slots per second of the time grid of the files opened from now on (30,
  // 60, ...; see avi_grid.h). Begin resets it to 30.
  void SetGridRate(int rate) { gridRate_ = rate; }
  // Size limit of each file part (the default is the AVI limit).
  void SetMaxFileSize(uint32_t bytes) { maxFileSize_ = bytes; }

  // The maker's critical section: callers of AddFrame hold it.
  CRecursiveLock& Lock() { return lock_; }
  bool IsActive() const { return active_; }
  bool IsFailed() const { return failed_; }
  const AviChannelResult& ChannelResult(int channel) const { return results_[channel]; }

 private:
  struct ChannelSlot {
    CAVIFile file;
    uint32_t firstVideoSecond = 0;  // 0: no picture yet
    int width = 0, height = 0;      // 0: files not open yet
    bool overflow = false;
  };

  bool OpenChannel(int channel, const uint8_t* data, uint32_t length);
  std::string FilePrefix(int channel) const;
  void ReportProgress(uint32_t seconds);
  // Counts a picture of the backup's range that the maker leaves out.
  void Lose(int channel, PictureLoss loss, uint32_t seconds);

  // --- lock_ is held by every caller of AddFrame; Begin and End run on the
  // same (worker) thread. Lock order: lock_, then a file's queue lock.
  CRecursiveLock lock_;
  // Every channel number a recording can carry has its own slot.
  std::array<ChannelSlot, kChannelCount> slots_;
  std::array<std::string, kChannelCount> names_;
  std::array<AviChannelResult, kChannelCount> results_;
  IAviMessageSink* window_ = nullptr;
  bool active_ = false;
  bool failed_ = true;
  bool explicitNames_ = false;
  bool temporary_ = false;
  bool subtitles_ = true;
  int partCounter_ = 0;
  int dlsMode_ = 0;
  CalendarTime begin_, end_, dlsSwitch_;
  uint32_t beginSeconds_ = 0, endSeconds_ = 0;
  std::string folder_;
  int lastPercent_ = -1;
  int gridRate_ = kAviGridBaseRate;
  uint32_t maxFileSize_ = kAviMaxFileSize;
};

}  // namespace korvo
