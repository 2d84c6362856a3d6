#include "ui/motion_search.h"


#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "platform/thread_priority.h"
#include "platform/posted_call.h"
#include "platform/debug_log.h"
#include "ui/go_to_time.h"

namespace korvo {
namespace {

// The range offered first: this much before and after the time shown.
constexpr uint32_t kRangeAround = 3600;

// Results of finished scans while the player runs, by KeyOf (GUI thread).
std::map<std::string, MotionScanResult>& KeptResults() {
  static std::map<std::string, MotionScanResult> kept;
  return kept;
}

std::string KeyOf(const std::string& source, const MotionScanRequest& r) {
  return source + "|" + std::to_string(r.channel) + "|" + std::to_string(r.region.x) + "," +
         std::to_string(r.region.y) + "," + std::to_string(r.region.w) + "," + std::to_string(r.region.h) + "|" +
         std::to_string(static_cast<int>(r.sensitivity)) + "|" + (r.hasFrom ? std::to_string(r.from) : "") + "-" +
         (r.hasTo ? std::to_string(r.to) : "");
}

QString SpanText(const MotionSpan& s, OverlapRange overlap) {
  return QString::fromStdString(FormatShownTime(s.start, overlap)) + QStringLiteral("  –  ") +
         QString::fromStdString(FormatShownTime(s.end, overlap).substr(11)) +
         QStringLiteral("   strength %1%").arg(static_cast<int>(s.strength * 100.f + 0.5f));
}

}  // namespace

MotionSearchPanel::MotionSearchPanel(QWidget* parent, std::function<void(int64_t)> seek,
                                     std::function<void(const std::vector<MotionSpan>&)> showSpans)
    : QDialog(parent, Qt::Tool), seek_(std::move(seek)), showSpans_(std::move(showSpans)) {
  setObjectName(QStringLiteral("motionSearch"));
  setWindowTitle(tr("Search motion"));
  auto* layout = new QVBoxLayout(this);
  what_ = new QLabel(this);
  layout->addWidget(what_);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Sensitivity"), this), 0, 0);
  sensitivity_ = new QComboBox(this);
  sensitivity_->setObjectName(QStringLiteral("sensitivity"));
  sensitivity_->addItems({tr("Low"), tr("Medium"), tr("High")});
  sensitivity_->setCurrentIndex(1);
  grid->addWidget(sensitivity_, 0, 1, 1, 3);
  whole_ = new QRadioButton(tr("Whole clip"), this);
  whole_->setObjectName(QStringLiteral("wholeClip"));
  range_ = new QRadioButton(tr("From"), this);
  range_->setObjectName(QStringLiteral("range"));
  range_->setChecked(true);
  from_ = new QLineEdit(this);
  from_->setObjectName(QStringLiteral("from"));
  to_ = new QLineEdit(this);
  to_->setObjectName(QStringLiteral("to"));
  grid->addWidget(whole_, 1, 0, 1, 4);
  grid->addWidget(range_, 2, 0);
  grid->addWidget(from_, 2, 1);
  grid->addWidget(new QLabel(tr("to"), this), 2, 2);
  grid->addWidget(to_, 2, 3);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(tr("Search"), this);
  start_->setObjectName(QStringLiteral("start"));
  start_->setDefault(true);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  buttons->addWidget(progress_, 1);
  buttons->addWidget(start_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  layout->addWidget(status_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("spans"));
  list_->setMinimumSize(420, 160);
  layout->addWidget(list_, 1);
  SetRunning(false);

  connect(start_, &QPushButton::clicked, this, [this] { StartScan(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelScan(); });
  connect(whole_, &QRadioButton::toggled, this, [this](bool whole) {
    from_->setEnabled(!whole);
    to_->setEnabled(!whole);
  });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int row = list_->row(item);
    if (row >= 0 && static_cast<size_t>(row) < spans_.size() && seek_) seek_(spans_[static_cast<size_t>(row)].start);
  });
}

MotionSearchPanel::~MotionSearchPanel() {
  cancelRequested_.store(true);
  if (scanThread_.joinable()) scanThread_.join();
}

void MotionSearchPanel::Prepare(const MotionSearchTarget& target) {
  target_ = target;
  const QString where = target.region.IsWhole()
                            ? tr("the whole picture")
                            : tr("the region %1,%2 %3×%4")
                                  .arg(target.region.x)
                                  .arg(target.region.y)
                                  .arg(target.region.w)
                                  .arg(target.region.h);
  what_->setText(tr("CH-%1, %2").arg(target.channel + 1).arg(where));
  const uint32_t shown = std::clamp(target.shownTime, target.clipBegin, target.clipEnd);
  const uint32_t from = shown - std::min(shown - target.clipBegin, kRangeAround);
  const uint32_t to = shown + std::min(target.clipEnd - shown, kRangeAround);
  from_->setText(QString::fromStdString(FormatGoToTimeText(from, target.overlap)));
  to_->setText(QString::fromStdString(FormatGoToTimeText(to, target.overlap)));
  if (scanning()) return;
  // The spans on show belong to the search asked for now, or there are none.
  Request request;
  std::string why;
  const auto kept = ReadRequest(&request, &why) ? KeptResults().find(request.key) : KeptResults().end();
  if (kept != KeptResults().end()) {
    ShowResult(kept->second, tr("(found before)").toStdString());
    return;
  }
  spans_.clear();
  list_->clear();
  status_->clear();
  progress_->setValue(0);
  if (showSpans_) showSpans_(spans_);
}

bool MotionSearchPanel::ReadRequest(Request* request, std::string* why) const {
  MotionScanRequest& r = request->scan;
  r.recordings = target_.recordings;
  r.channel = target_.channel;
  r.region = target_.region;
  r.sensitivity = static_cast<MotionSensitivity>(std::clamp(sensitivity_->currentIndex(), 0, 2));
  if (!whole_->isChecked()) {
    GoToTimeRequest time;
    time.range = target_.overlap;
    time.shownTime = target_.shownTime;
    time.clipBegin = target_.clipBegin;
    time.clipEnd = target_.clipEnd;
    time.text = from_->text().toStdString();
    if (!ParseGoToTime(time, &r.from, why)) return false;
    time.text = to_->text().toStdString();
    if (!ParseGoToTime(time, &r.to, why)) return false;
    if (r.to < r.from) {
      *why = tr("The range ends before it begins.").toStdString();
      return false;
    }
    r.hasFrom = r.hasTo = true;
  }
  request->key = KeyOf(target_.sourcePath, r);
  return true;
}

bool MotionSearchPanel::StartScan() {
  if (scanning()) return false;
  Request request;
  std::string why;
  if (!ReadRequest(&request, &why)) {
    status_->setText(QString::fromStdString(why));
    return false;
  }
  const auto kept = KeptResults().find(request.key);
  if (kept != KeptResults().end()) {
    ShowResult(kept->second, tr("(found before)").toStdString());
    return true;
  }
  cancelRequested_.store(false);
  progress_->setValue(0);
  status_->setText(tr("Searching…"));
  SetRunning(true);
  try {
    scanThread_ = std::thread([this, request] {
      // The scan's tester (its threads are korvo-scan-NN); a name only helps whoever looks.
      NameCallingThread("korvo-scan-test");
      auto progress = [](uint64_t done, uint64_t total, void* context) {
        auto* panel = static_cast<MotionSearchPanel*>(context);
        PostGuiCall(panel, [panel, done, total] { panel->OnProgress(done, total); });
      };
      MotionScanResult result;
      std::string error;
      const bool ok = ScanMotion(request.scan, &cancelRequested_, progress, this, &result, &error);
      PostGuiCall(this, [this, ok, result, error, key = request.key] { OnFinished(ok, result, error, key); });
    });
  } catch (const std::system_error& e) {
    SetRunning(false);
    status_->setText(tr("The search could not start: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
  return true;
}

void MotionSearchPanel::CancelScan() {
  if (scanning()) cancelRequested_.store(true);
}

void MotionSearchPanel::SetRunning(bool running) {
  start_->setEnabled(!running);
  cancel_->setEnabled(running);
  progress_->setVisible(true);
}

void MotionSearchPanel::OnProgress(uint64_t done, uint64_t total) {
  if (total > 0) progress_->setValue(static_cast<int>(done * 100 / total));
}

void MotionSearchPanel::OnFinished(bool ok, const MotionScanResult& result, const std::string& error,
                                   const std::string& key) {
  if (scanThread_.joinable()) scanThread_.join();
  SetRunning(false);
  if (!ok) {
    status_->setText(tr("The search failed: %1").arg(QString::fromStdString(error)));
    return;
  }
  if (!result.cancelled) KeptResults()[key] = result;
  ShowResult(result, result.cancelled ? tr("(cancelled: the spans found so far)").toStdString() : std::string());
}

void MotionSearchPanel::ShowResult(const MotionScanResult& result, const std::string& note) {
  spans_ = result.spans;
  shownOverlap_ = result.overlap;
  list_->clear();
  for (const MotionSpan& s : spans_) list_->addItem(SpanText(s, result.overlap));
  QString text = tr("%1 spans of motion, %2 scene changes in %3 pictures")
                     .arg(spans_.size())
                     .arg(result.sceneChanges.size())
                     .arg(result.pictures);
  if (!note.empty()) text += QStringLiteral(" ") + QString::fromStdString(note);
  status_->setText(text);
  progress_->setValue(result.cancelled ? progress_->value() : 100);
  if (showSpans_) showSpans_(spans_);
}

bool MotionSearchPanel::NextSpanStart(int64_t t, int64_t* start) const {
  for (const MotionSpan& s : spans_) {
    if (s.start > t) {
      *start = s.start;
      return true;
    }
  }
  return false;
}

bool MotionSearchPanel::PreviousSpanStart(int64_t t, int64_t* start) const {
  for (auto s = spans_.rbegin(); s != spans_.rend(); ++s) {
    if (s->start < t) {
      *start = s->start;
      return true;
    }
  }
  return false;
}

}  // namespace korvo
