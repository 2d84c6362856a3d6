/*
 * Turns family names into Qt fonts sized by cell height, and paints time stamps and shadowed text
 * with a QPainter. A family goes through fontconfig first and a size search second; the title and
 * label makers keep the resolved family in a static but build the font anew on each call. Shadowed
 * text is two passes, black and then colour, drawn either directly or from a cached layout. The
 * cached route falls back to the direct one for text it cannot lay out identically.
 */
#include "display/on_screen_text.h"

#include <fontconfig/fontconfig.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/calendar_time.h"
#include "app/dls_range.h"
#include "app/settings.h"

namespace korvo {

namespace {

constexpr int kTitleCellHeight = 14;
constexpr int kTitleWeight = 600;
constexpr int kLabelCellHeight = 15;
constexpr int kLabelWeight = 900;
// Height of the band at the bottom in which the time stamp stands.
constexpr int kTimeStampBand = 15;
constexpr QRgb kYellow = 0xFFFFFF00u;
constexpr QRgb kBlack = 0xFF000000u;

// Qt's family for a font file, registering the file once.
QString RegisterFontFile(const char* path) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(path));
  // An empty result, here or for a file without families, makes ResolveFontFamily keep the name
  // fontconfig matched.
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.front();
}

}  // namespace

QString ResolveFontFamily(const char* family) {
  QString resolved = QString::fromUtf8(family);
  if (!FcInit()) return resolved;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (!pattern) return resolved;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return resolved;
  // Both strings point into the match pattern, so it may be destroyed only after their last use.
  FcChar8* matchedFamily = nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch && matchedFamily)
    resolved = QString::fromUtf8(reinterpret_cast<const char*>(matchedFamily));
  const bool qtKnows = QFontDatabase::families().contains(resolved, Qt::CaseInsensitive);
  if (!qtKnows && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    const QString registered = RegisterFontFile(reinterpret_cast<const char*>(file));
    if (!registered.isEmpty()) resolved = registered;
  }
  FcPatternDestroy(match);
  return resolved;
}

QFont MakeFontForCellHeight(const QString& family, int cellHeight, int weight) {
  QFont font(family);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setStyleStrategy(QFont::PreferDefault);
  int pixelSize = cellHeight;
  // Ascent plus descent usually exceeds the pixel size, so the search starts at the cell height
  // and walks down to the first size that fits.
  for (; pixelSize > 1; --pixelSize) {
    font.setPixelSize(pixelSize);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  // Needed when the loop runs down to 1, a size it never applies or measures itself.
  font.setPixelSize(pixelSize);
  return font;
}

QFont MakeTitleFont(double scale) {
  static const QString family = ResolveFontFamily("Liberation Sans");
  // At scale 1.5 the cell is 21; the lower bound of 1 keeps a tiny scale from rounding to 0, which
  // is no valid pixel size.
  const int cell = std::max(1, static_cast<int>(std::lround(kTitleCellHeight * scale)));
  return MakeFontForCellHeight(family, cell, kTitleWeight);
}

QFont MakeLabelFont() {
  static const QString family = ResolveFontFamily("DejaVu Sans");
  return MakeFontForCellHeight(family, kLabelCellHeight, kLabelWeight);
}

std::string FormatTimeStamp(int64_t seconds, int kind, int dateFormat) {
  // The hour is added before the split into fields, so the date rolls over too: 23:30 becomes
  // 00:30 of the next day.
  const CalendarTime t = CalendarFromSeconds(kind == kDlsShifted ? seconds + 3600 : seconds);
  const std::string date = FormatDisplayDate(dateFormat, t.wYear, t.wMonth, t.wDay);
  char clock[32] = {0};
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  // The date, four blanks and the clock (nothing for an unknown date
  // code); the mark of the last hour goes directly after the hour's digits.
  std::string stamp = date.empty() ? std::string() : date + "    " + clock;
  // After a ten-character date the mark goes in at index 16, just behind the two hour digits. With
  // an empty date the stamp is empty, and the bound gives index 0 where 6 would make insert throw.
  if (kind == kDlsLastHour) stamp.insert(std::min(date.size() + 4 + 2, stamp.size()), 1, '\'');
  return stamp;
}

int DrawTimeStampOn(QImage* surface, int64_t seconds, int kind, int dateFormat) {
  if (!surface || surface->isNull()) return -1;
  const QString text = QString::fromStdString(FormatTimeStamp(seconds, kind, dateFormat));
  QPainter painter(surface);
  if (!painter.isActive()) return -1;
  painter.setFont(MakeLabelFont());
  painter.setPen(QColor::fromRgb(kYellow));
  painter.setBackgroundMode(Qt::TransparentMode);
  // The band is as high as the label font's cell limit, so top-aligned text fits in it; on a
  // 540-row surface it starts at row 525.
  const QRect band(0, surface->height() - kTimeStampBand, surface->width(), kTimeStampBand);
  painter.drawText(band, Qt::AlignHCenter | Qt::AlignTop, text);
  return 0;
}

void DrawShadowedText(QPainter* painter, const QString& text, int x, int y, int dx, int dy, QRgb color) {
  if (!painter || !painter->isActive() || text.isEmpty()) return;
  const QRect area = painter->viewport();
  // Unbounded to the right and below, as a plain text-out is.
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine;
  // Black goes first so that the coloured text covers it where the two overlap. The painter keeps
  // the coloured pen afterwards.
  painter->setPen(QColor::fromRgb(kBlack));
  painter->drawText(QRect(x, y, area.width(), area.height()), flags, text);
  painter->setPen(QColor::fromRgb(color));
  painter->drawText(QRect(x + dx, y + dy, area.width(), area.height()), flags, text);
}

void CShadowedText::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // A single line treats every white space as a blank; a laid-out text
  // would break lines or jump to tab stops.
  plain_ = std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() && c != QLatin1Char(' '); });
  // The old layout stays in laidOut_ here, but Draw does not use it while plain_ is false.
  if (!plain_) return;
  // Without this Qt guesses the format, and a title that looks like markup would be drawn as rich
  // text.
  laidOut_.setTextFormat(Qt::PlainText);
  laidOut_.setText(text);
}

void CShadowedText::Draw(QPainter* painter, int x, int y, int dx, int dy, QRgb color) {
  if (!painter || !painter->isActive() || text_.isEmpty()) return;
  if (!plain_) {
    DrawShadowedText(painter, text_, x, y, dx, dy, color);
    return;
  }
  painter->setPen(QColor::fromRgb(kBlack));
  // The point is the layout's top-left corner, not a baseline, which matches the top-left
  // alignment of DrawShadowedText. Qt redoes the layout when the painter's font has changed.
  painter->drawStaticText(x, y, laidOut_);
  painter->setPen(QColor::fromRgb(color));
  painter->drawStaticText(x + dx, y + dy, laidOut_);
}

void DrawShadowedText(QImage* surface, const QFont& font, const QString& text, int x, int y, int dx, int dy,
                      QRgb color) {
  if (!surface || surface->isNull() || text.isEmpty()) return;
  QPainter painter(surface);
  if (!painter.isActive()) return;
  painter.setFont(font);
  painter.setBackgroundMode(Qt::TransparentMode);
  DrawShadowedText(&painter, text, x, y, dx, dy, color);
}

}  // namespace korvo
