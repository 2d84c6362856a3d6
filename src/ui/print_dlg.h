// CPrintDlg: the preview and print of what the player view shows.
//
// On opening it copies the view's picture at the seek slider's position with
// the date and time stamp drawn in, shows it stretched into the preview area
// and, on OK, prints it alone on one page of the printer chosen in the
// platform's print dialog. "Reload" takes a fresh copy. The dialog paints its
// own dark title band and can be dragged by any free point. GUI thread only.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/dls_range.h"

class QCheckBox;
class QLineEdit;
class QPrinter;

namespace korvo {

class CDlgPlayerCtrl;
class CxSkinButton;

// Where a picture lands on the printed page, in printer device units.
struct PrintPlacement {
  int x = 0, y = 0;
  int width = 0, height = 0;  // 0 x 0: nothing is printed
};
// Page orientations as the printer reports them.
constexpr int kPortrait = 1;
constexpr int kLandscape = 2;
// The largest single-precision scale at which the whole picture fits the
// printable area (horzRes x vertRes) in both directions, min(horzRes /
// width, vertRes / height); the printed size truncated, centred across,
// at the top. On a portrait page a landscape picture fills the width. An
// orientation other than portrait or landscape prints nothing.
PrintPlacement ComputePrintPlacement(int horzRes, int vertRes, int orientation, int width, int height);

// What the dialog asks of the main window that owns it.
struct PrintOwner {
  std::function<uint32_t()> currentTime;  // clip begin + seek slider position
  OverlapRange overlap;                   // the clip's daylight-saving range
};

class CPrintDlg : public QDialog {
 public:
  CPrintDlg(std::shared_ptr<CDlgPlayerCtrl> view, int visible, PrintOwner owner, QWidget* parent = nullptr);

  // Copies the view's picture at `seconds` with its stamp into the picture
  // and the preview; false when the view has no picture (the previous
  // picture, if any, stays).
  bool TakePicture(uint32_t seconds, uint32_t microseconds);
  // Prints the picture on one page: false when there is no default printer
  // ("Cannot find default printer."), the print dialog is cancelled or the
  // printer cannot be opened.
  bool PrintPicture();

  // The picture as taken (upright, 32 bits per pixel); null before the
  // first picture.
  const QImage& preview() const { return preview_; }
  uint32_t pictureTime() const { return pictureTime_; }
  QRect PreviewRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void setVisible(bool visible) override;

 private:
  void OnOk();
  void Reload();
  // Draws the picture on the printer's page at its placement.
  bool PrintOn(QPrinter* printer);

  std::shared_ptr<CDlgPlayerCtrl> view_;
  PrintOwner owner_;
  int visible_;
  std::vector<uint8_t> picture_;  // rows bottom-up, as the view delivers them
  int width_ = 0, height_ = 0, bitsPerPixel_ = 32;
  uint32_t pictureTime_ = 0, pictureMicros_ = 0;
  QImage preview_;
  QFont titleFont_;
  CxSkinButton* ok_ = nullptr;
  CxSkinButton* close_ = nullptr;
  CxSkinButton* reload_ = nullptr;
  QCheckBox* timeBox_ = nullptr;
  QCheckBox* noteBox_ = nullptr;
  QLineEdit* note_ = nullptr;
};

}  // namespace korvo
