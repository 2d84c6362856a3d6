/*
 * Draws the skin bitmaps and the application icon with vector operations, so that a larger scale
 * is a new drawing and not an enlarged bitmap. PaintSkinArt looks an id up in kArt, scales the
 * painter and lets the entry's family choose the painting path; glyph and state then settle shape
 * and colours. The painters therefore work in 1x coordinates throughout. PaintApplicationIcon goes
 * round the table and draws the product mark on a transparent ground. AllSkinArt lists the ids and
 * sizes that PaintSkinArt accepts. The only state kept between calls is that list, built on first
 * use.
 */
#include "skins/skin_art.h"

#include "skin_images.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace korvo::skins {
namespace {

// The panels the bitmaps sit on: 24-bit bitmaps have no transparency, so
// each one is painted on the colour of the panel that holds it.
constexpr QRgb kDarkPanel = 0x393939;
// These values carry no alpha. QColor built from a QRgb ignores the alpha bits and is opaque, so
// wrap them in QColor as the painters do; read as raw ARGB they would be fully transparent.
constexpr QRgb kLightPanel = 0xF0F0F0;
constexpr QRgb kWhite = 0xFFFFFF;
// The accent of hovered and pressed glyphs.
constexpr QRgb kAccent = 0x1E6FD9;
constexpr QRgb kAccentDeep = 0x17519E;
// Faces of disabled round and wide buttons: light enough to read as off
// beside the dark face of an enabled one.
constexpr QRgb kDisabledFace = 0xBDBDBD;

// For the automatic skip button these are not mouse states: Down stands for on and Disabled for no
// load counter, see 228 to 230 in kArt.
enum class State { Normal, Over, Down, Disabled };

// Selects the painter in PaintSkinArt and, for the two box families, the panel, plate and glyph
// colours.
enum class Family {
  DarkBox,    // window buttons on the dark title strip
  LightBox,   // transport, tool and split buttons on the light panel
  Round,      // the play / pause button
  Wide,       // dialog buttons (OK, Reload)
  Plain,      // progress frame and fill, icons
};

enum class Glyph {
  FullScreen, Maximise, Minimise, Close,
  JumpBack, Rewind, FastForward, JumpForward,
  Play, Pause,
  OpenFile, OpenFolder, SetUp, Print,
  Grid1, Grid4, Grid9, Grid10, Grid16, Grid36,
  AutoSkip,
  Ok, Reload,
  ProgressMiddle, ProgressLeftCap, ProgressRightCap, ProgressFill,
  TitleIcon, AboutMark,
};

// Width and height are in 1x units; PaintSkinArt multiplies them by the scale. Entries are filled
// by position, so the field order matters.
struct ArtEntry {
  int id;
  int width;
  int height;
  Family family;
  Glyph glyph;
  State state;
};

// Sizes follow the control sizes of the main window's template at its
// dialog font (about 1.75 pixels per dialog unit) and the sizes the
// dialogs fix (17 x 17 close boxes, 53 x 21 buttons, 20-pixel progress
// frame). Each button has normal, over and down images at id, id + 1 and
// id + 2, and a greyed disabled image at id + kDisabledSkinOffset.
constexpr int kBox = 17;
// PaintTransport has coordinates written for this size, such as the middle line y = 15, half of
// 30. A change here does not move the glyphs.
constexpr int kTransportW = 32, kTransportH = 30;
constexpr int kRoundW = 42, kRoundH = 46;
constexpr int kTool = 24;
constexpr int kSplit = 20;

// Makes four entries from one line: 132 gives 132, 133, 134 and 1132. The next free id is
// therefore first + 3, and the disabled ids stay clear of the others as long as the normal ids
// remain below 1000.
#define KORVO_TRIPLE(first, w, h, family, glyph)                                   \
  ArtEntry{first, w, h, family, glyph, State::Normal},                             \
      ArtEntry{first + 1, w, h, family, glyph, State::Over},                       \
      ArtEntry{first + 2, w, h, family, glyph, State::Down},                       \
      ArtEntry{first + kDisabledSkinOffset, w, h, family, glyph, State::Disabled}

// FindArt takes the first match, so a repeated id would hide the later entry. The order is
// otherwise free, as AllSkinArt sorts its own copy.
const ArtEntry kArt[] = {
    // The application icon (window and task bar).
    ArtEntry{128, 48, 48, Family::Plain, Glyph::AboutMark, State::Normal},
    KORVO_TRIPLE(132, kSplit, kSplit, Family::LightBox, Glyph::Grid1),
    KORVO_TRIPLE(135, kSplit, kSplit, Family::LightBox, Glyph::Grid4),
    KORVO_TRIPLE(138, kSplit, kSplit, Family::LightBox, Glyph::Grid9),
    KORVO_TRIPLE(141, kSplit, kSplit, Family::LightBox, Glyph::Grid16),
    ArtEntry{144, 16, 16, Family::Plain, Glyph::TitleIcon, State::Normal},
    ArtEntry{145, 32, 32, Family::Plain, Glyph::AboutMark, State::Normal},
    KORVO_TRIPLE(146, kBox, kBox, Family::DarkBox, Glyph::Close),
    KORVO_TRIPLE(149, kTransportW, kTransportH, Family::LightBox, Glyph::JumpForward),
    KORVO_TRIPLE(155, kBox, kBox, Family::DarkBox, Glyph::FullScreen),
    KORVO_TRIPLE(158, kTransportW, kTransportH, Family::LightBox, Glyph::FastForward),
    KORVO_TRIPLE(161, kTransportW, kTransportH, Family::LightBox, Glyph::Rewind),
    KORVO_TRIPLE(164, kBox, kBox, Family::DarkBox, Glyph::Maximise),
    KORVO_TRIPLE(167, kBox, kBox, Family::DarkBox, Glyph::Minimise),
    KORVO_TRIPLE(170, 53, 21, Family::Wide, Glyph::Ok),
    KORVO_TRIPLE(173, kTool, kTool, Family::LightBox, Glyph::OpenFile),
    KORVO_TRIPLE(176, kTool, kTool, Family::LightBox, Glyph::OpenFolder),
    KORVO_TRIPLE(179, kRoundW, kRoundH, Family::Round, Glyph::Play),
    KORVO_TRIPLE(183, kTool, kTool, Family::LightBox, Glyph::Print),
    KORVO_TRIPLE(186, kTransportW, kTransportH, Family::LightBox, Glyph::JumpBack),
    KORVO_TRIPLE(192, kTool, kTool, Family::LightBox, Glyph::SetUp),
    KORVO_TRIPLE(215, kRoundW, kRoundH, Family::Round, Glyph::Pause),
    KORVO_TRIPLE(221, 53, 21, Family::Wide, Glyph::Reload),
    KORVO_TRIPLE(225, kSplit, kSplit, Family::LightBox, Glyph::Grid10),
    // Automatic skip: 228 off, 229 on, 230 no load counter.
    ArtEntry{228, kSplit, kSplit, Family::LightBox, Glyph::AutoSkip, State::Normal},
    ArtEntry{229, kSplit, kSplit, Family::LightBox, Glyph::AutoSkip, State::Down},
    ArtEntry{230, kSplit, kSplit, Family::LightBox, Glyph::AutoSkip, State::Disabled},
    ArtEntry{232, 1, 20, Family::Plain, Glyph::ProgressMiddle, State::Normal},
    ArtEntry{233, 1, 12, Family::Plain, Glyph::ProgressFill, State::Normal},
    ArtEntry{234, 2, 20, Family::Plain, Glyph::ProgressLeftCap, State::Normal},
    ArtEntry{235, 2, 20, Family::Plain, Glyph::ProgressRightCap, State::Normal},
    KORVO_TRIPLE(243, kSplit, kSplit, Family::LightBox, Glyph::Grid36),
};

#undef KORVO_TRIPLE

const ArtEntry* FindArt(int id) {
  for (const ArtEntry& e : kArt)
    if (e.id == id) return &e;
  return nullptr;
}

// Disabled is tested first because the dark family's next test treats whatever is not Normal as
// lit and would turn a disabled glyph white.
QColor GlyphColour(Family family, State state) {
  if (state == State::Disabled) return QColor(family == Family::DarkBox ? 0x6E6E6E : 0xA8A8A8);
  if (family == Family::DarkBox) return state == State::Normal ? QColor(0xC8C8C8) : QColor(kWhite);
  switch (state) {
    case State::Over: return QColor(kAccent);
    case State::Down: return QColor(kAccentDeep);
    // Only Normal gets here; Disabled has already returned.
    default: return QColor(kDarkPanel);
  }
}

// Background and the hover / press plate behind the glyph.
void PaintPlate(QPainter& p, const ArtEntry& e) {
  const QRectF all(0, 0, e.width, e.height);
  const bool dark = e.family == Family::DarkBox;
  p.fillRect(all, QColor(dark ? kDarkPanel : kLightPanel));
  // The panel alone is enough for these. Round buttons show their state in the disc that
  // PaintRound draws, and a normal or disabled box has no plate.
  if (e.family == Family::Round || e.state == State::Normal || e.state == State::Disabled) return;
  QColor plate;
  if (dark) {
    // The close button gets a red plate; the other dark boxes turn lighter than the panel on hover
    // and darker when pressed.
    const bool close = e.glyph == Glyph::Close;
    plate = e.state == State::Over ? QColor(close ? 0xD9443A : 0x555555) : QColor(close ? 0xA8322A : 0x262626);
  } else {
    plate = e.state == State::Over ? QColor(0xDDE5F0) : QColor(0xC9D5E6);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(plate);
  p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// The tip is the given point and the upright base lies `width` behind it. Triangle({26, 15}, 12,
// 10, true) has its base at x = 16, from y = 9 to y = 21.
QPolygonF Triangle(QPointF tip, double height, double width, bool pointsRight) {
  const double dir = pointsRight ? 1.0 : -1.0;
  return QPolygonF({tip, tip + QPointF(-dir * width, -height / 2), tip + QPointF(-dir * width, height / 2)});
}

// Leaves the painter without a pen and with the brush set to `c`, so a caller that strokes
// afterwards must set its pen again.
void FillPolygon(QPainter& p, const QPolygonF& poly, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(poly);
}

// Square caps lengthen an open line by half the pen width at each end; mitred joins keep corners
// sharp.
QPen Stroke(const QColor& c, double width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// --- Window buttons (17 x 17, glyph in the middle 9 x 9).

void PaintFullScreen(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.4));
  p.setBrush(Qt::NoBrush);
  // The half-unit coordinates put the lines on pixel centres at 1x: 4.5 to 12.5 runs from pixel 4
  // to pixel 12. Each polyline goes along one arm, round the corner and along the other.
  const double a = 4.5, b = 12.5, arm = 3;
  p.drawPolyline(QPolygonF({{a, a + arm}, {a, a}, {a + arm, a}}));
  p.drawPolyline(QPolygonF({{b - arm, a}, {b, a}, {b, a + arm}}));
  p.drawPolyline(QPolygonF({{a, b - arm}, {a, b}, {a + arm, b}}));
  p.drawPolyline(QPolygonF({{b - arm, b}, {b, b}, {b, b - arm}}));
}

void PaintMaximise(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(4.5, 4.5, 8, 8));
  p.drawLine(QPointF(4.5, 5.5), QPointF(12.5, 5.5));
}

void PaintMinimise(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.6));
  p.drawLine(QPointF(4.5, 11.5), QPointF(12.5, 11.5));
}

