/*
 * Paints a progress bar into an off-screen pixmap from up to four skin bitmaps and writes the
 * percentage over it. The two loading methods only swap bitmaps and ask for a repaint; the drawing
 * itself happens in paintEvent, which leaves out a bitmap that is null. It reads value and range
 * from QProgressBar afresh each time and turns them into a fill width and a text through two
 * static functions that need no widget.
 */
#include "ui/ui_progress.h"

#include <QPainter>
#include <QPixmap>

namespace korvo {

CUIProgress::CUIProgress(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  // Qt no longer clears the widget before paintEvent, so paintEvent has to cover every pixel
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void CUIProgress::LoadFrameBitmaps() {
  middle_ = SkinBitmap::Load(232);
  leftCap_ = SkinBitmap::Load(234);
  rightCap_ = SkinBitmap::Load(235);
  update();
}

void CUIProgress::SetFillBitmap(int id) {
  fill_ = SkinBitmap::Load(id);
  update();
}

QRect CUIProgress::InnerRect() const {
  return rect().adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
}

// Multiplying before dividing keeps the fraction: 1073741823 of 2147483647 over 300 pixels gives
// 322122546900 / 2147483647 = 149, and that product needs 64 bits.
int CUIProgress::FillWidth(int64_t position, int64_t lower, int64_t upper, int innerWidth) {
  const int64_t span = upper - lower;
  if (span <= 0 || innerWidth <= 0) return 0;
  return static_cast<int>((position - lower) * innerWidth / span);
}

QString CUIProgress::PercentText(int64_t position, int64_t lower, int64_t upper) {
  const int64_t span = upper - lower;
  const float percent =
      span > 0 ? static_cast<float>(static_cast<double>(position - lower) / static_cast<double>(span) * 100.0) : 0.0f;
  return QString::asprintf("%.1f%%", static_cast<double>(percent));
}

void CUIProgress::paintEvent(QPaintEvent*) {
  // Drawn into one pixmap and copied at once, so the bar never flickers.
  const qreal dpr = devicePixelRatioF();
  QPixmap buffer(size() * dpr);
  buffer.setDevicePixelRatio(dpr);
  buffer.fill(palette().window().color());
  QPainter p(&buffer);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRect r = rect();
  const int h = r.height();
  const int capW = leftCap_.isNull() ? 0 : leftCap_.size().width();
  const int rightCapW = rightCap_.isNull() ? 0 : rightCap_.size().width();
  if (!middle_.isNull()) p.drawPixmap(QRect(r.left() + capW, r.top(), r.right() + 1 - rightCapW, h), middle_.Pixmap(dpr));
  if (!leftCap_.isNull()) p.drawPixmap(QRect(r.left(), r.top(), capW, h), leftCap_.Pixmap(dpr));
  // Both caps are drawn at the left cap's size.
  if (!rightCap_.isNull()) p.drawPixmap(QRect(r.right() + 1 - capW, r.top(), capW, h), rightCap_.Pixmap(dpr));

  const QRect inner = InnerRect();
  const int fillWidth = FillWidth(value(), minimum(), maximum(), inner.width());
  if (!fill_.isNull() && fillWidth > 0)
    p.drawPixmap(QRect(inner.left(), inner.top(), fillWidth, inner.height()), fill_.Pixmap(dpr));
  p.setPen(palette().windowText().color());
  p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, PercentText(value(), minimum(), maximum()));
  // The painter must let go of the pixmap before it is drawn onto the widget.
  p.end();
  QPainter(this).drawPixmap(0, 0, buffer);
}

}  // namespace korvo
