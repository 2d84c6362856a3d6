// The main window's part of the review tools: the motion search (its panel
// for the selected channel, the slider's motion strip, the jumps between
// spans) and the marks (marking the shown picture, the list, the ticks).
#include <QInputDialog>
#include <QScreen>
#include <algorithm>

#include "engine/display_ctrl_thread.h"
#include "ui/korvo_player_dlg.h"
#include "ui/marks_panel.h"
#include "ui/motion_region_picker.h"
#include "ui/motion_search.h"
#include "ui/panel_keys.h"
#include "ui/search_slider.h"

namespace korvo {
namespace {

// A tool panel's first place: beside the main window's right edge, `below`
// pixels down from its top (the marks go under the motion search), when the
// screen has room there, else inside the window's right part, so that
// neither covers the other nor the middle of the picture.
void PlacePanel(QWidget* window, QWidget* panel, int below) {
  panel->adjustSize();
  const QRect frame = window->frameGeometry();
  const QScreen* screen = window->screen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : frame;
  int x = frame.right() + 8;
  if (x + panel->width() > room.right()) x = std::max(room.left(), frame.right() - panel->width() - 8);
  int y = frame.top() + 30 + below;
  y = std::clamp(y, room.top(), std::max(room.top(), room.bottom() - panel->height()));
  panel->move(x, y);
}

// A time in microseconds, as the panels give them.
StreamTime PictureTime(int64_t micros) {
  return StreamTime{static_cast<uint32_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000)};
}

}  // namespace

// `]`, `[` and `M` typed while a tool panel is in front.
void CKorvoPlayer2Dlg::OnReviewKey(Qt::Key key) {
  if (key == Qt::Key_M) {
    MarkShownPicture(true);
  } else {
    JumpToMotionSpan(key == Qt::Key_BracketRight ? 1 : -1);
  }
}

void CKorvoPlayer2Dlg::PrepareReviewTools() {
  LoadMarks();
  if (regionPickerInstalled_ || !view_) return;
  regionPickerInstalled_ = true;
  new MotionRegionPicker(view_.get(), [this](MotionRegion region) { OpenMotionSearch(region); });
}

void CKorvoPlayer2Dlg::OpenMotionSearch(MotionRegion region) {
  if (!engine_ || !view_ || !engine_->HasClipRange()) return;
  const int channel = view_->SelectedChannel();
  if (channel < 0) return;
  if (motionPanel_ == nullptr) {
    motionPanel_ = new MotionSearchPanel(
        this, [this](int64_t micros) { seek_->SeekToPicture(PictureTime(micros)); },
        [this](const std::vector<MotionSpan>& spans) {
          std::vector<CSearchSlider::PositionSpan> positions;
          for (const MotionSpan& s : spans) {
            const int64_t from = s.start / 1000000 - clipBeginSeconds();
            const int64_t to = s.end / 1000000 - clipBeginSeconds();
            positions.push_back({std::max<int64_t>(from, 0), std::max<int64_t>(to, 0)});
          }
          Slider(ctl::kSeekSlider)->SetMotionSpans(std::move(positions));
        });
    ForwardReviewKeys(motionPanel_, [this](Qt::Key key) { OnReviewKey(key); });
    PlacePanel(this, motionPanel_, 0);
  }
  MotionSearchTarget target;
  target.sourcePath = source_.path;
  target.recordings = pathList_;
  target.channel = channel;
  target.region = region;
  target.shownTime = engine_->GetClock().seconds;
  target.clipBegin = clipBeginSeconds();
  target.clipEnd = clipEndSeconds();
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
  seek_->SeekToPicture(PictureTime(start));
}

// Seeks to a marked picture: the last picture at or before its time is the
// marked one.
void CKorvoPlayer2Dlg::LoadMarks() {
  if (marksPanel_ == nullptr) {
    marksPanel_ = new MarksPanel(
        this,
        [this](int, int64_t micros) { seek_->SeekToPicture(PictureTime(micros)); },
        [this](const std::vector<int64_t>& times) {
          std::vector<int64_t> positions;
          for (int64_t t : times) positions.push_back(std::max<int64_t>(t / 1000000 - clipBeginSeconds(), 0));
          Slider(ctl::kSeekSlider)->SetMarks(std::move(positions));
        });
    ForwardReviewKeys(marksPanel_, [this](Qt::Key key) { OnReviewKey(key); });
  }
  if (marksPanel_->loadedPath() != source_.path) marksPanel_->LoadFor(source_.path, Overlap());
}

void CKorvoPlayer2Dlg::OpenMarks() {
  if (!engine_ || !engine_->HasClipRange()) return;
  LoadMarks();
  if (!marksPanel_->isVisible()) {
    PlacePanel(this, marksPanel_, motionPanel_ != nullptr ? motionPanel_->frameGeometry().height() + 8 : 0);
  }
  marksPanel_->show();
  marksPanel_->raise();
  marksPanel_->activateWindow();
}

void CKorvoPlayer2Dlg::MarkShownPicture(bool askNote) {
  if (!engine_ || !view_ || !engine_->HasClipRange()) return;
  const int channel = view_->SelectedChannel();
  if (channel < 0) return;
  // The picture the pane shows; before any (playback just began) the clock.
  StreamTime t = engine_->ShownPictureTime(channel);
  if (t == StreamTime{}) t = engine_->GetClock();
  std::string note;
  if (askNote) {
    bool ok = false;
    const QString typed = QInputDialog::getText(this, tr("Mark"), tr("Note (may be left empty):"), QLineEdit::Normal,
                                                QString(), &ok);
    if (!ok) return;
    note = typed.toStdString();
  }
  LoadMarks();
  marksPanel_->AddMark(channel, int64_t{t.seconds} * 1000000 + t.microseconds, note);
  OpenMarks();
}

}  // namespace korvo
