/*
 * Turns a termination signal into an ordinary call on the GUI thread: the handler writes a byte to
 * a socket pair, a notifier wakes on the other end, and DrainAndQuit empties it and calls the
 * stored action.
 */
#include "ui/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "platform/message_box.h"

namespace korvo {
namespace {

// [0] is read on the GUI thread, [1] written by the handler.
int g_pipe[2] = {-1, -1};
std::function<void()>* g_onQuit = nullptr;

void OnQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Nothing else is safe here; a full pipe already holds a request.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  // write may change errno, which the interrupted code may be about to read.
  errno = saved;
}

void DrainAndQuit() {
  char bytes[16];
  // The socket does not block, so read returns -1 once it is empty; signals that piled up lead to
  // one call of the action.
  while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
  if (g_onQuit && *g_onQuit) (*g_onQuit)();
}

}  // namespace

bool InstallQuitSignals(std::function<void()> onQuit) {
  if (g_onQuit == nullptr) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
      DebugOutput("quit signals: no socket pair");
      return false;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { DrainAndQuit(); });
    g_onQuit = new std::function<void()>();
    // The pair must exist by now, as a signal can arrive as soon as sigaction returns.
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
      DebugOutput("quit signals: handlers not installed");
      return false;
    }
  }
  *g_onQuit = std::move(onQuit);
  return true;
}

}  // namespace korvo
