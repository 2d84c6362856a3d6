// The main window's skip-frame control and its automatic mode, the seek
// slider's coverage strip and the go-to-time field. Seeking itself is the
// SeekController's (seek_controller.h).
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>

#include "app/settings.h"
#include "engine/display_ctrl_thread.h"
#include "platform/message_box.h"
#include "strings.h"
#include "ui/dialog_support.h"
#include "ui/frame_rate_control.h"
#include "ui/go_to_time.h"
#include "ui/korvo_player_dlg.h"
#include "ui/search_slider.h"
#include "ui/skin_button.h"

namespace korvo {
namespace {

// Bitmaps of the automatic skip button: on, off, no sampler.
constexpr int kAutoSkipOnBitmap = 229;
constexpr int kAutoSkipOffBitmap = 228;
constexpr int kAutoSkipUnavailableBitmap = 230;

int ReadDateFormat() {
  return ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
}

}  // namespace

// ------------------------------------------------------- skip-frame control

void CKorvoPlayer2Dlg::ApplySkipFrames() {
  const int index = qobject_cast<QComboBox*>(Control(ctl::kSkipFrames))->currentIndex();
  korvo::ApplySkipFrames(view_ ? view_->renderer() : nullptr, index);
}

void CKorvoPlayer2Dlg::RunFrameRateControl() {
  auto* selector = qobject_cast<QComboBox*>(Control(ctl::kSkipFrames));
  FrameRateInputs in;
  in.autoSkip = autoSkip_;
  in.buttonEnabled = Control(ctl::kAutoSkip)->isEnabled();
  in.playing = engine_ && engine_->GetState() == EngineState::kRunning;
  in.selectedIndex = selector->currentIndex();
  in.latePictures = view_ ? view_->latePictures() : 0;
  const int select = frameRate_.Tick(loadSampler_.sampler(), in);
  ShowFrameRateReason();
  if (select < 0) return;
  {
    const QSignalBlocker quiet(selector);
    selector->setCurrentIndex(select);
  }
  ApplySkipFrames();
}

// The selector says why the automatic mode moved it, while that mode is on.
void CKorvoPlayer2Dlg::ShowFrameRateReason() {
  QWidget* selector = Control(ctl::kSkipFrames);
  QString tip = QStringLiteral("Pictures decoded per key frame");
  const char* reason = autoSkip_ ? FrameRateReasonText(frameRate_.reason()) : "";
  if (*reason != '\0') tip += QStringLiteral("\nAutomatic: ") + QString::fromLatin1(reason);
  if (selector->toolTip() != tip) selector->setToolTip(tip);
}

void CKorvoPlayer2Dlg::OnSamplerReady() {
  loadSampler_.TakeOver();
  SetAutoSkipLook();
}

void CKorvoPlayer2Dlg::OnToggleAutoSkip() {
  autoSkip_ = !autoSkip_;
  SetAutoSkipLook();
  ShowFrameRateReason();
}

// On: 229 with 228 pressed; off the other way round; without a working
// load counter 230 in every state and the button disabled. Before the
// counter is made the button keeps its start look.
void CKorvoPlayer2Dlg::SetAutoSkipLook() {
  CxSkinButton* button = Button(ctl::kAutoSkip);
  const ProcessorLoadSampler* sampler = loadSampler_.sampler();
  if (sampler == nullptr) return;
  if (!sampler->IsValid()) {
    const int b = kAutoSkipUnavailableBitmap;
    button->SetSkin(b, b, b, b);
    button->SetSlotBitmap(CxSkinButton::kDisabled, b);
    button->setEnabled(false);
    return;
  }
  const int normal = autoSkip_ ? kAutoSkipOnBitmap : kAutoSkipOffBitmap;
  const int down = autoSkip_ ? kAutoSkipOffBitmap : kAutoSkipOnBitmap;
  button->SetSkin(normal, down, 0, 0);
  button->SetToolTipText(QString::fromUtf8(LoadStringById(IDS_TIP_AUTOSKIP)));
  button->setEnabled(true);
}

// ----------------------------------------------------------------- coverage

// The selected channel's spans; again whenever the selection changes.
void CKorvoPlayer2Dlg::ShowCoverage() {
  CSearchSlider* seek = Slider(ctl::kSeekSlider);
  const int channel = view_ ? view_->SelectedChannel() : -1;
  coverageChannel_ = channel;
  if (!coverage_.ready()) {
    seek->ClearCoverage();
    return;
  }
  // An empty pane, or one whose channel the scan did not find, has no
  // coverage of its own: the strip keeps the last recording's.
  const std::vector<RecordedSpan>* spans = coverage_.SpansOf(channel);
  if (spans == nullptr) return;
  seek->SetCoverage(CoverageScanner::SliderPositions(*spans, seek_->span().begin));
}

void CKorvoPlayer2Dlg::FollowSelectedChannel() {
  if (coverage_.ready() && view_ && view_->SelectedChannel() != coverageChannel_) ShowCoverage();
}

// --------------------------------------------------------------- go to time

// A field over the time line. Enter seeks to the time typed, Esc or leaving
// the field closes it; a time that cannot be gone to is refused with the
// reason and the field stays for a correction.
void CKorvoPlayer2Dlg::CreateGoToTimeField() {
  auto* field = new QLineEdit(this);
  field->setObjectName(QStringLiteral("GoToTime"));
  field->setPlaceholderText(QStringLiteral("HH:MM:SS or YYYY-MM-DD HH:MM:SS"));
  field->setMaxLength(static_cast<int>(kMaxGoToTimeLength));
  field->setToolTip(QStringLiteral("Go to a recorder time (Enter), as the time line shows it"));
  field->hide();
  goToTime_ = field;
  // The window's application-wide filter sees the field's and the time
  // line's events (FilterGoToTimeEvent).
}

CKorvoPlayer2Dlg::GoToTimeFilter CKorvoPlayer2Dlg::FilterGoToTimeEvent(QObject* watched, QEvent* event) {
  if (watched == Control(ctl::kTimeLine) && event->type() == QEvent::MouseButtonPress) {
    OpenGoToTime();
    return GoToTimeFilter::kConsumed;
  }
  if (watched == goToTime_) {
    if (event->type() == QEvent::FocusOut) goToTime_->hide();
    if (event->type() != QEvent::KeyPress) return GoToTimeFilter::kForTarget;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Escape:
        goToTime_->hide();
        return GoToTimeFilter::kConsumed;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        GoToTypedTime();
        return GoToTimeFilter::kConsumed;
      default:
        return GoToTimeFilter::kForTarget;
    }
  }
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_G && (key->modifiers() & Qt::ControlModifier)) {
      OpenGoToTime();
      return GoToTimeFilter::kConsumed;
    }
  }
  return GoToTimeFilter::kNotMine;
}

void CKorvoPlayer2Dlg::OpenGoToTime() {
  if (!Slider(ctl::kSeekSlider)->isEnabled() || fullScreen()) return;
  const QRect line = Control(ctl::kTimeLine)->geometry();
  const int width = std::max(line.width(), goToTime_->fontMetrics().horizontalAdvance(goToTime_->placeholderText()) + 16);
  goToTime_->setGeometry(line.left(), line.top() - 4, width, line.height() + 8);
  goToTime_->setText(QString::fromStdString(FormatGoToTimeText(seek_->ShownTime(), Overlap())));
  goToTime_->show();
  goToTime_->raise();
  goToTime_->setFocus(Qt::ShortcutFocusReason);
  goToTime_->selectAll();
}

void CKorvoPlayer2Dlg::GoToTypedTime() {
  std::string message;
  if (!seek_->GoToTypedTime(goToTime_->text().toStdString(), ReadDateFormat(), &message)) {
    ShowMessageBox(MainWindowTitle().toStdString(), message);
    return;
  }
  goToTime_->hide();
}

}  // namespace korvo
