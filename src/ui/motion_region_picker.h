// Shift+drag on a pane of the player view draws the region a motion search
// looks at. The picker watches the view's mouse events (an event filter on
// the view widget), shows the rectangle as a rubber band clamped to the
// pane, and on release hands the region over in the picture's own samples
// (the part of the picture the pane shows, zoom included). Drags without
// Shift are left to the view. GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <functional>

#include "motion/motion_detector.h"

class QRubberBand;

namespace korvo {

class CDlgPlayerCtrl;

class MotionRegionPicker final : public QObject {
 public:
  // `picked` receives the region of the selected pane's picture.
  MotionRegionPicker(CDlgPlayerCtrl* view, std::function<void(MotionRegion)> picked);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Press(const QPoint& p);
  void Move(const QPoint& p);
  void Release(const QPoint& p);
  // The region of the picture under the band; empty when too small to mean one.
  MotionRegion RegionOf(const QRect& band) const;

  CDlgPlayerCtrl* view_;
  std::function<void(MotionRegion)> picked_;
  QRubberBand* band_ = nullptr;
  bool dragging_ = false;
  int slot_ = -1;
  QPoint origin_;
  QRect pane_;  // the pane the drag began in, view coordinates
};

}  // namespace korvo
