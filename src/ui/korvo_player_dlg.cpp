#include "ui/korvo_player_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimerEvent>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

#include "app/channel_limits.h"
#include "app/payload.h"
#include "app/settings.h"
#include "dialog_templates.h"
#include "display/picture_store.h"
#include "display/video_renderer.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "menus.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/posted_call.h"
#include "platform/thread_handover.h"
#include "platform/win_message.h"
#include "strings.h"
#include "ui/dialog_units.h"
#include "ui/avi_backup_dialog.h"
#include "ui/capture_name.h"
#include "ui/dialog_support.h"
#include "ui/print_dlg.h"
#include "ui/setting_dialog.h"
#include "ui/search_slider.h"
#include "ui/skin_bitmap.h"
#include "ui/skin_button.h"
#include "ui/time_line.h"

namespace korvo {

// Hands the engine's reports to the window's own queue; the title is a
// copy, so the engine never waits for the GUI thread.
class EngineOwnerAdapter final : public IEngineOwner {
 public:
  EngineOwnerAdapter(QObject* window, std::string title) : window_(window), title_(std::move(title)) {}
  void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    // The post happens under the lock, so once Detach has returned no further report is posted to
    // a window that is going away.
    std::lock_guard<std::mutex> guard(lock_);
    if (window_) PostWinMessage(window_, id, wParam, lParam);
  }
  std::string WindowTitle() override {
    std::lock_guard<std::mutex> guard(lock_);
    return title_;
  }
  void Detach() {
    std::lock_guard<std::mutex> guard(lock_);
    window_ = nullptr;
  }

 private:
  // --- lock_ guards window_ and title_ (a leaf lock).
  std::mutex lock_;
  QObject* window_;
  std::string title_;
};

namespace {

// Colours of the window (RGB).
constexpr QRgb kDark = 0x393939;
constexpr QRgb kLight = 0xF0F0F0;
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kChannelText = 0x606060;
// Rounded corners: the window's shape and its border.
constexpr int kCornerEllipse = 16;
constexpr int kBorderCorner = 17;
// The dark panel reaches this far beside and below the view.
constexpr int kDarkPanelSide = 5;
constexpr int kDarkPanelBelow = 22;
// Margin of the panels at the window's top and bottom edge.
constexpr int kPanelEdge = 3;
// Timer 100 ticks every 100 ms; a committed seek holds the slider for 5.
constexpr int kTimerPeriodMs = 100;
constexpr int kMaxVolume = 15;
constexpr int kJumpSeconds = 3;
// A window fitted into a small screen keeps this much of the view, and
// this many pixels between the controls of its bottom row.
constexpr int kSmallestViewHeight = 120;
constexpr int kControlGap = 4;
// Qt's line edit keeps this many pixels between its frame and its text.
constexpr int kLineEditTextMargin = 2;

struct SkinSet {
  int id;
  int normal, down, over, checked;
  int tooltip;  // string id, 0 none
};

// Bitmaps (normal, down, over, checked) and tooltips of the buttons.
constexpr SkinSet kSkins[] = {
    {ctl::kFull, 155, 157, 156, 157, IDS_TIP_FULL_SCREEN},
    {ctl::kMax, 164, 166, 165, 166, IDS_TIP_MAXIMIZE},
    {ctl::kMin, 167, 169, 168, 169, IDS_TIP_MINIMIZE},
    {ctl::kExit, 146, 148, 147, 148, IDS_TIP_EXIT},
    {ctl::kJumpBack, 186, 188, 187, 188, IDS_TIP_JUMP_BACK},
    {ctl::kRewind, 161, 163, 162, 163, IDS_TIP_REW},
    {ctl::kPlay, 179, 181, 180, 181, IDS_TIP_PLAY},
    {ctl::kFastForward, 158, 160, 159, 160, IDS_TIP_FF},
    {ctl::kJumpForward, 149, 151, 150, 151, IDS_TIP_JUMP_FORWARD},
    {ctl::kOpenFile, 173, 175, 174, 175, IDS_TIP_OPEN_FILE},
    {ctl::kOpenFolder, 176, 178, 177, 178, IDS_TIP_OPEN_FOLDER},
    {ctl::kSetUp, 192, 194, 193, 194, IDS_TIP_SETUP},
    {ctl::kPrint, 183, 185, 184, 185, IDS_TIP_PRINT},
    {ctl::kSplit1, 132, 134, 133, 134, IDS_TIP_SINGLE_VIEW},
    {ctl::kSplit4, 135, 137, 136, 137, IDS_TIP_SPLIT4},
    {ctl::kSplit9, 138, 140, 139, 140, IDS_TIP_SPLIT9},
    {ctl::kSplit10, 225, 227, 226, 227, IDS_TIP_SPLIT10},
    {ctl::kSplit16, 141, 143, 142, 143, IDS_TIP_SPLIT16},
    {ctl::kSplit36, 243, 245, 244, 245, IDS_TIP_SPLIT36},
    {ctl::kAutoSkip, 228, 228, 228, 228, 0},
};
// Shares the play button's id, so it stays out of kSkins, where SkinOf would stop at whichever of
// the two came first.
constexpr SkinSet kPauseSkin = {ctl::kPlay, 215, 217, 216, 217, IDS_TIP_PAUSE};

const SkinSet& SkinOf(int id) {
  for (const SkinSet& s : kSkins)
    if (s.id == id) return s;
  return kSkins[0];
}

struct SplitButton {
  int id;
  int panes;
};
constexpr SplitButton kSplitButtons[] = {{ctl::kSplit1, 1},   {ctl::kSplit4, 4},   {ctl::kSplit9, 9},
                                         {ctl::kSplit10, 10}, {ctl::kSplit16, 16}, {ctl::kSplit36, 36}};

// Shown outside full screen, hidden in it (the split buttons only with
// several recordings).
constexpr int kWindowControls[] = {ctl::kTitleIcon, ctl::kTitle,       ctl::kFull,        ctl::kMax,
                                   ctl::kMin,       ctl::kExit,        ctl::kSeekSlider,  ctl::kVolumeSlider,
                                   ctl::kJumpBack,  ctl::kRewind,      ctl::kPlay,        ctl::kFastForward,
                                   ctl::kJumpForward, ctl::kSetUp,     ctl::kPrint,       ctl::kChannels,
                                   ctl::kTimeLine,  ctl::kSkipLabel,   ctl::kSpeed,       ctl::kSkipFrames,
                                   ctl::kAutoSkip};

QString Text(int stringId) { return QString::fromUtf8(LoadStringById(stringId)); }

QFont ArialBold(int cellHeight) {
  // A cell height (ascent + descent) in pixels, as the window's fonts are
  // given; Arial's em is about 87% of its cell.
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  // Integer division drops the fraction: a cell of 15 gives 13 pixels, one of 18 gives 15.
  font.setPixelSize(cellHeight * 87 / 100);
  return font;
}

// A label's text is never cut: a label too narrow for it grows to the
// right (fonts differ from the ones the template was drawn for).
void SetLabelText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
  const int needed = label->fontMetrics().horizontalAdvance(text) + 2;
  // Only growth is done here; a shorter text later leaves the label at its widest, so it does not
  // jitter.
  if (label->width() < needed) label->resize(needed, label->height());
}

