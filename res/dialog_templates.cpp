#include "dialog_templates.h"

namespace korvo {
namespace {

using K = ControlKind;

// The main window: a caption-less, borderless pop-up of 445 x 372 units.
constexpr DialogControl kMainControls[] = {
    {1037, K::Bitmap, "", 9, 2, 9, 9, false, 144},
    {1038, K::Static, "Static", 21, 2, 365, 9, false, 0},
    {1000, K::SkinButton, "Full", 394, 2, 11, 11, false, 0},
    {1002, K::SkinButton, "Min", 405, 2, 11, 11, false, 0},
    {1001, K::SkinButton, "Max", 416, 2, 11, 11, false, 0},
    {1003, K::SkinButton, "Exit", 427, 2, 11, 11, false, 0},
    {1013, K::Slider, "", 9, 306, 370, 11, false, 0},
    {1019, K::Slider, "", 384, 306, 51, 11, true, 0},
    {1031, K::Static, "00-00-00 / 00:00:00", 15, 324, 125, 8, false, 0},
    {1004, K::SkinButton, "R", 168, 322, 19, 18, true, 0},
    {1005, K::SkinButton, "REW", 189, 322, 19, 18, true, 0},
    {1006, K::SkinButton, "Play", 210, 322, 25, 29, true, 0},
    {1007, K::SkinButton, "FF", 237, 322, 19, 18, true, 0},
    {1008, K::SkinButton, "F", 258, 322, 19, 18, true, 0},
    {1039, K::Static, "Play Speed", 288, 325, 37, 9, false, 0},
    {1015, K::SkinButton, "1ch", 363, 321, 12, 12, true, 0},
    {1016, K::SkinButton, "4ch", 375, 321, 12, 12, true, 0},
    {1017, K::SkinButton, "9ch", 387, 321, 12, 12, true, 0},
    {1020, K::SkinButton, "10ch", 399, 321, 12, 12, true, 0},
    {1018, K::SkinButton, "16ch", 411, 321, 12, 12, true, 0},
    {1021, K::SkinButton, "36ch", 423, 321, 12, 12, true, 0},
    {1009, K::SkinButton, "Open File", 378, 334, 15, 14, false, 0},
    {1010, K::SkinButton, "Open Folder", 392, 334, 15, 14, false, 0},
    {1011, K::SkinButton, "Set Up", 406, 334, 15, 14, false, 0},
    {1012, K::SkinButton, "Print", 420, 334, 15, 14, false, 0},
    {1056, K::Static, "Skip frame", 14, 338, 37, 8, false, 0},
    {1055, K::SkinButton, "", 59, 337, 12, 12, false, 0},
    {1025, K::DropList, "", 71, 336, 36, 30, false, 0},
    {1030, K::ReadOnlyEdit, "", 14, 352, 417, 12, false, 0},
};

constexpr DialogTemplate kTemplates[] = {
    {kMainDialogTemplate, 445, 372, 9, kMainControls, sizeof kMainControls / sizeof kMainControls[0]},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

const DialogControl* FindDialogControl(const DialogTemplate& dialog, int controlId) {
  for (size_t i = 0; i < dialog.controlCount; ++i)
    if (dialog.controls[i].id == controlId) return &dialog.controls[i];
  return nullptr;
}

}  // namespace korvo
