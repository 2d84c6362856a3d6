/*
 * Hosts the player view in a plain window that owns the playback engine and steers it through
 * posted messages. The constructor connects view, owner adapter and engine, starts the engine
 * thread and posts a load request to the window itself. Engine reports come back through the
 * adapter to HandleMessage, which keeps the play flag that the space key reads. Closing the window
 * or destroying it ends in ShutDown, and the second of the two finds nothing left to do.
 */
#include "ui/main_window_host.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/payload.h"
#include "app/settings.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/win_message.h"
#include "strings.h"

namespace korvo {
namespace {

// Handled in the same switch as the engine's and view's messages, so the number must differ from
// theirs.
constexpr uint32_t kMsgLoadClip = 1055;
constexpr int kInitialWidth = 960;
constexpr int kInitialHeight = 600;

// exec() runs a nested event loop and returns when the user dismisses the box, so posted messages
// can still be handled while it is open. As with other Qt widgets, this must run on the GUI
// thread.
void ShowQtMessageBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

// Hands the engine's reports to the window's own queue; the title is a
// copy, so the engine never waits for the UI thread.
class EngineOwnerAdapter final : public IEngineOwner {
 public:
  EngineOwnerAdapter(QObject* window, std::string title) : window_(window), title_(std::move(title)) {}
  // The lock is held across the post, so Detach cannot return between the check and the post. The
  // QPointer also turns null by itself if the window object is destroyed.
  void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (window_) PostWinMessage(window_.data(), id, wParam, lParam);
  }
  std::string WindowTitle() override {
    std::lock_guard<std::mutex> guard(lock_);
    return title_;
  }
  // Waits for a report in progress; reports that come later are dropped.
  void Detach() {
    std::lock_guard<std::mutex> guard(lock_);
    window_ = nullptr;
  }

