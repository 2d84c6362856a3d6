/*
 * Draws a slider with its own channel, thumb and coloured spans, and lets only the left mouse
 * button move it. Press and move turn the pointer's place into a value through PositionFromPoint
 * and post a track message to the parent when that value changed; release posts the end message.
 * ThumbRect and CoverageRect map the other way, from values to pixels, both starting from
 * ChannelRect. Span and mark setters only store their lists and ask for a repaint.
 */
#include "ui/search_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/win_message.h"

namespace korvo {
namespace {

// The channel's thickness and its colours on the dark panel: inside its
// outline the coverage strip is 6 pixels high at 1x, readable beside the
// thumb.
constexpr int kChannelThickness = 8;
constexpr uint32_t kChannelPen = 0x6A6A6A;
constexpr uint32_t kChannelFill = 0x202020;

}  // namespace

CSearchSlider::CSearchSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  setTickPosition(QSlider::NoTicks);
  setFocusPolicy(Qt::ClickFocus);
  // Qt then does not clear the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QRect CSearchSlider::ChannelRect() const {
  // Leaves room for half a thumb at both ends, so the thumb stays whole when its centre is on the
  // first or last channel pixel.
  const int inset = kThumbLength / 2 + 2;
  if (orientation() == Qt::Horizontal) {
    const int top = (height() - kChannelThickness) / 2;
    return QRect(QPoint(inset, top), QPoint(width() - 1 - inset, top + kChannelThickness - 1));
  }
  const int left = (width() - kChannelThickness) / 2;
  return QRect(QPoint(left, inset), QPoint(left + kChannelThickness - 1, height() - 1 - inset));
}

QRect CSearchSlider::ThumbRect() const {
  const QRect channel = ChannelRect();
  const int span = maximum() - minimum();
  // An empty range puts the thumb at the channel's start instead of dividing by zero. With a
  // channel from 10 to 210 and a range of 0 to 100, value 25 gives a centre of 60.
  const double d = span > 0 ? static_cast<double>(value() - minimum()) / span : 0.0;
  const bool horizontal = orientation() == Qt::Horizontal;
  const int start = horizontal ? channel.left() : channel.top();
  const int end = horizontal ? channel.right() : channel.bottom();
  const int centre = start + static_cast<int>(std::lround(d * (end - start)));
  const int across = (horizontal ? height() : width()) - 2;
  const int thick = qMin(across, 18);
  if (horizontal) return QRect(centre - kThumbLength / 2, (height() - thick) / 2, kThumbLength, thick);
  return QRect((width() - thick) / 2, centre - kThumbLength / 2, thick, kThumbLength);
}

// The reverse of ThumbRect's mapping: pixel 60 on a channel from 10 to 210, range 0 to 100, gives
// 25.5, cut to 25. A pixel outside the channel gives a value outside lo to hi, which the caller
// clamps; a channel without length gives lo.
int64_t CSearchSlider::PositionAt(int v, int channelStart, int channelEnd, int lo, int hi) {
  if (channelEnd <= channelStart) return lo;
  const double d = static_cast<double>(v - channelStart) / (channelEnd - channelStart);
  // lo + d * (hi - lo) + 0.5, truncated towards zero.
  return static_cast<int64_t>(lo + d * (static_cast<double>(hi) - lo) + 0.5);
}

bool CSearchSlider::PositionFromPoint(const QPoint& point) {
  const QRect channel = ChannelRect();
  const bool horizontal = orientation() == Qt::Horizontal;
  const int64_t pos = horizontal ? PositionAt(point.x(), channel.left(), channel.right(), minimum(), maximum())
                                 : PositionAt(point.y(), channel.top(), channel.bottom(), minimum(), maximum());
  // Clamped while still 64 bits wide, so the narrowing to int cannot lose anything.
  const int clamped = static_cast<int>(std::clamp<int64_t>(pos, minimum(), maximum()));
  if (clamped == value()) return false;
  setValue(clamped);
  return true;
}

void CSearchSlider::NotifyParent(int code) {
  const uint32_t id = orientation() == Qt::Horizontal ? kMsgHScroll : kMsgVScroll;
  // The code takes the low 16 bits and the value the next 16, so a value above 65535 is cut: 70000
  // is packed as 4464. The slider's own pointer travels as the last argument.
  const uintptr_t wParam = (static_cast<uintptr_t>(code) & 0xFFFF) | ((static_cast<uintptr_t>(value()) & 0xFFFF) << 16);
  PostWinMessage(parentWidget(), id, wParam, reinterpret_cast<intptr_t>(this));
}

