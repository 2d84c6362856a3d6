// The setup dialog: capture folder, backup folder and date order, and the
// program's version on an About page.
//
// CSettingDialog is a caption-less modal dialog with a dark title band, a
// skinned OK button and close box; inside it CSetupPropSheet holds the two
// pages CSetupPage ("Setup") and CAboutPage ("About") behind a
// CWhiteTabCtrl. The settings are read once when the dialog opens and
// written only by Apply and OK. GUI thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace korvo {

class CWhiteTabCtrl;
class CxSkinButton;

// The five values the setup pages handle.
struct SetupValues {
  std::string capturePath;
  std::string backupPath;
  int fileNameType = 0;  // date-order code; -1 when the list has no selection
  int watermark = 1;
  int iFrameOnly = 0;
};

// Reads the stored values; a stored folder IsValidSavePath rejects becomes
// its default folder.
SetupValues LoadSetupValues();
// Writes SAVEPATH, BACKUPPATH, FILENAMETYPE, WM and IFRAMEONLY in that order.
void WriteSetupValues(const SetupValues& values);

class CSetupPage : public QWidget {
 public:
  explicit CSetupPage(QWidget* parent = nullptr);

  // Shows `values` in the controls and keeps them as the applied values.
  void Load(const SetupValues& values);
  // Apply: both folders valid → the controls' values are applied and
  // written ("Save completed." unless quiet), true; otherwise nothing
  // changes ("Path is not valid." unless quiet), false.
  bool ApplySetup(bool quiet);
  const SetupValues& applied() const { return applied_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Browse(QLineEdit* edit, std::string* applied);

  QLineEdit* captureEdit_ = nullptr;
  QLineEdit* backupEdit_ = nullptr;
  QComboBox* dateOrder_ = nullptr;
  QCheckBox* watermark_ = nullptr;
  QCheckBox* iFrameOnly_ = nullptr;
  SetupValues applied_{};
};

class CAboutPage : public QWidget {
 public:
  explicit CAboutPage(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CSetupPropSheet : public QWidget {
 public:
  explicit CSetupPropSheet(QWidget* parent = nullptr);

  CSetupPage* setupPage() const { return setup_; }
  CAboutPage* aboutPage() const { return about_; }
  CWhiteTabCtrl* tabs() const { return tabs_; }
  void SetActivePage(int index);
  int ActivePage() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CWhiteTabCtrl* tabs_;
  CSetupPage* setup_;
  CAboutPage* about_;
};

class CSettingDialog : public QDialog {
 public:
  static constexpr int kSetupPageIndex = 0;
  static constexpr int kAboutPageIndex = 1;

  // `firstPage`: kSetupPageIndex or kAboutPageIndex.
  explicit CSettingDialog(int firstPage, QWidget* parent = nullptr);

  CSetupPropSheet* sheet() const { return sheet_; }
  // The values the dialog last loaded, or applied with OK.
  const SetupValues& values() const { return values_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void OnOk();

  CSetupPropSheet* sheet_ = nullptr;
  CxSkinButton* ok_ = nullptr;
  CxSkinButton* close_ = nullptr;
  QFont titleFont_;
  SetupValues values_{};
};

}  // namespace korvo
