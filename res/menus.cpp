#include "menus.h"

namespace korvo {
namespace {

// The main window's context menu.
constexpr MenuItem kContextItems[] = {
    {kCmdCapture, "Capture(&S)"},
    {kCmdBackupToAvi, "Backup to AVI(&B)"},
    {0, ""},
    {kCmdAbout, "About(&A)"},
    {0, ""},
    // After a tab: the key, as menus show it.
    {kCmdOpenFile, "Open...(&O)\tCtrl+O"},
    {kCmdOpenFolder, "Open Folder...(&F)\tCtrl+Shift+O"},
};

// The item count includes the separator, so it is 4 here.
constexpr MenuResource kMenus[] = {
    {kContextMenu, kContextItems, sizeof kContextItems / sizeof kContextItems[0]},
};

}  // namespace

const MenuResource* FindMenuResource(int id) {
  for (const MenuResource& m : kMenus)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace korvo
