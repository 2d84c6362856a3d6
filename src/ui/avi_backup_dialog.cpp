/*
 * Lets the user pick channels, a time span, a folder and a container for an export, runs it on a
 * worker, and turns the outcome into a text report. The constructor fills the controls from the
 * clip it was given; Start joins that clip (OfferedClip) with the present state of the controls
 * (Choice) into a request for a new worker. OnProgressTimer follows the job, reached both by the
 * timer and by calls the worker's hook posts, and passes the final result to Report. Two pieces of
 * state decide whether an end is still to be reported: an empty lastReport_ and an enabled Stop
 * button. Closing by any route ends in SaveAndStop.
 */
#include "ui/avi_backup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <ctime>

#include "app/calendar_time.h"
#include "app/settings.h"
#include "dialog_templates.h"
#include "display/player_view.h"
#include "export/backup_dls.h"
#include "export/backup_request.h"
#include "strings.h"
#include "ui/dialog_support.h"
#include "ui/dialog_units.h"
#include "platform/message_box.h"
#include "platform/posted_call.h"
#include "ui/ui_progress.h"

namespace korvo {

namespace {

constexpr int kAllBox = 2032;
constexpr int kBoxesPerRow = 8;
constexpr int kProgressFill = 233;
// Stands in as the bar's range until the worker gives its total. Being the largest int, it keeps
// the bar practically empty whatever small counts are polled before then.
constexpr int kProgressMax = 2147483647;
constexpr uint32_t kOneHour = 3600;

// Marked as UTC so that the calendar fields follow from the seconds alone, without the PC's time
// zone or daylight saving: 3600 gives 01:00:00 on 1970-01-01.
QDateTime PickerTime(uint32_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// The result is a full date and time although the picker shows only the time of day. For a clip
// from 23:30 to 00:30 each picker therefore carries its own date.
uint32_t PickerSeconds(const QDateTimeEdit* picker) {
  return static_cast<uint32_t>(picker->dateTime().toSecsSinceEpoch());
}

QString TimeLabel(const char* caption, uint32_t seconds) {
  const CalendarTime c = CalendarFromSeconds(seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%s (%04d/%02d/%02d %02d:%02d:%02d)", caption, c.wYear, c.wMonth, c.wDay,
                c.wHour, c.wMinute, c.wSecond);
  return QString::fromUtf8(text);
}

// Channels are counted from 0 in the result and from 1 on screen: channel 0 with one file and 90
// pictures reads "CH-1: 1 file(s), 90 picture(s)". The fixed buffer bounds only this first part;
// losses, the sound note and the error are appended to the string, on a line for a channel that
// was not found as well.
std::string ChannelLine(const BackupChannelResult& c) {
  char text[160];
  if (!c.found) {
    std::snprintf(text, sizeof text, "CH-%d: %s", c.channel + 1, ChannelOutcomeText(c.outcome));
  } else {
    std::snprintf(text, sizeof text, "CH-%d: %zu file(s), %llu picture(s)%s", c.channel + 1, c.aviPaths.size(),
                  static_cast<unsigned long long>(c.pictures), c.failed ? ", not written whole" : "");
  }
  std::string line = text;
  if (c.PicturesLeftOut() > 0) {
    line += ", " + std::to_string(c.PicturesLeftOut()) + " of " + std::to_string(c.picturesInRange) +
            " picture(s) of the range left out";
    // The index doubles as the PictureLoss value, so c.lost must stay in the order of that
    // enumeration. Kinds with a zero count get no line.
    for (int k = 0; k < kPictureLossKinds; ++k) {
      if (c.lost[k] > 0) {
        line += "\n    " + std::to_string(c.lost[k]) + ": " + PictureLossText(static_cast<PictureLoss>(k));
      }
    }
  }
  // How the sound was stored: MP4 carries it converted, and says so.
  if (!c.soundNote.empty() && !c.aviPaths.empty()) line += "\n    " + c.soundNote;
  if (!c.error.empty()) line += "\n    " + c.error + " (its incomplete files were removed)";
  return line;
}

}  // namespace

std::string BackupReportText(const BackupJobResult& result) {
  std::string text;
  // The cancelled flag outranks the status, so a job marked Completed and cancelled is reported as
  // cancelled. OnProgressTimer and Report apply the same rule before they treat a job as complete.
  if (result.cancelled) {
    text = kBackupCancelledText;
  } else {
    switch (result.status) {
      case BackupJobStatus::Completed:
        text = kBackupCompleteText;
        break;
      case BackupJobStatus::NothingWritten:
        text = kBackupNothingText;
        break;
      case BackupJobStatus::Incomplete:
        text = kBackupIncompleteText;
        break;
      case BackupJobStatus::Failed:
        text = kBackupFailedText;
        if (result.loadFailed) text += "\nThe clip's recordings could not be read.";
        if (!result.error.empty()) text += "\n" + result.error;
        break;
      case BackupJobStatus::Cancelled:
        text = kBackupCancelledText;
        break;
      case BackupJobStatus::Stopped:
      case BackupJobStatus::Running:
        text = "AVI Backup stopped.";
        break;
    }
  }
  // Added for every outcome, so a cancelled or failed job still tells what each channel wrote.
  for (const BackupChannelResult& c : result.channels) text += "\n" + ChannelLine(c);
  // The evidence sheet: SHA256SUMS, the JSON and the PDF report.
  if (result.sheetPaths.size() >= 3) text += "\nReport: " + result.sheetPaths[2] + "\nChecksums: " + result.sheetPaths[0];
  if (!result.sheetError.empty()) text += "\nThe export report could not be written: " + result.sheetError;
  return text;
}

CAVIBackupDialog::CAVIBackupDialog(std::shared_ptr<CDlgPlayerCtrl> view, std::vector<std::string> recordings,
                                   uint32_t rangeBegin, uint32_t rangeEnd, uint32_t channelMask,
                                   OverlapRange overlap, QWidget* parent)
    : QDialog(parent),
      view_(std::move(view)),
      recordings_(std::move(recordings)),
      rangeBegin_(rangeBegin),
      rangeEnd_(rangeEnd),
      channelMask_(channelMask),
      overlap_(overlap) {
  setObjectName(QString::number(kBackupDialogTemplate));
  setWindowTitle(QStringLiteral("AVI Backup"));
  const DialogTemplate* t = FindDialogTemplate(kBackupDialogTemplate);
  // Must come before the ControlById lookups below. Their results are used without a null check,
  // so the template has to hold every one of these ids with the matching control type.
  BuildTemplateControls(this, *t);
  setFixedSize(TemplatePixelSize(*t));
  BuildChannelBoxes();

  beginPicker_ = ControlById<QDateTimeEdit>(this, 1061);
  endPicker_ = ControlById<QDateTimeEdit>(this, 1062);
  progress_ = ControlById<CUIProgress>(this, 1058);
  beginMark_ = ControlById<QCheckBox>(this, 1083);
  endMark_ = ControlById<QCheckBox>(this, 1084);
  all_ = ControlById<QCheckBox>(this, kAllBox);
  path_ = ControlById<QLineEdit>(this, 1024);
  format_ = ControlById<QComboBox>(this, kFormatList);
  browse_ = ControlById<QPushButton>(this, 1080);
  start_ = ControlById<QPushButton>(this, 1059);
  stop_ = ControlById<QPushButton>(this, 1060);

  // Only the time of day is edited; the date stays that of the clip.
  beginPicker_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  endPicker_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  progress_->LoadFrameBitmaps();
  progress_->SetFillBitmap(kProgressFill);
  progress_->setRange(0, kProgressMax);
  progress_->setValue(0);
  timer_.setInterval(kTimerPeriodMs);
  connect(&timer_, &QTimer::timeout, this, [this] { OnProgressTimer(); });
  // Runs from here on, not just during a job; OnProgressTimer returns at once while there is no
  // worker.
  timer_.start();

  // Needs the pickers and marks looked up above, and replaces the plain window title with one that
  // carries the date.
  InitialiseTimes();

  const bool haveRecordings = !recordings_.empty();
  for (QWidget* w : std::initializer_list<QWidget*>{all_, beginPicker_, endPicker_, browse_, path_})
    w->setEnabled(haveRecordings);
  stop_->setEnabled(false);
  path_->setText(QString::fromStdString(ReadSetting(DefaultBackupPath(), setting::kGeneral, setting::kBackupPath)));
  format_->addItem(QStringLiteral("AVI (the recorder's layout, a time grid)"), QStringLiteral("avi"));
  format_->addItem(QStringLiteral("MKV (exact times, the recorded sound)"), QStringLiteral("mkv"));
  format_->addItem(QStringLiteral("MP4 (exact times, plays everywhere, AAC sound)"), QStringLiteral("mp4"));
  // findData gives -1 for a stored format that is not in the list, and the first entry, AVI, is
  // taken instead.
  const int remembered =
      format_->findData(QString::fromStdString(ReadSetting("avi", setting::kGeneral, setting::kBackupFormat)));
  format_->setCurrentIndex(remembered >= 0 ? remembered : 0);
  format_->setEnabled(haveRecordings);
  for (int i = 0; i < kChannelCount; ++i) {
    // Bit i stands for channel i: a mask of 0x5 enables and ticks CH-1 and CH-3 and leaves the
    // other boxes disabled and clear.
    const bool present = (channelMask_ & (1u << i)) != 0;
    channels_[i]->setEnabled(present);
    channels_[i]->setChecked(present);
  }
  all_->hide();
  UpdateStartEnabled();

  for (QCheckBox* box : channels_) connect(box, &QCheckBox::clicked, this, [this] { UpdateStartEnabled(); });
  connect(all_, &QCheckBox::clicked, this, [this](bool on) {
    for (QCheckBox* box : channels_)
      if (box->isEnabled()) box->setChecked(on);
    // Needed here because setChecked does not emit clicked, so the boxes' own connections stay
    // silent when this handler changes them.
    UpdateStartEnabled();
  });
  connect(browse_, &QPushButton::clicked, this, [this] {
    std::string folder = path_->text().toStdString();
    if (BrowseForFolder(this, &folder)) path_->setText(QString::fromStdString(folder));
  });
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (ConfirmStopIfRunning(QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)) Stop();
  });
}

