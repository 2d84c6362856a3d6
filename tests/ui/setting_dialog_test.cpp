// The setup dialog against the real settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/settings.h"
#include "ui/dialog_test_support.h"
#include "ui/setting_dialog.h"
#include "ui/skin_button.h"
#include "ui/white_tab_ctrl.h"

namespace korvo {
namespace {

using test::Control;

// Drives the real setup dialog with synthetic clicks and edits, then checks both what it shows and
// what lands in the settings file. Each test first writes known values with Store, then builds the
// dialog, because the stored values have to be in place when its controls are filled. Results are
// read back from the file, from the dialog's result and from the messages collected in shown_.
// Apply and OK take different paths on a bad folder, so each has its own test.
class SettingDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshSettings();
    capture_ = GetBaseFolder() + "shots";
    backup_ = GetBaseFolder() + "exports";
    CreateFolderTree(capture_);
    CreateFolderTree(backup_);
  }
  // The assertions here return only from this helper, so after a failed write the test is marked
  // failed but its body still runs.
  void Store(const std::string& capture, const std::string& backup, int order, int wm, int iframe) {
    ASSERT_TRUE(WriteSetting(setting::kCapture, setting::kSavePath, capture));
    ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kBackupPath, backup));
    ASSERT_TRUE(WriteSetting(setting::kCapture, setting::kFileNameType, order));
    ASSERT_TRUE(WriteSetting(setting::kEtc, setting::kWm, wm));
    ASSERT_TRUE(WriteSetting(setting::kEtc, setting::kIFrameOnly, iframe));
  }
  // The lookup starts at the setup page, not at the dialog, because ids repeat between them: 1027
  // is the backup folder's edit on the page and the OK button on the dialog itself.
  static QLineEdit* Edit(CSettingDialog& d, int id) { return Control<QLineEdit>(d.sheet()->setupPage(), id); }
  static QComboBox* Order(CSettingDialog& d) { return Control<QComboBox>(d.sheet()->setupPage(), 1025); }
  static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

  test::ShownMessages shown_;
  std::string capture_, backup_;
};

TEST_F(SettingDialogTest, OpensOnTheAskedPageWithTheStoredValues) {
  Store(capture_, backup_, 3, 1, 0);
  CSettingDialog dialog(CSettingDialog::kAboutPageIndex);
  dialog.show();
  EXPECT_EQ(dialog.sheet()->ActivePage(), CSettingDialog::kAboutPageIndex);
  EXPECT_EQ(Control<QLabel>(dialog.sheet()->aboutPage(), 1021)->text().toStdString(),
            "KorvoPlayer, Ver. 3.0.7 [Build 20180503]");
  dialog.sheet()->SetActivePage(CSettingDialog::kSetupPageIndex);
  EXPECT_EQ(Edit(dialog, 1024)->text().toStdString(), capture_);
  EXPECT_EQ(Edit(dialog, 1027)->text().toStdString(), backup_);
  EXPECT_EQ(Order(dialog)->currentIndex(), 3);
  EXPECT_EQ(Order(dialog)->currentText().toStdString(), "YYYY/MM/DD");
  // The skinned buttons take their bitmaps' sizes.
  EXPECT_EQ(Control<CxSkinButton>(&dialog, 1027)->size(), QSize(53, 21));
  EXPECT_EQ(Control<CxSkinButton>(&dialog, 1028)->size(), QSize(17, 17));
}

TEST_F(SettingDialogTest, StoredFoldersThatCannotBeUsedShowTheDefaults) {
  // One folder is relative, the other is absolute but holds an asterisk, so each field falls back
  // for a reason of its own.
  Store("relative/folder", "/tmp/bad*name", 0, 1, 0);
  CSettingDialog dialog(CSettingDialog::kSetupPageIndex);
  EXPECT_EQ(Edit(dialog, 1024)->text().toStdString(), DefaultSavePath());
  EXPECT_EQ(Edit(dialog, 1027)->text().toStdString(), DefaultBackupPath());
  // Opening changes nothing in the file.
  EXPECT_EQ(ReadSetting("", setting::kCapture, setting::kSavePath), "relative/folder");
}

