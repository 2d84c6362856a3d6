// CKorvoPlayer2Dlg: the player's main window.
//
// A borderless, rounded window that holds the player view and the controls
// around it (window buttons, transport buttons, seek and volume sliders,
// split-view buttons, time line, speed display, skip-frame selector and
// channel list), laid out from dialog template 102 in dialog units. It
// creates and owns the playback engine, loads the clip into it as soon as
// it is up (message 1055), turns the user's clicks and keys into engine
// operations and shows what the engine reports (window messages
// 1035..1041).
//
// It plays one source at a time: a clip, a recording (data + index file)
// or a local-backup folder. Open File (1009, Ctrl+O, the context menu),
// Open Folder (1010), a drop and a second copy of the player open another:
// the new source is checked first, and only a source that opens replaces
// the one playing (the engine stops, loads it and starts again); a refused
// one is reported with its cause and the old one plays on. Closing it (Exit, the window manager's close, SIGTERM) stops
// the engine, saves VOLUME, AUTOSKIPMODE and SKIPFRAMECOUNT and deletes the
// leftover folder.
//
// Every control is a child widget whose objectName is its control id.
// The window keeps the controls and their messages; where in the clip it
// is and how the user moves there is its SeekController's, the channels'
// recorded spans its CoverageScanner's, the processor-load sampler its
// LoadSamplerOwner's.
//
// Threads: the window's members are the GUI thread's. The engine reaches
// the window through posted window messages (1035..1041); the load
// sampler's thread posts 1056; the coverage scan's thread a posted call to
// its scanner. The engine reads pathList_ on its own thread after
// LoadRecordings (the window keeps it unchanged until the next load, which
// stops the engine first).
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dls_range.h"
#include "app/recording_source.h"
#include "app/settings.h"
#include "display/player_view.h"
#include "motion/motion_detector.h"
#include "ui/coverage_scanner.h"
#include "ui/frame_rate_control.h"
#include "ui/load_sampler_owner.h"
#include "ui/resizing_dlg.h"
#include "ui/seek_controller.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;

namespace korvo {

class CDisplayCtrlThread;
class CSearchSlider;
class CxSkinButton;
class EngineOwnerAdapter;
class MarksPanel;
class MotionSearchPanel;
class WinMessageEvent;

// Control ids of the main window.
namespace ctl {
inline constexpr int kTitleIcon = 1037, kTitle = 1038;
inline constexpr int kFull = 1000, kMax = 1001, kMin = 1002, kExit = 1003;
inline constexpr int kSeekSlider = 1013, kVolumeSlider = 1019;
inline constexpr int kTimeLine = 1031, kSpeed = 1039, kSkipLabel = 1056;
inline constexpr int kJumpBack = 1004, kRewind = 1005, kPlay = 1006, kFastForward = 1007, kJumpForward = 1008;
inline constexpr int kSplit1 = 1015, kSplit4 = 1016, kSplit9 = 1017, kSplit10 = 1020, kSplit16 = 1018, kSplit36 = 1021;
inline constexpr int kOpenFile = 1009, kOpenFolder = 1010, kSetUp = 1011, kPrint = 1012;
inline constexpr int kAutoSkip = 1055, kSkipFrames = 1025, kChannels = 1030;
}  // namespace ctl

// Window messages of the main window beyond the engine's reports.
constexpr uint32_t kMsgPlayButton = 1042;       // 1042..1046 act as buttons
constexpr uint32_t kMsgJumpBackButton = 1043;   // 1006, 1004, 1008, 1005, 1007
constexpr uint32_t kMsgJumpForwardButton = 1044;
constexpr uint32_t kMsgRewindButton = 1045;
constexpr uint32_t kMsgFastForwardButton = 1046;
constexpr uint32_t kMsgSeekScroll = 1047;    // scroll code, position or -1
constexpr uint32_t kMsgVolumeScroll = 1048;  // scroll code, position or -1
constexpr uint32_t kMsgLoadClip = 1055;
constexpr uint32_t kMsgSamplerReady = 1056;

class CKorvoPlayer2Dlg final : public CResizingDlg {
 public:
  // Plays the clip the player was started with: `clipPath` (the running
  // executable by default), whose recordings the process-wide payload
  // table lists. Builds and initialises the window; show() shows it.
  explicit CKorvoPlayer2Dlg(std::string clipPath = {}, const PlayerViewOptions& viewOptions = {});
  // Plays `source`, as OpenRecordingSource made it. A source without
  // recordings (a player started without any) opens the window empty,
  // with Open File and Open Folder shown.
  explicit CKorvoPlayer2Dlg(RecordingSource source, const PlayerViewOptions& viewOptions = {});
  ~CKorvoPlayer2Dlg() override;

