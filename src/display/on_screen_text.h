// Text drawn over pictures: channel titles and labels, and the time stamp.
// The fonts are the Windows ones of the recorder's player, found through
// fontconfig as their metric-compatible stand-ins: Arial -> Liberation Sans
// (titles), Tahoma -> DejaVu Sans (labels and time stamps).
//
// Fonts need a QGuiApplication; painting on a QImage works on any thread.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QString>
#include <cstdint>
#include <string>

namespace korvo {

// Title font: Arial, cell height 14, weight 600; `scale` times that height
// for a surface of that many device pixels per client pixel.
QFont MakeTitleFont(double scale = 1.0);
// Label font: Tahoma, cell height 15, weight 900.
QFont MakeLabelFont();

// The family fontconfig finds for `family` (registered with Qt when Qt did
// not know it yet); `family` itself when fontconfig finds nothing.
QString ResolveFontFamily(const char* family);

// A font of `family` and `weight` whose cell (ascent + descent) is at most
// `cellHeight` pixels, the way a Windows font of that height is measured.
QFont MakeFontForCellHeight(const QString& family, int cellHeight, int weight);

// Time-stamp text of recorder time `seconds` (since 1970, no time-zone
// conversion), daylight-saving kind (1: one hour later, 2: the hour marked
// with ') and date-format code 0..5; an unknown code gives an empty date.
std::string FormatTimeStamp(int64_t seconds, int kind, int dateFormat);

// Draws the time stamp centred in the band of the surface's last 15 rows,
// in yellow with the label font. Returns 0, or -1 without a surface.
int DrawTimeStampOn(QImage* surface, int64_t seconds, int kind, int dateFormat);

// Draws `text` in black at (x, y) and then in `color` at (x + dx, y + dy),
// transparent background, top-left aligned.
void DrawShadowedText(QImage* surface, const QFont& font, const QString& text, int x, int y, int dx, int dy,
                      QRgb color);
// The same with a painter already open on the surface (font and background
// mode set by the caller).
void DrawShadowedText(QPainter* painter, const QString& text, int x, int y, int dx, int dy, QRgb color);

// A text laid out once and drawn as DrawShadowedText draws it, for texts
// drawn again and again (the pane titles: laying them out anew each time
// was most of their cost).
class CShadowedText {
 public:
  // Lays `text` out for the painter's font, unless it is the text held.
  void SetText(const QString& text);
  const QString& Text() const { return text_; }
  void Draw(QPainter* painter, int x, int y, int dx, int dy, QRgb color);

 private:
  QString text_;
  QStaticText laidOut_;
  bool plain_ = false;  // false: white space other than blanks, drawn as DrawShadowedText draws it
};

}  // namespace korvo
