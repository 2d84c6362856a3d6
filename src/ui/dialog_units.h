// Dialog units: a quarter of the dialog font's average character width
// across, an eighth of its height down. Templates (res/dialog_templates.h)
// are laid out in them, so a window keeps its proportions with the font.
#pragma once

#include <QFont>
#include <QRect>

namespace korvo {

struct DialogControl;

class DialogUnits {
 public:
  // The dialog font: the system's sans font at `pointSize` points.
  static QFont DialogFont(int pointSize);

  explicit DialogUnits(const QFont& font);
  // Units to pixels, rounded to the nearest pixel.
  int X(int units) const;
  int Y(int units) const;
  QRect ToPixels(int x, int y, int width, int height) const;
  QRect ToPixels(const DialogControl& control) const;
  // The average character width and the height of the font, in pixels.
  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

}  // namespace korvo
