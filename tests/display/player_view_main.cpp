// The player view needs a QApplication (widgets) on the offscreen platform.
// HOME points at a fresh folder so snapshots' default folders stay inside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <string>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef KORVO_TEST_SCALE_FACTOR
  // A screen of more device pixels than client pixels: set before the
  // application is made, so it is the process's own.
  qputenv("QT_SCALE_FACTOR", KORVO_TEST_SCALE_FACTOR);
#endif
  std::string home = "/tmp/korvo-view-home-XXXXXX";
  if (mkdtemp(home.data())) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
