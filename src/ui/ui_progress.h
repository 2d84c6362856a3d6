// CUIProgress: a progress bar drawn from skin bitmaps (a frame of a middle
// piece and two caps, and a fill) with the percentage written on it.
//
// Usage (the AVI backup dialog):
//   auto* bar = new CUIProgress(dialog);
//   bar->LoadFrameBitmaps();        // 232 middle, 234 / 235 caps
//   bar->SetFillBitmap(233);
//   bar->setRange(0, 2147483647);   // QProgressBar's own range and value
//   bar->setValue(done);
//
// The fill width is computed in 64 bits, so the largest totals (value and
// range up to 2^31 - 1 over any width) never overflow. GUI thread only.
#pragma once

#include <QProgressBar>
#include <QRect>
#include <QString>
#include <cstdint>

#include "ui/skin_bitmap.h"

namespace korvo {

class CUIProgress : public QProgressBar {
 public:
  explicit CUIProgress(QWidget* parent = nullptr);

  // Loads the frame: 232 (middle), 234 (left cap), 235 (right cap).
  void LoadFrameBitmaps();
  // Replaces the fill bitmap (0 removes it).
  void SetFillBitmap(int id);
  void SetBorderWidth(int pixels) { borderWidth_ = pixels; update(); }
  int borderWidth() const { return borderWidth_; }

  // The inner rectangle: the client area less the border on every side.
  QRect InnerRect() const;
  // position x innerWidth / (upper - lower), truncated; 0 for an empty
  // range.
  static int FillWidth(int64_t position, int64_t lower, int64_t upper, int innerWidth);
  // "%.1f%%" of position / (upper - lower) x 100 in single precision;
  // "0.0%" for an empty range.
  static QString PercentText(int64_t position, int64_t lower, int64_t upper);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SkinBitmap fill_;
  SkinBitmap middle_;
  SkinBitmap leftCap_;
  SkinBitmap rightCap_;
  int borderWidth_ = 4;
};

}  // namespace korvo