// The text a control has in the template (the time line's "00-00-00 /
// 00:00:00" before any clip).
QString TemplateText(int id) {
  const DialogTemplate* dialog = FindDialogTemplate(kMainDialogTemplate);
  const DialogControl* control = dialog ? FindDialogControl(*dialog, id) : nullptr;
  return control ? QString::fromUtf8(control->text) : QString();
}

// The clip the player was started with, as the process-wide payload table
// lists its recordings.
RecordingSource StartClipSource(std::string path) {
  RecordingSource source;
  source.kind = SourceKind::Clip;
  source.path = path.empty() ? GetModulePath() : std::move(path);
  source.table = GetClipPayloadTable();
  source.recordings.assign(static_cast<size_t>(std::max(0, source.table.fileCount)), source.path);
  return source;
}

// The name a source goes by in the title: its file or folder name.
QString DisplayName(const std::string& path) {
  const QString clean = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(path)));
  const QString name = QFileInfo(clean).fileName();
  return name.isEmpty() ? clean : name;
}

// The first local file or folder among dragged URLs; empty when none.
std::string FirstLocalPath(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
  }
  return {};
}

// Whole entries from both ends of a blank-separated list with an ellipsis
// between them, as many as fit in `room` pixels.
QString ElideMiddleEntries(const QString& list, const QFontMetrics& metrics, int room) {
  const QStringList entries = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QString gap = QStringLiteral("  ");
  for (qsizetype keep = entries.size() - 1; keep >= 1; --keep) {
    const qsizetype front = (keep + 1) / 2;
    const QString text = entries.mid(0, front).join(gap) + QStringLiteral("  \u2026  ") +
                         entries.mid(entries.size() - (keep - front)).join(gap);
    if (metrics.horizontalAdvance(text) <= room) return text;
  }
  return metrics.elidedText(list.trimmed(), Qt::ElideMiddle, room);
}

// Text colours go to both WindowText, which labels use, and Text, which edit fields use. Without
// fill the parent's painted panel shows through.
void SetColours(QWidget* w, QRgb text, QRgb background, bool fill) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, QColor(text));
  palette.setColor(QPalette::Text, QColor(text));
  palette.setColor(QPalette::Window, QColor(background));
  palette.setColor(QPalette::Base, QColor(background));
  w->setPalette(palette);
  w->setAutoFillBackground(fill);
}

}  // namespace

CKorvoPlayer2Dlg::CKorvoPlayer2Dlg(std::string clipPath, const PlayerViewOptions& viewOptions)
    : CKorvoPlayer2Dlg(StartClipSource(std::move(clipPath)), viewOptions) {}

CKorvoPlayer2Dlg::CKorvoPlayer2Dlg(RecordingSource source, const PlayerViewOptions& viewOptions)
    : source_(std::move(source)), offerOpen_(source_.recordings.empty()) {
  setObjectName(QStringLiteral("CKorvoPlayer2Dlg"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAcceptDrops(true);
  CreateControls();
  seek_ = std::make_unique<SeekController>(Slider(ctl::kSeekSlider), [this](uint32_t t) { UpdateTimeText(t); });
  CreateView(viewOptions);
  OnInitDialog();
}

// The application-wide filter is removed first, so no event enters this half-destroyed window;
// OnDestroy does nothing if closeEvent has already run it.
CKorvoPlayer2Dlg::~CKorvoPlayer2Dlg() {
  qApp->removeEventFilter(this);
  OnDestroy();
}

// Null for an id the template did not create; Button and Slider pass that null on, and also give
// null when the widget is of another class.
QWidget* CKorvoPlayer2Dlg::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

CxSkinButton* CKorvoPlayer2Dlg::Button(int id) const { return dynamic_cast<CxSkinButton*>(Control(id)); }

CSearchSlider* CKorvoPlayer2Dlg::Slider(int id) const { return dynamic_cast<CSearchSlider*>(Control(id)); }

// ------------------------------------------------------------------ start

void CKorvoPlayer2Dlg::CreateControls() {
  const DialogTemplate* dialog = FindDialogTemplate(kMainDialogTemplate);
  if (dialog == nullptr) return;
  const DialogUnits units(DialogUnits::DialogFont(dialog->pointSize));
  resize(units.X(dialog->width), units.Y(dialog->height));
  titleFont_ = ArialBold(15);
  channelListFont_ = ArialBold(18);
  for (size_t i = 0; i < dialog->controlCount; ++i) {
    const DialogControl& c = dialog->controls[i];
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::Bitmap: {
        auto* label = new QLabel(this);
        const SkinBitmap bitmap = SkinBitmap::Load(c.resource);
        label->setPixmap(bitmap.Pixmap(devicePixelRatioF() > 1.0 ? 2.0 : 1.0));
        w = label;
        break;
      }
      case ControlKind::Static: {
        auto* label = new QLabel(QString::fromUtf8(c.text), this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        w = label;
        break;
      }
      case ControlKind::SkinButton: w = new CxSkinButton(this); break;
      case ControlKind::Slider: w = new CSearchSlider(Qt::Horizontal, this); break;
      case ControlKind::DropList: w = new QComboBox(this); break;
      case ControlKind::ReadOnlyEdit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        edit->setFrame(false);
        edit->setFocusPolicy(Qt::NoFocus);
        w = edit;
        break;
      }
      default:
        break;  // no other kind is in the main window's template
    }
    if (w == nullptr) continue;
    w->setObjectName(QString::number(c.id));
    QRect r = units.ToPixels(c);
    if (c.kind == ControlKind::DropList) r.setHeight(w->sizeHint().height());  // the list drops below
    if (c.kind == ControlKind::Bitmap) r.setSize(SkinBitmap::Load(c.resource).size());
    w->setGeometry(r);
    w->setEnabled(!c.disabled);
    controls_[c.id] = w;
  }
}

void CKorvoPlayer2Dlg::ApplySkins() {
  for (const SkinSet& s : kSkins) {
    CxSkinButton* b = Button(s.id);
    if (b == nullptr) continue;
    b->SetSkin(s.normal, s.down, s.over, s.checked);
    if (s.tooltip != 0) b->SetToolTipText(Text(s.tooltip));
  }
}

void CKorvoPlayer2Dlg::CreateView(const PlayerViewOptions& options) {
  view_ = CDlgPlayerCtrl::Create(this, options);
  view_->lower();
}

void CKorvoPlayer2Dlg::CreateEngine() {
  engine_ = std::make_shared<CDisplayCtrlThread>();
  owner_ = std::make_shared<EngineOwnerAdapter>(this, Text(IDS_APP_TITLE).toStdString());
  engine_->SetView(std::weak_ptr<IPlayerViewPort>(view_));
  engine_->SetOwner(std::weak_ptr<IEngineOwner>(owner_));
  std::weak_ptr<CDisplayCtrlThread> engine = engine_;
  // The view's own double click asks the engine to fill the new panes.
  view_->SetEngineCommand([engine](uint32_t id, uintptr_t wParam, intptr_t lParam) {
    if (auto e = engine.lock()) e->PostThreadMessage(id, wParam, lParam);
  });
  seekPort_ = std::make_unique<EngineSeekPort>(engine_.get());
  seek_->SetEngine(seekPort_.get());
  engineStarted_ = engine_->CreateThread(true);
  if (engineStarted_) engine_->ResumeThread();
}

void CKorvoPlayer2Dlg::OnInitDialog() {
  DebugOutput("Start OnInitDialog");
  InitResizing();
  QIcon icon;
  icon.addPixmap(SkinBitmap::Load(128).Pixmap(1.0));
  icon.addPixmap(SkinBitmap::Load(128).Pixmap(2.0));
  setWindowIcon(icon);

  if (auto* title = qobject_cast<QLabel*>(Control(ctl::kTitle))) {
    title->setFont(titleFont_);
    SetColours(title, kWhite, kDark, false);
  }
  for (int id : {ctl::kTimeLine, ctl::kSpeed, ctl::kSkipLabel}) {
    if (auto* label = qobject_cast<QLabel*>(Control(id))) {
      label->setFont(titleFont_);
      SetColours(label, kDark, kLight, false);
      SetLabelText(label, label->text());
    }
  }
  if (QWidget* channels = Control(ctl::kChannels)) {
    channels->setFont(channelListFont_);
    SetColours(channels, kChannelText, kWhite, true);
  }
  SetSpeedText(1);
  settingsAsRead_ = ReadWindowSettings();
  autoSkip_ = settingsAsRead_.autoSkip;
  ApplySkins();

  auto* selector = qobject_cast<QComboBox*>(Control(ctl::kSkipFrames));
  for (int i = 1; i <= kMaxSkipFrames; ++i) selector->addItem(QString::asprintf("%d IPS", i));
  // Wide enough for "30 IPS" beside the arrow in this style and font.
  selector->resize(qMax(selector->width(), selector->sizeHint().width()), selector->height());
  selector->setCurrentIndex(kMaxSkipFrames - 1);

  view_->setGeometry(ViewRect());
  VideoRenderer* renderer = view_->renderer();
  if (renderer) {
    for (int slot = 0; slot < kChannelCount; ++slot) renderer->SetFramesPerKeyFrame(slot, kMaxSkipFrames);
    renderer->RequestCreateDevice();
    renderer->SetTitleSwitch(true);
  }
  view_->SetDateFormat(ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType));
  view_->setEnabled(true);
  CreateEngine();

  CSearchSlider* seek = Slider(ctl::kSeekSlider);
  CSearchSlider* volume = Slider(ctl::kVolumeSlider);
  seek->setEnabled(false);
  volume->setRange(0, kMaxVolume);

  ShowTitle();
  FitIntoScreen(SmallestSize());
  CentreOnScreen();

  volume->setValue(settingsAsRead_.volume);
  if (engine_) engine_->RequestVolume(settingsAsRead_.volume);
  if (engine_) engine_->ApplyWmSetting(ReadSettingInt(SettingDefaults::kWm, setting::kEtc, setting::kWm));
  skipFramesChosen_ = settingsAsRead_.skipFrameCount;
  selector->setCurrentIndex(skipFramesChosen_ - 1);
  ApplySkipFrames();

  timer100_.start(kTimerPeriodMs, this);
  for (int id : {ctl::kOpenFile, ctl::kOpenFolder}) Control(id)->hide();
  for (const SplitButton& s : kSplitButtons) Control(s.id)->hide();
  ConnectCommands();
  qApp->installEventFilter(this);
  UpdateWindowShape();
  PostWinMessage(this, kMsgLoadClip);
  loadSampler_.Start(this, kMsgSamplerReady);
  CreateGoToTimeField();
  view_->SetCaptureReport([this](int result, const std::string& path, const std::string& error) {
    OnCaptureReport(result, path, error);
  });
  DebugOutput("End OnInitDialog");
}

