#include "ui/main_window_host.h"

#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "app/payload.h"
#include "platform/message_box.h"
#include "strings.h"

namespace korvo {
namespace {

void ShowQtMessageBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

// The payload of the running clip, one line per recording.
QString DescribePayload() {
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  QString text = QStringLiteral("Recordings: %1\nImage size: %2 bytes").arg(t.fileCount).arg(t.imageSize);
  for (size_t k = 0; k < t.dataSize.size(); ++k) {
    text += QStringLiteral("\nRecording %1: data %2 bytes at %3, index %4 bytes at %5")
                .arg(k)
                .arg(t.dataSize[k])
                .arg(GetDataOffset(static_cast<int>(k)))
                .arg(t.indexSize[k])
                .arg(GetIndexOffset(static_cast<int>(k)));
  }
  return text;
}

}  // namespace

void InstallGuiMessageBoxes() {
  // KORVO_MESSAGES=stderr keeps messages on stderr, for scripted runs.
  const char* mode = std::getenv("KORVO_MESSAGES");
  if (mode && std::string(mode) == "stderr") {
    SetHeadlessMessages(true);
    return;
  }
  SetMessageBoxPresenter(&ShowQtMessageBox);
}

MainWindowHost::MainWindowHost() = default;
MainWindowHost::~MainWindowHost() = default;

void MainWindowHost::Create() {
  window_ = std::make_unique<QWidget>();
  window_->setObjectName(QStringLiteral("CKorvoPlayer2Dlg"));
  window_->setWindowTitle(QString::fromUtf8(LoadStringById(IDS_APP_TITLE)));
  auto* layout = new QVBoxLayout(window_.get());
  auto* summary = new QLabel(DescribePayload(), window_.get());
  summary->setObjectName(QStringLiteral("payloadSummary"));
  layout->addWidget(summary);
  window_->resize(800, 480);
  window_->show();
  DebugOutput("main window shown");
}

void MainWindowHost::RestoreOrRaise() {
  DebugOutput("raise requested by a second copy");
  if (!window_) return;
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->raise();
    window_->activateWindow();
  }
}

}  // namespace korvo