void PaintClose(QPainter& p, const QColor& c) {
  QPen pen(c, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // The round caps add 0.8 at both ends, so the cross spans 4 to 13, the middle 9 units of the
  // box.
  p.drawLine(QPointF(4.8, 4.8), QPointF(12.2, 12.2));
  p.drawLine(QPointF(12.2, 4.8), QPointF(4.8, 12.2));
}

// --- Transport (32 x 30).

void PaintTransport(QPainter& p, Glyph g, const QColor& c, double yOffset) {
  // PaintGlyph passes 0 here because its translation already moves a pressed glyph; passing the
  // press offset too would move it twice.
  const double cy = 15 + yOffset;
  switch (g) {
    case Glyph::Rewind:
      // The second tip touches the first base at x = 16, so the pair spans 6 to 26.
      FillPolygon(p, Triangle({6, cy}, 12, 10, false), c);
      FillPolygon(p, Triangle({16, cy}, 12, 10, false), c);
      break;
    case Glyph::FastForward:
      FillPolygon(p, Triangle({26, cy}, 12, 10, true), c);
      FillPolygon(p, Triangle({16, cy}, 12, 10, true), c);
      break;
    case Glyph::JumpBack:
      p.fillRect(QRectF(7, cy - 6, 2, 12), c);
      FillPolygon(p, Triangle({9.5, cy}, 12, 9, false), c);
      FillPolygon(p, Triangle({18.5, cy}, 12, 9, false), c);
      break;
    case Glyph::JumpForward:
      // Mirror image of JumpBack about x = 16: its bar at 7 to 9 becomes 23 to 25 and its tip at
      // 9.5 becomes 22.5. Change both together.
      p.fillRect(QRectF(23, cy - 6, 2, 12), c);
      FillPolygon(p, Triangle({22.5, cy}, 12, 9, true), c);
      FillPolygon(p, Triangle({13.5, cy}, 12, 9, true), c);
      break;
    default:
      break;
  }
}

// --- Play / pause (42 x 46): a disc with the glyph.

void PaintRound(QPainter& p, const ArtEntry& e) {
  const QColor disc = e.state == State::Normal     ? QColor(kDarkPanel)
                      : e.state == State::Over     ? QColor(kAccent)
                      : e.state == State::Disabled ? QColor(kDisabledFace)
                                                   : QColor(kAccentDeep);
  // The press offset is added here because round buttons do not pass through PaintGlyph.
  const QPointF centre(e.width / 2.0, e.height / 2.0 + (e.state == State::Down ? 0.5 : 0.0));
  const double r = 18;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD8D8D8));
  // A shadow, drawn before the disc so that the disc covers its top. Lower by 0.8 and larger by
  // 0.6, it shows 1.4 units below the disc.
  p.drawEllipse(centre + QPointF(0, 0.8), r + 0.6, r + 0.6);
  p.setBrush(disc);
  p.drawEllipse(centre, r, r);
  const QColor white(kWhite);
  if (e.glyph == Glyph::Play) {
    FillPolygon(p, Triangle(centre + QPointF(8, 0), 16, 13, true), white);
  } else {
    p.fillRect(QRectF(centre.x() - 6, centre.y() - 7.5, 4.5, 15), white);
    p.fillRect(QRectF(centre.x() + 1.5, centre.y() - 7.5, 4.5, 15), white);
  }
}

