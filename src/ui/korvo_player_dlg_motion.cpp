// The main window's part of the motion search: opening the panel for the
// selected channel, the slider's motion strip and the jumps between spans.
#include <algorithm>

#include "engine/display_ctrl_thread.h"
#include "ui/korvo_player_dlg.h"
#include "ui/motion_search.h"
#include "ui/search_slider.h"

namespace korvo {

void CKorvoPlayer2Dlg::OpenMotionSearch() {
  if (!engine_ || !view_ || !engine_->HasClipRange()) return;
  const int channel = view_->SelectedChannel();
  if (channel < 0) return;
  if (motionPanel_ == nullptr) {
    motionPanel_ = new MotionSearchPanel(
        this, [this](int64_t micros) {
          if (!engine_) return;
          const StreamTime t{static_cast<uint32_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000)};
          if (!engine_->SeekTo(t)) return;
          Slider(ctl::kSeekSlider)->setValue(static_cast<int>(int64_t{t.seconds} - clipBegin_));
          UpdateTimeText(t.seconds);
        },
        [this](const std::vector<MotionSpan>& spans) {
          std::vector<CSearchSlider::PositionSpan> positions;
          for (const MotionSpan& s : spans) {
            const int64_t from = s.start / 1000000 - clipBegin_;
            const int64_t to = s.end / 1000000 - clipBegin_;
            positions.push_back({std::max<int64_t>(from, 0), std::max<int64_t>(to, 0)});
          }
          Slider(ctl::kSeekSlider)->SetMotionSpans(std::move(positions));
        });
  }
  motionPanel_->SetJump([this](int direction) { JumpToMotionSpan(direction); });
  MotionSearchTarget target;
  target.sourcePath = source_.path;
  target.recordings = pathList_;
  target.channel = channel;
  target.shownTime = engine_->GetClock().seconds;
  target.clipBegin = clipBegin_;
  target.clipEnd = clipEnd_;
  target.overlap = Overlap();
  motionPanel_->Prepare(target);
  motionPanel_->show();
  motionPanel_->raise();
  motionPanel_->activateWindow();
}

void CKorvoPlayer2Dlg::JumpToMotionSpan(int direction) {
  if (motionPanel_ == nullptr || !engine_) return;
  const StreamTime now = engine_->GetClock();
  const int64_t t = int64_t{now.seconds} * 1000000 + now.microseconds;
  int64_t start = 0;
  const bool found = direction > 0 ? motionPanel_->NextSpanStart(t, &start) : motionPanel_->PreviousSpanStart(t, &start);
  if (!found) return;
  const StreamTime target{static_cast<uint32_t>(start / 1000000), static_cast<uint32_t>(start % 1000000)};
  if (engine_->SeekTo(target)) {
    Slider(ctl::kSeekSlider)->setValue(static_cast<int>(int64_t{target.seconds} - clipBegin_));
    UpdateTimeText(target.seconds);
  }
}

}  // namespace korvo
