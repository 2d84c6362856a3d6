/*
 * Builds the setup dialog and its two pages from numbered dialog templates and moves five settings
 * between the store and the controls. CSettingDialog loads the values once and hands them to
 * CSetupPage, which keeps its own copy in applied_. Apply and OK both go through ApplySetup, which
 * checks the folders, refreshes applied_ from the controls and writes the settings; OK then copies
 * applied_ back into the dialog's values_. Controls are looked up by template id, so
 * BuildTemplateControls has to run before the first ControlById.
 */
#include "ui/setting_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWindow>

#include "app/settings.h"
#include "dialog_templates.h"
#include "strings.h"
#include "ui/dialog_support.h"
#include "ui/dialog_units.h"
#include "ui/skin_button.h"
#include "ui/white_tab_ctrl.h"

namespace korvo {

namespace {

// The sheet's offset inside the dialog; the same amounts are taken off the frame's size below.
constexpr int kSheetLeft = 12;
constexpr int kSheetTop = 35;
constexpr int kCloseBoxMargin = 4;
// Codes run 0..5, and the string ids from IDS_DATE_FORMAT_0 on must follow one another in the same
// order.
constexpr int kDateOrderCount = 6;

// Notice lines of the About page: what the player is built from.
constexpr const char* kNoticeLine1 = "FFmpeg libavcodec and libswscale (LGPL 2.1+)";
constexpr const char* kNoticeLine2 = "Qt 6 (LGPL 3), xvidcore (GPL 2), ALSA (LGPL 2.1)";

// The portable image's launcher names the folder it unpacked into; the
// list of what it carries is written there by the build that packed it.
constexpr const char* kPortableRootVariable = "KORVO_PORTABLE_ROOT";
constexpr const char* kCarriedListPath = "/share/licenses/LIBRARIES";
// Where the list goes on the page, in dialog units: below the notice lines.
constexpr int kCarriedLeft = 10, kCarriedTop = 92, kCarriedWidth = 226, kCarriedHeight = 34;

// One line per carried file: "file: package version, licence"; empty when
// the player does not run from a portable image.
QString CarriedLibrariesText() {
  // An unset and an empty variable both count as not running from a portable image; a list that
  // cannot be opened gives the same empty result.
  const QByteArray root = qgetenv(kPortableRootVariable);
  if (root.isEmpty()) return {};
  QFile list(QString::fromLocal8Bit(root) + QString::fromUtf8(kCarriedListPath));
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QStringList lines;
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    // Blank lines and lines starting with # carry no entry.
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // file, package, version, licence, source
    const QStringList f = line.split(QLatin1Char('\t'));
    // The four fields used below must exist; the source may be missing and is not shown.
    // Tab-separated fields "liba.so", "a", "1.2", "MIT" become "liba.so: a 1.2, MIT".
    if (f.size() < 4) continue;
    // The four-argument arg() fills the places in one pass, so a percent sign inside a field is
    // not taken for a place marker.
    lines << QStringLiteral("%1: %2 %3, %4").arg(f[0], f[1], f[2], f[3]);
  }
  return lines.join(QLatin1Char('\n'));
}

// Only the stored path is checked; the fallback is returned as it is.
std::string PathOrDefault(const std::string& stored, const std::string& fallback) {
  return IsValidSavePath(stored) ? stored : fallback;
}

// Starts moving a caption-less window from a press on its free surface.
void MoveWindowFrom(QWidget* window, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A widget has no window handle until its native window exists, hence the test. The window
  // system carries out the move, so no mouse-move handling is needed here.
  if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
}

}  // namespace

// Only the two folders are checked here. An unknown date-order code passes through unchanged and
// is dealt with in CSetupPage::Load.
SetupValues LoadSetupValues() {
  SetupValues v;
  v.capturePath = PathOrDefault(ReadSetting(DefaultSavePath(), setting::kCapture, setting::kSavePath),
                                DefaultSavePath());
  v.backupPath = PathOrDefault(ReadSetting(DefaultBackupPath(), setting::kGeneral, setting::kBackupPath),
                               DefaultBackupPath());
  v.fileNameType = ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
  v.watermark = ReadSettingInt(SettingDefaults::kWm, setting::kEtc, setting::kWm);
  v.iFrameOnly = ReadSettingInt(SettingDefaults::kIFrameOnly, setting::kEtc, setting::kIFrameOnly);
  return v;
}

// Writes what it is given; the folder check is the caller's part, done in ApplySetup.
void WriteSetupValues(const SetupValues& v) {
  WriteSetting(setting::kCapture, setting::kSavePath, v.capturePath);
  WriteSetting(setting::kGeneral, setting::kBackupPath, v.backupPath);
  WriteSetting(setting::kCapture, setting::kFileNameType, v.fileNameType);
  WriteSetting(setting::kEtc, setting::kWm, v.watermark);
  WriteSetting(setting::kEtc, setting::kIFrameOnly, v.iFrameOnly);
}

