#include "ui/frame_rate_control.h"

#include <algorithm>

#include "display/video_renderer.h"
#include "engine/player_view_port.h"

namespace korvo {

int CFrameRateControl::Tick(ILoadSource* sampler, const FrameRateInputs& in) {
  int select = -1;
  if (tick_ == kLoadSampleTick && sampler && sampler->IsValid()) {
    double load = 0;
    if (sampler->SampleLoad(&load)) processorLoad_ = load;
    if (in.autoSkip && in.buttonEnabled && in.playing) select = NextIndex(in);
  }
  tick_ = tick_ == kLoadSampleTick ? 0 : tick_ + 1;
  return select;
}

// Selection i stands for i + 1 pictures per key frame; one step down is
// value i, one step up value i + 2.
int CFrameRateControl::NextIndex(const FrameRateInputs& in) const {
  const int i = in.selectedIndex;
  const int value = processorLoad_ > kHighLoadPercent ? std::max(i, 1) : std::min(i + 2, kMaxSkipFrames);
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