// Covers a dialog destroyed without passing through done(). The child widgets still exist at this
// point, since QWidget deletes them only after this body has run.
CAVIBackupDialog::~CAVIBackupDialog() { SaveAndStop(); }

void CAVIBackupDialog::BuildChannelBoxes() {
  const DialogUnits units(font());
  for (int i = 0; i < kChannelCount; ++i) {
    auto* box = new QCheckBox(QStringLiteral("CH-%1").arg(i + 1), this);
    box->setObjectName(QString::number(kFirstChannelBox + i));
    // Index 10, for example, falls in column 2 of row 1, which is x = 14 + 2 * 43 = 100 and y = 17
    // + 14 = 31 in dialog units.
    const int column = i % kBoxesPerRow, row = i / kBoxesPerRow;
    box->setGeometry(units.ToPixels(14 + column * 43, 17 + row * 14, 40, 10));
    channels_[i] = box;
  }
}

// Classifies each end of the range by itself. A marked time is shown unchanged with its mark;
// otherwise a shifted one is shown an hour later and flagged, so that Choice can take the hour off
// again. The naming mode comes from the begin alone, and rangeBegin_ and rangeEnd_ keep their
// unshifted values.
void CAVIBackupDialog::InitialiseTimes() {
  beginMark_->hide();
  endMark_->hide();
  uint32_t t = rangeBegin_;
  const BackupTimeDls begin = ClassifyBackupTime(t, overlap_.start, overlap_.end);
  dlsNamingMode_ = BackupNamingMode(begin);
  if (begin.marked) {
    beginMark_->show();
    beginMark_->setChecked(true);
  } else if (begin.shifted) {
    // A begin of 10:00:00 that counts as shifted appears as 11:00:00, and Choice turns it back
    // into 10:00:00.
    beginShifted_ = 1;
    t += kOneHour;
  }
  beginPicker_->setDateTime(PickerTime(t));

  uint32_t u = rangeEnd_;
  const BackupTimeDls end = ClassifyBackupTime(u, overlap_.start, overlap_.end);
  if (end.marked) {
    endMark_->show();
    endMark_->setChecked(true);
  } else if (end.shifted) {
    endShifted_ = 1;
    u += kOneHour;
  }
  endPicker_->setDateTime(PickerTime(u));
  // The marks only show the state.
  beginMark_->setEnabled(false);
  endMark_->setEnabled(false);

  // Takes the shown time, not rangeBegin_: a shifted begin of 23:30 appears as 00:30, and the
  // caption must name that next day.
  SetCaptionDate(t);
  ControlById<QLabel>(this, 1086)->setText(TimeLabel("Start Time", t));
  ControlById<QLabel>(this, 1087)->setText(TimeLabel("End Time", u));
}

