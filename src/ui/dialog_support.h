// What the player's dialogs share: string messages captioned with the main
// window's title, questions answered on the GUI thread from any thread, the
// folder picker, the dark title band, and widgets built from a dialog
// template (res/dialog_templates.h) with each widget named after its id.
//
// GUI thread only, except AskUser, which may be called from any thread: off
// the GUI thread it blocks on a queued call until the box is answered.
#pragma once

#include <QFont>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>

#include "dialog_templates.h"

class QPainter;
class QWidget;

namespace korvo {

// The caption of string messages: the title of the main window
// (objectName "CKorvoPlayer2Dlg") when one exists, else string 137.
QString MainWindowTitle();

// A message box with string `id`, captioned with the main window's title,
// OK only (shown through ShowMessageBox, so headless runs and tests see it
// as one line or through the observer).
void ShowStringMessage(int id);

// A question with the given buttons, captioned `caption`; the button
// pressed (the escape button when the box is closed). Tests answer through
// SetQuestionResponder instead of a box.
QMessageBox::StandardButton AskUser(const QString& caption, const QString& text,
                                    QMessageBox::StandardButtons buttons);
using QuestionResponder = std::function<QMessageBox::StandardButton(const QString& caption, const QString& text)>;
// Installed responders answer every later question without a box (any
// thread); an empty function removes it.
void SetQuestionResponder(QuestionResponder responder);

// The folder picker titled with string 134, opened on `*path` (or the
// current folder when it is empty or "N/A"). True with the chosen folder
// in `*path`; false, `*path` unchanged, when the user cancels.
bool BrowseForFolder(QWidget* owner, std::string* path);
using FolderPicker = std::function<bool(const QString& start, QString* chosen)>;
// Tests replace the platform's picker; an empty function restores it.
void SetFolderPicker(FolderPicker picker);

// The dialogs' frame: the top 23 pixels dark grey (57, 57, 57), the rest
// inset one pixel left, right and bottom white, a one-pixel black frame
// along the client rectangle, and `title` in white at (9, 4)-(150, 22).
void PaintTitleBand(QPainter& painter, const QRect& client, const QString& title, const QFont& font);
// The bold title font of the dialogs: 16 pixels high, weight 700.
QFont TitleFont(const QString& family = QString());

// Creates one widget per control of `dialog` as a child of `parent`,
// placed in the template's dialog units, named after the control id, and
// hidden or disabled as the template says. Skinned buttons are created
// without bitmaps. Returns the dialog units used.
void BuildTemplateControls(QWidget* parent, const DialogTemplate& dialog);
// The widget of control `id` among `parent`'s children, or null.
template <typename W>
W* ControlById(QWidget* parent, int id) {
  return parent->findChild<W*>(QString::number(id));
}
// Moves a top-level window into its screen's available area, its top
// left corner first when it is larger than the area.
void KeepInsideScreen(QWidget* window);
// The pixel size of `dialog` in its own font's units.
QSize TemplatePixelSize(const DialogTemplate& dialog);

}  // namespace korvo
