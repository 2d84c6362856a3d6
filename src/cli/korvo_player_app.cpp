#include "cli/korvo_player_app.h"

#include <QApplication>

#include "app/payload.h"
#include "app/settings.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "strings.h"
#include "ui/main_window_host.h"

namespace korvo {
namespace {

constexpr const char* kInstanceName = "MUTEX_KORVOCLIP";

void CreateWorkFolder() { CreateFolderTree(GetWorkFolder()); }

}  // namespace

int CKorvoPlayer2App::InitInstance(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(LoadStringById(IDS_APP_TITLE));
  InstallGuiMessageBoxes();

  CSingleInstance instance(kInstanceName);
  MainWindowHost host;
  if (!instance.Acquire([&host] { host.RestoreOrRaise(); })) {
    instance.AskFirstToRaise();
    return 0;
  }
  if (!LoadClipPayload(GetModulePath(), &CreateWorkFolder)) return 1;
  host.Create();
  return app.exec() == 0 ? 0 : 1;
}

}  // namespace korvo
