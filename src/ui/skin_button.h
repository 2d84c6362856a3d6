// CxSkinButton: a button drawn entirely from skin bitmaps, one per visual
// state, with hover tracking and an optional tooltip.
//
// Seven bitmap slots (normal, down, disabled, mask, over, focus, checked);
// an empty slot is skipped when the image is chosen (ChooseSlot). Pressing
// and dragging off the button shows it released again, dragging back shows
// it pressed, and a release outside it clicks nothing (QAbstractButton's
// own press tracking). The check-box kind toggles on a click, the radio
// kind checks itself and clears the other radio buttons of its parent.
//
// Usage:
//   auto* ok = new CxSkinButton(dialog);
//   ok->move(x, y);
//   ok->SetSkin(170, 171, 172, 0);     // sizes the button to bitmap 170
//   ok->SetToolTipText("OK");
//   QObject::connect(ok, &QAbstractButton::clicked, ...);
//
// GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <array>

#include "ui/skin_bitmap.h"

namespace korvo {

class CxSkinButton : public QAbstractButton {
 public:
  enum Kind { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
  enum DrawMode { kDrawCopy = 0, kDrawStretch = 1, kDrawTile = 2 };
  enum Slot { kNormal = 0, kDown, kDisabled, kMask, kOver, kFocus, kChecked, kSlotCount };
  // ChooseSlot's answer when no bitmap applies: the button face is filled
  // with the palette's button colour.
  static constexpr Slot kFaceFill = kSlotCount;

  explicit CxSkinButton(QWidget* parent = nullptr, Kind kind = kPushButton);

  // Resource ids, 0 meaning none. Empties all seven slots, loads these four
  // and the normal bitmap's disabled image when the skins have one (mask
  // and focus stay empty), sets stretch drawing and resizes the button to
  // the normal bitmap's size, keeping its position.
  void SetSkin(int normal, int down, int over, int checked);
  // Loads one slot (0 empties it), for the slots SetSkin leaves empty.
  void SetSlotBitmap(Slot slot, int id);
  const SkinBitmap& SlotBitmap(Slot slot) const { return slots_[slot]; }
  void SetDrawMode(DrawMode mode);
  DrawMode drawMode() const { return drawMode_; }

  // The first call gives the button its tooltip; later calls replace it.
  void SetToolTipText(const QString& text);

  // Check state of the check-box and radio kinds; always false for a push
  // button.
  void SetCheck(bool checked);
  bool GetCheck() const { return isChecked(); }

  Kind kind() const { return kind_; }
  bool hovering() const { return hovering_; }
  bool pressing() const { return pressing_; }

  // The image the button shows in its present state.
  Slot CurrentSlot() const;
  // The image for a state: disabled shows the disabled bitmap, else the
  // normal one; pressed (not checked) the down bitmap; checked the checked
  // bitmap, else the down one; otherwise the over bitmap while hovering,
  // the focus bitmap with the focus, else the normal one. kFaceFill when
  // the slot needed is empty.
  static Slot ChooseSlot(const std::array<bool, kSlotCount>& present, bool disabled, bool pressed, bool checked,
                         bool focused, bool hovering);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SetHovering(bool hovering);
  QPixmap ImageThroughMask(const QPixmap& image) const;

  Kind kind_;
  std::array<SkinBitmap, kSlotCount> slots_;
  DrawMode drawMode_ = kDrawStretch;
  bool hovering_ = false;
  bool pressing_ = false;
};

}  // namespace korvo
