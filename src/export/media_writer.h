// The Matroska and MP4 writer of one channel's export, through libavformat.
//
// Pictures are copied as recorded, each at its recorded time in whole
// milliseconds from the first written picture (no time grid). A subtitle
// track shows the recorder's clock for every second that holds pictures, in
// the DLS form the player shows on screen; chapters name the stretches of
// recording and the gaps between them.
//
// Matroska carries the recorded µ-law sound byte for byte, each run at its
// recorded time. MP4 cannot carry µ-law: its sound is encoded to AAC, with
// silence where nothing was recorded, so that it plays in browsers, phones
// and office PCs (H.265 is tagged `hvc1` there for the same reason).
//
// The file is created new under its work name at the first usable key
// picture and claimed under "<name>.mkv" / "<name>.mp4" (or the next free
// numbered name) once it is whole; a failure removes it.
//
// One thread at a time; the slot that holds the writer serialises callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/avi_file.h"

namespace korvo {

enum class MediaContainer { Matroska, Mp4 };

// "mkv" / "mp4"; false for anything else (AVI has its own writer).
bool MediaContainerOf(const std::string& format, MediaContainer* out);
const char* MediaContainerExtension(MediaContainer container);

// A stretch of the export without pictures, in recorder microseconds.
struct MediaGap {
  int64_t fromUs = 0, toUs = 0;
};

// A reviewer's mark of a picture of the writer's channel: a chapter of its
// own, named by its note.
struct MediaMark {
  int64_t atUs = 0;  // recorder microseconds of the marked picture
  std::string note;
};

// What the writer produced, valid after End.
struct MediaWriterStats {
  bool failed = false;
  std::string path;             // the claimed file; empty when none was kept
  std::string error;            // the first failure, naming the file and the cause
  std::vector<std::string> removed;
  uint64_t pictures = 0;        // written, the lead-in pictures included
  uint64_t picturesInRange = 0; // written, of the range's seconds
  uint64_t seconds = 0;         // subtitle lines (seconds with pictures)
  uint64_t audioBytes = 0;      // recorded sound bytes taken in (µ-law)
  uint64_t chapters = 0;
  PictureLosses lost{};
  std::string soundNote;        // how the sound was stored, in words
};

class CMediaWriter {
 public:
  // `name`: the output path without extension. `begin`, `end`: the range's
  // recorder seconds; `dlsMode`, `dlsSwitch` as for the AVI subtitles.
  CMediaWriter(MediaContainer container, const std::string& name, uint32_t begin, uint32_t end, int dlsMode,
               uint32_t dlsSwitch);
  ~CMediaWriter();
  CMediaWriter(const CMediaWriter&) = delete;
  CMediaWriter& operator=(const CMediaWriter&) = delete;

  // Before the first frame: the gaps the chapters mark.
  void SetGaps(std::vector<MediaGap> gaps) { gaps_ = std::move(gaps); }
  // Before the first frame: the marks that get chapters of their own.
  void SetMarks(std::vector<MediaMark> marks) { marks_ = std::move(marks); }
  // 0 taken (or left out, counted); -2 once the writer has failed.
  int AddFrame(uint32_t seconds, uint32_t milliseconds, const uint8_t* data, uint32_t length, bool isAudio,
               bool isKey);
  // Finishes and claims the file (or removes it after a failure).
  void End();
  const MediaWriterStats& stats() const { return stats_; }

 private:
  struct Impl;
  bool Open(const uint8_t* data, uint32_t length);
  int AddPicture(int64_t ms, uint32_t seconds, const uint8_t* data, uint32_t length, bool isKey);
  int AddSound(int64_t ms, const uint8_t* data, uint32_t length);
  bool WriteClockLine(uint32_t second);
  bool Fail(const std::string& what, int averror);
  void Discard();
  void Lose(PictureLoss loss, uint32_t seconds);

  MediaContainer container_;
  std::string name_;
  uint32_t begin_, end_;
  int dlsMode_;
  uint32_t dlsSwitch_;
  std::vector<MediaGap> gaps_;
  std::vector<MediaMark> marks_;
  std::unique_ptr<Impl> impl_;
  MediaWriterStats stats_;
};

}  // namespace korvo
