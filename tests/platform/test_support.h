// Helpers shared by the platform tests: a private temporary folder and the
// one QCoreApplication of a test process.
#pragma once

#include <QCoreApplication>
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