// --- Tools (24 x 24).

void PaintOpenFile(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(QPolygonF({{7.5, 4.5}, {14.5, 4.5}, {17.5, 7.5}, {17.5, 19.5}, {7.5, 19.5}}));
  p.drawPolyline(QPolygonF({{14.5, 4.5}, {14.5, 7.5}, {17.5, 7.5}}));
  // Drawn last, since FillPolygon drops the outline pen.
  FillPolygon(p, Triangle({15, 13.5}, 6, 5, true), c);
}

void PaintOpenFolder(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(QPolygonF({{4.5, 7.5}, {9.5, 7.5}, {11.5, 9.5}, {19.5, 9.5}, {19.5, 17.5}, {4.5, 17.5}}));
  p.drawLine(QPointF(4.5, 11.5), QPointF(19.5, 11.5));
}

void PaintSetUp(QPainter& p, const QColor& c) {
  const QPointF centre(12, 12);
  QPainterPath gear;
  const int teeth = 8;
  // Walks 16 sectors of 22.5 degrees, alternately at radius 8 for a tooth and 6.2 for a gap.
  // Sector 0 runs from -11.25 to 11.25 degrees, so a tooth is centred on the x axis. Neighbours
  // share an angle, which makes the lines between the two radii the flanks of the teeth.
  for (int i = 0; i < teeth * 2; ++i) {
    const double outer = (i % 2 == 0) ? 8.0 : 6.2;
    const double a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
    const QPointF p0 = centre + QPointF(std::cos(a0), std::sin(a0)) * outer;
    const QPointF p1 = centre + QPointF(std::cos(a1), std::sin(a1)) * outer;
    if (i == 0) gear.moveTo(p0); else gear.lineTo(p0);
    gear.lineTo(p1);
  }
  gear.closeSubpath();
  gear.addEllipse(centre, 2.6, 2.6);
  // Under this rule the area inside both outlines is left unpainted, so the hub is a real hole
  // through which the panel or plate shows.
  gear.setFillRule(Qt::OddEvenFill);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(gear);
}

