#include "export/avi_file.h"

#include "platform/output_file.h"

#include "export/avi_picture_format.h"
#include "platform/thread_priority.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo {

const char* const kSamiHeader[6] = {
    "<SAMI>\r\n<HEAD>\r\n<STYLE TYPE=\"Text/css\">\r\n<!--\r\nP {margin-left: 29pt; margin-right: "
    "29pt; font-size: 14pt;\r\n",
    "text-align: center; font-family: tahoma, arial, sans-serif;\r\nfont-weight: bold; color: "
    "white; background-color: black;}\r\n",
    ".SUBTTL {Name: 'Subtitles'; lang: en-US; SAMIType: CC;}\r\n",
    "#LargePrn { Name:Large Print; font-size:48pt; }\r\n",
    "#MiddlePrn { Name:Middle Print; font-size:24pt; }\r\n",
    "#SmallPrn { Name:Small Print; font-size:12pt; }-->\r\n</STYLE>\r\n</HEAD>\r\n<BODY>\r\n",
};
const char kSamiFooter[] = "</BODY>\r\n</SAMI>\r\n";

namespace {

// Sound within this many bytes (20 ms) of its place is written as it
// comes: no silence inserted, nothing cut.
constexpr int64_t kSoundSlackBytes = 160;
// Index space grows by this many entries at a time.
constexpr size_t kIndexGrowth = 4096;
// The digits are stream numbers, so they depend on BuildHeader listing the video stream first and
// the audio stream second.
constexpr uint32_t kVideoTag = MakeFourCc('0', '0', 'd', 'b');
constexpr uint32_t kAudioTag = MakeFourCc('0', '1', 'w', 'b');
constexpr uint32_t kKeyFlag = 0x10;
constexpr uint32_t kRecordVideo = 0;
constexpr uint32_t kRecordAudio = 1;
constexpr int kDlsHour = 3600;

// Stores the low byte first whatever the host's byte order. Bits above 16 are dropped, which Put32
// relies on when it passes its whole value for the lower half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Copies exactly four characters, without the terminating zero, so the next field may follow
// directly.
void PutTag(uint8_t* p, const char* tag) { std::memcpy(p, tag, 4); }

// Fills 16 bytes as eight 16-bit values. The milliseconds land at offset 14, and as the record
// header puts this block at 20, HandleRecord reads them back at 34.
void PutCalendar(uint8_t* p, const CalendarTime& t) {
  Put16(p + 0, t.wYear);
  Put16(p + 2, t.wMonth);
  Put16(p + 4, t.wDayOfWeek);
  Put16(p + 6, t.wDay);
  Put16(p + 8, t.wHour);
  Put16(p + 10, t.wMinute);
  Put16(p + 12, t.wSecond);
  Put16(p + 14, t.wMilliseconds);
}

// The offsets form a contract with PopRecord, which takes the length from 16 to find the record's
// end, and with HandleRecord. The fields end at byte 36, and the clearing keeps the last four of
// the 40 bytes zero.
void BuildRecordHeader(uint8_t* h, uint32_t type, uint32_t channel, uint32_t seconds, bool key,
                       uint32_t length, const CalendarTime& time) {
  std::memset(h, 0, kAviRecordHeaderBytes);
  Put32(h + 0, type);
  Put32(h + 4, channel);
  Put32(h + 8, seconds);
  Put32(h + 12, key ? 1u : 0u);
  Put32(h + 16, length);
  PutCalendar(h + 20, time);
}

// One body line: where the recorded second starts in the file (ms), the
// time shown, and what the second holds (its pictures, whether it has sound).
std::string FormatSubtitle(int64_t startMs, uint32_t shownSeconds, bool marked, int pictureCount,
                           bool sound) {
  const CalendarTime t = CalendarFromSeconds(shownSeconds);
  char line[256];
  const char* hourSep = marked ? "':" : ":";
  std::snprintf(line, sizeof(line),
                "<SYNC Start=%lld><P Class=SUBTTL>%04d/%02d/%02d %02d%s%02d:%02d<font "
                "color=#6699FF>  %02dFPS  Audio[%s]\r\n",
                static_cast<long long>(startMs), t.wYear, t.wMonth, t.wDay, t.wHour, hourSep, t.wMinute,
                t.wSecond, pictureCount, sound ? "Y" : "N");
  return line;
}

}  // namespace

const char* PictureLossText(PictureLoss loss) {
  switch (loss) {
    case PictureLoss::Unreadable: return "its entries or bytes could not be read from the clip";
    case PictureLoss::NoGroupStart: return "no group start precedes it, so it cannot be decoded";
    case PictureLoss::NoKeyPicture: return "it came before the channel's first usable key picture";
    case PictureLoss::TooLarge: return "it is larger than the writer's queue";
    case PictureLoss::TimeOrder: return "its time is before the previous picture's";
    case PictureLoss::SecondFull: return "its second holds more than 30 pictures, or its time lies past the second's end";
    case PictureLoss::WriteFailed: return "the file could not be written";
    case PictureLoss::EmptyKeyPicture: return "its group's key picture has no bytes, so the group cannot be decoded";
    case PictureLoss::Other: break;
  }
  return "other";
}

