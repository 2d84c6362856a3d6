// The playback step: what the engine's work thread does about once per
// millisecond, bringing every visible channel to the clock.
#include <algorithm>
#include <cstdio>

#include "engine/display_ctrl_thread.h"

namespace korvo {

namespace {
constexpr uint32_t kMaxChannel = 31;
// Sound goes to the view in pieces of one recorder audio block (40 ms).
constexpr uint32_t kAudioPiece = 320;
constexpr uint32_t kIdleStepMs = 1;
}  // namespace

bool CDisplayCtrlThread::DoStep() {
  CSingleLock lock(processingLock_);
  const SeekCommand command = seekCommand_.load(std::memory_order_acquire);
  const StreamTime target = SeekTime();
  const int volumeWanted = volumeRequest_.load(std::memory_order_relaxed);

  if (indexManager_->count() == 0) {
    SleepMs(kIdleStepMs);
    return true;
  }
  const EngineState state = GetState();
  if ((state == EngineState::kStopped || state == EngineState::kFinished) && target == lastSeek_) {
    SleepMs(kIdleStepMs);
    return true;
  }
  if (suspended_.load(std::memory_order_relaxed) != 0) return true;

  if (volumeWanted != volumeApplied_) {
    if (volumeWanted != -1) {
      if (auto view = view_.lock()) view->SetVolume(volumeWanted);
    }
    volumeApplied_ = volumeWanted;
  }

  if (target != lastSeek_ || command == SeekCommand::kSeek) {
    lastSeek_ = target;
    if (command == SeekCommand::kScrub) {
      seekMode_ = SeekMode::kScrub;
      reverse_ = GetSpeed() < 0;
      Step(target);
    } else {
      seekMode_ = SeekMode::kResync;
      Step(target);
      playStep_.store(1, std::memory_order_relaxed);
      // A newer command written meanwhile stays for the next step.
      SeekCommand expected = SeekCommand::kSeek;
      seekCommand_.compare_exchange_strong(expected, SeekCommand::kNone);
    }
  } else if (playStep_.load(std::memory_order_relaxed) != 0) {
    Step(GetClock());
  }

  if (indexManager_->IsPastEnd(GetClock(), GetSpeed() > 0)) {
    needsOpen_.store(0);
    reportRange_.store(1);
    return false;
  }
  return true;
}

bool CDisplayCtrlThread::IsVisible(const ViewLayout& layout, uint32_t channel) const {
  if (layout.paneCount <= 0) return false;
  if (singleMode_.load(std::memory_order_relaxed) != 0) return true;
  if (layout.paneCount == 1) return static_cast<int>(channel) == layout.selectedChannel;
  if (channel >= static_cast<uint32_t>(kViewSlotCount)) return false;
  int first = 0;  // a channel in no slot counts as the first pane
  for (int i = 0; i < kViewSlotCount; ++i) {
    if (layout.order[i] == static_cast<int>(channel)) {
      first = i;
      break;
    }
  }
  return first <= layout.paneCount - 1;
}

StreamTime CDisplayCtrlThread::Step(StreamTime t) {
  auto view = view_.lock();
  if (!view) return t;
  ViewLayout layout;
  layout.paneCount = view->PaneCount();
  layout.selectedChannel = layout.paneCount > 0 ? view->SelectedChannel() : -1;
  layout.order = view->PaneOrder();
  const int selected = layout.selectedChannel;
  const int speed = GetSpeed();

  int visible = 0;
  for (const auto& file : indexManager_->files()) {
    if (IsVisible(layout, file->channel())) ++visible;
  }

  StreamTime result = t;
  const int count = indexManager_->count();
  for (int i = 0; i < count; ++i) {
    const auto index = indexManager_->FileAt(i);
    const auto data = dataManager_->FileAt(i);
    if (!index) continue;
    const uint32_t channel = index->channel();
    if (channel > kMaxChannel) continue;
    const bool isSelected = static_cast<int>(channel) == selected;

    FrameRange range;
    if (seekMode_ != SeekMode::kNone) {
      // t moves to the video entry found; later channels seek from there.
      range = index->SeekRange(t, reverse_);
      if (seekMode_ == SeekMode::kResync) {
        index->SetForwardCursor(index->VideoCount());
        index->SetReverseCursor(index->VideoCount());
        index->SetNeedsGopStart(true);
        result = t;
      }
    } else {
      const bool trimToGop = isSelected ? speed <= 0 : true;
      range = index->NextRange(t, speed, visible, trimToGop);
    }

    const bool shown = IsVisible(layout, channel);
    if (!(shown || isSelected) || range.IsNone() || !data) continue;
    if (!index->ReadEntries(range) || index->entries().empty()) continue;
    const bool audioOnly = !shown && isSelected;
    // A seek or scrub shows the group it lands on at once; that group comes
    // due again as the clock reaches it and is heard then. Sound from the
    // seek step itself would play twice (and a scrub repeats its seek every
    // step), so only normal steps carry sound.
    const bool withSound = seekMode_ == SeekMode::kNone;
    if (data->ReadFrames(index->entries(), audioOnly)) Present(*view, layout, *index, *data, speed, withSound);
  }

  if (seekMode_ == SeekMode::kResync) {
    SetClock(result);
    seekMode_ = SeekMode::kNone;
  }
  return result;
}

void CDisplayCtrlThread::Present(IPlayerViewPort& view, const ViewLayout& layout,
                                 const CIndexFile& index, const CDataFile& data, int speed,
                                 bool withSound) {
  const int channel = static_cast<int>(index.channel());
  if (data.videoLength() > 0) {
    const FrameIndexEntry& first = index.entries().front();
    view.PushFrame(channel, data.videoBytes(), data.videoLength(), IsH265Type(first.type),
                   first.seconds, first.microseconds / 1000);
  }
  const uint32_t n = data.audioLength();
  if (!withSound || n == 0 || speed != 1 || channel != layout.selectedChannel) return;
  const uint8_t* bytes = data.audioBytes();
  uint32_t offset = 0;
  for (; offset + kAudioPiece <= n; offset += kAudioPiece) view.PushAudio(channel, bytes + offset, kAudioPiece);
  if (offset < n) view.PushAudio(channel, bytes + offset, n - offset);
}

void CDisplayCtrlThread::SetChannelTitles(IPlayerViewPort& view) {
  const int count = std::min(indexManager_->count(), static_cast<int>(kMaxChannel) + 1);
  for (int i = 0; i < count; ++i) {
    const auto index = indexManager_->FileAt(i);
    if (!index) continue;
    char title[16];
    std::snprintf(title, sizeof title, "CH-%u", index->channel() + 1);
    view.SetChannelTitle(static_cast<int>(index->channel()), title);
  }
}

}  // namespace korvo