void PaintPrint(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(7.5, 4.5, 9, 5));                  // paper in
  p.drawRoundedRect(QRectF(4.5, 9.5, 15, 7), 1.5, 1.5);  // body
  // The white fill hides the part of the body's lower edge behind the sheet, so the sheet must
  // follow the body.
  p.setBrush(QColor(kWhite));
  p.drawRect(QRectF(7.5, 14.5, 9, 5));                 // paper out
  p.setPen(Stroke(c, 1.0));
  p.drawLine(QPointF(9, 16.5), QPointF(15, 16.5));
}

// --- Split grids (20 x 20): the layout of the split view.

void PaintGrid(QPainter& p, Glyph g, const QColor& c) {
  const QRectF box(3.5, 3.5, 13, 13);
  p.setPen(Stroke(c, 1.0));
  p.setBrush(Qt::NoBrush);
  // Draws n - 1 evenly spaced lines each way, giving n x n panes. For n = 4 they lie at 6.75, 10
  // and 13.25; for n = 1 nothing is drawn.
  auto lines = [&](int n) {
    for (int i = 1; i < n; ++i) {
      const double x = box.left() + box.width() * i / n;
      const double y = box.top() + box.height() * i / n;
      p.drawLine(QPointF(x, box.top()), QPointF(x, box.bottom()));
      p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
    }
  };
  switch (g) {
    case Glyph::Grid1: break;
    case Glyph::Grid4: lines(2); break;
    case Glyph::Grid9: lines(3); break;
    case Glyph::Grid16: lines(4); break;
    case Glyph::Grid36: {
      // Six columns leave only about 2.2 units per pane, so the inner lines are thinner. The
      // normal pen is set again for the outer box drawn after the switch.
      QPen thin = Stroke(c, 0.7);
      p.setPen(thin);
      lines(6);
      p.setPen(Stroke(c, 1.0));
      break;
    }
    case Glyph::Grid10: {
      // Two large panes over eight small ones (four columns).
      const double half = box.top() + box.height() / 2;
      const double mid = box.left() + box.width() / 2;
      p.drawLine(QPointF(mid, box.top()), QPointF(mid, half));
      p.drawLine(QPointF(box.left(), half), QPointF(box.right(), half));
      const double quarter = box.height() / 4;
      p.drawLine(QPointF(box.left(), half + quarter), QPointF(box.right(), half + quarter));
      // Columns start at the middle line, so the upper panes stay whole: 2 above and 4 x 2 below
      // make 10.
      for (int i = 1; i < 4; ++i) {
        const double x = box.left() + box.width() * i / 4;
        p.drawLine(QPointF(x, half), QPointF(x, box.bottom()));
      }
      break;
    }
    default: break;
  }
  p.drawRect(box);
}

