#include "ui/marks_panel.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "motion/motion_scan.h"

namespace korvo {

MarksPanel::MarksPanel(QWidget* parent, std::function<void(int, int64_t)> seek,
                       std::function<void(const std::vector<int64_t>&)> showTicks)
    : QDialog(parent, Qt::Tool), seek_(std::move(seek)), showTicks_(std::move(showTicks)) {
  setObjectName(QStringLiteral("marks"));
  setWindowTitle(tr("Marks"));
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("markList"));
  list_->setMinimumSize(420, 160);
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  buttons->addWidget(status_, 1);
  auto* note = new QPushButton(tr("Note…"), this);
  note->setObjectName(QStringLiteral("note"));
  auto* remove = new QPushButton(tr("Delete"), this);
  remove->setObjectName(QStringLiteral("delete"));
  buttons->addWidget(note);
  buttons->addWidget(remove);
  layout->addLayout(buttons);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    const int row = list_->row(item);
    if (row < 0 || static_cast<size_t>(row) >= marks_.marks().size() || !seek_) return;
    const ClipMark& m = marks_.marks()[static_cast<size_t>(row)];
    seek_(m.channel, m.time);
  });
  connect(note, &QPushButton::clicked, this, [this] { EditSelectedNote(); });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (list_->currentRow() >= 0) RemoveMark(static_cast<size_t>(list_->currentRow()));
  });
}

bool MarksPanel::LoadFor(const std::string& path, OverlapRange overlap) {
  path_ = path;
  overlap_ = overlap;
  std::string error;
  const bool ok = marks_.Load(path, &error);
  ShowMarks();
  status_->setText(ok ? QString() : QString::fromStdString(error));
  return ok;
}

bool MarksPanel::AddMark(int channel, int64_t time, const std::string& note) {
  const size_t at = marks_.Add(ClipMark{channel, time, note});
  const bool ok = SaveAndShow();
  list_->setCurrentRow(static_cast<int>(at));
  return ok;
}

bool MarksPanel::RemoveMark(size_t index) { return marks_.Remove(index) && SaveAndShow(); }

bool MarksPanel::SetNote(size_t index, const std::string& note) { return marks_.SetNote(index, note) && SaveAndShow(); }

bool MarksPanel::SaveAndShow() {
  std::string error;
  const bool ok = marks_.Save(&error);
  ShowMarks();
  status_->setText(ok ? QString() : tr("The marks could not be saved: %1").arg(QString::fromStdString(error)));
  return ok;
}

void MarksPanel::ShowMarks() {
  const int row = list_->currentRow();
  list_->clear();
  std::vector<int64_t> ticks;
  for (const ClipMark& m : marks_.marks()) {
    QString text = QString::fromStdString(FormatShownTime(m.time, overlap_)) + QStringLiteral("   CH-%1").arg(m.channel + 1);
    if (!m.note.empty()) text += QStringLiteral("   ") + QString::fromStdString(m.note);
    list_->addItem(text);
    ticks.push_back(m.time);
  }
  if (row >= 0 && row < list_->count()) list_->setCurrentRow(row);
  if (showTicks_) showTicks_(ticks);
}

void MarksPanel::EditSelectedNote() {
  const int row = list_->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= marks_.marks().size()) return;
  bool ok = false;
  const QString note = QInputDialog::getText(this, tr("Mark"), tr("Note:"), QLineEdit::Normal,
                                             QString::fromStdString(marks_.marks()[static_cast<size_t>(row)].note), &ok);
  if (ok) SetNote(static_cast<size_t>(row), note.toStdString());
}

void MarksPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && list_->currentRow() >= 0) {
    RemoveMark(static_cast<size_t>(list_->currentRow()));
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace korvo
