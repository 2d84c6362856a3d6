// The automatic frame-rate control of the main window's 100 ms timer.
//
// Once every 11 ticks (about 1.1 s) the processor load is sampled (niced
// work counts as idle, ProcessorLoadSampler) and the view's count of late
// pictures read. While the automatic mode is on, its button (1055) enabled
// and the engine playing, the skip-frame selection (control 1025, "1 IPS" ..
// "30 IPS") moves by at most one step a sample:
//   - down, to 1 at the least, only while the machine is busy (load above
//     60 percent) and the player's own pictures are late (at least
//     kLatePicturesPerSample since the last sample);
//   - held while pictures are late on a machine that is not busy (fewer
//     pictures would not give the player a processor);
//   - up, back to 30, while the pictures are on time, however busy the
//     machine is with other work.
// A failed sample keeps the last load (-1 before the first, which counts as
// not busy). The reason of the last move is kept for the selector's tooltip.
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
// Late pictures between two samples that count as "pictures late": a seek's
// target may find its group still queued once, a backlog does so again and
// again.
constexpr uint64_t kLatePicturesPerSample = 3;

// Why the selection stands where the automatic control last left it.
enum class FrameRateReason {
  kNone,       // not moved by the control, or back at 30
  kLowered,    // machine busy and pictures late
  kHeld,       // pictures late on a machine that is not busy
  kRaising,    // pictures on time again, on the way back to 30
};
// The selector's tooltip line for `reason` ("lowered: machine busy,
// pictures late"); empty for kNone.
const char* FrameRateReasonText(FrameRateReason reason);

struct FrameRateInputs {
  bool autoSkip = false;       // GENERAL / AUTOSKIPMODE, toggled by button 1055
  bool buttonEnabled = false;  // button 1055 (disabled without a valid sampler)
  bool playing = false;        // engine state 2
  int selectedIndex = -1;      // the selector's index, -1 when none
  uint64_t latePictures = 0;   // the view's count of late pictures so far
};

class CFrameRateControl {
 public:
  // One timer tick. Returns the selector index to select now (the caller
  // selects it and applies it), or -1 to leave the selection alone.
  // `sampler` may be null (not made yet).
  int Tick(ILoadSource* sampler, const FrameRateInputs& in);

  double processorLoad() const { return processorLoad_; }
  int tickCounter() const { return tick_; }
  // Whether the last sample found the pictures late.
  bool picturesLate() const { return picturesLate_; }
  FrameRateReason reason() const { return reason_; }

 private:
  int NextIndex(const FrameRateInputs& in);

  int tick_ = 0;               // 0..kLoadSampleTick
  double processorLoad_ = -1;  // percent; -1 before the first sample
  uint64_t lateSeen_ = 0;      // the late-picture count at the last sample
  bool picturesLate_ = false;
  FrameRateReason reason_ = FrameRateReason::kNone;
};

// The skip-frame selector's choice: index i (0..29) limits every slot of
// the renderer to i + 1 decoded pictures per key frame. An index outside
// 0..29 (nothing selected, a stored count of 0) changes nothing; false then
// and without a renderer.
bool ApplySkipFrames(VideoRenderer* renderer, int selectedIndex);

}  // namespace korvo