void CAVIBackupDialog::SetCaptionDate(uint32_t shownBegin) {
  const int code = ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
  const CalendarTime c = CalendarFromSeconds(shownBegin);
  const std::string date = FormatDisplayDate(code, c.wYear, c.wMonth, c.wDay);
  setWindowTitle(QStringLiteral("AVI Backup - %1").arg(QString::fromStdString(date)));
}

void CAVIBackupDialog::UpdateStartEnabled() {
  bool any = false;
  for (const QCheckBox* box : channels_) any |= box->isChecked();
  start_->setEnabled(any);
}

void CAVIBackupDialog::SetIdleControls(bool idle) {
  for (int i = 0; i < kChannelCount; ++i) channels_[i]->setEnabled(idle && (channelMask_ & (1u << i)) != 0);
  for (QWidget* w : std::initializer_list<QWidget*>{all_, path_, beginPicker_, endPicker_, browse_, format_})
    w->setEnabled(idle);
  if (idle) {
    UpdateStartEnabled();
  } else {
    start_->setEnabled(false);
  }
  // More than looks: OnProgressTimer reads an enabled Stop button as a job whose end has yet to be
  // reported.
  stop_->setEnabled(!idle);
}

// Carries the range as the constructor received it, without the display hour, so it is on the same
// footing as the times from Choice.
BackupClip CAVIBackupDialog::OfferedClip() const {
  BackupClip clip;
  clip.recordings = recordings_;
  clip.begin = rangeBegin_;
  clip.end = rangeEnd_;
  clip.channelMask = channelMask_;
  clip.overlap = overlap_;
  return clip;
}

