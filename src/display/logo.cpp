/*
 * Paints the logo into a function-local static on the first call and hands out a reference to that
 * one image from then on. A failed allocation leaves a null image and a painter that won't start
 * leaves the bare background; either result is kept, as nothing paints again.
 */
#include "display/logo.h"

#include <QPainter>

#include "display/on_screen_text.h"

namespace korvo {

namespace {

constexpr QRgb kLogoBackground = 0xFF303030u;
constexpr QRgb kLogoFrame = 0xFF8C8C8Cu;
constexpr QRgb kLogoText = 0xFFD2D2D2u;
constexpr int kFrameInset = 12;
constexpr int kFrameWidth = 6;
constexpr int kNameCellHeight = 96;

QImage MakeLogoImage() {
  QImage logo(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
  if (logo.isNull()) return logo;
  logo.fill(kLogoBackground);
  QPainter painter(&logo);
  if (!painter.isActive()) return logo;
  painter.setPen(QPen(QColor::fromRgb(kLogoFrame), kFrameWidth));
  painter.setBrush(Qt::NoBrush);
  // The pen straddles the rectangle's edge: inset 12 and width 6 put the frame about 9 to 15
  // pixels from the border.
  painter.drawRect(QRect(kFrameInset, kFrameInset, kLogoWidth - 2 * kFrameInset, kLogoHeight - 2 * kFrameInset));
  painter.setFont(MakeFontForCellHeight(ResolveFontFamily("Liberation Sans"), kNameCellHeight, 700));
  painter.setPen(QColor::fromRgb(kLogoText));
  painter.drawText(QRect(0, 0, kLogoWidth, kLogoHeight), Qt::AlignCenter, QStringLiteral("Korvo Player"));
  return logo;
}

}  // namespace

const QImage& GetLogoImage() {
  static const QImage logo = MakeLogoImage();
  return logo;
}

}  // namespace korvo
