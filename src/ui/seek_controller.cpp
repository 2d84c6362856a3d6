/*
 * Turns slider notifications, jumps and typed times into engine calls, and carries the engine's
 * clock back to the slider and the time line. The slider counts seconds from span_.begin while the
 * engine takes recorder times, so begin is added on the way out and subtracted on the way back. A
 * drag leaves its time in pendingScrubTime_ for Tick, and a committed seek sets sliderHold_, which
 * Tick counts down before it follows the clock again. SetFirstPicture has to run before
 * SetLastPicture, which computes the slider's range from both ends.
 */
#include "ui/seek_controller.h"

#include <utility>

#include "engine/display_ctrl_thread.h"
#include "ui/go_to_time.h"
#include "ui/search_slider.h"

namespace korvo {

SeekController::SeekController(CSearchSlider* slider, std::function<void(uint32_t)> showTime)
    : slider_(slider), showTime_(std::move(showTime)) {}

void SeekController::SetFirstPicture(StreamTime first) {
  span_.begin = first.seconds;
  span_.first = first;
}

void SeekController::SetLastPicture(StreamTime last) {
  span_.end = last.seconds;
  span_.last = last;
  // An end before begin gives an empty range instead of a wrapped unsigned difference; begin 1000
  // and end 1600 give 0..600.
  slider_->setRange(0, static_cast<int>(span_.end >= span_.begin ? span_.end - span_.begin : 0));
  slider_->setEnabled(true);
}

void SeekController::Reset() {
  span_ = ClipSpan{};
  pendingScrubTime_ = 0;
  sliderHold_ = 0;
  slider_->setRange(0, 0);
  slider_->setValue(0);
  slider_->setEnabled(false);
}

uint32_t SeekController::ShownTime() const { return span_.begin + static_cast<uint32_t>(slider_->value()); }

// Returns t even when the hold is refused, so callers can pass the result straight to SeekTo. A
// later drag within the same tick overwrites the pending time, so only the newest one is scrubbed.
uint32_t SeekController::ScrubTo(uint32_t t) {
  if (engine_ == nullptr || !engine_->HoldClockAt(StreamTime{t, 0})) return t;
  pendingScrubTime_ = t;
  if (t != 0) showTime_(t);
  return t;
}

void SeekController::SeekTo(uint32_t t) {
  if (engine_ == nullptr || !engine_->SeekTo(StreamTime{t, 0})) return;
  CommitSeek(t);
}

void SeekController::CommitSeek(uint32_t shownSeconds) {
  // A scrub left pending would go out on the next tick, after the seek, and pull the engine back
  // to scrubbing.
  pendingScrubTime_ = 0;
  if (shownSeconds != 0) showTime_(shownSeconds);
  sliderHold_ = kSeekHoldTicks;
}

// The release seeks to where the thumb stands: the last drag position, or
// the position a click gave it.
void SeekController::OnSliderScroll(int code) {
  const uint32_t t = ShownTime();
  if (code == CSearchSlider::kThumbTrack) ScrubTo(t);
  if (code == CSearchSlider::kEndTrack) SeekTo(t);
}

void SeekController::Jump(int seconds) {
  const int p = slider_->value();
  // With a range of 0..600, -3 from 2 stops at 0 and +3 from 599 stops at 600.
  const int target = seconds < 0 ? (p + seconds > slider_->minimum() ? p + seconds : slider_->minimum())
                                 : (p + seconds < slider_->maximum() ? p + seconds : slider_->maximum());
  slider_->setValue(target);
  SeekTo(ScrubTo(span_.begin + static_cast<uint32_t>(target)));
}

// The exact time of the first or last picture, not its second: the seek
// then lands on that picture itself.
void SeekController::GoToClipEdge(bool last) {
  slider_->setValue(last ? slider_->maximum() : slider_->minimum());
  const StreamTime t = last ? span_.last : span_.first;
  if (engine_ == nullptr || t.seconds == 0 || !engine_->SeekTo(t)) return;
  CommitSeek(t.seconds);
}

bool SeekController::GoToTypedTime(const std::string& text, int dateFormat, std::string* message) {
  GoToTimeRequest request;
  request.text = text;
  request.range = span_.overlap;
  request.dateFormat = dateFormat;
  request.shownTime = ShownTime();
  request.clipBegin = span_.begin;
  request.clipEnd = span_.end;
  uint32_t t = 0;
  // Parsing comes before any move, so a rejected text leaves slider and engine alone.
  if (!ParseGoToTime(request, &t, message)) return false;
  slider_->setValue(static_cast<int>(t - span_.begin));
  SeekTo(ScrubTo(t));
  return true;
}

bool SeekController::SeekToPicture(StreamTime t) {
  if (engine_ == nullptr || !engine_->SeekTo(t)) return false;
  // The 64-bit difference goes negative for a time before begin, and the slider clamps it to its
  // minimum.
  slider_->setValue(static_cast<int>(int64_t{t.seconds} - span_.begin));
  showTime_(t.seconds);
  return true;
}

bool SeekController::StepPicture(int direction) {
  if (engine_ == nullptr) return false;
  engine_->StepPicture(direction);
  return true;
}

void SeekController::Tick() {
  if (engine_ == nullptr) return;
  if (pendingScrubTime_ != 0) {
    const uint32_t s = pendingScrubTime_;
    // Cleared before the call, so one drag position yields one request whatever the engine
    // answers.
    pendingScrubTime_ = 0;
    engine_->Scrub(StreamTime{s, 0});
    showTime_(s);
  } else if (!engine_->ClockFrozen() && !slider_->tracking()) {
    // A hold of 5 uses up five of these ticks; the sixth shows the clock. Ticks with a frozen
    // clock or a pressed button do not count.
    if (sliderHold_ > 0) {
      --sliderHold_;
    } else {
      ShowPosition(engine_->GetClock().seconds);
    }
  }
}

void SeekController::ShowPosition(uint32_t t) {
  if (t == 0) return;
  slider_->setValue(t >= span_.begin ? static_cast<int>(t - span_.begin) : 0);
  showTime_(t);
}

// Plain forwarding; engine_ is used unchecked, so the port needs a live engine for each call.
bool EngineSeekPort::HoldClockAt(StreamTime t) { return engine_->HoldClockAt(t); }
bool EngineSeekPort::Scrub(StreamTime t) { return engine_->Scrub(t); }
bool EngineSeekPort::SeekTo(StreamTime t) { return engine_->SeekTo(t); }
void EngineSeekPort::StepPicture(int direction) { engine_->StepPicture(direction); }
bool EngineSeekPort::ClockFrozen() const { return engine_->ClockFrozen(); }
StreamTime EngineSeekPort::GetClock() const { return engine_->GetClock(); }

}  // namespace korvo
