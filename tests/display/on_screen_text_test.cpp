/*
 * Checks the text drawn over video at three levels: the string of a time stamp, the fonts the
 * labels resolve to, and the pixels that end up on an image. String cases call FormatTimeStamp
 * directly. Drawing cases compare the surface from VideoRenderer::DrawTimeStamp with a picture
 * that ReferenceStamp paints on its own in the same font. The title test draws each text twice
 * over copies of one patterned background, once through CShadowedText and once through
 * DrawShadowedText, and allows no differing pixel.
 */
#include "display/on_screen_text.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QPainter>

#include "display/display_test_support.h"
#include "display/video_renderer.h"

namespace korvo {
namespace {

using test::DifferenceBox;
using test::PixelAt;

constexpr int64_t kStampTime = 1525356130;  // 2018-05-03 14:02:10

// One row of the format table. The expected string is compared whole, so the four blanks between
// date and time count too.
struct StampCase {
  int64_t seconds;
  int kind;
  int dateFormat;
  const char* expected;
};

class TimeStampText : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStampText, FormatsDateKindAndCode) {
  const StampCase& c = GetParam();
  EXPECT_EQ(FormatTimeStamp(c.seconds, c.kind, c.dateFormat), c.expected);
}

// Kind 1 moves the clock on by one hour (14 becomes 15), and kind 2 keeps the hour but puts an
// apostrophe behind it. Formats 0 to 5 choose field order and separator. Outside that range no
// date or time is written, yet kind 2 still leaves its lone apostrophe. 4294967295 is the largest
// unsigned 32-bit second count, so seconds must not be narrowed to a signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Codes, TimeStampText,
    ::testing::Values(StampCase{kStampTime, 0, 0, "2018-05-03    14:02:10"},
                      StampCase{kStampTime, 1, 0, "2018-05-03    15:02:10"},
                      StampCase{kStampTime, 2, 0, "2018-05-03    14':02:10"},
                      StampCase{kStampTime, 0, 1, "05-03-2018    14:02:10"},
                      StampCase{kStampTime, 0, 2, "03-05-2018    14:02:10"},
                      StampCase{kStampTime, 0, 3, "2018/05/03    14:02:10"},
                      StampCase{kStampTime, 0, 4, "05/03/2018    14:02:10"},
                      StampCase{kStampTime, 2, 5, "03/05/2018    14':02:10"},
                      // The extra hour crosses midnight and the month end.
                      StampCase{1527811199, 1, 0, "2018-06-01    00:59:59"},
                      StampCase{1540693800, 2, 0, "2018-10-28    02':30:00"},
                      StampCase{0, 0, 0, "1970-01-01    00:00:00"},
                      StampCase{951782400, 0, 3, "2000/02/29    00:00:00"},
                      StampCase{4294967295, 0, 0, "2106-02-07    06:28:15"},
                      StampCase{kStampTime, 0, 6, ""}, StampCase{kStampTime, 2, -1, "'"}));

// The stamp as an independent drawing: DejaVu Sans at cell height 15,
// heavy, yellow, centred in the band of the last 15 rows.
QImage ReferenceStamp(int width, int height, const QString& text) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(0xFF000000u);
  QPainter painter(&image);
  QFont font = MakeLabelFont();
  painter.setFont(font);
  painter.setPen(QColor(255, 255, 0));
  // For a height of 120 the band starts at row 105. Top alignment matters as much as centring,
  // because the result is compared pixel by pixel.
  painter.drawText(QRect(0, height - 15, width, 15), Qt::AlignHCenter | Qt::AlignTop, text);
  return image;
}