void CKorvoPlayer2Dlg::ConnectCommands() {
  auto onClick = [this](int id, auto handler) {
    if (CxSkinButton* b = Button(id)) connect(b, &QAbstractButton::clicked, this, handler);
  };
  onClick(ctl::kFull, [this] { OnToggleFullScreen(!fullScreen()); });
  onClick(ctl::kMax, [this] { OnToggleMaximised(); });
  onClick(ctl::kMin, [this] { showMinimized(); });
  onClick(ctl::kExit, [this] { close(); });
  onClick(ctl::kPlay, [this] { OnPlayPause(); });
  onClick(ctl::kRewind, [this] { OnNextSpeed(false); });
  onClick(ctl::kFastForward, [this] { OnNextSpeed(true); });
  onClick(ctl::kJumpBack, [this] { seek_->Jump(-kJumpSeconds); });
  onClick(ctl::kJumpForward, [this] { seek_->Jump(kJumpSeconds); });
  onClick(ctl::kSetUp, [this] { OpenSettingsDialog(0); });
  onClick(ctl::kPrint, [this] { OpenPrintDialog(); });
  onClick(ctl::kAutoSkip, [this] { OnToggleAutoSkip(); });
  onClick(ctl::kOpenFile, [this] { OnOpenFile(); });
  onClick(ctl::kOpenFolder, [this] { OnOpenFolder(); });
  for (const SplitButton& s : kSplitButtons) {
    const int panes = s.panes;
    onClick(s.id, [this, panes] { OnSplit(panes); });
  }
  auto* selector = qobject_cast<QComboBox*>(Control(ctl::kSkipFrames));
  // The automatic frame rate changes the selection with signals blocked, so
  // what arrives here is the user's pick.
  connect(selector, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && index < kMaxSkipFrames) skipFramesChosen_ = index + 1;
    ApplySkipFrames();
  });
}

// The view fills the space between two controls, so they must be in place first. With the seek
// slider at (10, 500) and the exit button at (770, 4) sized 20 by 18: left 10, top 23, right 790,
// bottom 499, a view of 780 by 476.
QRect CKorvoPlayer2Dlg::ViewRect() const {
  const QRect seek = Control(ctl::kSeekSlider)->geometry();
  const QRect exit = Control(ctl::kExit)->geometry();
  // Exclusive edges: below the exit button, above the seek slider.
  const int left = seek.left();
  const int top = exit.top() + exit.height() + 1;
  const int right = exit.left() + exit.width();
  const int bottom = seek.top() - 1;
  return QRect(left, top, right - left, bottom - top);
}