TEST_F(SettingDialogTest, ApplyWithAnInvalidFolderSaysSoAndWritesNothing) {
  Store(capture_, backup_, 1, 0, 1);
  // Taken before the dialog exists, so the comparison at the end would also catch a write made by
  // merely opening it.
  const std::string before = test::SettingsFileText();
  CSettingDialog dialog(CSettingDialog::kSetupPageIndex);
  Edit(dialog, 1027)->clear();
  // A valid change beside the bad folder: the stored order 1 must survive, which shows that Apply
  // does not save the good fields alone.
  Order(dialog)->setCurrentIndex(4);
  Click(Control<QPushButton>(dialog.sheet()->setupPage(), 1026));
  EXPECT_EQ(shown_.texts(), std::vector<std::string>{"Path is not valid."});
  EXPECT_EQ(test::SettingsFileText(), before);
}

TEST_F(SettingDialogTest, ApplyWritesTheListPositionAndKeepsTheHiddenBoxes) {
  Store(capture_, backup_, 0, 0, 1);
  CSettingDialog dialog(CSettingDialog::kSetupPageIndex);
  const std::string otherCapture = GetBaseFolder() + "elsewhere";
  Edit(dialog, 1024)->setText(QString::fromStdString(otherCapture));
  Order(dialog)->setCurrentIndex(5);
  Click(Control<QPushButton>(dialog.sheet()->setupPage(), 1026));
  EXPECT_EQ(shown_.texts(), std::vector<std::string>{"Save completed."});
  EXPECT_EQ(ReadSetting("", setting::kCapture, setting::kSavePath), otherCapture);
  EXPECT_EQ(ReadSetting("", setting::kCapture, setting::kFileNameType), "5");
  EXPECT_EQ(ReadSetting("", setting::kEtc, setting::kWm), "0");
  EXPECT_EQ(ReadSetting("", setting::kEtc, setting::kIFrameOnly), "1");
  // The close box leaves what Apply wrote.
  dialog.show();
  // Closing gives Rejected, yet the 5 written by Apply stays: rejecting does not roll back.
  Click(Control<CxSkinButton>(&dialog, 1028));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(ReadSetting("", setting::kCapture, setting::kFileNameType), "5");
}

TEST_F(SettingDialogTest, OkWithAnInvalidFolderStaysOpenOnTheSetupPage) {
  Store(capture_, backup_, 2, 1, 0);
  const std::string before = test::SettingsFileText();
  CSettingDialog dialog(CSettingDialog::kAboutPageIndex);
  dialog.show();
  Edit(dialog, 1024)->setText(QStringLiteral("not/absolute"));
  // The dialog was opened on the About page, so the refused OK also has to bring the page with the
  // bad field to the front.
  Click(Control<CxSkinButton>(&dialog, 1027));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.sheet()->ActivePage(), CSettingDialog::kSetupPageIndex);
  EXPECT_TRUE(shown_.texts().empty()) << "OK says nothing";
  EXPECT_EQ(test::SettingsFileText(), before);

  // The same dialog is corrected and accepted, so a refused OK must leave it usable. The order was
  // never touched and comes back as the stored 2.
  Edit(dialog, 1024)->setText(QString::fromStdString(capture_));
  Click(Control<CxSkinButton>(&dialog, 1027));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.values().fileNameType, 2);
}

TEST_F(SettingDialogTest, AnUnknownDateOrderShowsNoSelectionAndAppliesAsMinusOne) {
  // The list has no position 7, so the box shows Qt's "no selection" index, -1. Apply writes the
  // current index, so the stored 7 is replaced by -1 rather than kept.
  Store(capture_, backup_, 7, 1, 0);
  CSettingDialog dialog(CSettingDialog::kSetupPageIndex);
  EXPECT_EQ(Order(dialog)->currentIndex(), -1);
  Click(Control<QPushButton>(dialog.sheet()->setupPage(), 1026));
  EXPECT_EQ(ReadSetting("", setting::kCapture, setting::kFileNameType), "-1");
}

TEST_F(SettingDialogTest, BrowseShowsTheChosenFolderAndWritesNothingUntilApply) {
  Store(capture_, backup_, 0, 1, 0);
  QString seeded;
  SetFolderPicker([&](const QString& start, QString* chosen) {
    seeded = start;
    *chosen = QString::fromStdString(GetBaseFolder() + "picked");
    return true;
  });
  CSettingDialog dialog(CSettingDialog::kSetupPageIndex);
  Click(Control<QPushButton>(dialog.sheet()->setupPage(), 1054));
  // The picker holds a reference to the local seeded, so it is cleared before that variable goes
  // out of scope.
  SetFolderPicker({});
  EXPECT_EQ(seeded.toStdString(), backup_);
  EXPECT_EQ(Edit(dialog, 1027)->text().toStdString(), GetBaseFolder() + "picked");
  EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kBackupPath), backup_);
}

}  // namespace
}  // namespace korvo