CAVIFile::CAVIFile() = default;

// Close joins the writer. Destroying a std::thread that is still joinable would end the program.
CAVIFile::~CAVIFile() { Close(); }

// The number goes before the closing dot, because OpenPart appends the bare extension: "cam."
// becomes "cam_2." for part 2, and then "cam_2.avi". Part 1 keeps the prefix as given.
std::string CAVIFile::PartPrefix(int part) const {
  if (part <= 1) return prefix_;
  std::string base = prefix_;
  if (!base.empty() && base.back() == '.') base.pop_back();
  return base + "_" + std::to_string(part) + ".";
}

std::string CAVIFile::PartPath(int number, int part, const char* extension) const {
  std::string path = base_;
  if (number > 1) path += " (" + std::to_string(number) + ")";
  if (part > 1) path += "_" + std::to_string(part);
  return path + "." + extension;
}

namespace {

// Splits "<base> (k)." into base and k; a prefix without a number is k = 1.
void SplitNumberedPrefix(const std::string& prefix, std::string* base, int* number) {
  *base = !prefix.empty() && prefix.back() == '.' ? prefix.substr(0, prefix.size() - 1) : prefix;
  *number = 1;
  const size_t open = base->rfind(" (");
  if (open == std::string::npos || base->size() < open + 4 || base->back() != ')') return;
  int k = 0;
  for (size_t i = open + 2; i + 1 < base->size(); ++i) {
    const char c = (*base)[i];
    if (c < '0' || c > '9' || k > 100000) return;
    k = k * 10 + (c - '0');
  }
  if (k < 2) return;
  *number = k;
  base->resize(open);
}

// Finished record buffers kept for the producer to fill again.
constexpr size_t kSpareRecords = 16;

// Work files per final name tried before giving up: concurrent exports of
// one name each get their own.
constexpr int kWorkNameAttempts = 64;

}  // namespace

