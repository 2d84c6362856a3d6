/*
 * Runs one export at a time behind a mutex, as a CAvimaker for "avi" or a CMediaWriter for the
 * containers MediaContainerOf knows. The format is read when the writer is opened; gaps, marks,
 * names and the grid rate are then set before the first frame. Frames pass straight through to the
 * writer, and closing takes it out of the slot, ends it and gathers its figures into one result.
 */
#include "export/avi_writer_slot.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace korvo {
namespace {

// The pause each paced frame hand-over keeps the maker's lock.
constexpr auto kPacingPause = std::chrono::milliseconds(5);

void DescribeMediaResult(const MediaWriterStats& s, AviWriterResult* result) {
  result->failed = s.failed;
  result->error = s.error;
  result->removed = s.removed;
  if (!s.path.empty()) result->aviPaths.push_back(s.path);
  result->pictures = s.pictures;
  result->seconds = s.seconds;
  result->audioBytes = s.audioBytes;
  result->picturesInRange = s.picturesInRange;
  result->lost = s.lost;
  result->gridRate = 0;
  result->exactTimes = true;
  result->soundNote = s.soundNote;
  result->chapters = s.chapters;
}

}  // namespace

// A writer still open is ended here, with nobody to take its result.
CAviWriterSlot::~CAviWriterSlot() { CloseAviWriter(nullptr); }

int CAviWriterSlot::SetExportFormat(const std::string& format) {
  MediaContainer container;
  // "avi" has no MediaContainer of its own, so it is tested by name first. An unknown format
  // returns before format_ is touched, and the former choice stays.
  if (format != "avi" && !MediaContainerOf(format, &container)) return -1;
  std::lock_guard<std::mutex> guard(mutex_);
  format_ = format;
  return 0;
}

int CAviWriterSlot::SetExportMarks(const std::vector<MediaMark>& marks) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An open AVI maker accepts the marks with 0 but has no use for them; only an empty slot gives
  // -1.
  if (!maker_ && !media_) return -1;
  if (media_) media_->SetMarks(marks);
  return 0;
}

int CAviWriterSlot::SetExportGaps(const std::vector<MediaGap>& gaps) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!maker_ && !media_) return -1;
  if (media_) media_->SetGaps(gaps);
  return 0;
}

int CAviWriterSlot::OpenAviWriter(uint32_t begin, uint32_t end, const std::string& name, int channel,
                                  int dlsMode, uint32_t dlsSwitch) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (maker_ || media_) return -1;
  (void)channel;
  MediaContainer container;
  // The format is resolved now, so a later SetExportFormat affects the next writer, not this one.
  if (MediaContainerOf(format_, &container)) {
    media_.reset(new (std::nothrow) CMediaWriter(container, name, begin, end, dlsMode, dlsSwitch));
    return media_ ? 0 : -1;
  }
  std::unique_ptr<CAvimaker> maker(new (std::nothrow) CAvimaker());
  if (!maker) return -1;
  // Set before any file exists, because OpenChannel copies the limit into each file it opens.
  // Begin leaves this value alone, unlike the grid rate.
  maker->SetMaxFileSize(maxFileSize_.load());
  if (!maker->Begin(window_, name, channel, false, dlsMode, dlsSwitch, CalendarFromSeconds(begin),
                    CalendarFromSeconds(end))) {
    return -1;
  }
  // Stored only after Begin has succeeded, so a maker in the slot is always an active one.
  maker_ = std::move(maker);
  return 0;
}

int CAviWriterSlot::SetAviExplicitNames() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (media_) return 0;  // always named "<name>.mkv" / ".mp4"
  if (!maker_) return -1;
  CSingleLock makerGuard(maker_->Lock());
  // Read by FilePrefix when the channel's first key picture opens its file; a later call would not
  // rename it.
  maker_->SetExplicitNames(true);
  return 0;
}

int CAviWriterSlot::SetAviGridRate(int rate) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (media_) return 0;  // no grid: every picture at its own time
  if (!maker_) return -1;
  CSingleLock makerGuard(maker_->Lock());
  // Must follow OpenAviWriter, as Begin puts the rate back to the base rate.
  maker_->SetGridRate(rate);
  return 0;
}

int CAviWriterSlot::WriteAviFrame(uint32_t time, int channel, uint32_t milliseconds,
                                  const uint8_t* bytes, uint32_t length, bool isAudio, bool isKey) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (media_) {
    const int written = media_->AddFrame(time, milliseconds, bytes, length, isAudio != 0, isKey != 0);
    if (paced_.load()) std::this_thread::sleep_for(kPacingPause);
    // Only -2 reaches the caller; other outcomes of AddFrame count as handed over.
    return written == -2 ? -2 : 0;
  }
  if (!maker_) return -1;
  CSingleLock makerGuard(maker_->Lock());
  const int rc = maker_->AddFrame(channel, time, milliseconds, bytes, length, isAudio != 0, isKey != 0);
  // Both guards are still in scope, so the pause is spent holding the locks. At 5 ms each, 200
  // paced frames take at least one second.
  if (paced_.load()) std::this_thread::sleep_for(kPacingPause);
  return rc == -2 ? -2 : 0;
}

int CAviWriterSlot::CloseAviWriter(AviWriterResult* result) {
  std::unique_ptr<CAvimaker> maker;
  std::unique_ptr<CMediaWriter> media;
  {
    // The writer is moved out under the mutex but ended after its release, so draining the files
    // does not block other calls. Those find the slot empty, as does a second close.
    std::lock_guard<std::mutex> guard(mutex_);
    maker = std::move(maker_);
    media = std::move(media_);
  }
  if (result != nullptr) *result = AviWriterResult{};
  if (media) {
    media->End();
    if (result != nullptr) DescribeMediaResult(media->stats(), result);
    return 0;
  }
  if (!maker) return -1;
  maker->End();
  if (result != nullptr) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const AviChannelResult& r = maker->ChannelResult(ch);
      if (!r.used) continue;
      if (r.openFailed || r.picturesRefused > 0 || r.file.writeErrors > 0 || r.file.broken) result->failed = true;
      // The first error in channel order is kept, and a failure to create files goes before one
      // met while writing.
      if (result->error.empty()) result->error = !r.error.empty() ? r.error : r.file.error;
      result->picturesInRange += r.file.picturesInRange;
      AddLosses(&result->lost, r.lost);
      AddLosses(&result->lost, r.file.lost);
      result->removed.insert(result->removed.end(), r.file.removed.begin(), r.file.removed.end());
      result->aviPaths.insert(result->aviPaths.end(), r.file.aviPaths.begin(), r.file.aviPaths.end());
      result->samiPaths.insert(result->samiPaths.end(), r.file.samiPaths.begin(),
                               r.file.samiPaths.end());
      result->pictures += r.file.pictures;
      // Summed over channels: two channels of 60 seconds each report 120.
      result->seconds += r.file.seconds;
      result->audioBytes += r.file.audioBytes;
      // A channel that never opened a file has no grid to report. The largest offset is a maximum
      // over channels, whereas the off-time pictures add up.
      if (r.opened) {
        result->gridRate = r.file.gridRate;
        result->largestOffsetUs = std::max(result->largestOffsetUs, r.file.largestOffsetUs);
        result->picturesOffTime += r.file.picturesOffTime;
      }
    }
  }
  return 0;
}

}  // namespace korvo
