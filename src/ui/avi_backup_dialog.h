// CAVIBackupDialog: export of a time range of chosen channels to AVI files
// with their SAMI subtitles.
//
// The dialog shows the clip's channels (only those the clip holds can be
// chosen), the range's begin and end as times of day in the daylight-saving
// form the time line uses ("DLS Endtime" marks the hour before the end of
// the overlap range), and the save folder. Start checks the choice (the
// checks the command line makes too, export/backup_request.h) and runs a
// CAVIBackupThread; a 500 ms timer moves the progress bar from the worker's
// counters. The worker's hand-off and its end each post the dialog a look
// at once, which answers the hand-off and says how the job ended.
// Stop and closing ask first; the worker waits while they ask.
//
// GUI thread only; the worker's overwrite question reaches the GUI thread
// through a blocking queued call (AskUser).
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/channel_limits.h"
#include "app/dls_range.h"
#include "export/avi_backup_thread.h"
#include "export/backup_request.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvo {

class CDlgPlayerCtrl;
class CUIProgress;

// The texts of the dialog's questions and reports.
inline constexpr const char* kBackupCompleteText = "AVI Backup complete.";
inline constexpr const char* kStopBackupQuestion = "Stop AVI backup?";
inline constexpr const char* kBackupCancelledText = "AVI Backup cancelled.";
inline constexpr const char* kBackupFailedText = "AVI Backup failed.";
inline constexpr const char* kBackupIncompleteText =
    "AVI Backup finished, but pictures of the range were left out.";
inline constexpr const char* kBackupNothingText = "AVI Backup: the chosen range holds nothing to write.";

// The report of a finished job: the outcome first, then per channel the
// files and pictures written (and why a channel wrote nothing).
std::string BackupReportText(const BackupJobResult& result);

class CAVIBackupDialog : public QDialog {
 public:
  static constexpr int kFirstChannelBox = 2000;
  static constexpr int kFormatList = 1089;
  static constexpr int kTimerPeriodMs = 500;

  CAVIBackupDialog(std::shared_ptr<CDlgPlayerCtrl> view, std::vector<std::string> recordings, uint32_t rangeBegin,
                   uint32_t rangeEnd, uint32_t channelMask, OverlapRange overlap, QWidget* parent = nullptr);
  ~CAVIBackupDialog() override;

  // --- State for tests and the main window.
  int dlsNamingMode() const { return dlsNamingMode_; }
  bool beginShifted() const { return beginShifted_ != 0; }
  bool endShifted() const { return endShifted_ != 0; }
  const std::shared_ptr<CAVIBackupThread>& worker() const { return worker_; }
  bool running() const;
  // The last report shown, empty before the first.
  const std::string& lastReport() const { return lastReport_; }

  // The Start and Stop buttons' handlers.
  void Start();
  void Stop();
  // One tick of the progress timer.
  void OnProgressTimer();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void done(int result) override;

 private:
  void BuildChannelBoxes();
  void InitialiseTimes();
  void SetCaptionDate(uint32_t shownBegin);
  void UpdateStartEnabled();
  // What the dialog was opened on, and what its controls choose now.
  BackupClip OfferedClip() const;
  BackupChoice Choice() const;
  void SetIdleControls(bool idle);
  // True when the dialog may close: no job, or the user agreed to stop it.
  bool ConfirmStopIfRunning(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton yes);
  void Report(const BackupJobResult& result);
  void SaveAndStop();

  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::shared_ptr<CAVIBackupThread> worker_;
  std::vector<std::string> recordings_;
  uint32_t rangeBegin_, rangeEnd_;
  uint32_t channelMask_;
  OverlapRange overlap_;
  int dlsNamingMode_ = 0;
  int beginShifted_ = 0, endShifted_ = 0;
  bool saved_ = false;
  std::string lastReport_;

  QDateTimeEdit* beginPicker_ = nullptr;
  QDateTimeEdit* endPicker_ = nullptr;
  CUIProgress* progress_ = nullptr;
  QCheckBox* beginMark_ = nullptr;
  QCheckBox* endMark_ = nullptr;
  QCheckBox* all_ = nullptr;
  QLineEdit* path_ = nullptr;
  QComboBox* format_ = nullptr;  // the container; its item data is "avi", "mkv" or "mp4"
  QPushButton* browse_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  std::array<QCheckBox*, kChannelCount> channels_{};
  QTimer timer_;
};

}  // namespace korvo