bool CAVIFile::OpenWorkFile(CFile& file, const std::string& finalPath, std::string* work) {
  const std::string first = WorkPathFor(finalPath);
  for (int k = 1; k <= kWorkNameAttempts; ++k) {
    // ".<name>.partial", then ".<name>-2.partial", ...
    *work = k == 1 ? first
                   : first.substr(0, first.size() - std::strlen(".partial")) + "-" + std::to_string(k) + ".partial";
    if (file.Open(*work, CFile::modeWrite | CFile::modeCreateNew | CFile::shareDenyWrite)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool CAVIFile::ClaimFinalNames() {
  std::vector<std::string> works = {aviWork_};
  if (subtitles_) works.push_back(samiWork_);
  std::vector<std::string> finals;
  std::string failed;
  const auto nameOf = [this](size_t i, int k) { return PartPath(k, part_, i == 0 ? "avi" : "smi"); };
  const bool claimed = ClaimNumberedNames(&works, nameOf, number_, kMaxNumberedExportName, &finals, &number_, &failed);
  // A round that could not finish may have left a file under another work
  // name: that is the one to remove on a failure.
  aviWork_ = works[0];
  if (subtitles_) samiWork_ = works[1];
  if (!claimed) {
    Break("create", failed);
    return false;
  }
  // Later parts keep the number of the first.
  aviPath_ = finals[0];
  if (subtitles_) samiPath_ = finals[1];
  return true;
}

bool CAVIFile::Open(bool subtitles, const std::string& prefix, bool temporary) {
  Close();
  prefix_ = prefix;
  SplitNumberedPrefix(prefix, &base_, &number_);
  subtitles_ = subtitles;
  temporary_ = temporary;
  stats_ = AviFileStats{};
  broken_.store(false);
  part_ = 1;
  partFirstSlot_ = 0;
  if (!OpenPart(1)) return false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
    queuedBytes_ = 0;
    queueCapacity_ = kAviQueueBytes;
  }
  stopRequested_ = false;
  open_ = true;
  return true;
}

bool CAVIFile::OpenPart(int part) {
  const std::string p = PartPrefix(part);
  aviPath_ = temporary_ ? p + "tmp" : PartPath(number_, part, "avi");
  samiPath_ = temporary_ ? p + "tmp2" : PartPath(number_, part, "smi");
  position_ = kAviHeaderBytes;
  videoFrames_ = 0;
  audioBytes_ = 0;
  audioChunks_ = 0;
  index_.clear();
  index_.reserve(kIndexGrowth);

  if (!OpenWorkFile(avi_, aviPath_, &aviWork_)) {
    Break("create", aviPath_);
    return false;
  }
  const std::vector<uint8_t> zeros(kAviHeaderBytes, 0);
  if (!avi_.Write(zeros.data(), zeros.size())) {
    Break("write", aviPath_);
    avi_.Close();
    ::unlink(aviWork_.c_str());
    return false;
  }
  if (subtitles_) {
    const bool opened = OpenWorkFile(sami_, samiPath_, &samiWork_);
    bool ok = opened;
    samiHash_.Reset();
    for (int i = 0; ok && i < 6; ++i) {
      ok = sami_.Write(kSamiHeader[i], std::strlen(kSamiHeader[i]));
      if (ok) samiHash_.Update(kSamiHeader[i], std::strlen(kSamiHeader[i]));
    }
    if (!ok) {
      Break(opened ? "write" : "create", samiPath_);
      sami_.Close();
      if (opened) ::unlink(samiWork_.c_str());
      avi_.Close();
      ::unlink(aviWork_.c_str());
      return false;
    }
  }
  return true;
}

void CAVIFile::SetVideo(int width, int height, double rate, uint32_t fourcc) {
  width_ = width;
  height_ = height;
  rate_ = rate;
  fourcc_ = fourcc;
}

// Sets the count rather than raising it, so repeated calls still give one track.
void CAVIFile::AddAudioTrack() { audioTracks_ = 1; }

void CAVIFile::SetBackupInfo(const CalendarTime& begin, const CalendarTime& end,
                             const CalendarTime& dlsSwitch, int dlsMode, int channel, VideoCodec codec) {
  begin_ = begin;
  end_ = end;
  dlsSwitch_ = dlsSwitch;
  dlsMode_ = dlsMode;
  channel_ = channel;
  codec_ = codec;
}

void CAVIFile::PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (sink_ != nullptr) sink_->OnAviMessage(id, wParam, lParam);
}

void CAVIFile::Break(const char* what, const std::string& path) {
  // Saved first, since building the message below could overwrite errno. A later failure leaves
  // the first message in place.
  const int error = errno;
  if (!broken_.load()) {
    stats_.error = std::string("cannot ") + what + " '" + path + "': " + std::strerror(error);
  }
  stats_.broken = true;
  broken_.store(true);
}

void CAVIFile::CheckStillInPlace(const CFile& file, const std::string& work, const std::string& shown) {
  // Writes to a file whose folder was removed succeed, but land nowhere.
  struct stat open {}, named {};
  if (fstat(file.Handle(), &open) != 0) return;
  if (lstat(work.c_str(), &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino) return;
  if (!broken_.load()) {
    stats_.error = "cannot write '" + shown + "': it was removed during the export";
  }
  stats_.broken = true;
  broken_.store(true);
}

// Counts only losses inside the backup's range. The range is set at the start of WriterMain, so
// calls make sense only after that.
void CAVIFile::Lose(PictureLoss loss, uint32_t second, uint64_t count) {
  if (count > 0 && InRange(second)) stats_.lost[static_cast<int>(loss)] += count;
}

// The one place where chunks enter the file. It refuses without counting an error in temporary
// mode or once the file is broken, and the index and position change only after every byte of the
// chunk was accepted.
bool CAVIFile::WriteChunk(uint32_t tag, const uint8_t* data, uint32_t length, bool isKey) {
  if (temporary_ || broken_.load()) return false;
  if (!avi_.IsOpen()) {
    ++stats_.writeErrors;
    return false;
  }
  // The part as it would end behind this chunk: the chunk with its header
  // and pad byte, the index of every chunk with this one, the idx1 header.
  const uint64_t projected =
      static_cast<uint64_t>(position_) + 16ull * index_.size() + length + (length & 1) + 32;
  // The 32 in the sum is 8 for this chunk's header, 16 for its index entry and 8 for the idx1
  // header. The sum is 64-bit because the default limit lies close to the 32-bit maximum, where a
  // 32-bit sum could wrap and seem to fit.
  if (projected > maxFileSize_) {
    ++stats_.writeErrors;
    PostMessage(kMsgAviWriteError, 0, 0);
    return false;
  }
  uint8_t header[8];
  Put32(header, tag);
  Put32(header + 4, length);
  static const uint8_t kPad = 0;
  bool ok = avi_.Write(header, sizeof(header));
  if (ok && length > 0) ok = avi_.Write(data, length);
  // RIFF chunks start at even offsets. The pad byte is left out of the stored length but counted
  // in position_: 5 bytes of data take 8 + 5 + 1 = 14 bytes of file.
  if (ok && (length & 1)) ok = avi_.Write(&kPad, 1);
  if (!ok) {
    // The file is incomplete from here on: nothing more is written to it,
    // and Close removes it.
    Break("write", aviPath_);
    ++stats_.writeErrors;
    PostMessage(kMsgAviWriteError, 0, 0);
    return false;
  }
  // Grows by a fixed step, so a long recording does not double its index memory at once.
  if (index_.size() == index_.capacity()) index_.reserve(index_.capacity() + kIndexGrowth);
  // The offset is that of the chunk's header, counted from the start of the file and not from the
  // movi list.
  index_.push_back(IndexEntry{tag, isKey ? kKeyFlag : 0u, position_, length});
  position_ += 8 + length + (length & 1);
  return true;
}

bool CAVIFile::WriteVideoChunk(uint32_t length, const uint8_t* data, bool isKey) {
  if (!WriteChunk(kVideoTag, data, length, isKey)) return false;
  // Empty chunks count as frames too, since each one takes its share of playing time. The header's
  // frame count and the decision to keep the part both rest on this number.
  ++videoFrames_;
  if (length > 0) {
    ++stats_.pictures;
  } else {
    ++stats_.emptyChunks;
  }
  return true;
}

bool CAVIFile::WriteAudioChunk(const uint8_t* data, uint32_t length) {
  // Without an audio track the header lists no second stream, so a chunk for it must not get into
  // the file.
  if (audioTracks_ == 0) return false;
  if (!WriteChunk(kAudioTag, data, length, false)) return false;
  audioBytes_ += length;
  ++audioChunks_;
  stats_.audioBytes += length;
  return true;
}

// Fills the whole 2048-byte block from the finished part's counts. moviEnd is the offset just
// behind the last chunk, where the index begins if there is one.
void CAVIFile::BuildHeader(uint8_t* h, uint32_t moviEnd, bool indexWritten) const {
  std::memset(h, 0, kAviHeaderBytes);
  const uint32_t fileSize =
      moviEnd + (indexWritten ? 8 + 16 * static_cast<uint32_t>(index_.size()) : 0);
  PutTag(h + 0, "RIFF");
  // A RIFF size leaves out its own tag and size field, hence the 8 less.
  Put32(h + 4, fileSize - 8);
  PutTag(h + 8, "AVI ");

  PutTag(h + 12, "LIST");
  PutTag(h + 20, "hdrl");
  PutTag(h + 24, "avih");
  Put32(h + 28, 56);
  uint8_t* a = h + 32;
  // Microseconds per picture, rounded: a rate of 30 gives 33333. The rate must be above zero.
  Put32(a + 0, static_cast<uint32_t>(1000000.0 / rate_ + 0.5));
  // The 0x10 bit tells a player that an index exists, so it is set only when idx1 was written.
  Put32(a + 12, indexWritten ? 0x110 : 0x100);
  Put32(a + 16, videoFrames_);
  Put32(a + 24, static_cast<uint32_t>(audioTracks_ + 1));
  Put32(a + 32, static_cast<uint32_t>(width_));
  Put32(a + 36, static_cast<uint32_t>(height_));

  PutTag(h + 88, "LIST");
  // The list runs from its type tag at 96 to 212: 4 for the tag, 8 + 56 for strh and 8 + 40 for
  // strf make 116.
  Put32(h + 92, 212 - 96);
  PutTag(h + 96, "strl");
  PutTag(h + 100, "strh");
  Put32(h + 104, 56);
  uint8_t* s = h + 108;
  PutTag(s + 0, "vids");
  Put32(s + 4, fourcc_);
  Put32(s + 20, 1000000);
  // The rate is a fraction over the 1000000 stored before it, which keeps uneven rates: 29.97
  // becomes 29970000 / 1000000.
  Put32(s + 24, static_cast<uint32_t>(rate_ * 1000000.0 + 0.5));
  Put32(s + 32, videoFrames_);
  PutTag(h + 164, "strf");
  Put32(h + 168, 40);
  uint8_t* b = h + 172;
  Put32(b + 0, 40);
  Put32(b + 4, static_cast<uint32_t>(width_));
  Put32(b + 8, static_cast<uint32_t>(height_));
  Put16(b + 12, 1);
  Put16(b + 14, 24);
  Put32(b + 16, fourcc_);
  Put32(b + 20, static_cast<uint32_t>(width_) * static_cast<uint32_t>(height_) * 3);

  // First byte behind the video stream's format block, 172 + 40. Each audio track adds 102 bytes
  // from here.
  uint32_t pos = 212;
  for (int track = 0; track < audioTracks_; ++track) {
    const uint32_t listStart = pos;
    PutTag(h + pos, "LIST");
    PutTag(h + pos + 8, "strl");
    PutTag(h + pos + 12, "strh");
    Put32(h + pos + 16, 56);
    uint8_t* t = h + pos + 20;
    PutTag(t + 0, "auds");
    Put32(t + 20, 1);
    Put32(t + 24, kAviAudioBytesPerSecond);
    // The length is counted in samples. At one byte per sample the byte count can be used as it
    // is.
    Put32(t + 32, audioBytes_);
    Put32(t + 40, 0xFFFFFFFFu);
    Put32(t + 44, 1);
    PutTag(h + pos + 76, "strf");
    Put32(h + pos + 80, 18);
    uint8_t* w = h + pos + 84;
    Put16(w + 0, 7);  // mu-law
    Put16(w + 2, 1);
    Put32(w + 4, kAviAudioBytesPerSecond);
    Put32(w + 8, kAviAudioBytesPerSecond);
    Put16(w + 12, 1);
    Put16(w + 14, 8);
    Put16(w + 16, 0);
    pos += 84 + 18;
    // The size counts from behind the size field. For a track at 212 that ends at 314 it is 314 -
    // 220 = 94.
    Put32(h + listStart + 4, pos - (listStart + 8));
  }
  // Can be filled in only now, because the length of hdrl depends on the audio track: 192 without
  // it, 294 with it.
  Put32(h + 16, pos - 20);
  PutTag(h + pos, "JUNK");
  // Stretches the filler so that the movi list starts exactly at 2036. With audio, pos is 314 and
  // the filler holds 1714 bytes: 314 + 8 + 1714 = 2036.
  Put32(h + pos + 4, 2028 - pos);

  PutTag(h + kAviMoviListPosition, "LIST");
  // Counts from the movi tag at 2044 to the last chunk's end, so a part without chunks would give
  // 4.
  Put32(h + kAviMoviListPosition + 4, moviEnd - (kAviMoviListPosition + 8));
  PutTag(h + kAviMoviListPosition + 8, "movi");
}

void CAVIFile::WriteSami(const std::string& text) {
  if (!subtitles_ || !sami_.IsOpen() || broken_.load()) return;
  if (!sami_.Write(text.data(), text.size())) {
    Break("write", samiPath_);
    ++stats_.writeErrors;
    PostMessage(kMsgAviWriteError, 0, 0);
    return;
  }
  samiHash_.Update(text.data(), text.size());
}

void CAVIFile::FinishPart() {
  std::future<std::string> aviHash;
  if (avi_.IsOpen()) {
    bool indexWritten = false;
    if (!temporary_ && !broken_.load()) {
      std::vector<uint8_t> idx(8 + 16 * index_.size());
      PutTag(idx.data(), "idx1");
      Put32(idx.data() + 4, static_cast<uint32_t>(16 * index_.size()));
      for (size_t i = 0; i < index_.size(); ++i) {
        uint8_t* e = idx.data() + 8 + 16 * i;
        Put32(e + 0, index_[i].tag);
        Put32(e + 4, index_[i].flags);
        Put32(e + 8, index_[i].offset);
        Put32(e + 12, index_[i].length);
      }
      indexWritten = avi_.Seek(position_, CFile::begin) >= 0 && avi_.Write(idx.data(), idx.size());
      uint8_t header[kAviHeaderBytes];
      BuildHeader(header, position_, indexWritten);
      const bool headerWritten =
          avi_.Seek(0, CFile::begin) == 0 && avi_.Write(header, sizeof(header));
      // The header goes in last, over the start of the file, so the part
      // can only be hashed now that it is whole; that runs while it is
      // flushed to the disk.
      if (indexWritten && headerWritten) aviHash = HashFileAside(aviWork_);
      // The data must be on the disk before the file counts as written: a
      // full disk may only say so now.
      if (!indexWritten || !headerWritten || !avi_.Flush()) {
        Break("write", aviPath_);
        ++stats_.writeErrors;
        PostMessage(kMsgAviWriteError, 0, 0);
      } else {
        CheckStillInPlace(avi_, aviWork_, aviPath_);
      }
    }
    avi_.Close();
  }
  if (subtitles_ && sami_.IsOpen()) {
    WriteSami(kSamiFooter);
    if (!broken_.load() && !temporary_) {
      if (!sami_.Flush()) {
        Break("write", samiPath_);
      } else {
        CheckStillInPlace(sami_, samiWork_, samiPath_);
      }
    }
    sami_.Close();
  }
  // Only a whole part gets its final names; nothing else of it stays.
  if (!broken_.load() && !temporary_ && videoFrames_ != 0 && ClaimFinalNames()) NoteFinishedHashes(&aviHash);
  // A hash still running reads a file about to go: it is waited for.
  if (aviHash.valid()) aviHash.wait();
  if (broken_.load()) {
    RemoveFile(aviWork_, aviPath_);
    if (subtitles_) RemoveFile(samiWork_, samiPath_);
  } else if (temporary_ || videoFrames_ == 0) {
    DeleteCurrentPart();
  } else {
    stats_.aviPaths.push_back(aviPath_);
    if (subtitles_) stats_.samiPaths.push_back(samiPath_);
  }
  index_.clear();
  index_.shrink_to_fit();
  videoFrames_ = 0;
}

void CAVIFile::NoteFinishedHashes(std::future<std::string>* aviHash) {
  if (aviHash->valid()) NoteWrittenFileHash(aviPath_, aviHash->get());
  std::string samiHex;
  if (subtitles_ && samiHash_.Finish(&samiHex)) NoteWrittenFileHash(samiPath_, samiHex);
}

void CAVIFile::RemoveFile(const std::string& work, const std::string& shown) {
  if (::unlink(work.c_str()) == 0) stats_.removed.push_back(shown);
}

void CAVIFile::DeleteCurrentPart() {
  ::unlink(aviWork_.c_str());
  if (subtitles_) ::unlink(samiWork_.c_str());
}

void CAVIFile::Close() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      stopRequested_ = true;
    }
    dataReady_.notify_all();
    writer_.join();
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    writerRunning_ = false;
    stats_.producerWaits = producerWaits_;
    producerWaits_ = 0;
    queue_.clear();
    spareRecords_.clear();
    queuedBytes_ = 0;
    queueCapacity_ = 0;
  }
  roomFree_.notify_all();
  if (open_) FinishPart();
  if (open_ && broken_.load()) {
    // No incomplete file stays: the parts finished before the failure go too,
    // since together they no longer hold what was asked for.
    for (const auto& path : stats_.aviPaths) RemoveFile(path, path);
    for (const auto& path : stats_.samiPaths) RemoveFile(path, path);
    stats_.aviPaths.clear();
    stats_.samiPaths.clear();
    stats_.pictures = 0;
    stats_.picturesInRange = 0;
  }
  open_ = false;
  receive_.clear();
  soundPending_.clear();
  tallies_.clear();
  started_ = false;
}