// How far the window may shrink from its template size: the view keeps a
// usable height, and the controls of the bottom row, which move by half
// the change (transport, speed) or by all of it (split, setup, print),
// do not run into each other.
QSize CKorvoPlayer2Dlg::SmallestSize() const {
  auto rect = [this](int id) { return Control(id)->geometry(); };
  const int leftEnd = std::max({rect(ctl::kTimeLine).right(), rect(ctl::kSkipFrames).right()});
  // The speed display at its widest ("REW X8").
  const QWidget* speed = Control(ctl::kSpeed);
  const int speedWidth = speed->fontMetrics().horizontalAdvance(QString::fromStdString(FormatSpeedText(-8))) + 2;
  const int centreEnd = speed->x() + std::max(speed->width(), speedWidth);
  const int rightStart = std::min(rect(ctl::kSplit1).left(), rect(ctl::kOpenFile).left());
  const int halfRoom = std::min(rect(ctl::kJumpBack).left() - leftEnd, rightStart - centreEnd);
  const int shrinkX = std::max(0, 2 * halfRoom - kControlGap);
  const int shrinkY = std::max(0, ViewRect().height() - kSmallestViewHeight);
  return QSize(width() - shrinkX, height() - shrinkY);
}

// --------------------------------------------------------------- messages

bool CKorvoPlayer2Dlg::event(QEvent* event) {
  if (WinMessageEvent* message = WinMessageEvent::Received(event)) {
    OnWinMessage(*message);
    return true;
  }
  return CResizingDlg::event(event);
}

void CKorvoPlayer2Dlg::OnWinMessage(const WinMessageEvent& m) {
  const auto seconds = static_cast<uint32_t>(m.wParam);
  switch (m.id) {
    case kMsgDlsRange: seek_->SetOverlap(OverlapRange{seconds, static_cast<uint32_t>(m.lParam)}); break;
    case kMsgBeginTime: seek_->SetFirstPicture(StreamTime{seconds, static_cast<uint32_t>(m.lParam)}); break;
    case kMsgEndTime: OnClipEnd(StreamTime{seconds, static_cast<uint32_t>(m.lParam)}); break;
    case kMsgFinalPosition:
      if (initialised()) seek_->ShowPosition(seconds);
      break;
    case kMsgPlaying: OnPlaying(); break;
    case kMsgStopped: OnStopped(); break;
    case kMsgChannels: OnChannelMask(seconds); break;
    case kMsgPlayButton: OnPlayPause(); break;
    case kMsgJumpBackButton: seek_->Jump(-kJumpSeconds); break;
    case kMsgJumpForwardButton: seek_->Jump(kJumpSeconds); break;
    case kMsgRewindButton: OnNextSpeed(false); break;
    case kMsgFastForwardButton: OnNextSpeed(true); break;
    case kMsgSeekScroll:
    case kMsgVolumeScroll: {
      CSearchSlider* slider = Slider(m.id == kMsgSeekScroll ? ctl::kSeekSlider : ctl::kVolumeSlider);
      if (m.lParam != -1) slider->setValue(static_cast<int>(m.lParam));
      OnScroll(slider, static_cast<int>(m.wParam & 0xFFFF));
      break;
    }
    case CSearchSlider::kMsgHScroll:
      OnScroll(reinterpret_cast<CSearchSlider*>(m.lParam), static_cast<int>(m.wParam & 0xFFFF));
      break;
    case kMsgLoadClip: LoadClip(); break;
    case kMsgSamplerReady: OnSamplerReady(); break;
    case kMsgViewPaneDoubleClick: OnPaneToggle(); break;
    default: break;
  }
}

void CKorvoPlayer2Dlg::LoadClip() {
  const int count = static_cast<int>(source_.recordings.size());
  if (engineStarted_ && count > 0) {
    const bool single = count == 1;
    for (const SplitButton& s : kSplitButtons) Control(s.id)->setVisible(!single && !fullScreen());
    // One recording stays one picture: a double click has no layout to
    // toggle to.
    view_->SetInputLock(single);
    engine_->StopAndWait();
    ResetForLoad();
    pathList_ = source_.recordings;
    singleRecording_ = single;
    SetSpeedText(1);
    if (!single) {
      // A folder is where the next Open Folder starts; the player's own
      // clip points it at the application folder.
      if (source_.kind == SourceKind::Folder) {
        WriteSetting(setting::kGeneral, setting::kOpenFolderPath, source_.path);
      } else if (source_.path == GetModulePath()) {
        WriteSetting(setting::kGeneral, setting::kOpenFolderPath, GetAppFolder());
      }
    }
    engine_->LoadRecordings(&pathList_, single);
  }
  // A clip without recordings loads nothing; one pane then says how to
  // open one.
  ShowOpenHint(count == 0);
  ShowOpenButtons();
  ShowTitle();
  view_->show();
  ReportLeftOut();
}

void CKorvoPlayer2Dlg::ResetForLoad() {
  coverage_.Forget();
  coverageChannel_ = -1;
  tooLargeSaid_ = false;
  if (view_ && view_->renderer()) view_->renderer()->TakeTooLargePicture();  // the last clip's
  lastPaneCount_ = 0;
  OnChannelMask(0);
  Slider(ctl::kSeekSlider)->ClearCoverage();
  seek_->Reset();
  // Enabled again by the new span (1037).
  for (int id : {ctl::kPlay, ctl::kRewind, ctl::kJumpBack, ctl::kJumpForward, ctl::kFastForward})
    Control(id)->setEnabled(false);
  for (const SplitButton& s : kSplitButtons) Control(s.id)->setEnabled(false);
  SetLabelText(qobject_cast<QLabel*>(Control(ctl::kTimeLine)), TemplateText(ctl::kTimeLine));
  if (goToTime_) goToTime_->hide();
}

// A picture larger than the player shows is dropped by its decoder: said
// once per opening, with the channel and the size, the way --verify and the
// snapshot name it.
void CKorvoPlayer2Dlg::SayPictureTooLarge() {
  VideoRenderer* renderer = view_ ? view_->renderer() : nullptr;
  if (!renderer) return;
  const VideoRenderer::TooLargePicture dropped = renderer->TakeTooLargePicture();
  if (dropped.slot < 0 || tooLargeSaid_) return;
  tooLargeSaid_ = true;  // before the box: its loop runs this timer again
  const int channel = renderer->GetSlotAssignment(dropped.slot).channel;
  char text[200];
  std::snprintf(text, sizeof text,
                "CH%02d: pictures of %dx%d are larger than the player shows (%dx%d); they are not shown.",
                (channel >= 0 ? channel : dropped.slot) + 1, dropped.width, dropped.height, kMaxPictureWidth,
                kMaxPictureHeight);
  ShowMessageBox(MainWindowTitle().toStdString(), text);
}

// A folder's recordings that lack their other half: named together in one
// message once the rest has started.
void CKorvoPlayer2Dlg::ReportLeftOut() {
  if (source_.leftOut.empty()) return;
  std::string text = LoadStringById(IDS_FOLDER_LEFT_OUT);
  for (const std::string& why : source_.leftOut) text += "\n" + why;
  // Said once per opening.
  source_.leftOut.clear();
  ShowMessageBox(MainWindowTitle().toStdString(), text);
}

