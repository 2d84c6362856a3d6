/*
 * Gives a frameless window the sizing that a border and title bar would provide. Size changes
 * arrive in resizeEvent, which hands the derived window the difference from the last size outside
 * full screen; before InitResizing nothing is passed on. A press on a grip is offered to the
 * window system first, and only if it declines do the move and release handlers carry the drag
 * themselves. The mode flags are set before the geometry changes, so that the resize handling
 * already sees the new mode.
 */
#include "ui/resizing_dlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace korvo {

CResizingDlg::CResizingDlg(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  // Without tracking, move events come only while a button is held, and the grip cursor could not
  // follow a hovering pointer.
  setMouseTracking(true);
}

void CResizingDlg::InitResizing() {
  minWidth_ = width();
  minHeight_ = height();
  lastWidth_ = width();
  lastHeight_ = height();
  setMinimumSize(minWidth_, minHeight_);
  initialised_ = true;
}

void CResizingDlg::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isMinimized()) return;
  const int w = event->size().width(), h = event->size().height();
  if (initialised_) {
    RepositionControls(fullScreen_, w - lastWidth_, h - lastHeight_);
    update();
  }
  // The last size stays frozen in full screen. An 800 wide window on a 1920 wide screen gets dx =
  // 1120 going in and, back at 800, dx = 0, so controls are placed from their normal layout.
  if (!fullScreen_) {
    lastWidth_ = w;
    lastHeight_ = h;
  }
}

CResizingDlg::Grip CResizingDlg::HitTest(const QPoint& p) const {
  if (fullScreen_ || !rect().contains(p)) return Grip::None;
  const bool right = p.x() >= width() - kGripWidth;
  const bool bottom = p.y() >= height() - kGripWidth;
  // The corner belongs to both strips, so it is tested first. At a width of 800 the right strip is
  // x = 795 to 799.
  if (right && bottom) return Grip::BottomRight;
  if (right) return Grip::Right;
  if (bottom) return Grip::Bottom;
  return Grip::None;
}

void CResizingDlg::OffsetControl(QWidget* control, int dx, int dy) {
  if (control) control->move(control->pos() + QPoint(dx, dy));
}

void CResizingDlg::WidenControl(QWidget* control, int dx) {
  if (!control) return;
  control->resize(control->width() + dx, control->height());
  control->show();
}

// A window larger than the area keeps its top left corner (and so its
// title and window buttons) on the screen.
void CResizingDlg::CentreOnScreen() {
  QScreen* s = screen();
  if (s == nullptr) return;
  const QRect area = s->availableGeometry();
  // The maximum matters when the window is wider than the area: 1600 on 1366 would give an offset
  // of -117, and the left edge is used instead.
  move(std::max(area.left(), area.left() + (area.width() - width()) / 2),
       std::max(area.top(), area.top() + (area.height() - height()) / 2));
}

void CResizingDlg::FitIntoScreen(const QSize& smallest) {
  QScreen* s = screen();
  if (s == nullptr || !initialised_) return;
  const QSize area = s->availableGeometry().size();
  // Works on width and height separately and never enlarges the window, as `smallest` is first cut
  // to the present size. A 1400 x 900 window on a 1280 x 1024 area with `smallest` 1300 x 700
  // becomes 1300 x 900.
  const QSize fitted = size().boundedTo(area).expandedTo(smallest.boundedTo(size()));
  if (fitted != size()) {
    // The minimum would hold the window at its template size.
    setMinimumSize(fitted.boundedTo(minimumSize()));
    resize(fitted);
    // A hidden window gets its resize event only when shown: the controls
    // move now, and that event then finds no change.
    if (lastWidth_ != width() || lastHeight_ != height()) {
      RepositionControls(fullScreen_, width() - lastWidth_, height() - lastHeight_);
      lastWidth_ = width();
      lastHeight_ = height();
    }
  }
  minWidth_ = std::min(minWidth_, width());
  minHeight_ = std::min(minHeight_, height());
  setMinimumSize(minWidth_, minHeight_);
}