void CAVIFile::ResetQueue() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.clear();
  queuedBytes_ = 0;
}

// Refuses while an earlier writer has not been joined, since assigning over a joinable thread
// would end the program. The flags are set before the thread starts, so a record queued right
// after this call is accepted.
bool CAVIFile::StartWriter() {
  if (!open_ || writer_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopRequested_ = false;
    writerRunning_ = true;
  }
  writer_ = std::thread([this] { WriterMain(); });
  return true;
}

bool CAVIFile::PushRecord(const uint8_t* header, const uint8_t* data, uint32_t length) {
  const size_t total = kAviRecordHeaderBytes + length;
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (total > queueCapacity_) return false;
  // Back-pressure: the producer waits for the writer instead of dropping.
  const auto ready = [&] {
    return !writerRunning_ || stopRequested_ || queueCapacity_ - queuedBytes_ >= total;
  };
  if (!ready()) {
    ++producerWaits_;
    if (waitHook_) waitHook_();
    roomFree_.wait(lock, ready);
  }
  if (!writerRunning_ || stopRequested_) return false;
  std::vector<uint8_t> record;
  if (!spareRecords_.empty()) {
    record = std::move(spareRecords_.back());
    spareRecords_.pop_back();
  }
  record.assign(header, header + kAviRecordHeaderBytes);
  if (length > 0) record.insert(record.end(), data, data + length);
  queue_.push_back(std::move(record));
  queuedBytes_ += total;
  lock.unlock();
  dataReady_.notify_one();
  return true;
}