// --- CSetupPage

CSetupPage::CSetupPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kSetupPageTemplate));
  const DialogTemplate* t = FindDialogTemplate(kSetupPageTemplate);
  // The template is dereferenced without a test, so its number must be one FindDialogTemplate
  // knows.
  BuildTemplateControls(this, *t);
  resize(TemplatePixelSize(*t));
  captureEdit_ = ControlById<QLineEdit>(this, 1024);
  backupEdit_ = ControlById<QLineEdit>(this, 1027);
  dateOrder_ = ControlById<QComboBox>(this, 1025);
  watermark_ = ControlById<QCheckBox>(this, 1050);
  iFrameOnly_ = ControlById<QCheckBox>(this, 1051);
  // Appended in code order, so an entry's position is its code.
  for (int code = 0; code < kDateOrderCount; ++code)
    dateOrder_->addItem(QString::fromUtf8(LoadStringById(IDS_DATE_FORMAT_0 + code)));
  // The Apply button passes false, so the user gets a message for success and for a rejected
  // folder; OK passes true.
  connect(ControlById<QPushButton>(this, 1026), &QPushButton::clicked, this, [this] { ApplySetup(false); });
  connect(ControlById<QPushButton>(this, 1053), &QPushButton::clicked, this,
          [this] { Browse(captureEdit_, &applied_.capturePath); });
  connect(ControlById<QPushButton>(this, 1054), &QPushButton::clicked, this,
          [this] { Browse(backupEdit_, &applied_.backupPath); });
  // clicked comes from the user's action and not from setChecked, so Load filling the boxes does
  // not run these handlers.
  connect(watermark_, &QCheckBox::clicked, this, [this](bool on) { applied_.watermark = on ? 1 : 0; });
  connect(iFrameOnly_, &QCheckBox::clicked, this, [this](bool on) { applied_.iFrameOnly = on ? 1 : 0; });
}

void CSetupPage::Load(const SetupValues& values) {
  applied_ = values;
  captureEdit_->setText(QString::fromStdString(values.capturePath));
  backupEdit_->setText(QString::fromStdString(values.backupPath));
  // Long folders show from their start.
  captureEdit_->setCursorPosition(0);
  backupEdit_->setCursorPosition(0);
  // A code outside 0..5, such as 6, selects nothing instead of a wrong order; currentIndex() then
  // reads back as -1.
  const bool known = values.fileNameType >= 0 && values.fileNameType < kDateOrderCount;
  dateOrder_->setCurrentIndex(known ? values.fileNameType : -1);
  watermark_->setChecked(values.watermark != 0);
  iFrameOnly_->setChecked(values.iFrameOnly != 0);
}

// Both folders are checked before the first assignment, so one bad folder keeps the other one, the
// date order and the check boxes from being written too. The quiet flag silences the messages and
// changes neither the check nor the write.
bool CSetupPage::ApplySetup(bool quiet) {
  const std::string capture = captureEdit_->text().toStdString();
  const std::string backup = backupEdit_->text().toStdString();
  if (!IsValidSavePath(capture) || !IsValidSavePath(backup)) {
    if (!quiet) ShowStringMessage(IDS_PATH_NOT_VALID);
    return false;
  }
  applied_.capturePath = capture;
  applied_.backupPath = backup;
  // The list position is the code itself, because the constructor added the entries in code order.
  applied_.fileNameType = dateOrder_->currentIndex();
  applied_.watermark = watermark_->isChecked() ? 1 : 0;
  applied_.iFrameOnly = iFrameOnly_->isChecked() ? 1 : 0;
  WriteSetupValues(applied_);
  if (!quiet) ShowStringMessage(IDS_SAVE_COMPLETED);
  return true;
}

// The folder dialog starts from the applied folder, not from text typed into the edit since. A
// cancelled choice leaves both the edit and the applied value alone; a chosen folder goes into
// both, but reaches the stored settings only through ApplySetup.
void CSetupPage::Browse(QLineEdit* edit, std::string* applied) {
  std::string folder = *applied;
  if (!BrowseForFolder(this, &folder)) return;
  *applied = folder;
  edit->setText(QString::fromStdString(folder));
}

void CSetupPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

// --- CAboutPage

