// The motion search panel: what to look for (sensitivity, whole clip or a
// range), the scan's progress with Cancel, and the spans found as a list
// (start, end, strength; a click seeks to the span's first picture).
//
// The scan runs on a thread of the panel's own (MotionScan's threads under
// it) and reports by queued calls; widgets are touched on the GUI thread
// only. A finished scan's result is kept for the source, channel, region,
// sensitivity and range while the player runs, so asking again shows it at
// once.
//
// The owner hands in two calls: `seek` (recorder microseconds: the span's
// first picture) and `showSpans` (the spans of the channel shown now, for
// the seek slider's strip); both run on the GUI thread.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/dls_range.h"
#include "motion/motion_scan.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace korvo {

struct MotionSearchTarget {
  std::string sourcePath;
  std::vector<std::string> recordings;  // the readers' path list
  int channel = 0;                      // 0-based, as stored
  MotionRegion region;                  // picture samples; empty: the whole picture
  uint32_t shownTime = 0;               // the time shown now
  uint32_t clipBegin = 0, clipEnd = 0;
  OverlapRange overlap;
};

class MotionSearchPanel final : public QDialog {
 public:
  MotionSearchPanel(QWidget* parent, std::function<void(int64_t)> seek,
                    std::function<void(const std::vector<MotionSpan>&)> showSpans);
  // Cancels a running scan and waits for its thread.
  ~MotionSearchPanel() override;

  // Fills the fields for `target` (range: the shown time ± 1 h within the
  // clip) and shows a kept result for it, if any.
  void Prepare(const MotionSearchTarget& target);
  // Starts the scan of the fields' request; false with the cause shown in
  // the panel (a range that is no time, a scan already running).
  bool StartScan();
  void CancelScan();
  bool scanning() const { return scanThread_.joinable(); }
  const MotionSearchTarget& target() const { return target_; }

  // The spans on show, in time order.
  const std::vector<MotionSpan>& spans() const { return spans_; }
  // The first picture of the next span starting after `t`, or of the last
  // one starting before `t` (recorder microseconds); false when none.
  bool NextSpanStart(int64_t t, int64_t* start) const;
  bool PreviousSpanStart(int64_t t, int64_t* start) const;

 private:
  struct Request {
    MotionScanRequest scan;
    std::string key;
  };
  bool ReadRequest(Request* request, std::string* why) const;
  void ShowResult(const MotionScanResult& result, const std::string& note);
  void OnProgress(uint64_t done, uint64_t total);
  void OnFinished(bool ok, const MotionScanResult& result, const std::string& error, const std::string& key);
  void SetRunning(bool running);

  std::function<void(int64_t)> seek_;
  std::function<void(const std::vector<MotionSpan>&)> showSpans_;
  MotionSearchTarget target_;

  // --- GUI thread.
  QLabel* what_ = nullptr;
  QComboBox* sensitivity_ = nullptr;
  QRadioButton* whole_ = nullptr;
  QRadioButton* range_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QListWidget* list_ = nullptr;
  std::vector<MotionSpan> spans_;
  OverlapRange shownOverlap_;
  std::thread scanThread_;  // started and joined on the GUI thread

  // Read by the scan's thread: set on the GUI thread to stop it.
  std::atomic<bool> cancelRequested_{false};
};

}  // namespace korvo
