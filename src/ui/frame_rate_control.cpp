#include "ui/frame_rate_control.h"

#include <algorithm>

#include "display/video_renderer.h"
#include "engine/player_view_port.h"

namespace korvo {

const char* FrameRateReasonText(FrameRateReason reason) {
  switch (reason) {
    case FrameRateReason::kLowered: return "lowered: machine busy, pictures late";
    case FrameRateReason::kHeld: return "held: pictures late, machine not busy";
    case FrameRateReason::kRaising: return "raising: pictures on time";
    case FrameRateReason::kNone: break;
  }
  return "";
}

int CFrameRateControl::Tick(ILoadSource* sampler, const FrameRateInputs& in) {
  int select = -1;
  if (tick_ == kLoadSampleTick && sampler && sampler->IsValid()) {
    double load = 0;
    if (sampler->SampleLoad(&load)) processorLoad_ = load;
    // A count that went back (another view) starts afresh.
    const uint64_t late = in.latePictures >= lateSeen_ ? in.latePictures - lateSeen_ : 0;
    lateSeen_ = in.latePictures;
    picturesLate_ = late >= kLatePicturesPerSample;
    if (in.autoSkip && in.buttonEnabled && in.playing) select = NextIndex(in);
  }
  tick_ = tick_ == kLoadSampleTick ? 0 : tick_ + 1;
  return select;
}

// Selection i stands for i + 1 pictures per key frame; one step down is
// value i, one step up value i + 2.
int CFrameRateControl::NextIndex(const FrameRateInputs& in) {
  const int i = in.selectedIndex;
  int value;
  if (picturesLate_ && processorLoad_ > kHighLoadPercent) {
    value = std::max(i, 1);
    reason_ = FrameRateReason::kLowered;
  } else if (picturesLate_) {
    value = std::clamp(i + 1, 1, kMaxSkipFrames);
    reason_ = value < kMaxSkipFrames ? FrameRateReason::kHeld : FrameRateReason::kNone;
  } else {
    value = std::min(i + 2, kMaxSkipFrames);
    reason_ = value < kMaxSkipFrames ? FrameRateReason::kRaising : FrameRateReason::kNone;
  }
  return value == i + 1 ? -1 : value - 1;
}

// Every slot, not only the first 32 a recorder fills: a channel moved into
// one of the last panes of the 36-pane view keeps the chosen limit.
bool ApplySkipFrames(VideoRenderer* renderer, int selectedIndex) {
  if (!renderer || selectedIndex < 0 || selectedIndex >= kMaxSkipFrames) return false;
  for (int slot = 0; slot < kViewSlotCount; ++slot) renderer->SetFramesPerKeyFrame(slot, selectedIndex + 1);
  return true;
}

}  // namespace korvo