CAboutPage::CAboutPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kAboutPageTemplate));
  const DialogTemplate* t = FindDialogTemplate(kAboutPageTemplate);
  BuildTemplateControls(this, *t);
  resize(TemplatePixelSize(*t));
  // The notices replace whatever text the template gave these two labels.
  ControlById<QLabel>(this, 1022)->setText(QString::fromUtf8(kNoticeLine1));
  ControlById<QLabel>(this, 1023)->setText(QString::fromUtf8(kNoticeLine2));
  const QString carried = CarriedLibrariesText();
  // Without a list the page ends at the notice lines and no empty box is shown.
  if (carried.isEmpty()) return;
  auto* list = new QPlainTextEdit(this);
  list->setObjectName(QStringLiteral("carriedLibraries"));
  list->setReadOnly(true);
  // Each entry keeps to one line; long ones are reached by scrolling sideways.
  list->setLineWrapMode(QPlainTextEdit::NoWrap);
  list->setPlainText(QStringLiteral("Carried with this player:\n") + carried);
  // The dialog units are converted with the page's own font, so the box scales with that font.
  list->setGeometry(DialogUnits(font()).ToPixels(kCarriedLeft, kCarriedTop, kCarriedWidth, kCarriedHeight));
}

void CAboutPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

// --- CSetupPropSheet

CSetupPropSheet::CSetupPropSheet(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CSetupPropSheet"));
  tabs_ = new CWhiteTabCtrl(this);
  tabs_->setObjectName(QStringLiteral("12320"));
  setup_ = new CSetupPage;
  about_ = new CAboutPage;
  // The order of the two addTab calls must match kSetupPageIndex (0) and kAboutPageIndex (1),
  // because SetActivePage passes its index straight to the tab control.
  tabs_->addTab(setup_, QString::fromUtf8(LoadStringById(IDS_SETUP)));
  tabs_->addTab(about_, QString::fromUtf8(LoadStringById(IDS_ABOUT)));
  setFocusPolicy(Qt::TabFocus);
}

void CSetupPropSheet::SetActivePage(int index) { tabs_->setCurrentIndex(index); }

int CSetupPropSheet::ActivePage() const { return tabs_->currentIndex(); }

void CSetupPropSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

// The tab control has no layout to size it; it fills the sheet through this handler whenever the
// sheet's geometry changes.
void CSetupPropSheet::resizeEvent(QResizeEvent*) { tabs_->setGeometry(rect()); }

// --- CSettingDialog

CSettingDialog::CSettingDialog(int firstPage, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), titleFont_(TitleFont()) {
  setObjectName(QString::number(kSettingDialogTemplate));
  setWindowTitle(QString::fromUtf8(LoadStringById(IDS_SETUP)));
  const DialogTemplate* t = FindDialogTemplate(kSettingDialogTemplate);
  BuildTemplateControls(this, *t);
  const QSize size = TemplatePixelSize(*t);
  // The layout below is computed once from this size and there is no resize handler, so the size
  // has to stay fixed.
  setFixedSize(size);

  ok_ = ControlById<CxSkinButton>(this, 1027);
  ok_->SetSkin(170, 171, 172, 0);
  ok_->setToolTip(QString());
  close_ = ControlById<CxSkinButton>(this, 1028);
  close_->SetSkin(146, 147, 148, 0);
  // Right-aligned in the title band: in a dialog 300 pixels wide, a 20-pixel box lands at x = 276.
  close_->move(size.width() - close_->width() - kCloseBoxMargin, kCloseBoxMargin);
  // Only the frame's size is used: a frame of 400 x 300 gives a sheet of 388 x 265 placed at 12,
  // 35.
  const QWidget* frame = ControlById<QWidget>(this, 1029);
  ok_->move(size.width() - ok_->width() - 10, size.height() - ok_->height() - 8);

  sheet_ = new CSetupPropSheet(this);
  sheet_->setGeometry(kSheetLeft, kSheetTop, frame->width() - kSheetLeft, frame->height() - kSheetTop);
  sheet_->SetActivePage(firstPage);

  // The page must be loaded before the user can press OK, since ApplySetup reads the controls and
  // would otherwise store empty ones.
  values_ = LoadSetupValues();
  sheet_->setupPage()->Load(values_);

  connect(ok_, &QAbstractButton::clicked, this, [this] { OnOk(); });
  // Closing drops edits not yet applied; what Apply has written stays written.
  connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
}

// A rejected folder keeps the dialog open and brings the Setup page forward, so the user sees the
// edits even when About was showing. No message appears, because ApplySetup runs quietly here.
void CSettingDialog::OnOk() {
  CSetupPage* page = sheet_->setupPage();
  if (!page->ApplySetup(true)) {
    sheet_->SetActivePage(kSetupPageIndex);
    return;
  }
  // Taken after ApplySetup succeeded, so values() gives a caller what was stored, not what was
  // loaded.
  values_ = page->applied();
  WriteSetupValues(values_);
  accept();
}

void CSettingDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintTitleBand(painter, rect(), QString::fromUtf8(LoadStringById(IDS_SETUP)), titleFont_);
}

// Presses that no child control has accepted arrive here; with no system caption, they are what
// lets the user drag the dialog.
void CSettingDialog::mousePressEvent(QMouseEvent* event) { MoveWindowFrom(this, event); }

}  // namespace korvo
