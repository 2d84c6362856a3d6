/*
 * Measures a font once to get two base sizes, then scales dialog template coordinates to pixels
 * with integer arithmetic.
 */
#include "ui/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>

#include "dialog_templates.h"

namespace korvo {

QFont DialogUnits::DialogFont(int pointSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average over the 52 letters, rounded as the classic dialog
  // managers do.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  // Rounds half of letters / 26: 364 pixels give 14, then 15 / 2 = 7. The floor of 1 keeps the
  // base above zero.
  baseX_ = qMax(1, (letters / 26 + 1) / 2);
  baseY_ = qMax(1, metrics.height());
}

// Adding half the divisor rounds: 50 units at base 7 give 352 / 4 = 88.
int DialogUnits::X(int units) const { return (units * baseX_ + 2) / 4; }

int DialogUnits::Y(int units) const { return (units * baseY_ + 4) / 8; }

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QRect DialogUnits::ToPixels(const DialogControl& control) const {
  return ToPixels(control.x, control.y, control.width, control.height);
}

}  // namespace korvo