// --- Automatic skip (20 x 20): a gauge with its needle; "on" is filled.

void PaintAutoSkip(QPainter& p, const ArtEntry& e) {
  const bool on = e.state == State::Down;
  const bool disabled = e.state == State::Disabled;
  // Chooses its own colours instead of calling GlyphColour, which would read the on state as a
  // press.
  const QColor c = disabled ? QColor(0xA8A8A8) : on ? QColor(kAccent) : QColor(0x7A7A7A);
  const QRectF face(3.5, 3.5, 13, 13);
  p.setPen(Stroke(c, 1.2));
  p.setBrush(on ? QColor(0xDDE5F0) : QColor(kLightPanel));
  p.drawEllipse(face);
  QPen needle(c, 1.6);
  needle.setCapStyle(Qt::RoundCap);
  p.setPen(needle);
  // The needle points up and right when on, up and left otherwise; the hub is drawn over its lower
  // end.
  p.drawLine(QPointF(10, 10), on ? QPointF(13.5, 6.5) : QPointF(6.5, 6.5));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(10, 10), 1.5, 1.5);
}

// --- Dialog buttons (53 x 21): a bar with a glyph.

void PaintWide(QPainter& p, const ArtEntry& e) {
  const QRectF all(0, 0, e.width, e.height);
  // PaintPlate is not called for this family, so the white ground seen at the rounded corners is
  // laid here.
  p.fillRect(all, QColor(kWhite));
  const QColor bar = e.state == State::Normal     ? QColor(kDarkPanel)
                     : e.state == State::Over     ? QColor(kAccent)
                     : e.state == State::Disabled ? QColor(kDisabledFace)
                                                  : QColor(kAccentDeep);
  p.setPen(Qt::NoPen);
  p.setBrush(bar);
  p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  QPen pen(QColor(kWhite), 2.0);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c(e.width / 2.0, e.height / 2.0 + (e.state == State::Down ? 0.5 : 0.0));
  if (e.glyph == Glyph::Ok) {
    p.drawPolyline(QPolygonF({c + QPointF(-6, 0), c + QPointF(-2, 4), c + QPointF(6, -4.5)}));
  } else {
    const QRectF ring(c.x() - 5.5, c.y() - 5.5, 11, 11);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // runs from 60 to 340 degrees and leaves an 80 degree gap on the right.
    p.drawArc(ring, 60 * 16, 280 * 16);
    // The arc's start at 60 degrees, where the arrowhead goes. The sine is negated because y grows
    // downwards: the offset is about (2.75, -4.76).
    const QPointF tip = c + QPointF(5.5 * std::cos(M_PI / 3), -5.5 * std::sin(M_PI / 3));
    FillPolygon(p, QPolygonF({tip + QPointF(-3.5, -2.2), tip + QPointF(1.8, -1.2), tip + QPointF(-0.8, 3.4)}),
                QColor(kWhite));
  }
}