bool CKorvoPlayer2Dlg::OpenSource(const std::string& path) {
  RecordingSource opened;
  std::string error;
  if (!OpenRecordingSource(path, &opened, &error)) {
    ShowMessageBox(MainWindowTitle().toStdString(), error);
    return false;
  }
  if (opened.recordings.empty()) {
    ShowMessageBox(MainWindowTitle().toStdString(), std::string(LoadStringById(IDS_CLIP_WITHOUT_RECORDINGS)) + "\n" + path);
    return false;
  }
  if (!engineStarted_) {
    ShowMessageBox(MainWindowTitle().toStdString(), "cannot play " + path + ": the playback engine did not start");
    return false;
  }
  DebugOutput("opening " + path);
  source_ = std::move(opened);
  LoadClip();
  return true;
}

bool CKorvoPlayer2Dlg::OpenChosenFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    ShowMessageBox(MainWindowTitle().toStdString(), std::string(LoadStringById(IDS_FILE_NOT_FOUND)) + "\n" + path);
    return false;
  }
  return OpenSource(path);
}

void CKorvoPlayer2Dlg::OpenWhenIdle(const std::string& path) {
  PostGuiCall(this, [this, path] { OpenSource(path); });
}

void CKorvoPlayer2Dlg::OpenFromSecondCopy(const std::string& path) {
  DebugOutput("open requested by a second copy: " + path);
  RestoreOrRaise();
  OpenWhenIdle(path);
}

