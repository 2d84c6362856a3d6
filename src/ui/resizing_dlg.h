// CResizingDlg: the base of a borderless top-level window that the user can
// resize from its right and bottom edges, that cannot shrink below the size
// it started with (its template's size, or the screen's area when that is
// smaller), and that switches full screen on and off.
//
// A derived window builds its controls, sizes itself and then calls
// InitResizing(): from then on every size change reaches its
// RepositionControls(fullScreen, dx, dy), with dx, dy the change of the
// client size since the last size outside full screen.
//
// The resize grips are 5-pixel strips along the right and bottom edges and
// the 5 x 5 corner; they answer only outside full screen. A press there
// asks the window manager to resize the window, and resizes it directly
// where there is none. BeginWindowMove does the same for moving the window
// by its client area. Enter and Esc never close the window. GUI thread
// only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace korvo {

class CResizingDlg : public QWidget {
 public:
  enum class Grip { None, Right, Bottom, BottomRight };
  static constexpr int kGripWidth = 5;

  explicit CResizingDlg(QWidget* parent = nullptr);

  // Full screen on the screen that shows the window, or back to the size
  // and place it had (centred on the screen).
  void SetFullScreen(bool on);
  // Maximised to the screen's available area, or back.
  void SetMaximised(bool on);
  bool fullScreen() const { return fullScreen_; }
  bool maximised() const { return maximised_; }
  bool initialised() const { return initialised_; }
  // The smallest size the user may give the window (its size at start).
  QSize minimumTrackingSize() const { return QSize(minWidth_, minHeight_); }

  // Which grip a point of the window (widget coordinates) is on.
  Grip HitTest(const QPoint& point) const;

  // Moves a control by (dx, dy), keeping its size.
  static void OffsetControl(QWidget* control, int dx, int dy);
  // Keeps a control's left and top and makes it dx wider, then shows it.
  static void WidenControl(QWidget* control, int dx);

  // Puts the window in the middle of its screen's available area.
  void CentreOnScreen();
  // Shrinks the window to its screen's available area, not below
  // `smallest`, and lowers the minimum size to what it then has (after
  // InitResizing; the controls move as for any size change).
  void FitIntoScreen(const QSize& smallest);

 protected:
  // Records the present size as the minimum and starts passing size
  // changes to RepositionControls.
  void InitResizing();
  virtual void RepositionControls(bool fullScreen, int dx, int dy) = 0;
  // Starts moving the window by a press at `event` (not full screen or
  // maximised); true when a move began.
  bool BeginWindowMove(QMouseEvent* event);

  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class Drag { None, Move, Resize };
  void UpdateGripCursor(const QPoint& point);

  // --- GUI thread.
  int lastWidth_ = -1;
  int lastHeight_ = -1;
  int minWidth_ = -1;
  int minHeight_ = -1;
  bool initialised_ = false;
  bool maximised_ = false;
  bool fullScreen_ = false;
  QRect savedRect_;       // before full screen, from a normal window
  QRect savedNormalRect_; // before maximising
  // A move or resize we carry out ourselves (no window manager to ask).
  Drag drag_ = Drag::None;
  Grip dragGrip_ = Grip::None;
  QPoint dragStartGlobal_;
  QRect dragStartGeometry_;
};

}  // namespace korvo