bool CAVIFile::QueueVideo(int channel, uint32_t seconds, uint32_t milliseconds, bool isKey,
                          const uint8_t* data, uint32_t length) {
  CalendarTime t = CalendarFromSeconds(seconds);
  // The milliseconds travel only inside the calendar time, as a 16-bit value. The record's seconds
  // field holds whole seconds.
  t.wMilliseconds = static_cast<uint16_t>(milliseconds);
  uint8_t header[kAviRecordHeaderBytes];
  BuildRecordHeader(header, kRecordVideo, static_cast<uint32_t>(channel), seconds, isKey, length, t);
  return PushRecord(header, data, length);
}

bool CAVIFile::QueueAudio(uint32_t seconds, uint32_t milliseconds, const uint8_t* data, uint32_t length) {
  CalendarTime t = CalendarFromSeconds(seconds);
  t.wMilliseconds = static_cast<uint16_t>(milliseconds);
  uint8_t header[kAviRecordHeaderBytes];
  // Sound carries its own time too: it is placed by it.
  BuildRecordHeader(header, kRecordAudio, 0, seconds, false, length, t);
  return PushRecord(header, data, length);
}

bool CAVIFile::PopRecord(std::vector<uint8_t>* buffer) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  dataReady_.wait(lock, [&] { return !queue_.empty() || stopRequested_; });
  if (queue_.empty()) return false;  // stop requested and drained
  buffer->swap(queue_.front());
  // The buffer the writer is done with goes back to the producer.
  if (spareRecords_.size() < kSpareRecords && queue_.front().capacity() > 0) {
    spareRecords_.push_back(std::move(queue_.front()));
  }
  queue_.pop_front();
  queuedBytes_ -= buffer->size();
  lock.unlock();
  roomFree_.notify_all();
  return true;
}

