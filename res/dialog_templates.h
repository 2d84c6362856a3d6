// Dialog templates as data: each control's id, kind, text and rectangle in
// dialog units, as the windows are laid out at start. The UI converts the
// units to pixels with the template's font (ui/dialog_units.h) and names
// every widget after its control id.
#pragma once

#include <cstddef>

namespace korvo {

enum class ControlKind {
  Bitmap,      // a static picture (bitmap resource in `resource`)
  Static,      // a text label
  SkinButton,  // a bitmap-skinned push button
  Slider,      // a track bar
  DropList,    // a drop-down list
  ReadOnlyEdit,
  Edit,            // a one-line text field
  PushButton,      // a plain push button
  CheckBox,        // an automatic check box
  Frame,           // an invisible static frame marking an area
  GroupBox,        // a titled frame around other controls
  DateTimePicker,  // a time-of-day field over a full calendar time
  Progress,        // a skinned progress bar
};

struct DialogControl {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
  bool disabled;            // disabled in the template
  int resource;             // bitmap resource of a Bitmap control, else 0
  bool hidden = false;      // not shown at start
};

struct DialogTemplate {
  int id;
  int width, height;  // dialog units
  int pointSize;      // of the dialog font (the system's sans font)
  const DialogControl* controls;
  size_t controlCount;
};

// Null for an unknown template id.
const DialogTemplate* FindDialogTemplate(int id);
// Null when the template has no control `controlId`.
const DialogControl* FindDialogControl(const DialogTemplate& dialog, int controlId);

constexpr int kMainDialogTemplate = 102;
constexpr int kSettingDialogTemplate = 130;
constexpr int kSetupPageTemplate = 195;
constexpr int kAboutPageTemplate = 196;
constexpr int kPrintDialogTemplate = 197;
constexpr int kBackupDialogTemplate = 241;

}  // namespace korvo
