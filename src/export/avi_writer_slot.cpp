#include "export/avi_writer_slot.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace korvo {
namespace {

// The pause each paced frame hand-over keeps the maker's lock.
constexpr auto kPacingPause = std::chrono::milliseconds(5);

}  // namespace

CAviWriterSlot::~CAviWriterSlot() { CloseAviWriter(nullptr); }

int CAviWriterSlot::OpenAviWriter(uint32_t begin, uint32_t end, const std::string& name, int channel,
                                  int dlsMode, uint32_t dlsSwitch) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (maker_) return -1;
  std::unique_ptr<CAvimaker> maker(new (std::nothrow) CAvimaker());
  if (!maker) return -1;
  maker->SetMaxFileSize(maxFileSize_.load());
  if (!maker->Begin(window_, name, channel, false, dlsMode, dlsSwitch, CalendarFromSeconds(begin),
                    CalendarFromSeconds(end))) {
    return -1;
  }
  maker_ = std::move(maker);
  return 0;
}

int CAviWriterSlot::SetAviExplicitNames() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!maker_) return -1;
  CSingleLock makerGuard(maker_->Lock());
  maker_->SetExplicitNames(true);
  return 0;
}

int CAviWriterSlot::SetAviGridRate(int rate) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!maker_) return -1;
  CSingleLock makerGuard(maker_->Lock());
  maker_->SetGridRate(rate);
  return 0;
}

int CAviWriterSlot::WriteAviFrame(uint32_t time, int channel, uint32_t milliseconds,
                                  const uint8_t* bytes, uint32_t length, int isAudio, int isKey) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!maker_) return -1;
  CSingleLock makerGuard(maker_->Lock());
  const int rc = maker_->AddFrame(channel, time, milliseconds, bytes, length, isAudio != 0, isKey != 0);
  if (paced_.load()) std::this_thread::sleep_for(kPacingPause);
  return rc == -2 ? -2 : 0;
}

int CAviWriterSlot::CloseAviWriter(AviWriterResult* result) {
  std::unique_ptr<CAvimaker> maker;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    maker = std::move(maker_);
  }
  if (result != nullptr) *result = AviWriterResult{};
  if (!maker) return -1;
  maker->End();
  if (result != nullptr) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const AviChannelResult& r = maker->ChannelResult(ch);
      if (!r.used) continue;
      if (r.openFailed || r.picturesRefused > 0 || r.file.writeErrors > 0 || r.file.broken) result->failed = true;
      if (result->error.empty()) result->error = !r.error.empty() ? r.error : r.file.error;
      result->picturesInRange += r.file.picturesInRange;
      AddLosses(&result->lost, r.lost);
      AddLosses(&result->lost, r.file.lost);
      result->removed.insert(result->removed.end(), r.file.removed.begin(), r.file.removed.end());
      result->aviPaths.insert(result->aviPaths.end(), r.file.aviPaths.begin(), r.file.aviPaths.end());
      result->samiPaths.insert(result->samiPaths.end(), r.file.samiPaths.begin(),
                               r.file.samiPaths.end());
      result->pictures += r.file.pictures;
      result->seconds += r.file.seconds;
      result->audioBytes += r.file.audioBytes;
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
