/*
 * Holds the start layout of the dialogs as constant tables and finds a dialog, or a control in it,
 * by id. A caller takes a template from FindDialogTemplate and hands it to FindDialogControl to
 * reach one control. Rows are filled by position: after the rectangle come the disabled flag, the
 * bitmap resource and, where given, the hidden flag, which is false when left out. Control ids are
 * unique only inside one template: 1021 is the 36ch button in the main window but a label on the
 * Setup page. The pointers handed out stay valid for the whole run.
 */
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


// The setup dialog: a caption-less frame around the setup sheet.
constexpr DialogControl kSettingControls[] = {
    {1027, K::SkinButton, "OK", 256, 176, 50, 14, false, 0},
    {1028, K::SkinButton, "Cancel", 303, 2, 11, 11, false, 0},
    {1029, K::Frame, "", 0, 0, 305, 170, false, 0, true},
};

// The sheet's "Setup" page.
constexpr DialogControl kSetupPageControls[] = {
    {1021, K::Static, "Capture path :", 10, 16, 52, 8, false, 0},
    {1024, K::Edit, "", 64, 14, 150, 12, false, 0},
    {1053, K::PushButton, "...", 218, 14, 20, 12, false, 0},
    {1023, K::Static, "Backup path : ", 10, 36, 52, 8, false, 0},
    {1027, K::Edit, "", 64, 34, 150, 12, false, 0},
    {1054, K::PushButton, "...", 218, 34, 20, 12, false, 0},
    {1022, K::Static, "Type :", 10, 56, 52, 8, false, 0},
    {1025, K::DropList, "", 64, 54, 80, 60, false, 0},
    {1050, K::CheckBox, "Show Watermark", 10, 76, 80, 10, false, 0, true},
    {1051, K::CheckBox, "I-Frame Only", 100, 76, 80, 10, false, 0, true},
    {1026, K::PushButton, "Apply", 188, 110, 50, 14, false, 0},
};

// The sheet's "About" page.
constexpr DialogControl kAboutPageControls[] = {
    {1020, K::Bitmap, "", 43, 43, 32, 32, false, 145},
    {1021, K::Static, "KorvoPlayer, Ver. 3.0.7 [Build 20180503]", 79, 44, 160, 10, false, 0},
    {1022, K::Static, "", 79, 61, 160, 10, false, 0},
    {1023, K::Static, "", 79, 78, 160, 10, false, 0},
};

// The print dialog: the preview of the picture to print.
constexpr DialogControl kPrintControls[] = {
    {1036, K::Frame, "", 5, 17, 297, 156, false, 0},
    {1032, K::SkinButton, "Reload", 190, 178, 50, 14, false, 0},
    {1, K::SkinButton, "OK", 250, 178, 50, 14, false, 0},
    {2, K::SkinButton, "Cancel", 294, 2, 11, 11, false, 0},
    {1033, K::CheckBox, "Time", 5, 180, 30, 10, false, 0, true},
    {1034, K::CheckBox, "Note", 40, 180, 30, 10, false, 0, true},
    {1035, K::Edit, "", 75, 179, 100, 12, false, 0, true},
};

// The AVI backup dialog; the 32 channel boxes follow in kBackupChannelBoxes.
constexpr DialogControl kBackupControls[] = {
    {-1, K::GroupBox, "Channels", 7, 5, 357, 86, false, 0},
    {2032, K::CheckBox, "ALL", 14, 75, 40, 10, false, 0},
    {-2, K::GroupBox, "Setting", 7, 95, 357, 56, false, 0},
    {1086, K::Static, "Start Time", 14, 107, 172, 8, false, 0},
    {1061, K::DateTimePicker, "", 14, 118, 80, 13, true, 0},
    {1083, K::CheckBox, "DLS Endtime", 98, 120, 70, 10, false, 0},
    {1081, K::Static, "DLS", 168, 120, 16, 8, false, 0, true},
    {1087, K::Static, "End Time", 190, 107, 172, 8, false, 0},
    {1062, K::DateTimePicker, "", 190, 118, 80, 13, true, 0},
    {1084, K::CheckBox, "DLS Endtime", 274, 120, 70, 10, false, 0},
    {1082, K::Static, "DLS", 344, 120, 16, 8, false, 0, true},
    {1088, K::Static, "Format", 14, 137, 30, 8, false, 0},
    {1089, K::DropList, "", 46, 135, 224, 60, false, 0},
    {-3, K::GroupBox, "Save Path ", 7, 155, 357, 29, false, 0},
    {1024, K::Edit, "", 14, 166, 318, 12, false, 0},
    {1080, K::PushButton, "...", 336, 166, 22, 12, false, 0},
    {1058, K::Progress, "", 7, 190, 242, 12, false, 0},
    {1059, K::PushButton, "Start", 255, 189, 52, 14, false, 0},
    {1060, K::PushButton, "Stop", 312, 189, 52, 14, false, 0},
};

// Joins each dialog id to its size, font size and control array. The arrays become plain pointers
// here and lose their length, so a count is stored beside them: the array's bytes divided by one
// row's bytes, which gives 3 for kSettingControls. Added rows are counted by themselves, but the
// pointer and both sizeof operands must name the same array, or FindDialogControl would stop early
// or read past the end.
constexpr DialogTemplate kTemplates[] = {
    {kMainDialogTemplate, 445, 372, 9, kMainControls, sizeof kMainControls / sizeof kMainControls[0]},
    {kSettingDialogTemplate, 317, 198, 8, kSettingControls, sizeof kSettingControls / sizeof kSettingControls[0]},
    {kSetupPageTemplate, 246, 133, 8, kSetupPageControls, sizeof kSetupPageControls / sizeof kSetupPageControls[0]},
    {kAboutPageTemplate, 246, 129, 10, kAboutPageControls, sizeof kAboutPageControls / sizeof kAboutPageControls[0]},
    {kPrintDialogTemplate, 308, 197, 8, kPrintControls, sizeof kPrintControls / sizeof kPrintControls[0]},
    {kBackupDialogTemplate, 371, 219, 8, kBackupControls, sizeof kBackupControls / sizeof kBackupControls[0]},
};

}  // namespace

// Walks the table from the top and returns the address of the matching row, not a copy, so the
// caller must not free it. For 197 the rows 102, 130, 195 and 196 are passed over and the print
// dialog's row is returned.
const DialogTemplate* FindDialogTemplate(int id) {
  // The loop variable has to be a reference: with a copy, &t would point at a local that is gone
  // after the return.
  for (const DialogTemplate& t : kTemplates)
    if (t.id == id) return &t;
  // A caller must test for this before it dereferences the result for FindDialogControl, which
  // takes a reference.
  return nullptr;
}

// Searches only the given template, which is what tells equal ids apart: 1027 is the OK button of
// the setting dialog and a path field on the Setup page. The negative ids of the backup dialog's
// group boxes are matched in the same way.
const DialogControl* FindDialogControl(const DialogTemplate& dialog, int controlId) {
  // controlCount is the only bound, as the pointer carries no length; with a count of 0 the loop
  // does not run and the result is null.
  for (size_t i = 0; i < dialog.controlCount; ++i)
    if (dialog.controls[i].id == controlId) return &dialog.controls[i];
  return nullptr;
}

}  // namespace korvo