TEST(TimeStampDrawing, FontsAreTheFontconfigStandIns) {
  // QFontInfo reports the font that was really matched, while QFont would only repeat the
  // requested name. A machine lacking these fonts therefore fails here with a clear cause.
  EXPECT_EQ(QFontInfo(MakeLabelFont()).family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(QFontInfo(MakeTitleFont()).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(ResolveFontFamily("Arial"), QStringLiteral("Liberation Sans"));
  // A line may be at most 15 rows high, or the stamp would not fit its band.
  EXPECT_LE(QFontMetrics(MakeLabelFont()).height(), 15);
  EXPECT_GE(QFontMetrics(MakeLabelFont()).height(), 13);
  EXPECT_EQ(MakeLabelFont().weight(), QFont::Black);
  EXPECT_EQ(MakeTitleFont().weight(), QFont::DemiBold);
}

// The parameter is the stamp kind, which also indexes the table of expected texts, so it has to
// stay within 0 to 2.
class TimeStampDrawing : public ::testing::TestWithParam<int> {};

TEST_P(TimeStampDrawing, DrawsTheStringCentredInTheBottomBandInYellow) {
  const int kind = GetParam();
  const int width = 640, height = 120;
  QImage surface(width, height, QImage::Format_RGB32);
  surface.fill(0xFF000000u);
  ASSERT_EQ(VideoRenderer::DrawTimeStamp(&surface, kStampTime, kind, 0), 0);

  const char* texts[] = {"2018-05-03    14:02:10", "2018-05-03    15:02:10", "2018-05-03    14':02:10"};
  const QImage expected = ReferenceStamp(width, height, QString::fromLatin1(texts[kind]));
  EXPECT_EQ(surface, expected);

  QImage blank(width, height, QImage::Format_RGB32);
  blank.fill(0xFF000000u);
  // Comparing with a blank surface yields the box of the drawn ink without relying on the
  // reference picture. The centre may be off by 3 pixels, since glyph side bearings shift the ink
  // a little.
  const PixelRect box = DifferenceBox(surface, blank);
  ASSERT_FALSE(box.IsEmpty());
  EXPECT_GE(box.top, height - 15);
  EXPECT_NEAR((box.left + box.right) / 2.0, width / 2.0, 3.0);
  int yellow = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) yellow += PixelAt(surface, x, y) == 0xFFFFFF00u;
  // Only fully yellow pixels are counted; antialiased edges blend with the black and fall out.
  EXPECT_GT(yellow, 50);
  // A different kind draws a different picture.
  const QImage other = ReferenceStamp(width, height, QString::fromLatin1(texts[(kind + 1) % 3]));
  EXPECT_NE(surface, other);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TimeStampDrawing, ::testing::Values(0, 1, 2));

// A missing image and a default-constructed QImage, which has no pixels, are both refused with -1.
TEST(TimeStampDrawing, NoSurfaceFails) {
  EXPECT_EQ(VideoRenderer::DrawTimeStamp(nullptr, kStampTime, 0, 0), -1);
  QImage null;
  EXPECT_EQ(VideoRenderer::DrawTimeStamp(&null, kStampTime, 0, 0), -1);
}

// A title laid out once must draw exactly the pixels the plain drawing
// draws, for every kind of text a title may hold, also after the text
// changed, over a picture (the shadow and the antialiasing blend with it).
TEST(ShadowedText, LaidOutOnceDrawsWhatTheDirectDrawingDraws) {
  const QString texts[] = {
      QStringLiteral("CH-1"),
      QStringLiteral("Door 3 \u2014 Entrance"),
      QStringLiteral("\u00dcberwachung K\u00fcche"),
      QStringLiteral("\u0643\u0627\u0645\u064a\u0631\u0627 \u0661"),
      QStringLiteral("\u524d\u95e8 \u505c\u8f66\u573a"),
      QStringLiteral("a\tb\nc"),  // white space other than blanks
      QStringLiteral("  two  blanks  "),
      QString(40, QLatin1Char('W')),
  };
  QImage background(260, 40, QImage::Format_RGB32);
  // The factors 3 and 5 make neighbouring pixels differ, so a blend at a shifted position shows
  // up. CoordinatePixel leaves alpha at 0, hence the added opaque byte.
  for (int y = 0; y < background.height(); ++y)
    for (int x = 0; x < background.width(); ++x)
      reinterpret_cast<uint32_t*>(background.scanLine(y))[x] = 0xFF000000u | test::CoordinatePixel(x * 3, y * 5);
  // One object serves both rounds, so each SetText after the first replaces an earlier layout, and
  // round two starts with the first text following the last.
  CShadowedText title;
  for (int round = 0; round < 2; ++round) {
    for (const QString& text : texts) {
      SCOPED_TRACE(text.toStdString());
      QImage direct = background.copy();
      QImage laidOut = background.copy();
      {
        // The inner block ends the painter before the image is compared.
        QPainter painter(&direct);
        painter.setFont(MakeTitleFont());
        painter.setBackgroundMode(Qt::TransparentMode);
        DrawShadowedText(&painter, text, 6, 6, 1, 1, 0xFFFFFF00u);
      }
      {
        QPainter painter(&laidOut);
        painter.setFont(MakeTitleFont());
        painter.setBackgroundMode(Qt::TransparentMode);
        title.SetText(text);
        title.Draw(&painter, 6, 6, 1, 1, 0xFFFFFF00u);
      }
      // Without this check two empty drawings would count as equal.
      ASSERT_NE(direct, background) << "the text is drawn";
      EXPECT_EQ(test::CountDifferences(laidOut, direct, {0, 0, direct.width(), direct.height()}), 0);
    }
  }
}

}  // namespace
}  // namespace korvo
