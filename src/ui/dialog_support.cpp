/*
 * Asks questions, picks folders, paints the dialog frame and turns dialog templates into Qt
 * widgets. AskUser and BrowseForFolder first look for an installed hook, copied under
 * g_hooksMutex, and fall back to the real Qt dialog. BuildTemplateControls makes each widget
 * through MakeControl and then names, places and hides it; it and TemplatePixelSize derive their
 * units from the same template font, so window and contents agree in size.
 */
#include "ui/dialog_support.h"

#include <QScreen>
#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <mutex>

#include "platform/message_box.h"
#include "platform/posted_call.h"
#include "strings.h"
#include "ui/dialog_units.h"
#include "ui/skin_bitmap.h"
#include "ui/skin_button.h"
#include "ui/ui_progress.h"

namespace korvo {

namespace {

// --- g_hooksMutex guards g_responder and g_picker.
std::mutex g_hooksMutex;
// Empty until installed, which selects the real dialogs. Both hooks are copied under the lock and
// called after it is released, so a hook may itself install another without deadlock.
QuestionResponder g_responder;
FolderPicker g_picker;

QMessageBox::StandardButton AskOnGuiThread(const QString& caption, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::Question, caption, text, buttons);
  const int answer = box.exec();
  // A box closed by the window manager answers with its escape button.
  return static_cast<QMessageBox::StandardButton>(answer);
}

// The parent owns the widget returned. Name, geometry and state are left to BuildTemplateControls.
QWidget* MakeControl(QWidget* parent, const DialogControl& c) {
  const QString text = QString::fromUtf8(c.text);
  switch (c.kind) {
    case ControlKind::Bitmap: {
      auto* label = new QLabel(parent);
      const SkinBitmap bitmap = SkinBitmap::Load(c.resource);
      // A bitmap that fails to load leaves an empty label, so the control can still be found by
      // its id.
      if (!bitmap.isNull()) label->setPixmap(bitmap.Pixmap(parent->devicePixelRatioF()));
      return label;
    }
    case ControlKind::Static:
      return new QLabel(text, parent);
    case ControlKind::SkinButton: {
      auto* button = new CxSkinButton(parent);
      button->setText(text);
      return button;
    }
    case ControlKind::DropList:
      return new QComboBox(parent);
    case ControlKind::ReadOnlyEdit: {
      auto* edit = new QLineEdit(parent);
      edit->setReadOnly(true);
      return edit;
    }
    case ControlKind::Edit:
      return new QLineEdit(parent);
    case ControlKind::PushButton:
      return new QPushButton(text, parent);
    case ControlKind::CheckBox:
      return new QCheckBox(text, parent);
    case ControlKind::Frame:
      return new QFrame(parent);
    case ControlKind::GroupBox:
      return new QGroupBox(text, parent);
    case ControlKind::DateTimePicker: {
      auto* picker = new QDateTimeEdit(parent);
      // In UTC the picker applies no local offset, and no hour is skipped or repeated by daylight
      // saving.
      picker->setTimeSpec(Qt::UTC);
      return picker;
    }
    case ControlKind::Progress:
      return new CUIProgress(parent);
    case ControlKind::Slider:
      // No widget is made for a slider; the null result makes BuildTemplateControls skip the
      // entry, so ControlById finds nothing for it.
      break;
  }
  return nullptr;
}

}  // namespace

QString MainWindowTitle() {
  // A main window whose title is still empty is passed over, so the caption falls back to the
  // string table.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("CKorvoPlayer2Dlg") && !w->windowTitle().isEmpty())
      return w->windowTitle();
  return QString::fromUtf8(LoadStringById(IDS_APP_TITLE));
}

void ShowStringMessage(int id) {
  ShowMessageBox(MainWindowTitle().toStdString(), LoadStringById(id));
}

// An installed responder is asked first, on the calling thread and without being told the buttons.
// Cancel is also the answer when no application exists or the GUI call could not be made, so
// callers must handle it even if they did not offer that button.
QMessageBox::StandardButton AskUser(const QString& caption, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
  QuestionResponder responder;
  {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    responder = g_responder;
  }
  if (responder) return responder(caption, text);
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return QMessageBox::Cancel;
  if (QThread::currentThread() == app->thread()) return AskOnGuiThread(caption, text, buttons);
  // Off the GUI thread: the box is built there; this thread waits for it.
  QMessageBox::StandardButton answer = QMessageBox::Cancel;
  // Capturing locals by reference works because this call returns only after the box has been
  // answered or the call has failed.
  const bool asked = CallOnGuiThread([&] { answer = AskOnGuiThread(caption, text, buttons); });
  return asked ? answer : QMessageBox::Cancel;
}