void CAVIFile::WriterMain() {
  NameCallingThread("korvo-avi-" + std::to_string(channel_ + 1));
  receive_.assign(1u << 20, 0);
  grid_ = AviGridPlacer(static_cast<int>(std::lround(rate_)));
  stats_.gridRate = grid_.rate();
  started_ = false;
  nextSlot_ = 0;
  partFirstSlot_ = 0;
  soundPending_.clear();
  soundPendingStart_ = 0;
  tallies_.clear();
  groupStart_ = kAviHeaderBytes;
  maxGroupBytes_ = 0;
  dlsSwitchSeconds_ = static_cast<uint32_t>(SecondsFromCalendar(dlsSwitch_));
  rangeBegin_ = static_cast<uint32_t>(SecondsFromCalendar(begin_));
  rangeEnd_ = static_cast<uint32_t>(SecondsFromCalendar(end_));
  if (rangeEnd_ == 0) rangeEnd_ = 0xFFFFFFFFu;  // no backup range given: every second
  // The queue is drained completely before the stop is honoured; once the
  // file is broken the records are only taken out, so the producer never waits.
  while (PopRecord(&receive_)) {
    if (recordHook_) recordHook_();
    if (!broken_.load()) HandleRecord(receive_.data());
  }
  if (!broken_.load()) FinishFile();
  stats_.largestOffsetUs = grid_.LargestOffsetUs();
}

