#include "ui/gui_message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/message_box.h"
#include "strings.h"

namespace korvo {
namespace {

// --- g_captionLock guards g_caption (a leaf lock).
std::mutex g_captionLock;
std::string g_caption;
std::atomic<GuiBoxShower> g_shower{nullptr};

void ShowModalBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void PresentOnGuiThread(const std::string& caption, const std::string& text) {
  GuiBoxShower shower = g_shower.load();
  QCoreApplication* app = QCoreApplication::instance();
  if (shower == nullptr || app == nullptr) return;
  if (OnGuiThread()) {
    shower(caption, text);
    return;
  }
  // Copies travel with the call; the worker goes on at once.
  QMetaObject::invokeMethod(app, [shower, caption, text] { shower(caption, text); }, Qt::QueuedConnection);
}

}  // namespace

void InstallGuiMessageBoxes(GuiBoxShower shower) {
  const char* mode = std::getenv("KORVO_MESSAGES");
  if (mode && std::string(mode) == "stderr") SetHeadlessMessages(true);
  g_shower.store(shower != nullptr ? shower : &ShowModalBox);
  SetMessageBoxPresenter(&PresentOnGuiThread);
}

void SetMessageCaption(const std::string& caption) {
  std::lock_guard<std::mutex> lock(g_captionLock);
  g_caption = caption;
}

std::string MessageCaption() {
  std::lock_guard<std::mutex> lock(g_captionLock);
  return g_caption.empty() ? std::string(LoadStringById(IDS_APP_TITLE)) : g_caption;
}

void ShowStringMessage(int stringId) { ShowMessageBox(MessageCaption(), LoadStringById(stringId)); }

bool AskOnGuiThread(const std::string& caption, const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || HeadlessMessages()) return false;
  auto ask = [&caption, &text] {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  if (OnGuiThread()) return ask();
  bool answer = false;
  QMetaObject::invokeMethod(app, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace korvo