void CResizingDlg::SetFullScreen(bool on) {
  fullScreen_ = on;
  QScreen* s = screen();
  if (s == nullptr) return;
  const QRect monitor = s->geometry();  // the whole screen, panels included
  // A maximised window returns to the available area, so savedRect_ is neither written nor used
  // here.
  if (maximised_) {
    setGeometry(on ? monitor : s->availableGeometry());
    return;
  }
  if (on) {
    savedRect_ = geometry();
    setGeometry(monitor);
  } else {
    resize(savedRect_.size());
    CentreOnScreen();
  }
}

void CResizingDlg::SetMaximised(bool on) {
  if (on == maximised_) return;
  QScreen* s = screen();
  if (s == nullptr) return;
  maximised_ = on;
  if (fullScreen_) return;  // full screen keeps covering the screen
  if (on) {
    savedNormalRect_ = geometry();
    setGeometry(s->availableGeometry());
  } else {
    setGeometry(savedNormalRect_);
  }
}

void CResizingDlg::UpdateGripCursor(const QPoint& point) {
  switch (HitTest(point)) {
    case Grip::Right: setCursor(Qt::SizeHorCursor); break;
    case Grip::Bottom: setCursor(Qt::SizeVerCursor); break;
    case Grip::BottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case Grip::None: unsetCursor(); break;
  }
}

bool CResizingDlg::BeginWindowMove(QMouseEvent* event) {
  if (fullScreen_ || maximised_ || event->button() != Qt::LeftButton) return false;
  QWindow* w = windowHandle();
  // Once the window system has taken over, drag_ stays None and the handlers below leave the
  // geometry alone.
  if (w && w->startSystemMove()) return true;
  drag_ = Drag::Move;
  dragStartGlobal_ = event->globalPosition().toPoint();
  dragStartGeometry_ = geometry();
  return true;
}

void CResizingDlg::mousePressEvent(QMouseEvent* event) {
  const Grip grip = event->button() == Qt::LeftButton ? HitTest(event->position().toPoint()) : Grip::None;
  if (grip == Grip::None) {
    QWidget::mousePressEvent(event);
    return;
  }
  Qt::Edges edges;
  // The corner passes both tests and so gets both edges.
  if (grip != Grip::Bottom) edges |= Qt::RightEdge;
  if (grip != Grip::Right) edges |= Qt::BottomEdge;
  QWindow* w = windowHandle();
  if (!(w && w->startSystemResize(edges))) {
    drag_ = Drag::Resize;
    dragGrip_ = grip;
    dragStartGlobal_ = event->globalPosition().toPoint();
    dragStartGeometry_ = geometry();
  }
  event->accept();
}

void CResizingDlg::mouseMoveEvent(QMouseEvent* event) {
  // Measured from the press, not from the previous move, so rounding or a stop at the minimum size
  // does not add up during a drag.
  const QPoint delta = event->globalPosition().toPoint() - dragStartGlobal_;
  switch (drag_) {
    case Drag::Move:
      move(dragStartGeometry_.topLeft() + delta);
      break;
    case Drag::Resize: {
      // resize() keeps the window at or above its minimum size.
      const int w = dragStartGeometry_.width() + (dragGrip_ != Grip::Bottom ? delta.x() : 0);
      const int h = dragStartGeometry_.height() + (dragGrip_ != Grip::Right ? delta.y() : 0);
      resize(w, h);
      break;
    }
    case Drag::None:
      UpdateGripCursor(event->position().toPoint());
      QWidget::mouseMoveEvent(event);
      return;
  }
  event->accept();
}

void CResizingDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_ != Drag::None && event->button() == Qt::LeftButton) {
    drag_ = Drag::None;
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void CResizingDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Accepting these keys ends their handling here, before a parent could act on them.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace korvo
