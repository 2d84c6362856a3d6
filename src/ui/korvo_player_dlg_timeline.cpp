// The main window's time line, seeking, speed display, skip-frame control
// and capture command: the time-related half of CKorvoPlayer2Dlg.
//
// Seeking: a drag of the seek slider holds the engine's clock at the
// pointer's time (ScrubTo); the next 100 ms tick turns that into one scrub
// request with the clock frozen, so the engine shows scrub pictures at most
// once per tick; the release commits one seek (SeekTo), after which the
// slider is left alone for five ticks while the clock catches up.
#include <sys/stat.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <cerrno>

#include "app/dls_range.h"
#include "app/settings.h"
#include "engine/display_ctrl_thread.h"
#include "platform/message_box.h"
#include "platform/win_message.h"
#include "store/file_manager.h"
#include "strings.h"
#include "ui/capture_name.h"
#include "ui/frame_rate_control.h"
#include "ui/go_to_time.h"
#include "ui/dialog_support.h"
#include "ui/korvo_player_dlg.h"
#include "ui/processor_load_sampler.h"
#include "ui/search_slider.h"
#include "ui/skin_button.h"
#include "ui/time_line.h"
#include "platform/thread_priority.h"

namespace korvo {
namespace {

// Ticks of timer 100 after a committed seek during which the slider keeps
// the position the user gave it.
constexpr int kSeekHoldTicks = 5;
// Bitmaps of the automatic skip button: on, off, no sampler.
constexpr int kAutoSkipOnBitmap = 229;
constexpr int kAutoSkipOffBitmap = 228;
constexpr int kAutoSkipUnavailableBitmap = 230;

int ReadDateFormat() {
  return ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
}

}  // namespace

OverlapRange CKorvoPlayer2Dlg::Overlap() const { return OverlapRange{overlapStart_, overlapEnd_}; }

// ------------------------------------------------------------------ seeking

uint32_t CKorvoPlayer2Dlg::ScrubTo(uint32_t t) {
  if (!engine_ || !engine_->HoldClockAt(StreamTime{t, 0})) return t;
  pendingScrubTime_ = t;
  if (t != 0) UpdateTimeText(t);
  return t;
}

void CKorvoPlayer2Dlg::SeekTo(uint32_t t) {
  if (!engine_ || !engine_->SeekTo(StreamTime{t, 0})) return;
  pendingScrubTime_ = 0;
  if (t != 0) UpdateTimeText(t);
  sliderHold_ = kSeekHoldTicks;
}

// The release seeks to where the thumb stands: the last drag position, or
// the position a click gave it.
void CKorvoPlayer2Dlg::OnSeekScroll(int code) {
  const uint32_t t = clipBegin_ + static_cast<uint32_t>(Slider(ctl::kSeekSlider)->value());
  if (code == CSearchSlider::kThumbTrack) lastDragTime_ = ScrubTo(t);
  if (code == CSearchSlider::kEndTrack) {
    SeekTo(t);
    lastDragTime_ = 0;
  }
}

void CKorvoPlayer2Dlg::OnJump(int seconds) {
  CSearchSlider* seek = Slider(ctl::kSeekSlider);
  const int p = seek->value();
  const int target = seconds < 0 ? (p + seconds > seek->minimum() ? p + seconds : seek->minimum())
                                 : (p + seconds < seek->maximum() ? p + seconds : seek->maximum());
  seek->setValue(target);
  SeekTo(ScrubTo(clipBegin_ + static_cast<uint32_t>(target)));
}

// The exact time of the first or last picture, not its second: the seek
// then lands on that picture itself.
void CKorvoPlayer2Dlg::OnGoToClipEdge(bool last) {
  CSearchSlider* seek = Slider(ctl::kSeekSlider);
  seek->setValue(last ? seek->maximum() : seek->minimum());
  const StreamTime t = last ? clipLast_ : clipFirst_;
  if (!engine_ || t.seconds == 0 || !engine_->SeekTo(t)) return;
  pendingScrubTime_ = 0;
  UpdateTimeText(t.seconds);
  sliderHold_ = kSeekHoldTicks;
}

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
  const int select = frameRate_.Tick(sampler_.get(), in);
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

// The counter's first reading can take a while on a loaded machine, so it
// is made off the GUI thread; the window takes it over on 1056.
void CKorvoPlayer2Dlg::StartLoadSampler() {
  samplerThread_ = std::thread([this] {
    NameCallingThread("korvo-load");
    samplerHandOff_.store(new ProcessorLoadSampler(), std::memory_order_release);
    PostWinMessage(this, kMsgSamplerReady);
  });
}

void CKorvoPlayer2Dlg::OnSamplerReady() {
  if (samplerThread_.joinable()) samplerThread_.join();
  if (ProcessorLoadSampler* made = samplerHandOff_.exchange(nullptr, std::memory_order_acq_rel)) sampler_.reset(made);
  SetAutoSkipLook();
}

void CKorvoPlayer2Dlg::StopCoverageScan() {
  if (coverageThread_.joinable()) coverageThread_.join();
}

void CKorvoPlayer2Dlg::StopLoadSampler() {
  if (samplerThread_.joinable()) samplerThread_.join();
  delete samplerHandOff_.exchange(nullptr, std::memory_order_acq_rel);
  sampler_.reset();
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
  if (!sampler_) return;
  if (!sampler_->IsValid()) {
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

// ------------------------------------------------------------------ capture

void CKorvoPlayer2Dlg::CaptureSnapshot() {
  const std::string folder = ReadCaptureFolder();
  const int code = ReadDateFormat();
  // One level, as a folder picked in the setup dialog exists but for its last part.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    // The view's write reports what is wrong with the folder.
  }
  const uint32_t t = clipBegin_ + static_cast<uint32_t>(Slider(ctl::kSeekSlider)->value());
  const DlsKind kind = ClassifyDls(t, Overlap());
  const std::string path = MakeCapturePath(folder, MakeCaptureName(t, kind, code));
  if (view_->renderer()) view_->SetDateFormat(code);
  if (view_->RequestCapture(path, t, kind) != 0) {
    OnCaptureReport(-1, path, "no picture to capture");
  }
  // Otherwise the view writes the file on its next message and reports.
}

void CKorvoPlayer2Dlg::OnCaptureReport(int result, const std::string& path, const std::string& error) {
  if (result == 0) {
    ShowStringMessage(IDS_CAPTURE_COMPLETED);
  } else {
    // The recorder's text, then what went wrong and with which file.
    ShowMessageBox(MainWindowTitle().toStdString(), std::string(LoadStringById(IDS_CAPTURE_FAILED)) + "\n\n" + error);
  }
}

// ----------------------------------------------------------------- coverage

// The recordings' spans are read by a thread of their own (a long clip's
// index takes a moment); the window shows the selected channel's once
// they are in, and again whenever the selection changes.
void CKorvoPlayer2Dlg::StartCoverageScan() {
  StopCoverageScan();
  coverageReady_ = false;
  coverageChannel_ = -1;
  Slider(ctl::kSeekSlider)->ClearCoverage();
  coverageThread_ = std::thread([this, paths = pathList_, generation = coverageGeneration_] {
    NameCallingThread("korvo-coverage");
    std::map<uint32_t, std::vector<RecordedSpan>> spans;
    CIndexFileManager indexes;
    if (LoadIndexFiles(indexes, paths)) {
      for (const auto& index : indexes.files()) {
        const std::vector<uint64_t> times = PictureTimesMs(*index);
        const std::vector<RecordedSpan> found =
            RecordedSpans(times, DefaultGapLimitMs(TypicalPictureIntervalMs(times)));
        std::vector<RecordedSpan>& into = spans[index->channel()];
        into.insert(into.end(), found.begin(), found.end());
      }
    }
    {
      std::lock_guard<std::mutex> guard(scannedLock_);
      scannedSpans_ = std::move(spans);
    }
    PostWinMessage(this, kMsgCoverageReady, generation);
  });
}

// A scan of the recordings loaded before the last load is dropped.
void CKorvoPlayer2Dlg::OnCoverageReady(uint32_t generation) {
  if (generation != coverageGeneration_) return;
  {
    std::lock_guard<std::mutex> guard(scannedLock_);
    channelSpans_ = std::move(scannedSpans_);
    scannedSpans_.clear();
  }
  coverageReady_ = true;
  ShowCoverage();
}

void CKorvoPlayer2Dlg::ShowCoverage() {
  CSearchSlider* seek = Slider(ctl::kSeekSlider);
  const int channel = view_ ? view_->SelectedChannel() : -1;
  coverageChannel_ = channel;
  if (!coverageReady_) {
    seek->ClearCoverage();
    return;
  }
  // An empty pane, or one whose channel the scan did not find, has no
  // coverage of its own: the strip keeps the last recording's.
  const auto found = channel < 0 ? channelSpans_.end() : channelSpans_.find(static_cast<uint32_t>(channel));
  if (found == channelSpans_.end()) return;
  std::vector<CSearchSlider::PositionSpan> positions;
  for (const RecordedSpan& span : found->second) {
    const int64_t from = int64_t{span.first.seconds} - clipBegin_;
    const int64_t to = int64_t{span.last.seconds} - clipBegin_;
    positions.push_back({std::max<int64_t>(from, 0), std::max<int64_t>(to, 0)});
  }
  seek->SetCoverage(std::move(positions));
}

void CKorvoPlayer2Dlg::FollowSelectedChannel() {
  if (coverageReady_ && view_ && view_->SelectedChannel() != coverageChannel_) ShowCoverage();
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
  const uint32_t t = clipBegin_ + static_cast<uint32_t>(Slider(ctl::kSeekSlider)->value());
  goToTime_->setText(QString::fromStdString(FormatGoToTimeText(t, Overlap())));
  goToTime_->show();
  goToTime_->raise();
  goToTime_->setFocus(Qt::ShortcutFocusReason);
  goToTime_->selectAll();
}

void CKorvoPlayer2Dlg::GoToTypedTime() {
  GoToTimeRequest request;
  request.text = goToTime_->text().toStdString();
  request.range = Overlap();
  request.dateFormat = ReadDateFormat();
  request.shownTime = clipBegin_ + static_cast<uint32_t>(Slider(ctl::kSeekSlider)->value());
  request.clipBegin = clipBegin_;
  request.clipEnd = clipEnd_;
  uint32_t t = 0;
  std::string message;
  if (!ParseGoToTime(request, &t, &message)) {
    ShowMessageBox(MainWindowTitle().toStdString(), message);
    return;
  }
  goToTime_->hide();
  Slider(ctl::kSeekSlider)->setValue(static_cast<int>(t - clipBegin_));
  SeekTo(ScrubTo(t));
}

}  // namespace korvo
