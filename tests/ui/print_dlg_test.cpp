// Print: where the picture lands on the page, the preview of the real view,
// and a page printed through a real CUPS with a cups-pdf queue.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPrintDialog>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "engine/display_ctrl_thread.h"
#include "ui/dialog_test_support.h"
#include "ui/print_dlg.h"
#include "ui/skin_button.h"

namespace korvo {
namespace {

using test::Control;
using test::PumpUntil;

// --- Placement on the page.

struct PlacementCase {
  const char* name;
  int horz, vert, orientation, width, height;
};

class PrintPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST(PrintPlacement, TheFamiliarPagesGiveTheRecordersPrintedSizes) {
  // A 704 x 480 picture fills the width of an A4 page at 600 dpi.
  const PrintPlacement portrait = ComputePrintPlacement(4960, 7016, kPortrait, 704, 480);
  EXPECT_EQ(portrait.width, 4959);
  EXPECT_EQ(portrait.height, 3381);
  EXPECT_EQ(portrait.x, 0);
  EXPECT_EQ(portrait.y, 0);
  const PrintPlacement landscape = ComputePrintPlacement(7016, 4960, kLandscape, 704, 480);
  EXPECT_EQ(landscape.width, 7015);
  EXPECT_EQ(landscape.height, 4783);
  EXPECT_EQ(landscape.x, 0);
  // An orientation the page does not report prints nothing.
  const PrintPlacement none = ComputePrintPlacement(4960, 7016, 0, 704, 480);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
}

TEST_P(PrintPlacementTest, TheWholePictureFitsFillingOneDirectionCentredAcross) {
  const PlacementCase& c = GetParam();
  const PrintPlacement p = ComputePrintPlacement(c.horz, c.vert, c.orientation, c.width, c.height);
  EXPECT_LE(p.width, c.horz);
  EXPECT_LE(p.height, c.vert) << "the bottom of the picture would be cut";
  EXPECT_TRUE(c.horz - p.width <= 1 || c.vert - p.height <= 1) << p.width << " x " << p.height;
  EXPECT_EQ(p.x, (c.horz - p.width) / 2);
  EXPECT_EQ(p.y, 0);
  // The picture keeps its proportions (within the truncation).
  EXPECT_NEAR(static_cast<double>(p.width) / p.height, static_cast<double>(c.width) / c.height, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Pages, PrintPlacementTest,
                         ::testing::Values(PlacementCase{"D1PortraitA4", 4960, 7016, kPortrait, 704, 480},
                                           PlacementCase{"D1LandscapeA4", 7016, 4960, kLandscape, 704, 480},
                                           PlacementCase{"PalPortraitA4", 4960, 7016, kPortrait, 704, 576},
                                           PlacementCase{"PalLandscapeA4", 7016, 4960, kLandscape, 704, 576},
                                           PlacementCase{"FullHdPortraitA4", 4960, 7016, kPortrait, 1920, 1080},
                                           PlacementCase{"FullHdLandscapeA4", 7016, 4960, kLandscape, 1920, 1080}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The dialog over a real view.

class PrintDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    clip_ = *dir_ / "one.clip";
    const test::ProcessResult r =
        test::MakeClip(clip_, {"--synth", "channel=0,size=704x480,duration=8,fps=25,audio=0"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    test::FreshSettings();
    ASSERT_TRUE(playing_.Start(clip_));
    ASSERT_TRUE(playing_.engine->PauseAndWait(10000));
    begin_ = playing_.engine->GetClock().seconds;
    now_ = begin_ + 1;
    ShowSecond(now_);
  }
  // A paused seek to `t`; returns once the view shows a picture of it.
  void ShowSecond(uint32_t t) {
    std::vector<uint8_t> before;
    int w = 0, h = 0, bits = 0;
    playing_.view->CopyViewPicture(&before, &w, &h, &bits, 0, 0);
    playing_.engine->SeekTo(StreamTime{t, 1});
    std::vector<uint8_t> now;
    ASSERT_TRUE(PumpUntil(
        [&] { return playing_.view->CopyViewPicture(&now, &w, &h, &bits, 0, 0) == 0 && now != before; }, 10000));
    QTest::qWait(200);
  }
  PrintOwner Owner() {
    return PrintOwner{[this] { return now_; }, OverlapRange{}};
  }
  // The view's own picture of `t` with its stamp, upright.
  QImage ViewPicture(uint32_t t) {
    std::vector<uint8_t> rows;
    int w = 0, h = 0, bits = 0;
    EXPECT_EQ(playing_.view->CopyViewPicture(&rows, &w, &h, &bits, t, 0), 0);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), rows.data() + size_t(h - 1 - y) * w * 4, w * 4);
    return image;
  }

  static test::TempDir* dir_;
  static std::string clip_;
  test::ShownMessages shown_;
  test::PlayingView playing_;
  uint32_t begin_ = 0, now_ = 0;
};

test::TempDir* PrintDlgTest::dir_ = nullptr;
std::string PrintDlgTest::clip_;

TEST_F(PrintDlgTest, PreviewIsTheViewsPictureWithItsStampAndReloadFollowsTheSlider) {
  CPrintDlg dialog(playing_.view, 1, Owner());
  ASSERT_FALSE(dialog.preview().isNull());
  EXPECT_EQ(dialog.preview(), ViewPicture(now_));
  EXPECT_NE(dialog.preview(), ViewPicture(0)) << "the stamp is drawn into the picture";
  const QImage first = dialog.preview();

  now_ = begin_ + 4;
  ShowSecond(now_);
  EXPECT_EQ(dialog.preview(), first) << "the picture does not follow playback by itself";
  QTest::mouseClick(Control<CxSkinButton>(&dialog, 1032), Qt::LeftButton);
  EXPECT_EQ(dialog.pictureTime(), now_);
  EXPECT_EQ(dialog.preview(), ViewPicture(now_));
  EXPECT_NE(dialog.preview(), first);
}

TEST_F(PrintDlgTest, WithoutADefaultPrinterOkSaysSoAndTheDialogStays) {
  // A CUPS server that does not exist: no printer at all. (The printing
  // library keeps the server it first used, so this test runs in a process
  // of its own, as ctest runs every test.)
  setenv("CUPS_SERVER", (dir_->path() + "/no-cups.sock").c_str(), 1);
  ASSERT_TRUE(WriteSetting(setting::kPrint, setting::kTimeText, "1"));
  CPrintDlg dialog(playing_.view, 1, Owner());
  dialog.show();
  Control<QCheckBox>(&dialog, 1033)->setChecked(false);
  Control<QCheckBox>(&dialog, 1034)->setChecked(true);
  QTest::mouseClick(Control<CxSkinButton>(&dialog, 1), Qt::LeftButton);
  unsetenv("CUPS_SERVER");
  EXPECT_EQ(shown_.texts(), std::vector<std::string>{"Cannot find default printer."});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.preview().isNull()) << "the preview stays";
  EXPECT_EQ(ReadSetting("", setting::kPrint, setting::kTimeText), "0");
  EXPECT_EQ(ReadSetting("", setting::kPrint, setting::kNoteText), "1");
}

// --- A real printer: cupsd with a cups-pdf queue as the default.

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string OwnHomePdfFolder() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? std::string(pw->pw_dir) + "/PDF" : std::string();
}

// Mean absolute difference per channel of two pictures of the same size.
double MeanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

TEST_F(PrintDlgTest, PrintsOnePageWithThePictureThroughCups) {
  if (geteuid() != 0) GTEST_SKIP() << "adding a print queue needs root";
  if (Shell("command -v cupsd >/dev/null && command -v lpadmin >/dev/null && command -v pdftoppm >/dev/null && "
            "test -x /usr/lib/cups/backend/cups-pdf") != 0)
    GTEST_SKIP() << "cupsd, lpadmin, pdftoppm or cups-pdf is missing";
  // A machine where the scheduler cannot run (no writable spool, say)
  // cannot print at all; that is the machine's matter, not the player's.
  if (Shell("lpstat -r >/dev/null 2>&1") != 0 &&
      (Shell("cupsd") != 0 || !PumpUntil([] { return Shell("lpstat -r >/dev/null 2>&1") == 0; }, 15000)))
    GTEST_SKIP() << "cupsd cannot be started here";
  const std::string queue = "KorvoTestPDF";
  ASSERT_EQ(Shell("lpadmin -p " + queue + " -E -v cups-pdf:/ -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd "
                  ">/dev/null 2>&1 && lpadmin -d " + queue),
            0);
  struct RemoveQueue {
    std::string name;
    ~RemoveQueue() { Shell("lpadmin -x " + name + " >/dev/null 2>&1"); }
  } removeQueue{queue};

  const QDir out(QString::fromStdString(OwnHomePdfFolder()));
  const QStringList before = out.entryList({"Print_-_DVR*.pdf"}, QDir::Files);
  CPrintDlg dialog(playing_.view, 1, Owner());
  dialog.show();
  // The platform's print dialog is answered with its defaults.
  QTimer accept;
  QObject::connect(&accept, &QTimer::timeout, [] {
    if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) d->accept();
  });
  accept.start(100);
  QTest::mouseClick(Control<CxSkinButton>(&dialog, 1), Qt::LeftButton);
  accept.stop();
  EXPECT_TRUE(shown_.texts().empty()) << shown_.texts().front();
  EXPECT_FALSE(dialog.isVisible()) << "a printed page ends the dialog";

