/*
 * Turns a button's state into one of its bitmaps and paints it. A repaint asks CurrentSlot for the
 * slot, fetches that art at the widget's pixel ratio, cuts it with the mask slot and draws it in
 * the current draw mode. The mouse, focus and enable handlers keep hovering_ and pressing_ up to
 * date and pass their event on to QAbstractButton, which holds the down and checked states.
 * SetSkin resets the slots and the draw mode, so SetSlotBitmap and SetDrawMode belong after it.
 */
#include "ui/skin_button.h"

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "skin_images.h"

namespace korvo {

CxSkinButton::CxSkinButton(QWidget* parent, Kind kind) : QAbstractButton(parent), kind_(kind) {
  setCheckable(kind != kPushButton);
  setAutoExclusive(kind == kRadioButton);
  // Hover is followed without a button held.
  setAttribute(Qt::WA_Hover, true);
  setFocusPolicy(Qt::StrongFocus);
}

void CxSkinButton::SetSkin(int normal, int down, int over, int checked) {
  slots_ = {};
  slots_[kNormal] = SkinBitmap::Load(normal);
  // Without the test, id 0 would load resource kDisabledSkinOffset itself, and a button with no
  // normal bitmap could gain a disabled image.
  if (normal != 0) slots_[kDisabled] = SkinBitmap::Load(normal + kDisabledSkinOffset);
  slots_[kDown] = SkinBitmap::Load(down);
  slots_[kOver] = SkinBitmap::Load(over);
  slots_[kChecked] = SkinBitmap::Load(checked);
  drawMode_ = kDrawStretch;
  if (!slots_[kNormal].isNull()) resize(slots_[kNormal].size());
  update();
}

void CxSkinButton::SetSlotBitmap(Slot slot, int id) {
  if (slot < 0 || slot >= kSlotCount) return;
  slots_[slot] = SkinBitmap::Load(id);
  update();
}

void CxSkinButton::SetDrawMode(DrawMode mode) {
  drawMode_ = mode;
  update();
}

void CxSkinButton::SetToolTipText(const QString& text) { setToolTip(text); }

void CxSkinButton::SetCheck(bool checked) {
  if (kind_ == kPushButton) return;
  setChecked(checked);
  update();
}

QSize CxSkinButton::sizeHint() const {
  return slots_[kNormal].isNull() ? QSize(16, 16) : slots_[kNormal].size();
}

CxSkinButton::Slot CxSkinButton::ChooseSlot(const std::array<bool, kSlotCount>& present, bool disabled,
                                            bool pressed, bool checked, bool focused, bool hovering) {
  if (disabled) return present[kDisabled] ? kDisabled : present[kNormal] ? kNormal : kFaceFill;
  // There is no fallback to the normal bitmap: after SetSkin(170, 0, 172, 0) a pressed button is
  // filled with the palette colour. A checked button skips this line, so pressing it keeps the
  // checked look.
  if (pressed && !checked) return present[kDown] ? kDown : kFaceFill;
  if (checked) return present[kChecked] ? kChecked : present[kDown] ? kDown : kFaceFill;
  // Over and focus art count only when there is a normal bitmap; when both apply, hovering wins.
  if (!present[kNormal]) return kFaceFill;
  if (hovering && present[kOver]) return kOver;
  if (focused && present[kFocus]) return kFocus;
  return kNormal;
}

CxSkinButton::Slot CxSkinButton::CurrentSlot() const {
  std::array<bool, kSlotCount> present{};
  for (int i = 0; i < kSlotCount; ++i) present[i] = !slots_[i].isNull();
  // The pushed look comes from isDown() and not from pressing_, as it also covers the space key
  // and turns false while the pointer is dragged off.
  return ChooseSlot(present, !isEnabled(), isDown(), isChecked(), hasFocus(), hovering_);
}

// Where the mask bitmap is white the background shows through, where it is
// black the image does: the mask becomes the image's transparency.
QPixmap CxSkinButton::ImageThroughMask(const QPixmap& image) const {
  const QPixmap mask = slots_[kMask].Pixmap(image.devicePixelRatio());
  if (mask.isNull()) return image;
  QImage out = image.toImage().convertToFormat(QImage::Format_ARGB32);
  // Scaled to the image's pixel size, so that one x and y address both, even when the two bitmaps
  // differ in size.
  const QImage m = mask.toImage().scaled(out.size()).convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    const QRgb* maskRow = reinterpret_cast<const QRgb*>(m.constScanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // Only pure white clears a pixel; 0xFEFFFF keeps the image. The mask 0xFFFFFF drops the top
      // byte, which holds no colour.
      if ((maskRow[x] & 0xFFFFFF) == 0xFFFFFF) row[x] = 0;
    }
  }
  QPixmap result = QPixmap::fromImage(out);
  result.setDevicePixelRatio(image.devicePixelRatio());
  return result;
}

void CxSkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Slot slot = CurrentSlot();
  if (slot == kFaceFill) {
    p.fillRect(rect(), palette().button());
    return;
  }
  QPixmap image = slots_[slot].Pixmap(devicePixelRatioF());
  if (image.isNull()) {
    p.fillRect(rect(), palette().button());
    return;
  }
  image = ImageThroughMask(image);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  switch (drawMode_) {
    case kDrawStretch:
      p.drawPixmap(rect(), image);
      break;
    case kDrawTile:
      p.drawTiledPixmap(rect(), image);
      break;
    case kDrawCopy:
      p.drawPixmap(0, 0, image);
      break;
  }
}

void CxSkinButton::SetHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  update();
}

void CxSkinButton::enterEvent(QEnterEvent* event) {
  if (!pressing_) SetHovering(true);
  QAbstractButton::enterEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
  SetHovering(false);
  QAbstractButton::leaveEvent(event);
}

void CxSkinButton::mousePressEvent(QMouseEvent* event) {
  QAbstractButton::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) pressing_ = true;
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event) {
  // While pressed the pushed look follows the pointer (QAbstractButton);
  // the hover look follows it too, so a button dragged off looks normal.
  if (pressing_) SetHovering(rect().contains(event->position().toPoint()));
  QAbstractButton::mouseMoveEvent(event);
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before the base class emits clicked(), so a slot connected to it reads pressing() as
  // false.
  if (event->button() == Qt::LeftButton) pressing_ = false;
  QAbstractButton::mouseReleaseEvent(event);
}

void CxSkinButton::focusOutEvent(QFocusEvent* event) {
  pressing_ = false;
  QAbstractButton::focusOutEvent(event);
}

void CxSkinButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    // A disabled widget gets no mouse release, so a press under way would otherwise leave
    // pressing_ set after the button is enabled again, and enterEvent would ignore hovering.
    pressing_ = false;
    hovering_ = false;
  }
  QAbstractButton::changeEvent(event);
}

}  // namespace korvo
