/*
 * Lets QTabWidget paint first, then covers the strip with white.
 */
#include "ui/white_tab_ctrl.h"

#include <QPainter>

namespace korvo {

void CWhiteTabCtrl::paintEvent(QPaintEvent* event) {
  QTabWidget::paintEvent(event);
  QPainter p(this);
  p.fillRect(WhiteStrip(), Qt::white);
}

}  // namespace korvo