void CSearchSlider::FollowPointer(const QPoint& point) {
  // A press or move that leaves the value as it was posts nothing and does not count as a drag.
  if (PositionFromPoint(point)) {
    dragged_ = true;
    NotifyParent(kThumbTrack);
  }
}

void CSearchSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Cleared before FollowPointer, which may set it again for this same press.
  dragged_ = false;
  tracking_ = true;
  setFocus(Qt::MouseFocusReason);
  update();
  FollowPointer(event->position().toPoint());
  event->accept();
}

void CSearchSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) {
    event->ignore();
    return;
  }
  FollowPointer(event->position().toPoint());
  event->accept();
}

void CSearchSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  tracking_ = false;
  update();
  // Posted even when the value never changed, so each left press that began tracking gets its end
  // message on release. The release point itself does not move the thumb.
  NotifyParent(kEndTrack);
  event->accept();
}

// Ignored keys and wheel turns leave the value alone and go on to the parent widget.
void CSearchSlider::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void CSearchSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

void CSearchSlider::SetCoverage(std::vector<PositionSpan> spans) {
  coverage_ = std::move(spans);
  // Set for an empty list too, which keeps "covered nowhere" apart from the state after
  // ClearCoverage.
  hasCoverage_ = true;
  update();
}

void CSearchSlider::ClearCoverage() {
  coverage_.clear();
  hasCoverage_ = false;
  update();
}

// Horizontal sliders only (the seek slider); the span's ends are mapped the
// way the thumb's centre is, inside the channel's outline.
QRect CSearchSlider::CoverageRect(const PositionSpan& span) const {
  const QRect inner = ChannelRect().adjusted(1, 1, -1, -1);
  const double range = static_cast<double>(maximum()) - minimum();
  const auto x = [&](int64_t position) {
    // Ends beyond the slider's range land on the channel's edge. With an inner width of 201 and a
    // range of 0 to 1000, position 250 is 50 pixels from the left.
    const double d = range > 0 ? std::clamp((position - minimum()) / range, 0.0, 1.0) : 0.0;
    return inner.left() + static_cast<int>(std::lround(d * (inner.width() - 1)));
  };
  const int left = x(span.from);
  // Both corners are inclusive, so a span shorter than a pixel still shows as one column, and a
  // reversed one does too.
  const int right = std::max(left, x(span.to));
  return QRect(QPoint(left, inner.top()), QPoint(right, inner.bottom()));
}

void CSearchSlider::SetMotionSpans(std::vector<PositionSpan> spans) {
  motion_ = std::move(spans);
  update();
}

void CSearchSlider::SetMarks(std::vector<int64_t> positions) {
  marks_ = std::move(positions);
  update();
}

// The lower third of the coverage's place: both stay readable where they
// overlap.
QRect CSearchSlider::MotionRect(const PositionSpan& span) const {
  QRect r = CoverageRect(span);
  // The coverage is 6 pixels high, which makes this the bottom 2 rows.
  const int h = std::max(2, r.height() / 3);
  r.setTop(r.bottom() - h + 1);
  return r;
}

void CSearchSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(kPanel));
  p.setPen(QColor(kChannelPen));
  p.setBrush(QColor(kChannelFill));
  p.drawRect(ChannelRect());
  // Later layers cover earlier ones: motion over coverage, marks over both, the thumb on top.
  for (const PositionSpan& span : coverage_) p.fillRect(CoverageRect(span), QColor(kCoverageFill));
  for (const PositionSpan& span : motion_) p.fillRect(MotionRect(span), QColor(kMotionFill));
  for (int64_t mark : marks_) {
    // A span of no length borrows the coverage mapping to find the mark's column; the line then
    // runs almost the full height, beyond the channel.
    const QRect at = CoverageRect(PositionSpan{mark, mark});
    p.fillRect(QRect(at.left(), rect().top() + 1, 1, rect().height() - 2), QColor(kMarkPen));
  }
  const QRect thumb = ThumbRect();
  QColor fill(tracking_ ? kThumbDragFill : kThumbFill);
  // The disabled colour wins even over the one for dragging.
  if (!isEnabled()) fill = QColor(0x5A5A5A);
  p.setPen(QColor(kThumbPen));
  p.setBrush(fill);
  // The one-pixel outline lies inside the thumb's rectangle.
  p.drawRect(thumb.adjusted(0, 0, -1, -1));
}

}  // namespace korvo