BackupChoice CAVIBackupDialog::Choice() const {
  // The pickers show a shifted time one hour later.
  BackupChoice choice;
  // The flag was set when the dialog opened; moving the picker does not classify the time anew.
  choice.begin = PickerSeconds(beginPicker_) - (beginShifted_ ? kOneHour : 0);
  choice.end = PickerSeconds(endPicker_) - (endShifted_ ? kOneHour : 0);
  for (int i = 0; i < kChannelCount; ++i) {
    if (channels_[i]->isChecked()) choice.channels |= ChannelBit(static_cast<uint32_t>(i));
  }
  choice.folder = path_->text().toStdString();
  // Reads the item data, such as "mkv", and not the visible text, which can be reworded freely.
  choice.format = format_->currentData().toString().toStdString();
  choice.beginDlsFlag = beginShifted_;
  choice.endDlsFlag = endShifted_;
  choice.beginMark = beginMark_->isChecked() ? 1 : 0;
  choice.endMark = endMark_->isChecked() ? 1 : 0;
  choice.dlsNamingMode = dlsNamingMode_;
  return choice;
}

// worker_ is kept after its job has ended, so a non-null pointer alone does not mean a job is
// running.
bool CAVIBackupDialog::running() const { return worker_ && worker_->IsActive(); }

// A refused request returns before anything changes. Otherwise the previous worker is stopped and
// replaced, since each job gets its own, and the new one receives its request, hook and prompt
// before it starts.
void CAVIBackupDialog::Start() {
  BackupRequest request;
  BackupRefusal refusal;
  if (!BuildBackupRequest(OfferedClip(), Choice(), std::time(nullptr), &request, &refusal)) {
    // The string table's message, as ShowStringMessage shows it, or the
    // folder that could not be made and why.
    ShowMessageBox(MainWindowTitle().toStdString(), refusal.text);
    return;
  }

  if (worker_) worker_->StopBackup();
  worker_ = std::make_shared<CAVIBackupThread>(CDlgPlayerCtrl::WriterSlotOf(view_));
  worker_->SetRequest(request);
  // The hand-off and the end are answered at once, not at the next tick.
  worker_->SetNewsHook([this] { PostGuiCall(this, [this] { OnProgressTimer(); }); });
  worker_->SetOverwritePrompt([](const std::string& aviPath) {
    char pathLine[1100];
    // kOverwritePathLine is the format string itself, so it must take exactly one string argument.
    // A path too long for the buffer is cut in the question only.
    std::snprintf(pathLine, sizeof pathLine, kOverwritePathLine, aviPath.c_str());
    const QMessageBox::StandardButton answer =
        AskUser(QString::fromUtf8(LoadStringById(IDS_APP_TITLE)),
                QString::fromUtf8(kOverwriteQuestion) + QString::fromUtf8(pathLine),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) return BackupOverwriteAnswer::Yes;
    if (answer == QMessageBox::No) return BackupOverwriteAnswer::No;
    // Anything other than Yes or No, such as closing the box, counts as Cancel.
    return BackupOverwriteAnswer::Cancel;
  });
  progress_->setRange(0, kProgressMax);
  progress_->setValue(0);
  // This and the switch to busy controls come before StartBackup, because OnProgressTimer drops
  // the end of a job while an old report is kept or Stop is disabled.
  lastReport_.clear();
  SetIdleControls(false);
  if (!worker_->StartBackup()) Report(worker_->Result());
}