void CAVIFile::HandleRecord(const uint8_t* record) {
  const uint32_t type = Get32(record + 0);
  const uint32_t seconds = Get32(record + 8);
  const bool key = Get32(record + 12) != 0;
  const uint32_t length = Get32(record + 16);
  const uint32_t ms = Get16(record + 20 + 14);
  const uint8_t* data = record + kAviRecordHeaderBytes;
  if (type == kRecordAudio) {
    HandleSound(seconds, ms, data, length);
  } else if (type == kRecordVideo) {
    HandlePicture(seconds, ms, key, data, length);
  }
}

int64_t CAVIFile::SoundByteAt(int64_t slot) const {
  return grid_.SlotTimeUs(slot) * kAviAudioBytesPerSecond / 1000000;
}

void CAVIFile::HandlePicture(uint32_t second, uint32_t ms, bool key, const uint8_t* data,
                             uint32_t length) {
  const int64_t t = int64_t{second} * 1000000 + int64_t{ms} * 1000;
  if (!started_) {
    started_ = true;
    originUs_ = lastUs_ = t;
    firstLineSecond_ = nextLineSecond_ = second;
  } else if (t < lastUs_) {
    // Earlier than the picture before it: its slot has passed.
    ++stats_.discardedPictures;
    Lose(PictureLoss::TimeOrder, second, 1);
    return;
  }
  WriteLinesBefore(second);
  const int64_t slot = grid_.Place(t - originUs_);
  if (std::llabs(grid_.SlotTimeUs(slot) - (t - originUs_)) > grid_.IntervalUs() + 1) ++stats_.picturesOffTime;
  // A part starts with a key picture, so that it plays on its own: the
  // empty slots before it still close the part before, and the next part
  // begins at the key picture after which the largest group so far (and a
  // quarter more) would no longer fit; a picture that does not fit at all
  // forces a new part wherever it falls.
  if (key) WriteEmptySlotsBefore(slot);
  const int64_t empty = slot - nextSlot_;
  // What this picture adds, with its empty chunks and a second of sound.
  const uint64_t bytes = 8ull * static_cast<uint64_t>(empty) + 8 + length + 1 + 8 + kAviAudioChunkBytes;
  const uint32_t chunks = static_cast<uint32_t>(std::min<int64_t>(empty + 2, 0x7FFFFFFF));
  if (key) {
    if (position_ >= groupStart_) maxGroupBytes_ = std::max<uint64_t>(maxGroupBytes_, position_ - groupStart_);
    RollOverIfNeeded(bytes + maxGroupBytes_ + maxGroupBytes_ / 4, chunks);
    groupStart_ = position_;
  } else {
    RollOverIfNeeded(bytes, chunks);
  }
  WritePictureAt(slot, key, data, length, second);
  lastUs_ = t;
  // Sound goes out about once a second, behind the pictures it plays with.
  const int64_t covered = SoundByteAt(nextSlot_);
  if (covered - soundPendingStart_ >= kAviAudioBytesPerSecond) FlushSound(covered, false);
}

void CAVIFile::WriteEmptySlotsBefore(int64_t slot) {
  while (nextSlot_ < slot && !broken_.load()) {
    WriteVideoChunk(0, nullptr, false);
    ++nextSlot_;
  }
}

void CAVIFile::WritePictureAt(int64_t slot, bool key, const uint8_t* data, uint32_t length,
                              uint32_t second) {
  WriteEmptySlotsBefore(slot);
  ++tallies_[second].pictures;
  if (!WriteVideoChunk(length, data, key)) {
    Lose(PictureLoss::WriteFailed, second, 1);
  } else if (length > 0 && InRange(second)) {
    ++stats_.picturesInRange;
  }
  ++nextSlot_;
}

void CAVIFile::HandleSound(uint32_t second, uint32_t ms, const uint8_t* data, uint32_t length) {
  if (!started_ || length == 0) return;  // sound before the first picture has no place
  const int64_t t = int64_t{second} * 1000000 + int64_t{ms} * 1000;
  const int64_t target = (t - originUs_) * kAviAudioBytesPerSecond / 1000000;
  const int64_t end = soundPendingStart_ + static_cast<int64_t>(soundPending_.size());
  uint32_t skip = 0;
  if (target > end + kSoundSlackBytes) {
    // A stretch without sound (a gap): silence for as long as it lasted.
    soundPending_.insert(soundPending_.end(), static_cast<size_t>(target - end), kMuLawSilence);
  } else if (target < end - kSoundSlackBytes) {
    // Sound recorded earlier than the sound before it ends: its start would
    // push everything after it late, so the overlap is left out.
    const int64_t overlap = end - target;
    if (overlap >= length) return;
    skip = static_cast<uint32_t>(overlap);
  }
  soundPending_.insert(soundPending_.end(), data + skip, data + length);
  const int64_t firstUs = t + int64_t{skip} * 1000000 / kAviAudioBytesPerSecond;
  const int64_t lastUs = t + (int64_t{length} - 1) * 1000000 / kAviAudioBytesPerSecond;
  for (int64_t s = firstUs / 1000000; s <= lastUs / 1000000; ++s) {
    if (s >= nextLineSecond_) tallies_[static_cast<uint32_t>(s)].sound = true;
  }
}