void SetQuestionResponder(QuestionResponder responder) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_responder = std::move(responder);
}

bool BrowseForFolder(QWidget* owner, std::string* path) {
  QString start = QString::fromStdString(*path);
  if (start.isEmpty() || start == QLatin1String("N/A")) start = QDir::currentPath();
  FolderPicker picker;
  {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    picker = g_picker;
  }
  QString chosen;
  if (picker) {
    if (!picker(start, &chosen)) return false;
  } else {
    chosen = QFileDialog::getExistingDirectory(owner, QString::fromUtf8(LoadStringById(IDS_BROWSE_TITLE)), start,
                                               QFileDialog::ShowDirsOnly);
  }
  // Qt returns an empty string when the user cancels; a hook that returns true without a folder is
  // treated the same way.
  if (chosen.isEmpty()) return false;
  *path = QDir::cleanPath(chosen).toStdString();
  return true;
}

void SetFolderPicker(FolderPicker picker) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_picker = std::move(picker);
}

// Paints in overlapping order, with the black frame last over the edges of the band. For a 300 x
// 200 client at the origin, the band fills rows 0 to 22, white fills rows 23 to 198 and columns 1
// to 298, and row 199 is left to the frame. The painter keeps the white pen and the title font
// afterwards.
void PaintTitleBand(QPainter& painter, const QRect& client, const QString& title, const QFont& font) {
  painter.fillRect(QRect(client.left(), client.top(), client.width(), 23), QColor(57, 57, 57));
  painter.fillRect(QRect(client.left() + 1, client.top() + 23, client.width() - 2, client.height() - 24), Qt::white);
  // drawRect with a one-pixel pen reaches one pixel beyond the rectangle's width and height, hence
  // the adjustment by -1. It also fills with the current brush, so the painter must come without
  // one.
  painter.setPen(Qt::black);
  painter.drawRect(client.adjusted(0, 0, -1, -1));
  painter.setPen(Qt::white);
  painter.setFont(font);
  painter.drawText(QRect(client.left() + 9, client.top() + 4, 141, 18), Qt::AlignLeft | Qt::AlignTop, title);
}

QFont TitleFont(const QString& family) {
  QFont font = family.isEmpty() ? DialogUnits::DialogFont(9) : QFont(family);
  // The pixel size replaces the point size, so the 9 passed above does not set the title's height.
  font.setPixelSize(16);
  font.setWeight(QFont::Bold);
  return font;
}

void BuildTemplateControls(QWidget* parent, const DialogTemplate& dialog) {
  const QFont font = DialogUnits::DialogFont(dialog.pointSize);
  parent->setFont(font);
  const DialogUnits units(font);
  for (size_t i = 0; i < dialog.controlCount; ++i) {
    const DialogControl& c = dialog.controls[i];
    QWidget* w = MakeControl(parent, c);
    // Skipped before any use of the pointer; the remaining controls are still built.
    if (w == nullptr) continue;
    w->setObjectName(QString::number(c.id));
    QRect r = units.ToPixels(c);
    // A drop-down list's template height includes its dropped list.
    if (c.kind == ControlKind::DropList) r.setHeight(w->sizeHint().height());
    w->setGeometry(r);
    w->setEnabled(!c.disabled);
    // An explicit hide keeps the control hidden when the parent is shown later; its other children
    // appear along with it.
    if (c.hidden) w->hide();
  }
}

QSize TemplatePixelSize(const DialogTemplate& dialog) {
  const DialogUnits units(DialogUnits::DialogFont(dialog.pointSize));
  return QSize(units.X(dialog.width), units.Y(dialog.height));
}

}  // namespace korvo

namespace korvo {

// Clamps the frame, decorations included, to the right and bottom edges first and to the left and
// top last, so the top left corner wins when the window is too large. In an area 1920 wide
// starting at 0, a 500-wide frame at 1600 moves to 1420, while a 2000-wide one gets -80 and then
// 0.
void KeepInsideScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr || window->isFullScreen()) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  // QRect::right() is left + width - 1, so the 1 is added back to get the true edge.
  const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  if (x != frame.left() || y != frame.top()) window->move(window->pos() + QPoint(x - frame.left(), y - frame.top()));
}

}  // namespace korvo
