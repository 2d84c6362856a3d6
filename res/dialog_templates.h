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
};

struct DialogControl {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
  bool disabled;            // disabled in the template
  int resource;             // bitmap resource of a Bitmap control, else 0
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

}  // namespace korvo
