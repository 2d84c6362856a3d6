/*
 * Shows a dialog with one picture from the player view and prints that picture scaled to the page.
 * TakePicture fills preview_ when the dialog is built and again on reload; both the painting and
 * the print job draw from it, so the paper gets the picture on screen. Confirming saves the two
 * check boxes, asks for a printer and prints. The dialog closes as accepted only if printing
 * succeeded, and otherwise stays open.
 */
#include "ui/print_dlg.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWindow>
#include <cstring>

#include "app/settings.h"
#include "dialog_templates.h"
#include "display/player_view.h"
#include "strings.h"
#include "ui/dialog_support.h"
#include "ui/skin_button.h"

namespace korvo {

namespace {

constexpr const char* kDocumentName = "Print - DVR";
constexpr int kCloseBoxMargin = 4;
const QColor kNoPictureColour(255, 137, 3);

// The first time the note field takes the focus in a run, its text goes.
bool g_noteCleared = false;

class NoteEdit : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn && !g_noteCleared) {
      g_noteCleared = true;
      // The cast requires that this filter is installed on a QLineEdit and nothing else.
      static_cast<QLineEdit*>(watched)->clear();
    }
    // False passes the event on, so the field still handles its own focus change.
    return false;
  }
};

}  // namespace

// Fits the picture into the page by the smaller of the two ratios, centred across and aligned to
// the top. For 704 x 576 on 7016 x 4960 the ratios are about 9.97 and 8.61, so 8.61 wins: width
// 6062, height 4959 after truncation, x = (7016 - 6062) / 2 = 477, y = 0.
PrintPlacement ComputePrintPlacement(int horzRes, int vertRes, int orientation, int width, int height) {
  PrintPlacement p;
  // The orientation is only checked for being a known value; horzRes and vertRes must already be
  // those of the turned page. Bad input returns the placement as constructed.
  if (width <= 0 || height <= 0 || (orientation != kPortrait && orientation != kLandscape)) return p;
  const float across = static_cast<float>(horzRes) / static_cast<float>(width);
  const float down = static_cast<float>(vertRes) / static_cast<float>(height);
  const float scale = across < down ? across : down;
  // The single-precision scale times the size, in double as the
  // recorder's player computes it: 704 x 4960/704 truncates to 4959.
  p.width = static_cast<int>(static_cast<double>(scale) * width);
  p.height = static_cast<int>(static_cast<double>(scale) * height);
  p.x = (horzRes - p.width) / 2;
  p.y = 0;
  return p;
}

CPrintDlg::CPrintDlg(std::shared_ptr<CDlgPlayerCtrl> view, int visible, PrintOwner owner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      view_(std::move(view)),
      owner_(std::move(owner)),
      visible_(visible),
      titleFont_(TitleFont(QStringLiteral("Arial"))) {
  setObjectName(QString::number(kPrintDialogTemplate));
  setWindowTitle(QString::fromUtf8(LoadStringById(IDS_PRINT)));
  const DialogTemplate* t = FindDialogTemplate(kPrintDialogTemplate);
  // Creates the controls that the ControlById calls below look up, so it has to come first.
  BuildTemplateControls(this, *t);
  const QSize size = TemplatePixelSize(*t);
  setFixedSize(size);

  ok_ = ControlById<CxSkinButton>(this, 1);
  ok_->SetSkin(170, 172, 171, 172);
  close_ = ControlById<CxSkinButton>(this, 2);
  close_->SetSkin(146, 148, 147, 148);
  close_->move(size.width() - close_->width() - kCloseBoxMargin, kCloseBoxMargin);
  reload_ = ControlById<CxSkinButton>(this, 1032);
  reload_->SetSkin(221, 223, 222, 223);
  const QRect preview = PreviewRect();
  // Centres the buttons in the strip under the preview. QRect::bottom() is the last row inside,
  // hence the added 1: with height 500, bottom 439 and a 30 high button, the top is 440 + (500 -
  // 439 - 1 - 30) / 2 = 455.
  const int buttonsTop = preview.bottom() + 1 + (size.height() - preview.bottom() - 1 - ok_->height()) / 2;
  ok_->move(preview.right() + 1 - ok_->width(), buttonsTop);
  // Placed relative to ok_, so ok_ must have been moved already.
  reload_->move(ok_->x() - 8 - reload_->width(), buttonsTop);

  timeBox_ = ControlById<QCheckBox>(this, 1033);
  noteBox_ = ControlById<QCheckBox>(this, 1034);
  note_ = ControlById<QLineEdit>(this, 1035);
  timeBox_->setChecked(ReadSettingInt(SettingDefaults::kTimeText, setting::kPrint, setting::kTimeText) != 0);
  noteBox_->setChecked(ReadSettingInt(SettingDefaults::kNoteText, setting::kPrint, setting::kNoteText) != 0);
  note_->setText(QString::fromUtf8(LoadStringById(IDS_NOTE_HERE)));
  // Set by hand because the toggled signal is connected further down and does not report the
  // stored state.
  note_->setEnabled(noteBox_->isChecked());
  note_->installEventFilter(new NoteEdit(note_));

  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOk(); });
  connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
  connect(reload_, &QAbstractButton::clicked, this, [this] { Reload(); });
  connect(noteBox_, &QCheckBox::toggled, note_, &QWidget::setEnabled);

  if (owner_.currentTime) TakePicture(owner_.currentTime(), 0);
}

