#include "cli/korvo_player_app.h"

#include <QApplication>
#include <QString>
#include <memory>

#include "app/payload.h"
#include "app/recording_source.h"
#include "app/settings.h"
#include "cli/cli_options.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/process_continue.h"
#include "platform/single_instance.h"
#include "strings.h"
#include "ui/gui_message_boxes.h"
#include "ui/korvo_player_dlg.h"
#include "ui/quit_signals.h"

namespace korvo {
namespace {

constexpr const char* kInstanceName = "MUTEX_KORVOCLIP";

void CreateWorkFolder() { CreateFolderTree(GetWorkFolder()); }

// The window for the clip the user named; null when it is refused (the
// cause has been shown).
std::unique_ptr<CKorvoPlayer2Dlg> WindowForClip(const std::string& clipPath) {
  CreateWorkFolder();
  RecordingSource source;
  std::string error;
  if (!OpenRecordingSource(clipPath, &source, &error)) {
    ShowMessageBox(LoadStringById(IDS_APP_TITLE), error);
    return nullptr;
  }
  return std::make_unique<CKorvoPlayer2Dlg>(std::move(source));
}

// The window for the recordings behind the player's own image. An image
// with nothing behind it is an installed player: it starts empty and
// offers to open a clip. Null when the trailer check refused the file (it
// has shown its message).
std::unique_ptr<CKorvoPlayer2Dlg> WindowForOwnFile() {
  const std::string self = GetModulePath();
  if (IsBarePlayerImage(self)) {
    CreateWorkFolder();
    return std::make_unique<CKorvoPlayer2Dlg>(RecordingSource{});
  }
  if (!LoadClipPayload(self, &CreateWorkFolder)) return nullptr;
  return std::make_unique<CKorvoPlayer2Dlg>(self);
}

}  // namespace

int CKorvoPlayer2App::InitInstance(int argc, char** argv, const CliOptions& options) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(LoadStringById(IDS_APP_TITLE));
  InstallGuiMessageBoxes();

  CSingleInstance instance(kInstanceName);
  CKorvoPlayer2Dlg* window = nullptr;
  // Another copy runs, or the rule cannot be kept: hand it the clip, or ask
  // it to show itself (when there is one), and end silently.
  const bool first = instance.Acquire([&window] { if (window) window->RestoreOrRaise(); },
                                      [&window](const QString& path) {
                                        if (window) window->OpenFromSecondCopy(path.toStdString());
                                      });
  if (!first) {
    if (!options.clipPath.empty()) {
      // A first copy too old to take a clip is at least raised.
      if (!instance.AskFirstToOpen(QString::fromStdString(options.clipPath))) instance.AskFirstToRaise();
    } else {
      instance.AskFirstToRaise();
    }
    return 0;
  }
  std::unique_ptr<CKorvoPlayer2Dlg> dialog =
      options.clipPath.empty() ? WindowForOwnFile() : WindowForClip(options.clipPath);
  if (!dialog) return 1;
  window = dialog.get();
  // A signal to end closes the window the way its Exit button does.
  InstallQuitSignals([window] { window->CloseAsExit(); });
  // After a stop (Ctrl+Z, SIGSTOP) the clock goes on from where it stood.
  if (!InstallContinueWatch()) DebugOutput("the clock runs on through a stop of the process");
  dialog->show();
  DebugOutput("main window shown");
  const int status = app.exec();
  window = nullptr;
  return status == 0 ? 0 : 1;
}

}  // namespace korvo
