// The automatic frame-rate control of the main window's 100 ms timer.
//
// Once every 11 ticks (about 1.1 s) the processor load is sampled; while the
// automatic mode is on, its button (1055) enabled and the engine playing,
// a load above 60 percent lowers the skip-frame selection (control 1025,
// "1 IPS" .. "30 IPS") by one step down to 1, a lower load raises it by one
// step back to 30. A failed sample keeps the last load (-1 before the
// first, which counts as low, so the selection climbs back to 30).
#pragma once

#include "ui/processor_load_sampler.h"

namespace korvo {

class VideoRenderer;

// Frames per key frame the selector offers: entry i is "i + 1 IPS".
constexpr int kMaxSkipFrames = 30;
// A load above this (percent) lowers the selection.
constexpr double kHighLoadPercent = 60.0;
// Ticks of the 100 ms timer per sample: the counter runs 0..10.
constexpr int kLoadSampleTick = 10;

struct FrameRateInputs {
  bool autoSkip = false;       // GENERAL / AUTOSKIPMODE, toggled by button 1055
  bool buttonEnabled = false;  // button 1055 (disabled without a valid sampler)
  bool playing = false;        // engine state 2
  int selectedIndex = -1;      // the selector's index, -1 when none
};

class CFrameRateControl {
 public:
  // One timer tick. Returns the selector index to select now (the caller
  // selects it and applies it), or -1 to leave the selection alone.
  // `sampler` may be null (not made yet).
  int Tick(ILoadSource* sampler, const FrameRateInputs& in);

  double processorLoad() const { return processorLoad_; }
  int tickCounter() const { return tick_; }

 private:
  int NextIndex(const FrameRateInputs& in) const;

  int tick_ = 0;               // 0..kLoadSampleTick
  double processorLoad_ = -1;  // percent; -1 before the first sample
};

// The skip-frame selector's choice: index i (0..29) limits every slot of
// the renderer to i + 1 decoded pictures per key frame. An index outside
// 0..29 (nothing selected, a stored count of 0) changes nothing; false then
// and without a renderer.
bool ApplySkipFrames(VideoRenderer* renderer, int selectedIndex);

}  // namespace korvo
