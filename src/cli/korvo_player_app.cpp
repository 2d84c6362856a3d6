#include "cli/korvo_player_app.h"

#include <QApplication>

#include "app/payload.h"
#include "app/settings.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "strings.h"
#include "ui/gui_message_boxes.h"
#include "ui/korvo_player_dlg.h"
#include "ui/quit_signals.h"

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
  CKorvoPlayer2Dlg* window = nullptr;
  // Another copy runs, or the rule cannot be kept: ask it to show itself
  // (when there is one) and end silently.
  if (!instance.Acquire([&window] {
        if (window) window->RestoreOrRaise();
      })) {
    instance.AskFirstToRaise();
    return 0;
  }
  if (!LoadClipPayload(GetModulePath(), &CreateWorkFolder)) return 1;
  CKorvoPlayer2Dlg dialog;
  window = &dialog;
  // A signal to end closes the window the way its Exit button does.
  InstallQuitSignals([&dialog] { dialog.CloseAsExit(); });
  dialog.show();
  DebugOutput("main window shown");
  const int status = app.exec();
  window = nullptr;
  return status == 0 ? 0 : 1;
}

}  // namespace korvo
