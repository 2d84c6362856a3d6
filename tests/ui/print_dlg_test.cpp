// Print: where the picture lands on the page, the preview of the real view,
// and a page printed through a real CUPS scheduler and the PDF printer's filters.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrintDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

// --- A real printer: a CUPS scheduler of the test's own, with a queue that
// runs the system's filters for a PDF printer and writes the page to a file.
// Its own configuration, spool and socket keep it apart from the machine's
// scheduler and from whatever queues and rights the machine has.

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Runs `command`, returning its exit status and what it printed.
int ShellOutput(const std::string& command, std::string* out) {
  out->clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  return pclose(pipe);
}

bool WriteText(const QString& path, const QString& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

class PrivateScheduler {
 public:
  // Everything the scheduler keeps lives in a folder of its own. Its filters
  // run as another user when it runs as root, so that folder is not under the
  // test's private one.
  bool Start(std::string* why) {
    if (!home_.isValid()) return Fail("cannot make a folder for the scheduler: " + home_.errorString().toStdString(), why);
    const QString root = home_.path();
    root_ = root;
    const QStringList dirs{"spool/tmp", "cache", "state", "log", "ppd", "out"};
    for (const QString& d : dirs)
      if (!QDir().mkpath(root + "/" + d)) return Fail("cannot make " + (root + "/" + d).toStdString(), why);
    // The scheduler's filters run as another user when it runs as root: they
    // enter the root and the job's files, and the file device writes the page.
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(root.toStdString(), fs::perms(0755), error);
    if (!error) fs::permissions((root + "/out").toStdString(), fs::perms(0777), error);
    if (error) return Fail("cannot set the rights under " + root.toStdString() + ": " + error.message(), why);
    const QString conf = "Listen " + Socket() +
                         "\nLogLevel info\nDefaultAuthType None\nWebInterface No\nBrowsing No\n"
                         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
                         "</Policy>\n";
    const QString files = "ServerRoot " + root + "\nRequestRoot " + root + "/spool\nTempDir " + root +
                          "/spool/tmp\nCacheDir " + root + "/cache\nStateDir " + root + "/state\nAccessLog " +
                          root + "/log/access_log\nErrorLog " + root + "/log/error_log\nPageLog " + root +
                          "/log/page_log\nFileDevice Yes\n";
    if (!WriteText(root + "/cupsd.conf", conf) || !WriteText(root + "/cups-files.conf", files))
      return Fail("cannot write the scheduler's configuration under " + root.toStdString(), why);
    cupsd_.setProcessChannelMode(QProcess::MergedChannels);
    cupsd_.start("cupsd", {"-f", "-c", root + "/cupsd.conf", "-s", root + "/cups-files.conf"});
    if (!cupsd_.waitForStarted(10000)) return Fail("cupsd does not start: " + cupsd_.errorString().toStdString(), why);
    std::string out;
    // lpstat -r says whether the scheduler runs, and exits 0 either way.
    const bool up = PumpUntil(
        [&] { return ShellOutput(Env() + "lpstat -r", &out) == 0 && out == "scheduler is running\n"; }, 15000);
    if (!up) return Fail("cupsd does not answer: " + out + QString(cupsd_.readAll()).toStdString(), why);
    return true;
  }
  ~PrivateScheduler() {
    if (cupsd_.state() == QProcess::NotRunning) return;
    cupsd_.terminate();
    if (!cupsd_.waitForFinished(10000)) cupsd_.kill();
    cupsd_.waitForFinished(5000);
  }
  QString Socket() const { return root_ + "/cups.sock"; }
  QString Output() const { return root_ + "/out/page"; }
  // The prefix that sends a command-line tool to this scheduler.
  std::string Env() const { return "LC_ALL=C CUPS_SERVER='" + Socket().toStdString() + "' "; }
  std::string ErrorLog() const {
    QFile log(root_ + "/log/error_log");
    if (!log.open(QIODevice::ReadOnly)) return std::string();
    // The lines that say what happened, not every argument and variable of a filter.
    std::string text;
    for (const QByteArray& line : log.readAll().split('\n'))
      if (!line.contains("] argv[") && !line.contains("] envp[")) text += line.toStdString() + "\n";
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }

 private:
  static bool Fail(const std::string& text, std::string* why) {
    *why = text;
    return false;
  }
  QTemporaryDir home_{QDir::tempPath() + "/korvo-cups-XXXXXX"};
  QString root_;
  QProcess cupsd_;
};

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
  const char* ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
  if (Shell("command -v cupsd >/dev/null && command -v lpadmin >/dev/null && command -v gs >/dev/null") != 0 ||
      !QFileInfo::exists(ppd))
    GTEST_SKIP() << "cupsd, lpadmin, gs or the PDF printer's description is missing (scripts/bootstrap installs them)";
  PrivateScheduler scheduler;
  std::string why;
  ASSERT_TRUE(scheduler.Start(&why)) << why;
  // The printing library reads where its scheduler is once, at its first use;
  // ctest runs this test in a process of its own.
  setenv("CUPS_SERVER", scheduler.Socket().toUtf8().constData(), 1);
  struct ForgetServer {
    ~ForgetServer() { unsetenv("CUPS_SERVER"); }
  } forgetServer;
  const std::string queue = "KorvoTestPDF";
  std::string out;
  ASSERT_EQ(ShellOutput(scheduler.Env() + "lpadmin -p " + queue + " -E -v 'file://" +
                            scheduler.Output().toStdString() + "' -P " + ppd + " && " + scheduler.Env() +
                            "lpadmin -d " + queue,
                        &out),
            0)
      << out << scheduler.ErrorLog();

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

  // The job is done when the queue has no job left that is not completed.
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::string jobs;
        return QFileInfo(scheduler.Output()).size() > 0 &&
               ShellOutput(scheduler.Env() + "lpstat -o " + queue, &jobs) == 0 && jobs.empty();
      },
      60000))
      << "no page in " << scheduler.Output().toStdString() << "\n" << scheduler.ErrorLog();

  const std::string pages = dir_->path() + "/page";
  ASSERT_EQ(ShellOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r60 -o '" + pages + "%d.png' '" +
                            scheduler.Output().toStdString() + "'",
                        &out),
            0)
      << out;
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
