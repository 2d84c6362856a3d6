/*
 * Sorts the frames of a backup into one AVI file per channel, opening each file only when a key
 * picture reveals its codec and size. Begin resets the state, AddFrame decides whether a frame is
 * queued, dropped or refused, and End closes the files and keeps their statistics. Pictures left
 * out inside the backup's range are counted by reason in the channel's result. A file that cannot
 * be created stops the whole maker.
 */
#include "export/avimaker.h"

#include <cstdio>

#include "export/avi_picture_format.h"

namespace korvo {
namespace {

// The codec a backup's records carry: what is not MPEG-4 Part 2 or H.265
// is kept as H.264.
VideoCodec BackupCodecOf(VideoCodec codec) {
  return codec == VideoCodec::kMpeg4 || codec == VideoCodec::kH265 ? codec : VideoCodec::kH264;
}

}  // namespace

CAvimaker::CAvimaker() = default;

CAvimaker::~CAvimaker() {
  // Skipped after an explicit End, which has already closed the files.
  if (active_) End();
}

bool CAvimaker::Begin(IAviMessageSink* window, const std::string& path, int nameSlot, bool temporary,
                      int dlsMode, uint32_t dlsSwitch, const CalendarTime& begin,
                      const CalendarTime& end) {
  CSingleLock guard(lock_);
  window_ = window;
  folder_ = path;
  for (auto& n : names_) n.clear();
  // With a slot number out of range all names stay empty, and only the folder form of FilePrefix
  // is of use.
  if (nameSlot >= 0 && nameSlot < kChannelCount) names_[nameSlot] = path;
  temporary_ = temporary;
  dlsMode_ = dlsMode;
  dlsSwitch_ = CalendarFromSeconds(dlsSwitch);
  begin_ = begin;
  end_ = end;
  beginSeconds_ = static_cast<uint32_t>(SecondsFromCalendar(begin));
  endSeconds_ = static_cast<uint32_t>(SecondsFromCalendar(end));
  for (auto& s : slots_) {
    s.firstVideoSecond = 0;
    s.width = s.height = 0;
    s.overflow = false;
  }
  results_ = {};
  gridRate_ = kAviGridBaseRate;
  lastPercent_ = -1;
  active_ = true;
  // failed_ is true before Begin and after End; only Begin clears it.
  failed_ = false;
  return true;
}

std::string CAvimaker::FilePrefix(int channel) const {
  // Both forms end in a dot, ready for the extension. Without explicit names, channel 0 beginning
  // at 09:05:03 gives "/[CH01]09_05_03." below the folder.
  if (explicitNames_) return names_[channel] + ".";
  char name[64];
  if (partCounter_ >= 1) {
    std::snprintf(name, sizeof(name), "/[CH%02d]%02d_%02d_%02d_%d.", channel + 1, begin_.wHour,
                  begin_.wMinute, begin_.wSecond, partCounter_);
  } else {
    std::snprintf(name, sizeof(name), "/[CH%02d]%02d_%02d_%02d.", channel + 1, begin_.wHour,
                  begin_.wMinute, begin_.wSecond);
  }
  return folder_ + name;
}

void CAvimaker::ReportProgress(uint32_t seconds) {
  const int64_t b = SecondsFromCalendar(begin_);
  const int64_t e = SecondsFromCalendar(end_);
  if (seconds <= b || e <= b) return;
  // Multiplied before dividing, to keep the fraction: 50 seconds into a range of 200 is 5000 / 200
  // = 25 percent.
  const int percent = static_cast<int>((seconds - b) * 100 / (e - b));
  // Many frames fall into the same percent; only a change sends a message.
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (percent >= 1 && percent <= 100 && window_ != nullptr) {
    window_->OnAviMessage(kMsgAviProgress, 1, percent);
  }
}

void CAvimaker::Lose(int channel, PictureLoss loss, uint32_t seconds) {
  // Both ends of the range are included; pictures outside it are dropped uncounted.
  if (seconds >= beginSeconds_ && seconds <= endSeconds_) ++results_[channel].lost[static_cast<int>(loss)];
}

bool CAvimaker::OpenChannel(int channel, const uint8_t* data, uint32_t length) {
  PictureFormat format;
  // An unreadable picture is no failure of the maker: failed_ stays clear, and AddFrame tries
  // again with the next key picture.
  if (!ProbePictureFormat(data, length, &format)) return false;
  ChannelSlot& slot = slots_[channel];
  slot.file.SetMessageSink(window_);
  slot.file.SetMaxFileSize(maxFileSize_);
  if (!slot.file.Open(subtitles_, FilePrefix(channel), temporary_)) {
    results_[channel].openFailed = true;
    results_[channel].error = slot.file.OpenError();
    if (!failed_ && window_ != nullptr) window_->OnAviMessage(kMsgAviProgress, 0, 1);
    // Holds for the maker, not just this channel: AddFrame answers -2 to every channel from here
    // on.
    failed_ = true;
    return false;
  }
  slot.file.SetVideo(format.width, format.height, gridRate_, FourCcForCodec(format.codec));
  slot.file.AddAudioTrack();
  slot.file.SetBackupInfo(begin_, end_, dlsSwitch_, dlsMode_, channel, BackupCodecOf(format.codec));
  slot.file.ResetQueue();
  slot.file.StartWriter();
  // A width other than 0 tells AddFrame that the file is open, so it is set only after everything
  // above has succeeded.
  slot.width = format.width;
  slot.height = format.height;
  results_[channel].opened = true;
  return true;
}

int CAvimaker::AddFrame(int channel, uint32_t seconds, uint32_t milliseconds, const uint8_t* data,
                        uint32_t length, bool isAudio, bool isKey) {
  // The lock is recursive, so a caller that already holds it through Lock() can enter.
  CSingleLock guard(lock_);
  if (!active_) return -1;
  if (channel < 0 || channel >= kChannelCount) return -1;
  if (failed_) return -2;
  ChannelSlot& slot = slots_[channel];
  results_[channel].used = true;
  if (slot.file.IsBroken()) return -2;

  // Once a picture is refused, those that build on it cannot be decoded, so the channel waits for
  // a key picture. If picture 10 is refused and the next key is 30, pictures 11 to 29 count as
  // NoKeyPicture and sound in between is dropped.
  if (slot.overflow) {
    if (isAudio || !isKey) {
      if (!isAudio) Lose(channel, PictureLoss::NoKeyPicture, seconds);
      return 0;
    }
    slot.overflow = false;
  }
  if (slot.firstVideoSecond == 0) {
    // Sound ahead of the first picture is dropped without being counted.
    if (isAudio) return 0;
    slot.firstVideoSecond = seconds;
  }
  ReportProgress(seconds);

  if (isAudio) {
    // Sound is queued in records of at most 960 bytes; a longer block (a
    // recording below 8 pictures a second carries more than 960 bytes of
    // sound between two pictures) goes out as several records rather than
    // losing its tail.
    // Each piece carries the time it starts at (8 bytes a millisecond).
    if (slot.width != 0) {
      // 64-bit, since seconds times 1000 exceeds 32 bits. A block of 2000 bytes at 100.900 s goes
      // out as 960, 960 and 80 bytes, at 100.900, 101.020 and 101.140 s.
      const uint64_t startMs = uint64_t{seconds} * 1000 + milliseconds;
      for (uint32_t done = 0; done < length;) {
        const uint32_t piece = length - done < kMaxAudioRecord ? length - done : kMaxAudioRecord;
        const uint64_t ms = startMs + done / (kAviAudioBytesPerSecond / 1000);
        slot.file.QueueAudio(static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000), data + done,
                             piece);
        done += piece;
      }
    }
    return 0;
  }
  if (slot.width == 0) {
    if (!isKey || !OpenChannel(channel, data, length)) {
      // Tells a file that could not be created, which ends the backup, from a picture that merely
      // cannot start one.
      if (failed_) {
        Lose(channel, PictureLoss::WriteFailed, seconds);
        return -2;
      }
      Lose(channel, PictureLoss::NoKeyPicture, seconds);
      return 0;
    }
  }
  if (!slot.file.QueueVideo(channel, seconds, milliseconds, isKey, data, length)) {
    ++results_[channel].picturesRefused;
    Lose(channel, slot.file.IsBroken() ? PictureLoss::WriteFailed : PictureLoss::TooLarge, seconds);
    // The refused picture itself still returns 0; if the file is broken, the channel's next frame
    // gets -2.
    slot.overflow = true;
  }
  return 0;
}

void CAvimaker::End() {
  CSingleLock guard(lock_);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelSlot& slot = slots_[ch];
    if (slot.width != 0 || slot.file.IsOpen()) {
      slot.file.Close();
      // Taken after Close, so that the figures include what the queue still held. The copy stays
      // readable until the next Begin.
      results_[ch].file = slot.file.Stats();
    }
    slot.width = slot.height = 0;
    slot.firstVideoSecond = 0;
    slot.overflow = false;
  }
  active_ = false;
  // Explicit names last for one backup and must be asked for again after the next Begin.
  explicitNames_ = false;
  failed_ = true;
}

}  // namespace korvo
