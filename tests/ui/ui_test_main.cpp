// The windows need a QApplication on the offscreen platform; HOME (and so
// the settings file and the documents folder) is a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <string>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string home = "/tmp/korvo-ui-home-XXXXXX";
  if (mkdtemp(home.data())) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  setenv("KORVO_MESSAGES", "stderr", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