// --- Progress frame and fill, icons.

// A lens over a film frame: the product's mark, on a square `side` wide
// (drawn on a 16-unit grid, so any size stays sharp).
void PaintProductMark(QPainter& p, double side) {
  // At side 48 one grid unit is 3, so the frame is 42 x 30 at (3, 9). The background is left to
  // the caller.
  const double s = side / 16.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kAccent));
  p.drawRoundedRect(QRectF(1 * s, 3 * s, 14 * s, 10 * s), 2 * s, 2 * s);
  p.setBrush(QColor(kWhite));
  p.drawEllipse(QPointF(8 * s, 8 * s), 3.2 * s, 3.2 * s);
  p.setBrush(QColor(kDarkPanel));
  p.drawEllipse(QPointF(8 * s, 8 * s), 1.6 * s, 1.6 * s);
}

void PaintPlain(QPainter& p, const ArtEntry& e) {
  const QRectF all(0, 0, e.width, e.height);
  switch (e.glyph) {
    case Glyph::ProgressMiddle: {
      // The bands are horizontal only, so this one-unit slice can be repeated to any length
      // without a seam.
      p.fillRect(all, QColor(0xF7F7F7));
      p.fillRect(QRectF(0, 0, e.width, 1), QColor(0x9A9A9A));
      p.fillRect(QRectF(0, e.height - 1, e.width, 1), QColor(0x9A9A9A));
      p.fillRect(QRectF(0, 1, e.width, 1), QColor(0xE2E2E2));
      break;
    }
    case Glyph::ProgressLeftCap:
    case Glyph::ProgressRightCap: {
      p.fillRect(all, QColor(0xF7F7F7));
      const bool left = e.glyph == Glyph::ProgressLeftCap;
      // The upright edge is the outer column: x = 0 on the left cap, x = 1 on the right.
      p.fillRect(QRectF(left ? 0 : 1, 0, 1, e.height), QColor(0x9A9A9A));
      p.fillRect(QRectF(0, 0, e.width, 1), QColor(0x9A9A9A));
      p.fillRect(QRectF(0, e.height - 1, e.width, 1), QColor(0x9A9A9A));
      break;
    }
    case Glyph::ProgressFill: {
      QLinearGradient g(0, 0, 0, e.height);
      g.setColorAt(0, QColor(0x5FA2F0));
      g.setColorAt(1, QColor(kAccent));
      p.fillRect(all, g);
      break;
    }
    case Glyph::TitleIcon:
    case Glyph::AboutMark: {
      const bool onDark = e.glyph == Glyph::TitleIcon;
      p.fillRect(all, QColor(onDark ? kDarkPanel : kWhite));
      // The mark is square and takes its side from the width, so an icon entry needs equal width
      // and height.
      PaintProductMark(p, e.width);
      break;
    }
    default:
      break;
  }
}

