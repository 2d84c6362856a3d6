/*
 * Paints the placeholder pictures at a fixed size: a background, an inset frame, a centred name
 * and, when one is given, a hint line. One painting function serves both getters, and each getter
 * keeps its result in its own function-local static, so the first call paints and later calls
 * return a reference to the same image.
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

constexpr int kHintCellHeight = 30;

QImage MakeLogoImage(const QString& hint) {
  QImage logo(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
  if (logo.isNull()) return logo;
  logo.fill(kLogoBackground);
  QPainter painter(&logo);
  if (!painter.isActive()) return logo;
  painter.setPen(QPen(QColor::fromRgb(kLogoFrame), kFrameWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(kFrameInset, kFrameInset, kLogoWidth - 2 * kFrameInset, kLogoHeight - 2 * kFrameInset));
  painter.setFont(MakeFontForCellHeight(ResolveFontFamily("Liberation Sans"), kNameCellHeight, 700));
  painter.setPen(QColor::fromRgb(kLogoText));
  painter.drawText(QRect(0, 0, kLogoWidth, kLogoHeight), Qt::AlignCenter, QStringLiteral("Korvo Player"));
  if (!hint.isEmpty()) {
    painter.setFont(MakeFontForCellHeight(ResolveFontFamily("Liberation Sans"), kHintCellHeight, 400));
    // The hint starts clear of the centred name: 270 + 48 + 15 = 333, so its 60-pixel band ends at
    // 393, well above the lower frame line near 528.
    const int top = kLogoHeight / 2 + kNameCellHeight / 2 + kHintCellHeight / 2;
    painter.drawText(QRect(0, top, kLogoWidth, 2 * kHintCellHeight), Qt::AlignHCenter | Qt::AlignTop, hint);
  }
  return logo;
}

}  // namespace

const QImage& GetLogoImage() {
  static const QImage logo = MakeLogoImage({});
  return logo;
}

const QImage& GetOpenHintImage() {
  static const QImage hint =
      MakeLogoImage(QStringLiteral("Open a clip, a recording or a folder: Ctrl+O \u2014 or drop it here"));
  return hint;
}

}  // namespace korvo