void CAVIFile::FlushSound(int64_t upTo, bool pad) {
  int64_t available = static_cast<int64_t>(soundPending_.size());
  if (pad && soundPendingStart_ + available < upTo) {
    soundPending_.resize(static_cast<size_t>(upTo - soundPendingStart_), kMuLawSilence);
    available = static_cast<int64_t>(soundPending_.size());
  }
  const int64_t n = std::min(available, upTo - soundPendingStart_);
  if (n <= 0) return;
  for (int64_t done = 0; done < n && !broken_.load();) {
    const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(n - done, kAviAudioChunkBytes));
    WriteAudioChunk(soundPending_.data() + done, piece);
    done += piece;
  }
  soundPending_.erase(soundPending_.begin(), soundPending_.begin() + n);
  soundPendingStart_ += n;
}

void CAVIFile::WriteLinesBefore(uint32_t second) {
  for (; nextLineSecond_ < second; ++nextLineSecond_) WriteSubtitleLine(nextLineSecond_);
}

void CAVIFile::WriteSubtitleLine(uint32_t second) {
  const auto it = tallies_.find(second);
  const SecondTally tally = it == tallies_.end() ? SecondTally{} : it->second;
  if (it != tallies_.end()) tallies_.erase(it);
  // The line of a recorded second starts where that second starts in the
  // file (the first at the file's start) and lasts until the next line.
  const int64_t fileMs = std::max<int64_t>(0, (int64_t{second} * 1000000 - originUs_) / 1000);
  const int64_t partMs = grid_.SlotTimeUs(partFirstSlot_) / 1000;
  const int64_t start = std::max<int64_t>(0, fileMs - partMs);
  uint32_t shown = second;
  bool marked = false;
  const bool startsWithPicture = second != firstLineSecond_ && tally.pictures > 0;
  ShowSubtitleTime(dlsMode_, dlsSwitchSeconds_, second, startsWithPicture, &shown, &marked);
  WriteSami(FormatSubtitle(start, shown, marked, tally.pictures, tally.sound));
  ++stats_.seconds;
}

void CAVIFile::WriteSubtitleEnd() {
  const int64_t ms = (grid_.SlotTimeUs(nextSlot_) - grid_.SlotTimeUs(partFirstSlot_)) / 1000;
  WriteSami("<SYNC Start=" + std::to_string(ms) + "><P Class=SUBTTL>&nbsp;\r\n");
}

void CAVIFile::FinishFile() {
  if (!started_) return;
  // Every second the file's pictures span gets its line; the sound runs at
  // least to the end of the last picture.
  const int64_t endUs = originUs_ + grid_.SlotTimeUs(nextSlot_);
  WriteLinesBefore(static_cast<uint32_t>((endUs - 1) / 1000000) + 1);
  const int64_t end = soundPendingStart_ + static_cast<int64_t>(soundPending_.size());
  FlushSound(std::max(end, SoundByteAt(nextSlot_)), true);
  WriteSubtitleEnd();
}

void CAVIFile::RollOverIfNeeded(uint64_t bytesNeeded, uint32_t chunksNeeded) {
  if (temporary_ || broken_.load() || !avi_.IsOpen() || videoFrames_ == 0) return;
  const uint64_t projected = static_cast<uint64_t>(position_) +
                             16ull * (index_.size() + chunksNeeded) + bytesNeeded + 32 + 8;
  if (projected <= maxFileSize_) return;
  // The part ends with the sound of its own pictures; the rest goes on in
  // the next part, whose clock starts at its first slot.
  FlushSound(SoundByteAt(nextSlot_), true);
  WriteSubtitleEnd();
  FinishPart();
  ++part_;
  partFirstSlot_ = nextSlot_;
  if (!OpenPart(part_)) {
    ++stats_.writeErrors;
    PostMessage(kMsgAviWriteError, 0, 0);
  }
}

void ShowSubtitleTime(int dlsMode, uint32_t dlsSwitch, uint32_t second, bool startsWithPicture,
                      uint32_t* shown, bool* marked) {
  // Signed 64-bit values let the switch time minus an hour go below zero when the switch time is
  // small or zero.
  const int64_t d = second;
  const int64_t g = dlsSwitch;
  int64_t s = d;
  bool m = false;
  switch (dlsMode) {
    case 1:
      s = d + kDlsHour;
      break;
    case 2:
      m = d < g;
      break;
    case 3: {
      // With a switch at 10000, second 6000 is shown an hour later and second 7000 is shown as it
      // is but marked. Second 10500 is marked only if it does not open with a picture, as the
      // marked span then reaches 13600.
      const int64_t markedEnd = startsWithPicture ? g : g + kDlsHour;
      if (d < g - kDlsHour) {
        s = d + kDlsHour;
      } else if (d < markedEnd) {
        m = true;
      }
      break;
    }
    case 4:
      // The two kinds differ only at the switch second itself, which is shifted when it opens with
      // a picture and shown as it is otherwise.
      if (startsWithPicture ? d >= g : d > g) s = d + kDlsHour;
      break;
    default:
      break;
  }
  *shown = static_cast<uint32_t>(s);
  *marked = m;
}

}  // namespace korvo