// The dialog starts where the playing source lies, else in the documents
// folder.
void CKorvoPlayer2Dlg::OnOpenFile() {
  QString start = QString::fromStdString(GetBaseFolder());
  if (!source_.recordings.empty()) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(source_.path)));
    start = source_.kind == SourceKind::Folder ? info.absoluteFilePath() : info.absolutePath();
  }
  QFileDialog dialog(this, Text(IDS_OPEN_FILE_TITLE), start);
  dialog.setObjectName(QStringLiteral("OpenFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Recorders' clips often end in ".exe"; ours may have no extension.
  dialog.setNameFilters({Text(IDS_OPEN_FILTER_CLIPS), Text(IDS_OPEN_FILTER_ALL)});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  OpenChosenFile(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

// The picker starts at the folder opened last; the folder chosen is kept
// for the next time even when it holds no recordings.
void CKorvoPlayer2Dlg::OnOpenFolder() {
  std::string folder = ReadSetting(std::string(), setting::kGeneral, setting::kOpenFolderPath);
  if (!BrowseForFolder(this, &folder)) return;
  WriteSetting(setting::kGeneral, setting::kOpenFolderPath, folder);
  OpenSource(folder);
}

void CKorvoPlayer2Dlg::dragEnterEvent(QDragEnterEvent* event) {
  if (FirstLocalPath(event->mimeData()).empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

// The drop ends first (the file manager waits for it); the clip opens
// from the event loop.
void CKorvoPlayer2Dlg::dropEvent(QDropEvent* event) {
  const std::string path = FirstLocalPath(event->mimeData());
  if (path.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  OpenWhenIdle(path);
}

// The recordings' spans are read by a scan of their own; the slider shows
// the selected channel's once they are in (ShowCoverage).
void CKorvoPlayer2Dlg::OnClipEnd(StreamTime last) {
  seek_->SetLastPicture(last);
  coverageChannel_ = -1;
  Slider(ctl::kSeekSlider)->ClearCoverage();
  coverage_.Start(pathList_);
  PrepareReviewTools();
  Control(ctl::kVolumeSlider)->setEnabled(true);
  if (!singleRecording_)
    for (const SplitButton& s : kSplitButtons) Control(s.id)->setEnabled(true);
  for (int id : {ctl::kPlay, ctl::kRewind, ctl::kJumpBack, ctl::kJumpForward, ctl::kFastForward})
    Control(id)->setEnabled(true);
}

// playing_ changes only on the engine's reports, here and in OnStopped, not when the button is
// pressed, so the look follows what the engine does.
void CKorvoPlayer2Dlg::OnPlaying() {
  playing_ = true;
  SetPlayButtonLook(true);
  Control(ctl::kRewind)->setEnabled(true);
  Control(ctl::kFastForward)->setEnabled(true);
}

// Play goes on at X1 after a pause or the end (the engine's play resets the
// speed), so the display stops naming a speed no longer in force.
void CKorvoPlayer2Dlg::OnStopped() {
  playing_ = false;
  SetPlayButtonLook(false);
  SetSpeedText(1);
  Control(ctl::kRewind)->setEnabled(false);
  Control(ctl::kFastForward)->setEnabled(false);
}

void CKorvoPlayer2Dlg::OnChannelMask(uint32_t mask) {
  channelMask_ = mask;
  QString text;
  for (int i = 0; i < kChannelCount; ++i)
    if (mask & ChannelBit(static_cast<uint32_t>(i))) text += QString::asprintf("CH%02d  ", i + 1);
  channelListText_ = text;
  ShowChannelList();
}

// The list reads from its start; a list wider than its box loses its
// middle to an ellipsis (the whole list is the tooltip then).
void CKorvoPlayer2Dlg::ShowChannelList() {
  auto* edit = qobject_cast<QLineEdit*>(Control(ctl::kChannels));
  if (edit == nullptr) return;
  const int room = edit->contentsRect().width() - 2 * kLineEditTextMargin;
  const QFontMetrics metrics = edit->fontMetrics();
  const bool fits = metrics.horizontalAdvance(channelListText_.trimmed()) <= room;
  edit->setText(fits ? channelListText_ : ElideMiddleEntries(channelListText_, metrics, room));
  edit->setToolTip(fits ? QString() : channelListText_.trimmed());
  edit->setCursorPosition(0);
}

// Seek slider: the position follows the pointer while dragged and the
// engine seeks on release; volume slider: the level follows at once.
void CKorvoPlayer2Dlg::OnScroll(CSearchSlider* slider, int code) {
  if (slider == Slider(ctl::kSeekSlider)) {
    seek_->OnSliderScroll(code);
  } else if (slider == Slider(ctl::kVolumeSlider)) {
    if (code == CSearchSlider::kThumbTrack && engine_) engine_->RequestVolume(slider->value());
  }
}

// Switches between one pane and the last larger layout: after a split into 16, the first double
// click gives 1 and the next gives 16 again.
void CKorvoPlayer2Dlg::OnPaneToggle() {
  if (!engine_) return;
  const int current = engine_->RequestedPaneCount();
  // Zero means no layout is remembered yet. If one pane is showing then, 1 is stored and the
  // toggle asks for one pane again.
  if (lastPaneCount_ == 0) lastPaneCount_ = current;
  const int count = current == 1 ? lastPaneCount_ : 1;
  engine_->ShowPanes(count, false);
  if (count > 1) lastPaneCount_ = count;
}

// --------------------------------------------------------------- commands

bool CKorvoPlayer2Dlg::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application, this filter sees events posted from
  // other threads before their receivers do.
  HandoverAcquire(event);
  // Ctrl+G and a click on the time line open the go-to-time field, which
  // takes every key typed into it (blanks, digits).
  // A dialog opens inside the screen, its title band visible.
  if (event->type() == QEvent::Show) {
    if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) KeepInsideScreen(dialog);
  }
  const GoToTimeFilter goTo = FilterGoToTimeEvent(watched, event);
  if (goTo != GoToTimeFilter::kNotMine) return goTo == GoToTimeFilter::kConsumed;
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    if (PreTranslateKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return CResizingDlg::eventFilter(watched, event);
}

// The window's keys, whichever control has the focus. True when consumed.
bool CKorvoPlayer2Dlg::PreTranslateKey(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  auto enabled = [this](int id) { return Control(id) && Control(id)->isEnabled(); };
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!fullScreen()) OnToggleFullScreen(true);
      return true;
    case Qt::Key_Escape:
      if (fullScreen()) OnToggleFullScreen(false);
      return true;
    case Qt::Key_F11:
      OnToggleFullScreen(!fullScreen());
      return true;
    case Qt::Key_F1:
      OpenSettingsDialog(1);
      return true;
    case Qt::Key_Space:
      if (mods != Qt::NoModifier) return false;
      if (enabled(ctl::kPlay)) OnPlayPause();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (mods != Qt::NoModifier) return false;
      if (enabled(ctl::kJumpBack)) seek_->Jump(event->key() == Qt::Key_Left ? -kJumpSeconds : kJumpSeconds);
      return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (mods != Qt::NoModifier) return false;
      if (enabled(ctl::kJumpBack)) seek_->GoToClipEdge(event->key() == Qt::Key_End);
      return true;
    case Qt::Key_Period:
    case Qt::Key_Comma:
      // Paused: one picture forward or back (the engine ignores it otherwise).
      if (mods != Qt::NoModifier) return false;
      return seek_->StepPicture(event->key() == Qt::Key_Period ? 1 : -1);
    case Qt::Key_M:
      if (mods != Qt::NoModifier) return false;
      MarkShownPicture(true);
      return true;
    case Qt::Key_BracketRight:
    case Qt::Key_BracketLeft:
      JumpToMotionSpan(event->key() == Qt::Key_BracketRight ? 1 : -1);
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
      StepVolume(event->key() == Qt::Key_Minus ? -1 : 1);
      return true;
    case Qt::Key_A:
      if (mods != Qt::AltModifier) return false;
      OpenSettingsDialog(1);
      return true;
    case Qt::Key_S:
      if (mods != Qt::AltModifier) return false;
      CaptureSnapshot();
      return true;
    case Qt::Key_P:
      if (mods != Qt::ControlModifier) return false;
      OpenPrintDialog();
      return true;
    case Qt::Key_O:
      if (mods == Qt::ControlModifier) {
        OnOpenFile();
      } else if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        OnOpenFolder();
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Asks the engine to pause or play; playing_ itself changes when the report comes back. With a
// slider range of 0 to 600, positions 0 and 600 pass true to Play for a restart, while 250 passes
// false.
void CKorvoPlayer2Dlg::OnPlayPause() {
  if (!engine_) return;
  const CSearchSlider* seek = Slider(ctl::kSeekSlider);
  const int p = seek->value();
  if (playing_) {
    engine_->Pause();
  } else {
    // At either end of the slider the recording plays again from its start.
    engine_->Play(p >= seek->maximum() || p <= seek->minimum());
    SetSpeedText(1);
  }
  // Enabled at once, without waiting for the playing report, after OnStopped turned them off.
  Control(ctl::kRewind)->setEnabled(true);
  Control(ctl::kFastForward)->setEnabled(true);
}

// Steps through 1, 2, 4, 8 and back to 1 forward, and through -1, -2, -4, -8 and back to -1 in
// rewind. Changing direction starts at the lowest step: rewind at speed 4 gives -1.
void CKorvoPlayer2Dlg::OnNextSpeed(bool fastForward) {
  if (!engine_) return;
  const int speed = engine_->GetSpeed();
  int next;
  if (fastForward) {
    next = speed >= 1 && speed <= 7 ? speed * 2 : 1;
  } else {
    next = speed >= -7 && speed <= -1 ? speed * 2 : -1;
  }
  engine_->ChangeSpeed(next);
  SetSpeedText(next);
}

void CKorvoPlayer2Dlg::OnSplit(int count) {
  if (!engine_) return;
  engine_->ShowPanes(count, true);
  // A single view is not remembered, so that OnPaneToggle has a larger layout to go back to.
  if (count != 1) lastPaneCount_ = count;
}

void CKorvoPlayer2Dlg::OnToggleFullScreen(bool on) {
  SetFullScreen(on);
  Relayout();
}

void CKorvoPlayer2Dlg::OnToggleMaximised() {
  SetMaximised(!maximised());
  Relayout();
}

void CKorvoPlayer2Dlg::StepVolume(int delta) {
  CSearchSlider* volume = Slider(ctl::kVolumeSlider);
  if (!volume->isEnabled()) return;
  volume->setValue(volume->value() + delta);
  // Sent as read back from the slider, so the engine gets the level the slider really holds.
  if (engine_) engine_->RequestVolume(volume->value());
}

void CKorvoPlayer2Dlg::OnBackupToAvi() {
  if (!engine_) return;
  engine_->SuspendForDialog();
  OpenBackupDialog();
  // The window may have closed meanwhile (a signal to end).
  if (engine_) engine_->ResumeAfterDialog();
}

QMenu* CKorvoPlayer2Dlg::MakeContextMenu() {
  auto* menu = new QMenu(this);
  const MenuResource* resource = FindMenuResource(kContextMenu);
  if (resource == nullptr) return menu;
  for (size_t i = 0; i < resource->itemCount; ++i) {
    const MenuItem& item = resource->items[i];
    if (item.command == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    action->setObjectName(QString::number(item.command));
    switch (item.command) {
      case kCmdCapture:
        connect(action, &QAction::triggered, this, [this] { CaptureSnapshot(); });
        break;
      case kCmdBackupToAvi:
        action->setEnabled(engine_ && engine_->HasClipRange());
        connect(action, &QAction::triggered, this, [this] { OnBackupToAvi(); });
        break;
      case kCmdAbout:
        connect(action, &QAction::triggered, this, [this] { OpenSettingsDialog(1); });
        break;
      case kCmdOpenFile:
        connect(action, &QAction::triggered, this, [this] { OnOpenFile(); });
        break;
      case kCmdOpenFolder:
        connect(action, &QAction::triggered, this, [this] { OnOpenFolder(); });
        break;
      default:
        break;
    }
  }
  menu->addSeparator();
  QAction* motion = menu->addAction(tr("Search motion…"));
  motion->setObjectName(QStringLiteral("searchMotion"));
  motion->setEnabled(engine_ && engine_->HasClipRange());
  connect(motion, &QAction::triggered, this, [this] { OpenMotionSearch(); });
  QAction* mark = menu->addAction(tr("Mark picture…\tM"));
  mark->setObjectName(QStringLiteral("markPicture"));
  mark->setEnabled(engine_ && engine_->HasClipRange());
  connect(mark, &QAction::triggered, this, [this] { MarkShownPicture(true); });
  QAction* marks = menu->addAction(tr("Marks…"));
  marks->setObjectName(QStringLiteral("marks"));
  marks->setEnabled(engine_ && engine_->HasClipRange());
  connect(marks, &QAction::triggered, this, [this] { OpenMarks(); });
  return menu;
}

void CKorvoPlayer2Dlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = MakeContextMenu();
  // The popup call below returns while the menu is still open, so the menu deletes itself on
  // closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

// The dialogs of the setup, print and backup commands, modal on this
// window.
void CKorvoPlayer2Dlg::OpenSettingsDialog(int page) {
  CSettingDialog dialog(page == 1 ? CSettingDialog::kAboutPageIndex : CSettingDialog::kSetupPageIndex, this);
  dialog.exec();
  // The setting is read again because the dialog may have changed it; engine_ is tested because
  // the window can be closed while the dialog runs.
  if (engine_) engine_->ApplyWmSetting(ReadSettingInt(SettingDefaults::kWm, setting::kEtc, setting::kWm));
}

void CKorvoPlayer2Dlg::OpenPrintDialog() {
  PrintOwner owner;
  owner.currentTime = [this] { return seek_->ShownTime(); };
  owner.overlap = Overlap();
  CPrintDlg dialog(view_, 1, std::move(owner), this);
  dialog.exec();
}

void CKorvoPlayer2Dlg::OpenBackupDialog() {
  CAVIBackupDialog dialog(view_, pathList_, seek_->span().begin, seek_->span().end, channelMask_, Overlap(), this);
  dialog.exec();
}

// The capture command: the picture at the thumb, named from its time.
void CKorvoPlayer2Dlg::CaptureSnapshot() {
  const std::string folder = ReadCaptureFolder();
  const int code = ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
  // One level, as a folder picked in the setup dialog exists but for its last part.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    // The view's write reports what is wrong with the folder.
  }
  const uint32_t t = seek_->ShownTime();
  const DlsKind kind = ClassifyDls(t, Overlap());
  const std::string path = MakeCapturePath(folder, MakeCaptureName(t, kind, code));
  if (view_->renderer()) view_->SetDateFormat(code);
  if (view_->RequestCapture(path, t, kind) != 0) {
    OnCaptureReport(-1, path, "no picture to capture");
  }
  // Otherwise the view writes the file on its next message and reports.
}

void CKorvoPlayer2Dlg::OnCaptureReport(int result, const std::string& path, const std::string& error) {
  if (result == 0) {
    ShowStringMessage(IDS_CAPTURE_COMPLETED);
  } else {
    // The recorder's text, then what went wrong and with which file.
    ShowMessageBox(MainWindowTitle().toStdString(), std::string(LoadStringById(IDS_CAPTURE_FAILED)) + "\n\n" + error);
  }
}

// ------------------------------------------------- time line and position

// The date-format code is read at every call: the setup dialog may have
// changed it. The label is rewritten only when its text changes.
void CKorvoPlayer2Dlg::UpdateTimeText(uint32_t t) {
  const int code = ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType);
  const QString text = QString::fromStdString(FormatTimeLineText(t, Overlap(), code));
  SetLabelText(qobject_cast<QLabel*>(Control(ctl::kTimeLine)), text);
}

void CKorvoPlayer2Dlg::SetSpeedText(int speed) {
  SetLabelText(qobject_cast<QLabel*>(Control(ctl::kSpeed)), QString::fromStdString(FormatSpeedText(speed)));
}

void CKorvoPlayer2Dlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer100_.timerId()) {
    OnClockTick();
    return;
  }
  CResizingDlg::timerEvent(event);
}

// Timer 100: the seek controller's tick (a drag's scrub, else the slider
// follows the clock), the coverage of a newly selected channel, then the
// automatic frame-rate control.
void CKorvoPlayer2Dlg::OnClockTick() {
  ++timerTicks_;
  if (!engine_) return;
  seek_->Tick();
  FollowSelectedChannel();
  RunFrameRateControl();
  SayPictureTooLarge();
}

// ------------------------------------------------------------------- look

// "name — Korvo Player" while a source plays, string 137 alone otherwise.
// The title label ends before the window buttons; a long name is
// shortened in its middle there (the whole path is its tooltip).
void CKorvoPlayer2Dlg::ShowTitle() {
  const QString app = Text(IDS_APP_TITLE);
  const bool named = !source_.recordings.empty();
  const QString title = named ? DisplayName(source_.path) + QStringLiteral(" \u2014 ") + app : app;
  setWindowTitle(title);
  auto* label = qobject_cast<QLabel*>(Control(ctl::kTitle));
  if (label == nullptr) return;
  const int room = std::max(0, Control(ctl::kFull)->x() - label->x() - 4);
  label->resize(room, label->height());
  label->setText(label->fontMetrics().elidedText(title, Qt::ElideMiddle, room));
  label->setToolTip(named ? QFile::decodeName(QByteArray::fromStdString(source_.path)) : QString());
}

void CKorvoPlayer2Dlg::ShowOpenHint(bool nothingLoaded) {
  VideoRenderer* renderer = view_ ? view_->renderer() : nullptr;
  if (!renderer) return;
  renderer->SetOpenHint(nothingLoaded);
  if (!nothingLoaded) return;
  view_->SetSplit(1, 0);
  renderer->Redraw();
}

// Shown outside full screen when the player started without recordings.
void CKorvoPlayer2Dlg::ShowOpenButtons() {
  for (int id : {ctl::kOpenFile, ctl::kOpenFolder}) Control(id)->setVisible(offerOpen_ && !fullScreen());
}

void CKorvoPlayer2Dlg::SetPlayButtonLook(bool showPause) {
  CxSkinButton* play = Button(ctl::kPlay);
  const SkinSet& s = showPause ? kPauseSkin : SkinOf(ctl::kPlay);
  play->setText(showPause ? QStringLiteral("Pause") : QStringLiteral("Play"));
  play->SetSkin(s.normal, s.down, s.over, s.checked);
  play->SetToolTipText(Text(s.tooltip));
}

void CKorvoPlayer2Dlg::RepositionControls(bool fullScreen, int dx, int dy) {
  for (int id : kWindowControls) Control(id)->setVisible(!fullScreen);
  if (!singleRecording_)
    for (const SplitButton& s : kSplitButtons) Control(s.id)->setVisible(!fullScreen);
  if (!fullScreen) {
    for (int id : {ctl::kFull, ctl::kMax, ctl::kMin, ctl::kExit}) OffsetControl(Control(id), dx, 0);
    QWidget* seek = Control(ctl::kSeekSlider);
    WidenControl(seek, dx);
    OffsetControl(seek, 0, dy);
    OffsetControl(Control(ctl::kVolumeSlider), dx, dy);
    for (int id : {ctl::kJumpBack, ctl::kRewind, ctl::kPlay, ctl::kFastForward, ctl::kJumpForward, ctl::kSpeed})
      OffsetControl(Control(id), dx / 2, dy);
    for (const SplitButton& s : kSplitButtons) OffsetControl(Control(s.id), dx, dy);
    for (int id : {ctl::kSetUp, ctl::kPrint, ctl::kOpenFile, ctl::kOpenFolder}) OffsetControl(Control(id), dx, dy);
    QWidget* channels = Control(ctl::kChannels);
    OffsetControl(channels, 0, dy);
    WidenControl(channels, dx);
    for (int id : {ctl::kTimeLine, ctl::kSkipLabel, ctl::kSkipFrames, ctl::kAutoSkip})
      OffsetControl(Control(id), 0, dy);
  }
  ShowOpenButtons();
  if (!fullScreen) {
    ShowTitle();
    ShowChannelList();
  }
  if (view_) view_->setGeometry(fullScreen ? rect() : ViewRect());
  UpdateWindowShape();
}

// With zero growth only visibility, the view's rectangle and the window mask are refreshed.
void CKorvoPlayer2Dlg::Relayout() { RepositionControls(fullScreen(), 0, 0); }

// A rounded window; full screen and maximised fill their area squarely.
void CKorvoPlayer2Dlg::UpdateWindowShape() {
  if (fullScreen() || maximised()) {
    clearMask();
    return;
  }
  QPainterPath path;
  // The constants are corner diameters, so they are halved: 16 gives a radius of 8.
  path.addRoundedRect(QRectF(rect()), kCornerEllipse / 2.0, kCornerEllipse / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QRect CKorvoPlayer2Dlg::DarkPanelRect() const {
  const QRect v = ViewRect();
  // Built from inclusive corners: a view at (10, 23) of 780 by 476 ends at (789, 498), so the
  // panel runs from (5, 3) to (794, 520).
  return QRect(QPoint(v.left() - kDarkPanelSide, kPanelEdge),
               QPoint(v.right() + kDarkPanelSide, v.bottom() + kDarkPanelBelow));
}

QRect CKorvoPlayer2Dlg::LightPanelRect() const {
  const QRect dark = DarkPanelRect();
  // Takes the row right after the dark panel and leaves 3 pixels free at the bottom: a dark panel
  // ending at row 520 in a window 600 high gives rows 521 to 596.
  return QRect(QPoint(dark.left(), dark.bottom() + 1), QPoint(dark.right(), height() - 1 - kPanelEdge));
}

// Qt paints into the window's backing store and shows it at once, so the
// window never flickers without a buffer of its own.
void CKorvoPlayer2Dlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (fullScreen()) {
    p.fillRect(rect(), Qt::black);
  } else {
    // QColor ignores the alpha byte of a QRgb, so these constants without one paint opaque.
    p.fillRect(rect(), QColor(kWhite));
    const QRect dark = DarkPanelRect();
    const QRect light = LightPanelRect();
    p.fillRect(dark, QColor(kDark));
    p.fillRect(light, QColor(kLight));
    // Frames: the view sunk into the dark panel, the light panel's edge,
    // the channel list's box.
    const QRect v = ViewRect().adjusted(-1, -1, 0, 0);
    p.setPen(QColor(0x686868));
    // A one-pixel pen reaches one past the width and height, so growing only left and top puts the
    // frame just outside the view on all sides.
    p.drawRect(v);
    p.setPen(QColor(0x606060));
    p.drawRect(dark.adjusted(0, 0, -1, -1));
    p.setPen(QColor(0xB2B2B2));
    p.drawLine(light.topLeft(), light.topRight());
    p.setPen(QColor(0xE4E4E4));
    p.drawLine(light.topLeft() + QPoint(0, 1), light.topRight() + QPoint(0, 1));
    p.setPen(QColor(0xAAAAAA));
    p.drawRect(light.adjusted(0, 0, -1, -1));
    const QRect channels = Control(ctl::kChannels)->geometry().adjusted(-1, -1, 0, 0);
    p.setPen(QColor(0xDCDCDC));
    p.drawRect(channels);
    if (!maximised()) {
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(QPen(Qt::black, 1.0));
      p.setBrush(Qt::NoBrush);
      // Half a pixel inward puts the antialiased line on pixel centres, where it stays sharp and
      // within the window.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBorderCorner / 2.0, kBorderCorner / 2.0);
    }
  }
}

// ------------------------------------------------------------------ mouse

void CKorvoPlayer2Dlg::mousePressEvent(QMouseEvent* event) {
  // Resize grips go to the base class; only elsewhere is a window move tried, and a press that
  // starts none is passed on too.
  if (HitTest(event->position().toPoint()) != Grip::None || !BeginWindowMove(event)) {
    CResizingDlg::mousePressEvent(event);
    return;
  }
  event->accept();
}

void CKorvoPlayer2Dlg::mouseDoubleClickEvent(QMouseEvent* event) {
  const QRect exit = Control(ctl::kExit)->geometry();
  if (event->button() == Qt::LeftButton && event->position().y() < exit.top() + exit.height() && !fullScreen()) {
    OnToggleMaximised();
    event->accept();
    return;
  }
  CResizingDlg::mouseDoubleClickEvent(event);
}

void CKorvoPlayer2Dlg::CloseAsExit() {
  // Modal dialogs end first, each as its own close would end it; the
  // window closes once their loops have returned.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // reject ends a dialog's loop as a cancel; hidden dialogs are left alone.
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
  }
  PostGuiCall(this, [this] { close(); });
}

void CKorvoPlayer2Dlg::RestoreOrRaise() {
  DebugOutput("raise requested by a second copy");
  if (isMinimized()) {
    showNormal();
  } else {
    raise();
    activateWindow();
  }
}

// ------------------------------------------------------------------ close

void CKorvoPlayer2Dlg::closeEvent(QCloseEvent* event) {
  // The teardown runs while the window still exists; the destructor's later call finds it done.
  OnDestroy();
  event->accept();
}

void CKorvoPlayer2Dlg::SaveSettings() {
  WindowSettings now;
  now.volume = Slider(ctl::kVolumeSlider)->value();
  now.autoSkip = autoSkip_;
  now.skipFrameCount = skipFramesChosen_;
  if (!WriteChangedWindowSettings(settingsAsRead_, now))
    std::fprintf(stderr, "korvo-player: the settings could not be saved in %s\n", GetSettingsPath().c_str());
}

// Engine first (stop, quit, join), then the settings, then the view.
void CKorvoPlayer2Dlg::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (engine_) {
    if (engineStarted_) engine_->StopAndQuit();
    owner_->Detach();
    seek_->SetEngine(nullptr);
    seekPort_.reset();
    engine_.reset();
  }
  SaveSettings();
  timer100_.stop();
  loadSampler_.Stop();
  coverage_.Stop();
  if (view_) view_->SetCaptureReport(nullptr);
  view_.reset();
  DeleteFolderTree(GetLeftoverFolder());
}

}  // namespace korvo
