// SeekController: where in the clip the main window is and how the user
// moves there: the seek slider's drags and clicks, the 3-second jumps, Home
// and End, go to time, the seeks of the review tools and the frame step.
//
// A drag of the seek slider holds the engine's clock at the pointer's time
// (ScrubTo); the next 100 ms tick turns that into one scrub request with
// the clock frozen, so the engine shows scrub pictures at most once per
// tick; the release commits one seek (SeekTo), after which the slider is
// left alone for five ticks while the clock catches up. Outside those, every
// tick puts the slider and the time line where the engine's clock is.
//
// It owns the clip's span as the engine reported it (messages 1035..1037);
// the slider is the window's control, which the window keeps.
//
// GUI thread only: every member is read and written there; the engine is
// reached through its own thread-safe calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/dls_range.h"
#include "store/stream_time.h"

namespace korvo {

class CDisplayCtrlThread;
class CSearchSlider;

// What the seek controller asks of the playback engine (CDisplayCtrlThread
// in the window). The seeks are refused (false) while the engine plays no
// clip.
class ISeekEngine {
 public:
  virtual ~ISeekEngine() = default;
  virtual bool HoldClockAt(StreamTime t) = 0;
  virtual bool Scrub(StreamTime t) = 0;
  virtual bool SeekTo(StreamTime t) = 0;
  virtual void StepPicture(int direction) = 0;
  virtual bool ClockFrozen() const = 0;
  virtual StreamTime GetClock() const = 0;
};

// The clip's span: its first and last second, the exact times of its first
// and last picture (Home and End go there) and the daylight-saving overlap.
struct ClipSpan {
  uint32_t begin = 0;
  uint32_t end = 0;
  StreamTime first{};
  StreamTime last{};
  OverlapRange overlap{};
};

class SeekController {
 public:
  // Ticks of the 100 ms timer after a committed seek during which the
  // slider keeps the position the user gave it.
  static constexpr int kSeekHoldTicks = 5;

  // `slider` is the window's seek slider (positions are seconds from the
  // clip's begin); `showTime` writes a recorder time into the time line.
  SeekController(CSearchSlider* slider, std::function<void(uint32_t)> showTime);

  // The engine the seeks go to; null once it has stopped for good.
  void SetEngine(ISeekEngine* engine) { engine_ = engine; }

  // --- The span, as the engine reports it.
  void SetOverlap(OverlapRange overlap) { span_.overlap = overlap; }
  void SetFirstPicture(StreamTime first);
  // The last picture: the slider gets the span's range and is enabled.
  void SetLastPicture(StreamTime last);
  // A new source: no span, no pending scrub or hold; the slider empty and
  // disabled until the new span comes.
  void Reset();
  const ClipSpan& span() const { return span_; }
  // The recorder time the slider's thumb stands at.
  uint32_t ShownTime() const;

  // --- The user's moves.
  // The slider's notification: a drag scrubs, the release seeks.
  void OnSliderScroll(int code);
  // `seconds` forward or back from the thumb, stopping at the clip's ends.
  void Jump(int seconds);
  // Home and End: the clip's first or last picture itself.
  void GoToClipEdge(bool last);
  // Go to time: reads `text` as the time line shows times (in date-format
  // `dateFormat`) and seeks there. False with the reason in `*message` when
  // it is no time of the clip; nothing moves then.
  bool GoToTypedTime(const std::string& text, int dateFormat, std::string* message);
  // A found motion span's or a mark's picture: the engine seeks to it, the
  // slider and the time line follow at once. False when the engine refused.
  bool SeekToPicture(StreamTime t);
  // Paused: one picture forward (1) or back (-1). False without an engine.
  bool StepPicture(int direction);

  // --- The 100 ms timer: a drag's scrub, else the slider follows the clock.
  void Tick();
  // Slider and time line at recorder time `t`; a time of 0 is no position
  // (the engine clears the clock when playback ends): nothing moves.
  void ShowPosition(uint32_t t);

  // Seen by tests: the scrub the next tick hands over (0 none) and the
  // ticks the slider is still held.
  uint32_t pendingScrub() const { return pendingScrubTime_; }
  int holdTicks() const { return sliderHold_; }

 private:
  uint32_t ScrubTo(uint32_t t);
  void SeekTo(uint32_t t);
  // The seek is in: no scrub left for the next tick, the slider held.
  void CommitSeek(uint32_t shownSeconds);

  CSearchSlider* slider_;
  std::function<void(uint32_t)> showTime_;
  ISeekEngine* engine_ = nullptr;
  ClipSpan span_;
  // A drag's time not yet handed to the engine as a scrub; 0 none.
  uint32_t pendingScrubTime_ = 0;
  // Ticks during which a committed seek keeps the slider where it is.
  int sliderHold_ = 0;
};

// The window's engine as the seek controller's.
class EngineSeekPort final : public ISeekEngine {
 public:
  explicit EngineSeekPort(CDisplayCtrlThread* engine) : engine_(engine) {}
  bool HoldClockAt(StreamTime t) override;
  bool Scrub(StreamTime t) override;
  bool SeekTo(StreamTime t) override;
  void StepPicture(int direction) override;
  bool ClockFrozen() const override;
  StreamTime GetClock() const override;

 private:
  CDisplayCtrlThread* engine_;
};

}  // namespace korvo
