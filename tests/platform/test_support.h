// Helpers shared by the platform tests: a private temporary folder and the
// one QCoreApplication of a test process.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace korvo::test {

inline QCoreApplication* EnsureCoreApp() {
  static int argc = 1;
  static char name[] = "korvo-platform-test";
  static char* argv[] = {name, nullptr};
  // Qt's own event dispatcher rather than glib's, which thread-sanitizer
  // builds cannot see into.
  setenv("QT_NO_GLIB", "1", 0);
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  return QCoreApplication::instance();
}

// Runs this thread's events until `done` or `ms` milliseconds pass.
template <typename Pred>
bool PumpUntil(Pred done, int ms = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace korvo::test