 private:
  // --- lock_ guards window_ and title_ (a leaf lock).
  std::mutex lock_;
  QPointer<QObject> window_;
  std::string title_;
};

class PlaceholderMainWindow final : public QWidget {
 public:
  explicit PlaceholderMainWindow(std::string clipPath) : clipPath_(std::move(clipPath)) {
    setObjectName(QStringLiteral("CKorvoPlayer2Dlg"));
    setWindowTitle(QString::fromUtf8(LoadStringById(IDS_APP_TITLE)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = CDlgPlayerCtrl::Create(this);
    layout->addWidget(view_.get());
    VideoRenderer* renderer = view_->renderer();
    for (int slot = 0; slot < 32; ++slot) renderer->SetFramesPerKeyFrame(slot, 30);
    renderer->SetTitleSwitch(true);
    view_->SetDateFormat(ReadSettingInt(SettingDefaults::kFileNameType, setting::kCapture, setting::kFileNameType));

    owner_ = std::make_shared<EngineOwnerAdapter>(this, windowTitle().toStdString());
    engine_ = std::make_shared<CDisplayCtrlThread>();
    // The engine gets weak references to view and owner, so this window alone decides how long it
    // keeps them.
    engine_->SetView(std::weak_ptr<IPlayerViewPort>(view_));
    engine_->SetOwner(std::weak_ptr<IEngineOwner>(owner_));
    // The view stores this callback, and a shared pointer in it would keep the engine alive after
    // ShutDown resets engine_. With the weak one, commands sent after that are dropped.
    std::weak_ptr<CDisplayCtrlThread> engine = engine_;
    view_->SetEngineCommand([engine](uint32_t id, uintptr_t wParam, intptr_t lParam) {
      if (auto e = engine.lock()) e->PostThreadMessage(id, wParam, lParam);
    });
    engine_->RequestVolume(ReadStartupVolume());
    // The result gates each later use of the thread: loading, play, panes and StopAndQuit are
    // skipped if it did not start.
    engineStarted_ = engine_->CreateThread(true);
    if (engineStarted_) engine_->ResumeThread();
    resize(kInitialWidth, kInitialHeight);
    // Posted rather than called, so loading starts from the event loop and not inside the
    // constructor.
    PostWinMessage(this, kMsgLoadClip);
  }

  ~PlaceholderMainWindow() override { ShutDown(); }

  CDlgPlayerCtrl* view() const { return view_.get(); }
  CDisplayCtrlThread* engine() const { return engine_.get(); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == WinMessageEvent::EventType()) {
      HandleMessage(*static_cast<WinMessageEvent*>(event));
      return true;
    }
    return QWidget::event(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    // Enter and Escape (also forwarded by the view) must not close anything.
    if (event->key() == Qt::Key_Space) {
      TogglePlay();
      return;
    }
    event->accept();
  }

  // The window object can outlive its closing, and from here on view() and engine() return null.
  void closeEvent(QCloseEvent* event) override {
    ShutDown();
    event->accept();
  }

 private:
  // playing_ changes here and not in TogglePlay, so it reflects what the engine reported rather
  // than what was requested.
  void HandleMessage(const WinMessageEvent& m) {
    switch (m.id) {
      case kMsgLoadClip:
        LoadClip();
        break;
      case kMsgPlaying:
        playing_ = true;
        break;
      case kMsgStopped:
        playing_ = false;
        break;
      case kMsgViewPaneDoubleClick:
        TogglePanes();
        break;
      default:
        break;
    }
  }

  // The executable's own path once per used trailer entry.
  void LoadClip() {
    if (!engineStarted_) return;
    const int count = GetClipPayloadTable().fileCount;
    // The engine reads pathList_ through a pointer, so it has to be stopped before the list is
    // replaced.
    engine_->StopAndWait();
    // A table with 4 files gives four copies of the same path and a false last argument below; 1
    // file gives one copy and true; zero or a negative count gives an empty list.
    pathList_.assign(static_cast<size_t>(count > 0 ? count : 0), clipPath_);
    engine_->LoadRecordings(&pathList_, count == 1);
  }

  void TogglePlay() {
    if (!engineStarted_) return;
    if (playing_) {
      engine_->Pause();
    } else {
      engine_->Play();
    }
  }

  // Switches between one pane and the last larger layout. Starting from 4 panes, the first double
  // click remembers 4 and shows 1; the next finds 1 requested and shows 4 again.
  void TogglePanes() {
    if (!engineStarted_ || engine_->singleMode()) return;
    if (lastPaneCount_ == 0) lastPaneCount_ = engine_->RequestedPaneCount();
    const int count = engine_->RequestedPaneCount() == 1 ? lastPaneCount_ : 1;
    engine_->ShowPanes(count, false);
    if (count > 1) lastPaneCount_ = count;
  }

  // Engine first (stop, then quit and join), then the view.
  void ShutDown() {
    // The null test makes a repeated call harmless, as both closeEvent and the destructor come
    // here.
    if (engine_) {
      if (engineStarted_) engine_->StopAndQuit();
      owner_->Detach();
      engine_.reset();
    }
    view_.reset();
  }

  std::string clipPath_;
  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::shared_ptr<EngineOwnerAdapter> owner_;
  std::shared_ptr<CDisplayCtrlThread> engine_;
  bool engineStarted_ = false;
  // Read by the engine after LoadRecordings: lives as long as the window.
  std::vector<std::string> pathList_;
  bool playing_ = false;
  // Zero until the first pane toggle, which then takes over the engine's requested count.
  int lastPaneCount_ = 0;
};

}  // namespace

// Only the exact value stderr selects headless mode; an unset variable or another value installs
// the Qt boxes.
void InstallGuiMessageBoxes() {
  // KORVO_MESSAGES=stderr keeps messages on stderr, for scripted runs.
  const char* mode = std::getenv("KORVO_MESSAGES");
  if (mode && std::string(mode) == "stderr") {
    SetHeadlessMessages(true);
    return;
  }
  SetMessageBoxPresenter(&ShowQtMessageBox);
}

MainWindowHost::MainWindowHost() = default;
MainWindowHost::~MainWindowHost() = default;

void MainWindowHost::Create(const std::string& clipPath) {
  auto window = std::make_unique<PlaceholderMainWindow>(clipPath.empty() ? GetModulePath() : clipPath);
  window->move(0, 0);
  window->show();
  // Stored after show(), so Window(), View() and Engine() stay null until then. On a repeated call
  // the earlier window is destroyed here, which shuts its engine down.
  window_ = std::move(window);
  DebugOutput("main window shown");
}

void MainWindowHost::RestoreOrRaise() {
  DebugOutput("raise requested by a second copy");
  if (!window_) return;
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->raise();
    window_->activateWindow();
  }
}

QWidget* MainWindowHost::Window() const { return window_.get(); }

CDlgPlayerCtrl* MainWindowHost::View() const {
  // The cast holds because Create is the one place that fills window_.
  auto* w = static_cast<PlaceholderMainWindow*>(window_.get());
  return w ? w->view() : nullptr;
}

CDisplayCtrlThread* MainWindowHost::Engine() const {
  auto* w = static_cast<PlaceholderMainWindow*>(window_.get());
  return w ? w->engine() : nullptr;
}

}  // namespace korvo
