/*
 * Hands each message to the observer first and then either to the presenter or, with no presenter
 * or in headless mode, to one stderr line. Both callbacks are process-wide and copied together
 * under g_mutex for every box; the headless flag is a separate atomic.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace korvo {

namespace {

// --- g_mutex guards g_presenter and g_observer.
std::mutex g_mutex;
MessageBoxPresenter g_presenter = nullptr;
MessageBoxPresenter g_observer = nullptr;
std::atomic<bool> g_headless{false};

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& text) {
  MessageBoxPresenter presenter;
  MessageBoxPresenter observer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    presenter = g_presenter;
    observer = g_observer;
  }
  // Called outside the lock: a modal box may show further boxes.
  if (observer != nullptr) observer(caption, text);
  // Read after the observer has returned, so an observer that switches headless mode decides how
  // this same box is shown.
  if (presenter != nullptr && !g_headless.load()) {
    presenter(caption, text);
    return;
  }
  WriteStderrLine(OneLine(caption) + ": " + OneLine(text));
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_presenter = presenter;
}

void SetHeadlessMessages(bool headless) { g_headless.store(headless); }

bool HeadlessMessages() { return g_headless.load(); }

void SetMessageBoxObserver(MessageBoxPresenter observer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_observer = observer;
}


}  // namespace korvo