  QString pdf;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const QString& name : out.entryList({"Print_-_DVR*.pdf"}, QDir::Files, QDir::Time))
          if (!before.contains(name)) {
            pdf = out.filePath(name);
            return QFileInfo(pdf).size() > 0;
          }
        return false;
      },
      60000))
      << "no PDF in " << out.path().toStdString();
  QTest::qWait(500);  // cups-pdf may still be writing
  struct RemovePdf {
    QString path;
    ~RemovePdf() { QFile::remove(path); }
  } removePdf{pdf};

  const std::string pages = dir_->path() + "/page";
  ASSERT_EQ(Shell("pdftoppm -r 60 -png '" + pdf.toStdString() + "' '" + pages + "'"), 0);
  QStringList rendered = QDir(QString::fromStdString(dir_->path())).entryList({"page*.png"}, QDir::Files);
  ASSERT_EQ(rendered.size(), 1) << "one page";
  QImage page(QString::fromStdString(dir_->path()) + "/" + rendered.front());
  ASSERT_FALSE(page.isNull());
  page = page.convertToFormat(QImage::Format_RGB32);
  // The picture is what is not white on the page.
  QRect printed;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if ((page.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) printed |= QRect(x, y, 1, 1);
  ASSERT_FALSE(printed.isEmpty());
  EXPECT_NEAR(double(printed.width()) / printed.height(), 704.0 / 480.0, 0.05);
  EXPECT_NEAR(printed.center().x(), page.width() / 2.0, 3.0) << "centred across";
  const QImage expected = dialog.preview().scaled(printed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage got = page.copy(printed.adjusted(1, 1, -1, -1)).scaled(printed.size());
  EXPECT_LT(MeanDifference(expected, got), 20.0) << "the page shows the view's picture";
}

}  // namespace
}  // namespace korvo