// The frame control only marks the place; the picture is painted by the dialog itself. Without the
// control the rectangle is empty.
QRect CPrintDlg::PreviewRect() const {
  const QWidget* frame = ControlById<QWidget>(const_cast<CPrintDlg*>(this), 1036);
  return frame ? frame->geometry() : QRect();
}

// Clears the preview first, so a failure at any later step leaves the dialog showing the
// no-picture text instead of an old picture.
bool CPrintDlg::TakePicture(uint32_t seconds, uint32_t microseconds) {
  preview_ = QImage();
  pictureTime_ = seconds;
  pictureMicros_ = microseconds;
  if (!owner_.currentTime || !view_) return false;
  const int kind = ClassifyDls(seconds, owner_.overlap);
  const int code = ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
  if (view_->renderer()) view_->SetDateFormat(code);
  // Copies go in and come back changed, so a failed copy leaves the stored size and depth as they
  // were.
  int width = width_, height = height_, bits = bitsPerPixel_;
  const int copied = view_->CopyViewPicture(&picture_, &width, &height, &bits, seconds, kind);
  if (copied < 0) return false;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bits;
  if (width_ <= 0 || height_ <= 0 || bitsPerPixel_ != 32) return false;
  // The view delivers rows bottom-up; the preview stands upright.
  const size_t row = static_cast<size_t>(width_) * 4;
  // Guards the row copies below against reading past the end of the buffer.
  if (picture_.size() < row * static_cast<size_t>(height_)) return false;
  QImage upright(width_, height_, QImage::Format_RGB32);
  // With 576 rows, upright row 0 comes from source row 575. A 32-bit row has no padding in QImage,
  // so width times 4 bytes is the whole line.
  for (int y = 0; y < height_; ++y)
    std::memcpy(upright.scanLine(y), picture_.data() + static_cast<size_t>(height_ - 1 - y) * row, row);
  preview_ = upright;
  return true;
}

void CPrintDlg::Reload() {
  if (owner_.currentTime) TakePicture(owner_.currentTime(), 0);
  // Repaints after a failure too, so the old picture disappears from the screen.
  update();
}

void CPrintDlg::OnOk() {
  // Saved before printing, so the choices are kept even if the print dialog is cancelled.
  WriteSetting(setting::kPrint, setting::kTimeText, timeBox_->isChecked() ? "1" : "0");
  WriteSetting(setting::kPrint, setting::kNoteText, noteBox_->isChecked() ? "1" : "0");
  if (PrintPicture()) accept();
}

// False means no default printer, a cancelled dialog or a failed job. The default printer is only
// the starting choice, as the print dialog works on the same QPrinter.
bool CPrintDlg::PrintPicture() {
  const QPrinterInfo printerInfo = QPrinterInfo::defaultPrinter();
  if (printerInfo.isNull()) {
    ShowStringMessage(IDS_NO_DEFAULT_PRINTER);
    return false;
  }
  QPrinter printer(printerInfo, QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize);
  dialog.setPrintRange(QAbstractPrintDialog::AllPages);
  dialog.setMinMax(1, 1);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Name and range are set after the dialog, so they replace whatever it left there; the job is
  // one page.
  printer.setDocName(QString::fromUtf8(kDocumentName));
  printer.setFromTo(1, 1);
  return PrintOn(&printer);
}

bool CPrintDlg::PrintOn(QPrinter* printer) {
  QPainter painter;
  if (!painter.begin(printer)) return false;
  // The painter's origin is the printable area's corner, in device units.
  const QRect area = printer->pageLayout().paintRectPixels(printer->resolution());
  const int orientation =
      printer->pageLayout().orientation() == QPageLayout::Landscape ? kLandscape : kPortrait;
  // Uses the stored picture size, which matches preview_ whenever that is not null.
  const PrintPlacement at = ComputePrintPlacement(area.width(), area.height(), orientation, width_, height_);
  if (!preview_.isNull() && at.width > 0 && at.height > 0) {
    // The printer takes the picture as 24-bit RGB, as printers expect.
    const QImage rgb = preview_.convertToFormat(QImage::Format_RGB888);
    painter.drawImage(QRect(at.x, at.y, at.width, at.height), rgb);
  }
  // The result is that of closing the job, so with no preview an empty page can still count as
  // printed.
  return painter.end();
}

void CPrintDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintTitleBand(painter, rect(), QString::fromUtf8(LoadStringById(IDS_PRINT)), titleFont_);
  const QRect area = PreviewRect();
  if (!preview_.isNull()) {
    // Stretches the picture to the frame, so its proportions here are the frame's; the print keeps
    // those of the picture.
    painter.drawImage(area, preview_);
    return;
  }
  painter.fillRect(area, Qt::black);
  painter.setPen(kNoPictureColour);
  painter.setFont(font());
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, QString::fromUtf8(LoadStringById(IDS_NO_PICTURE)));
}

// The dialog has no system title bar, so a left press that reaches the dialog itself starts a
// window move.
void CPrintDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (QWindow* handle = windowHandle()) handle->startSystemMove();
}

void CPrintDlg::keyPressEvent(QKeyEvent* event) {
  // OK is the default button: Enter prints.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnOk();
    return;
  }
  // Other keys keep QDialog's handling, such as Escape rejecting the dialog.
  QDialog::keyPressEvent(event);
}

// With visible_ zero, each request to show becomes a request to hide, so the dialog can exist
// without appearing.
void CPrintDlg::setVisible(bool visible) { QDialog::setVisible(visible && visible_ != 0); }

}  // namespace korvo