void PaintGlyph(QPainter& p, const ArtEntry& e) {
  const QColor c = GlyphColour(e.family, e.state);
  const double pressOffset = e.state == State::Down ? 0.5 : 0.0;
  // Save and restore keep the half-unit press shift from reaching later drawing on the same
  // painter.
  p.save();
  p.translate(0, pressOffset);
  switch (e.glyph) {
    case Glyph::FullScreen: PaintFullScreen(p, c); break;
    case Glyph::Maximise: PaintMaximise(p, c); break;
    case Glyph::Minimise: PaintMinimise(p, c); break;
    case Glyph::Close: PaintClose(p, c); break;
    case Glyph::JumpBack:
    case Glyph::Rewind:
    case Glyph::FastForward:
    case Glyph::JumpForward: PaintTransport(p, e.glyph, c, 0); break;
    case Glyph::OpenFile: PaintOpenFile(p, c); break;
    case Glyph::OpenFolder: PaintOpenFolder(p, c); break;
    case Glyph::SetUp: PaintSetUp(p, c); break;
    case Glyph::Print: PaintPrint(p, c); break;
    case Glyph::Grid1:
    case Glyph::Grid4:
    case Glyph::Grid9:
    case Glyph::Grid10:
    case Glyph::Grid16:
    case Glyph::Grid36: PaintGrid(p, e.glyph, c); break;
    default: break;
  }
  p.restore();
}

}  // namespace

const std::vector<SkinArt>& AllSkinArt() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::vector<SkinArt> all = [] {
    std::vector<SkinArt> v;
    for (const ArtEntry& e : kArt) v.push_back({e.id, e.width, e.height});
    // Table order is not id order: each button's disabled id, such as 1132, stands before the next
    // button's 135.
    std::sort(v.begin(), v.end(), [](const SkinArt& a, const SkinArt& b) { return a.id < b.id; });
    return v;
  }();
  return all;
}

QImage PaintSkinArt(int id, int scale) {
  const ArtEntry* e = FindArt(id);
  // An unknown id or a scale below 1 gives a null image, so callers test isNull().
  if (e == nullptr || scale < 1) return {};
  QImage image(e->width * scale, e->height * scale, QImage::Format_RGB32);
  image.fill(QColor(kLightPanel));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Id 146 at scale 2 gives a 34 x 34 image while the painters still draw in 17 x 17 units.
  p.scale(scale, scale);
  switch (e->family) {
    case Family::Round: PaintPlate(p, *e); PaintRound(p, *e); break;
    case Family::Wide: PaintWide(p, *e); break;
    case Family::Plain: PaintPlain(p, *e); break;
    // Both box families take this path. The plate must come first, as its fill covers the whole
    // image.
    default:
      PaintPlate(p, *e);
      if (e->glyph == Glyph::AutoSkip) PaintAutoSkip(p, *e);
      else PaintGlyph(p, *e);
      break;
  }
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

QImage PaintApplicationIcon(int pixels) {
  if (pixels < 1) return {};
  // A new QImage has undefined pixels, so the transparent fill is needed before the mark is
  // blended in. Painting uses premultiplied alpha; the result is converted to plain ARGB32.
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  PaintProductMark(p, pixels);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace korvo::skins
