// CWhiteTabCtrl: the setup sheet's tab widget, with the empty strip beside
// the tabs (from x = 100 to the right edge, the top 20 pixels) painted
// white so that it blends with the white pages. The tabs lie left of
// x = 100 and are drawn by the tab bar as usual. GUI thread only.
#pragma once

#include <QRect>
#include <QTabWidget>

namespace korvo {

class CWhiteTabCtrl : public QTabWidget {
 public:
  static constexpr int kStripLeft = 100;
  static constexpr int kStripHeight = 20;

  explicit CWhiteTabCtrl(QWidget* parent = nullptr) : QTabWidget(parent) {}

  QRect WhiteStrip() const { return QRect(kStripLeft, 0, qMax(0, width() - kStripLeft), kStripHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvo
