/*
 * Routes the platform's message boxes to one box function on the GUI thread. Installing stores
 * that function and then registers the presenter, which calls it directly on the GUI thread and
 * queues it from other threads.
 */
#include "ui/gui_message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdlib>

#include "platform/message_box.h"
#include "platform/posted_call.h"

namespace korvo {
namespace {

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
  // Read once, so the check and the later queued call use the same function.
  GuiBoxShower shower = g_shower.load();
  QCoreApplication* app = QCoreApplication::instance();
  if (shower == nullptr || app == nullptr) return;
  if (OnGuiThread()) {
    shower(caption, text);
    return;
  }
  // Copies travel with the call; the worker goes on at once.
  PostGuiCall(nullptr, [shower, caption, text] { shower(caption, text); });
}

}  // namespace

void InstallGuiMessageBoxes(GuiBoxShower shower) {
  const char* mode = std::getenv("KORVO_MESSAGES");
  if (mode && std::string(mode) == "stderr") SetHeadlessMessages(true);
  // Stored before the presenter is registered, so the first message already finds a function to
  // show it.
  g_shower.store(shower != nullptr ? shower : &ShowModalBox);
  SetMessageBoxPresenter(&PresentOnGuiThread);
}

}  // namespace korvo