  // Ends the program as Exit does, from wherever the user is (a signal to
  // end): open dialogs are cancelled, then the window closes.
  void CloseAsExit();
  // A second copy asked to be shown: restore a minimised window, else
  // bring it to the front.
  void RestoreOrRaise();
  // A second copy handed over `path`: come to the front and open it once
  // the request's handler has returned.
  void OpenFromSecondCopy(const std::string& path);

  // Opens `path` (a clip, a recording, a folder) in place of what plays.
  // False when it is refused: the cause has been shown and nothing changed.
  bool OpenSource(const std::string& path);
  // The open-file command on a chosen path: a path that does not exist is
  // refused with string 139, anything else goes to OpenSource.
  bool OpenChosenFile(const std::string& path);
  // What plays (no recordings when nothing does).
  const RecordingSource& source() const { return source_; }
  // Open File and Open Folder are shown (the player started without
  // recordings).
  bool offersOpen() const { return offerOpen_; }

  CDlgPlayerCtrl* view() const { return view_.get(); }
  CDisplayCtrlThread* engine() const { return engine_.get(); }
  QWidget* Control(int id) const;
  CxSkinButton* Button(int id) const;
  CSearchSlider* Slider(int id) const;

  // --- State the engine reported (for tests and the coming dialogs).
  bool playing() const { return playing_; }
  bool singleRecording() const { return singleRecording_; }
  uint32_t channelMask() const { return channelMask_; }
  uint32_t clipBeginSeconds() const { return seek_->span().begin; }
  // The selected channel the seek slider's coverage last followed (-1 none);
  // for a pane without recording the strip keeps the last recording's.
  int coverageChannel() const { return coverageChannel_; }
  // The coverage scan of what plays has handed its spans over.
  bool coverageScanned() const { return coverage_.ready(); }
  uint32_t clipEndSeconds() const { return seek_->span().end; }
  int lastPaneCount() const { return lastPaneCount_; }
  bool autoSkip() const { return autoSkip_; }
  const std::vector<std::string>& pathList() const { return pathList_; }
  // Ticks of the 100 ms timer so far.
  uint64_t timerTicks() const { return timerTicks_; }
  // The view's rectangle outside full screen (window coordinates).
  QRect ViewRect() const;
  // The smallest size the window is fitted to on a small screen.
  QSize SmallestSize() const;
  // The context menu as it would open now (menu 198); the caller owns it.
  QMenu* MakeContextMenu();
  SeekController& seekController() { return *seek_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void RepositionControls(bool fullScreen, int dx, int dy) override;

 private:
  // --- Start.
  void OnInitDialog();
  void CreateControls();
  void ApplySkins();
  void CreateView(const PlayerViewOptions& options);
  void CreateEngine();
  void ConnectCommands();

  // --- Messages.
  void OnWinMessage(const WinMessageEvent& m);
  void LoadClip();
  // Forgets everything the last source showed: span, position, channels,
  // coverage, pending seeks, the go-to-time field.
  void ResetForLoad();
  void ReportLeftOut();
  void OnClipEnd(StreamTime last);
  void OnPlaying();
  void OnStopped();
  void OnChannelMask(uint32_t mask);
  void OnScroll(CSearchSlider* slider, int code);
  void OnPaneToggle();

  // --- Commands.
  bool PreTranslateKey(QKeyEvent* event);
  void OnPlayPause();
  void OnNextSpeed(bool fastForward);
  void OnSplit(int count);
  void OnToggleFullScreen(bool on);
  void OnToggleMaximised();
  void OnToggleAutoSkip();
  void OnBackupToAvi();
  // 1009 and Ctrl+O: the file dialog; 1010: the folder picker.
  void OnOpenFile();
  void OnOpenFolder();
  // Opens `path` from the event loop, after the caller (a drop, a socket's
  // handler) has returned.
  void OpenWhenIdle(const std::string& path);
  void StepVolume(int delta);
  // The commands that open the dialogs, one place each.
  void OpenSettingsDialog(int page);
  void OpenPrintDialog();
  void OpenBackupDialog();
  void CaptureSnapshot();

  // --- Time line, position and speed.
  void UpdateTimeText(uint32_t t);
  void SetSpeedText(int speed);
  void OnClockTick();
  void OnCaptureReport(int result, const std::string& path, const std::string& error);
  // The rest lives in korvo_player_dlg_timeline.cpp: skip frames and their
  // automatic control, the coverage strip, the go-to-time field.
  OverlapRange Overlap() const { return seek_->span().overlap; }
  void ApplySkipFrames();
  void RunFrameRateControl();
  void ShowFrameRateReason();
  void SayPictureTooLarge();
  void OnSamplerReady();
  void ShowCoverage();
  void FollowSelectedChannel();
  void CreateGoToTimeField();
  // What the go-to-time field makes of an event the window's filter sees.
  enum class GoToTimeFilter { kNotMine, kConsumed, kForTarget };
  GoToTimeFilter FilterGoToTimeEvent(QObject* watched, QEvent* event);
  void OpenGoToTime();
  void GoToTypedTime();
  // Motion search (korvo_player_dlg_motion.cpp): the panel for the selected
  // channel, and `]` / `[` to the next or previous span's first picture.
  void OpenMotionSearch(MotionRegion region = {});
  void JumpToMotionSpan(int direction);
  // Marks: `M` marks the selected channel's shown picture (asking for a
  // note when `askNote`); the list opens from the context menu; the marks
  // of a clip are loaded once its span is known.
  void MarkShownPicture(bool askNote);
  void OpenMarks();
  void LoadMarks();
  // Once the clip's span is known: the marks, and Shift+drag on the view.
  void PrepareReviewTools();
  void OnReviewKey(Qt::Key key);

  // --- Look.
  void ShowTitle();
  void ShowChannelList();
  void ShowOpenButtons();
  // With nothing loaded the view shows one pane that says how to open a clip.
  void ShowOpenHint(bool nothingLoaded);
  void SetPlayButtonLook(bool showPause);
  void SetAutoSkipLook();
  void UpdateWindowShape();
  void Relayout();
  QRect DarkPanelRect() const;
  QRect LightPanelRect() const;

  // --- Close.
  void OnDestroy();
  void SaveSettings();

  // What plays (GUI thread); its path list is handed to the engine as
  // pathList_.
  RecordingSource source_;
  // The player started without recordings: Open File and Open Folder stay
  // shown.
  bool offerOpen_ = false;
  std::map<int, QWidget*> controls_;
  QFont titleFont_;
  QFont channelListFont_;

  // --- GUI thread. The view is shared with the engine (a weak reference)
  // and a running backup (through the view's writer slot); the engine
  // reports through owner_, whose own lock guards its way to the window.
  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::shared_ptr<EngineOwnerAdapter> owner_;
  std::shared_ptr<CDisplayCtrlThread> engine_;
  bool engineStarted_ = false;
  bool destroyed_ = false;

  // --- GUI thread.
  // Read by the engine after LoadRecordings: lives as long as the window.
  std::vector<std::string> pathList_;
  bool playing_ = false;
  bool singleRecording_ = true;
  int lastPaneCount_ = 0;
  bool autoSkip_ = true;
  // The window's settings as start read them, and the frame count the user
  // last picked (automatic changes of the selector are not theirs): close
  // writes only what differs, so values left alone stay as stored.
  WindowSettings settingsAsRead_;
  int skipFramesChosen_ = 30;
  uint32_t channelMask_ = 0;
  QString channelListText_;  // the channel list as built from the mask, before eliding
  QBasicTimer timer100_;

  // --- Time line and seeking (GUI thread).
  uint64_t timerTicks_ = 0;
  // The engine as the seek controller reaches it (made with the engine,
  // reset before it goes), and the controller over the seek slider.
  std::unique_ptr<EngineSeekPort> seekPort_;
  std::unique_ptr<SeekController> seek_;
  CFrameRateControl frameRate_;
  // Its own thread makes the sampler and posts 1056; used on the GUI thread
  // after that.
  LoadSamplerOwner loadSampler_;
  // Its thread reads the spans; handed over on the GUI thread, which shows
  // the selected channel's on the seek slider.
  CoverageScanner coverage_{[this] { ShowCoverage(); }};
  int coverageChannel_ = -1;
  bool tooLargeSaid_ = false;  // a picture too large to show was named for this opening
  QLineEdit* goToTime_ = nullptr;
  MotionSearchPanel* motionPanel_ = nullptr;  // GUI thread; a child, made on first use
  MarksPanel* marksPanel_ = nullptr;          // GUI thread; a child, made on first use
  bool regionPickerInstalled_ = false;        // GUI thread
};

}  // namespace korvo