// Shows no report: going idle disables the Stop button, so a later look at the finished worker
// returns early in OnProgressTimer. The question to the user belongs to the button's connection,
// not to this method.
void CAVIBackupDialog::Stop() {
  if (worker_) worker_->StopBackup();
  SetIdleControls(true);
}

void CAVIBackupDialog::OnProgressTimer() {
  if (!worker_) return;
  // A total other than zero means the worker has reached its hand-off. The bar gets its real range
  // first, then the worker is answered.
  if (const int total = worker_->TakeProgressTotal(); total != 0) {
    progress_->setRange(0, total);
    worker_->HandOff();
  }
  // Once the worker has finished, this lets exactly one call through to Report: later ones find
  // lastReport_ filled or the Stop button disabled.
  if (!worker_->IsFinished() || !lastReport_.empty() || !stop_->isEnabled()) {
    if (!worker_->IsFinished()) progress_->setValue(worker_->ProgressCount());
    return;
  }
  const BackupJobResult result = worker_->Result();
  // The last polled count may lag behind the total, so a completed job fills the bar explicitly.
  if (result.status == BackupJobStatus::Completed && !result.cancelled) progress_->setValue(progress_->maximum());
  Report(result);
}

void CAVIBackupDialog::Report(const BackupJobResult& result) {
  // Set before the message box opens, so a tick that arrives while the box is up does not report
  // the same job again.
  lastReport_ = BackupReportText(result);
  ShowMessageBox(LoadStringById(IDS_APP_TITLE), lastReport_);
  if (result.status == BackupJobStatus::Completed && !result.cancelled) {
    timer_.stop();
    // Goes straight to done() and so asks nothing. The code 0 equals QDialog::Rejected, so the
    // dialog's result does not tell a completed backup from a closed dialog.
    done(0);
    return;
  }
  // A job that failed, was cancelled or found nothing leaves the dialog
  // open, so the user can change the choice and start again.
  SetIdleControls(true);
}

// Only asks; stopping is left to the caller, through Stop() or done(). The pause is lifted
// whatever the answer, so a refusal lets the job go on and an agreed stop does not meet a paused
// worker.
bool CAVIBackupDialog::ConfirmStopIfRunning(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton yes) {
  if (!running()) return true;
  worker_->SetPause(true);
  const QMessageBox::StandardButton answer =
      AskUser(QString::fromUtf8(LoadStringById(IDS_APP_TITLE)), QString::fromUtf8(kStopBackupQuestion), buttons);
  worker_->SetPause(false);
  return answer == yes;
}

void CAVIBackupDialog::closeEvent(QCloseEvent* event) {
  if (!ConfirmStopIfRunning(QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)) {
    event->ignore();
    return;
  }
  // Asked once: QDialog's own close handling would ask again through reject().
  event->accept();
  // The qualified call skips the override below but still reaches the virtual done(), and with it
  // SaveAndStop.
  QDialog::reject();
}

// The Escape key arrives here without a close event, so the question has to be asked here too.
void CAVIBackupDialog::reject() {
  if (!ConfirmStopIfRunning(QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)) return;
  QDialog::reject();
}

void CAVIBackupDialog::done(int result) {
  SaveAndStop();
  QDialog::done(result);
}

void CAVIBackupDialog::SaveAndStop() {
  timer_.stop();
  // Stands before the saved_ check so that every call stops the worker, while the settings are
  // written only the first time; done() followed by the destructor calls this twice.
  if (worker_) worker_->StopBackup();
  if (saved_) return;
  saved_ = true;
  WriteSetting(setting::kGeneral, setting::kBackupPath, path_->text().toStdString());
  WriteSetting(setting::kGeneral, setting::kBackupFormat, format_->currentData().toString().toStdString());
}

}  // namespace korvo
