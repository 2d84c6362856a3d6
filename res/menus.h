// Menu resources as data: each pop-up's items in order.
#pragma once

#include <cstddef>

namespace korvo {

struct MenuItem {
  int command;       // 0 for a separator
  const char* text;  // "&" marks the access key
};

struct MenuResource {
  int id;
  const MenuItem* items;  // of the menu's first pop-up
  size_t itemCount;
};

// Null for an unknown menu id.
const MenuResource* FindMenuResource(int id);

constexpr int kContextMenu = 198;
constexpr int kCmdCapture = 32771;
constexpr int kCmdAbout = 32772;
constexpr int kCmdBackupToAvi = 32774;
// Ours, after the four above: open a clip or recording, open a folder.
constexpr int kCmdOpenFile = 32780;
constexpr int kCmdOpenFolder = 32781;

}  // namespace korvo
