#include "ui/motion_region_picker.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <algorithm>

#include "display/player_view.h"
#include "display/video_renderer.h"

namespace korvo {
namespace {

// A band smaller than this (view pixels) across was a click, not a region.
constexpr int kSmallestBand = 6;

}  // namespace

MotionRegionPicker::MotionRegionPicker(CDlgPlayerCtrl* view, std::function<void(MotionRegion)> picked)
    : QObject(view), view_(view), picked_(std::move(picked)) {
  view_->installEventFilter(this);
}

bool MotionRegionPicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !(e->modifiers() & Qt::ShiftModifier)) return false;
      return Press(e->position().toPoint());
    }
    case QEvent::MouseMove:
      if (!dragging_) return false;
      Move(static_cast<QMouseEvent*>(event)->position().toPoint());
      return true;
    case QEvent::MouseButtonRelease:
      if (!dragging_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
      Release(static_cast<QMouseEvent*>(event)->position().toPoint());
      return true;
    default:
      return false;
  }
}

bool MotionRegionPicker::Press(const QPoint& p) {
  VideoRenderer* renderer = view_->renderer();
  if (renderer == nullptr) return false;
  const int slot = renderer->HitTestPane(p.x(), p.y());
  if (slot < 0) return false;
  const int count = std::max(1, renderer->GetSplitCount());
  pane_ = QRect();
  for (int pane = 0; pane < count; ++pane) {
    const PixelRect r = VideoRenderer::GetPaneRect(view_->width(), view_->height(), pane, count);
    if (r.Contains(p.x(), p.y())) pane_ = QRect(r.left, r.top, r.Width(), r.Height());
  }
  if (pane_.isEmpty()) return false;
  renderer->SetSelectedSlot(slot);
  renderer->Redraw();
  slot_ = slot;
  origin_ = p;
  dragging_ = true;
  if (band_ == nullptr) band_ = new QRubberBand(QRubberBand::Rectangle, view_);
  band_->setGeometry(QRect(origin_, QSize(1, 1)));
  band_->show();
  return true;
}

void MotionRegionPicker::Move(const QPoint& p) {
  const QPoint clamped(std::clamp(p.x(), pane_.left(), pane_.right()), std::clamp(p.y(), pane_.top(), pane_.bottom()));
  band_->setGeometry(QRect(origin_, clamped).normalized());
}

void MotionRegionPicker::Release(const QPoint& p) {
  Move(p);
  dragging_ = false;
  const QRect band = band_->geometry();
  band_->hide();
  const MotionRegion region = RegionOf(band);
  if (!region.IsWhole() && picked_) picked_(region);
}

MotionRegion MotionRegionPicker::RegionOf(const QRect& band) const {
  if (band.width() < kSmallestBand || band.height() < kSmallestBand) return {};
  VideoRenderer* renderer = view_->renderer();
  const PixelRect full = renderer->GetFullRect(slot_);
  if (full.IsEmpty()) return {};
  // The part of the picture the pane shows: all of it, or the zoomed part.
  PixelRect shown = full;
  if (renderer->IsZoomActive()) {
    const PixelRect zoom = renderer->GetZoomRect(slot_);
    if (!zoom.IsEmpty()) shown = zoom;
  }
  const auto mapX = [&](int x) {
    return shown.left + static_cast<int>(int64_t{x - pane_.left()} * shown.Width() / std::max(1, pane_.width()));
  };
  const auto mapY = [&](int y) {
    return shown.top + static_cast<int>(int64_t{y - pane_.top()} * shown.Height() / std::max(1, pane_.height()));
  };
  const int x0 = std::clamp(mapX(band.left()), 0, full.right), x1 = std::clamp(mapX(band.right() + 1), 0, full.right);
  const int y0 = std::clamp(mapY(band.top()), 0, full.bottom), y1 = std::clamp(mapY(band.bottom() + 1), 0, full.bottom);
  if (x1 <= x0 || y1 <= y0) return {};
  return MotionRegion{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace korvo
