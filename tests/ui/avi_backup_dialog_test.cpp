// The AVI backup dialog with the real worker and writer on clips made by
// korvo-clip; ffprobe reads what it wrote.
#include <gtest/gtest.h>

#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>

#include "display/player_view.h"
#include "export/avi_test_support.h"
#include "export/backup_test_support.h"
#include "ui/avi_backup_dialog.h"
#include "ui/dialog_test_support.h"
#include "ui/ui_progress.h"

namespace korvo {
namespace {

using test::Control;
using test::PumpUntil;

// begin_ is this moment in recorder seconds. The captions and start labels in the OpenCase table
// spell out the same date and time, so they have to change with it.
constexpr const char* kClipStart = "2018-05-03 14:25:30";
// Has to match the channels synthesised in SetUpTestSuite. Reports count channels from one, so
// these two appear there as CH-1 and CH-3.
constexpr uint32_t kChannelMask = 0b101;  // channels 0 and 2

// One clip is made for the whole suite and shared; settings, view and output folder are set up
// anew for each test. A test calls Open, works the controls by their numeric ids and then pumps
// events until the dialog has a report.
class AviBackupDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    clip_ = *dir_ / "two.clip";
    // Six seconds at 25 pictures a second give 150 pictures per channel, the number the export
    // test looks for in the report.
    const test::ProcessResult r = test::MakeClip(clip_, {"--synth", "channel=0,duration=6,fps=25,audio=1",
                                                         "--synth", "channel=2,duration=6,fps=25,audio=0"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    // Takes the clip and everything the tests exported with it, since every out_ folder lies
    // inside this one.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // The tests store the date order, save path and format. A leftover "mkv", for example, would
    // break the check that AVI is chosen at first.
    test::FreshSettings();
    ASSERT_TRUE(test::LoadPayloadOf(clip_));
    view_ = CDlgPlayerCtrl::Create(nullptr, PlayerViewOptions{false, false});
    begin_ = test::RecorderSeconds(kClipStart);
    // The end second belongs to the range: begin_ to begin_ + 5 covers six seconds, which is why
    // all 6 * 25 = 150 pictures are expected.
    end_ = begin_ + 5;
    // A folder per test keeps AviFiles from counting another test's exports. A parameterised test
    // has a slash in its name, as in WithTheDaylightSavingFormOfItsRange/NoOverlap, so this can be
    // more than one level deep.
    out_ = *dir_ / ("out-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    CreateFolderTree(out_);
  }
  void TearDown() override {
    // The dialog was built on the view, so it goes first.
    dialog_.reset();
    view_.reset();
  }

  // Builds a dialog over the clip's range and both channels, then puts out_ into its path field. A
  // second call constructs the new dialog and then destroys the old one, so a reference from an
  // earlier Open must not be used afterwards.
  CAVIBackupDialog& Open(OverlapRange overlap = {}) {
    // The same clip stands in for each file of the payload table, so the list is as long as the
    // table says.
    const std::vector<std::string> paths(static_cast<size_t>(GetClipPayloadTable().fileCount), clip_);
    dialog_ = std::make_unique<CAVIBackupDialog>(view_, paths, begin_, end_, kChannelMask, overlap);
    Control<QLineEdit>(dialog_.get(), 1024)->setText(QString::fromStdString(out_));
    return *dialog_;
  }
  QCheckBox* Box(int id) { return Control<QCheckBox>(dialog_.get(), id); }
  QPushButton* Button(int id) { return Control<QPushButton>(dialog_.get(), id); }
  // The report is filled when a job completes or is cancelled. After a Stop it stays empty, so
  // waiting here for a stopped job would run into the timeout.
  bool WaitForReport(int timeoutMs = 60000) {
    return PumpUntil([&] { return !dialog_->lastReport().empty(); }, timeoutMs);
  }
  // The length is tested before the suffix because size() - 4 would wrap around for a shorter
  // name.
  std::vector<std::string> AviFiles() {
    std::vector<std::string> avis;
    for (const std::string& f : test::FilesBelow(out_))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".avi") == 0) avis.push_back(f);
    return avis;
  }

  static test::TempDir* dir_;
  static std::string clip_;
  // Records the messages and questions of the dialog and gives the queued answers in order, so
  // that no test hangs on a message box.
  test::ShownMessages shown_;
  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::unique_ptr<CAVIBackupDialog> dialog_;
  uint32_t begin_ = 0, end_ = 0;
  std::string out_;
};

test::TempDir* AviBackupDialogTest::dir_ = nullptr;
std::string AviBackupDialogTest::clip_;

// How the dialog opens for a clip's overlap range and date order.
struct OpenCase {
  const char* name;
  int64_t overlapStart, overlapEnd;  // offsets from the clip's begin; both 0 for none
  // Picks how the caption writes the date: in the table 0 gives 2018-05-03, 1 gives 05-03-2018, 4
  // gives 05/03/2018, and the unknown 9 leaves the date out.
  int dateOrder;
  // In the table: 0 without an overlap, 1 inside the overlap before its last hour, 2 within that
  // last hour.
  int namingMode;
  // Shifted means the time is shown one hour later; marked means the check box beside it is
  // visible and ticked. No case has both for the same end.
  bool beginShifted, beginMarked, endShifted, endMarked;
  const char* caption;
  const char* startLabel;
};

class AviBackupDialogOpens : public AviBackupDialogTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(AviBackupDialogOpens, WithTheDaylightSavingFormOfItsRange) {
  const OpenCase& c = GetParam();
  ASSERT_TRUE(WriteSetting(setting::kCapture, setting::kFileNameType, c.dateOrder));
  OverlapRange overlap;
  // A default OverlapRange means no overlap. The offsets are 64-bit, so a negative one such as
  // -86400 gives the same time a day earlier.
  if (c.overlapStart != 0 || c.overlapEnd != 0)
    overlap = {static_cast<uint32_t>(begin_ + c.overlapStart), static_cast<uint32_t>(begin_ + c.overlapEnd)};
  CAVIBackupDialog& d = Open(overlap);
  EXPECT_EQ(d.dlsNamingMode(), c.namingMode);
  EXPECT_EQ(d.beginShifted(), c.beginShifted);
  EXPECT_EQ(d.endShifted(), c.endShifted);
  // isHidden is asked because the dialog is never shown here: isVisible would be false for every
  // child.
  EXPECT_EQ(!Box(1083)->isHidden(), c.beginMarked);
  EXPECT_EQ(Box(1083)->isChecked(), c.beginMarked);
  EXPECT_FALSE(Box(1083)->isEnabled()) << "the marks only show the state";
  EXPECT_EQ(!Box(1084)->isHidden(), c.endMarked);
  EXPECT_EQ(d.windowTitle().toStdString(), c.caption);
  EXPECT_EQ(Control<QLabel>(&d, 1086)->text().toStdString(), c.startLabel);
  // 14:25:30 becomes 15:25:30 when shifted. Recorder seconds are handled as UTC seconds since the
  // epoch, so the two numbers compare directly.
  const uint32_t shown = begin_ + (c.beginShifted ? 3600 : 0);
  EXPECT_EQ(Control<QDateTimeEdit>(&d, 1061)->dateTime().toSecsSinceEpoch(), shown);
  // Only the clip's channels can be chosen; they start chosen.
  for (int ch = 0; ch < 32; ++ch) {
    // With the mask 0b101 this is true for 0 and 2 only, which are the boxes 2000 and 2002.
    const bool present = (kChannelMask >> ch) & 1;
    EXPECT_EQ(Box(2000 + ch)->isEnabled(), present) << ch;
    EXPECT_EQ(Box(2000 + ch)->isChecked(), present) << ch;
  }
  EXPECT_TRUE(Box(2032)->isHidden());
  // 1059 is Start and 1060 is Stop. Channels are already chosen, so Start is ready, while Stop
  // waits for a running job.
  EXPECT_TRUE(Button(1059)->isEnabled());
  EXPECT_FALSE(Button(1060)->isEnabled());
}

// The clip runs 14:25:30 .. 14:25:35 on 2018-05-03.
INSTANTIATE_TEST_SUITE_P(
    Ranges, AviBackupDialogOpens,
    ::testing::Values(
        OpenCase{"NoOverlap", 0, 0, 0, 0, false, false, false, false, "AVI Backup - 2018-05-03",
                 "Start Time (2018/05/03 14:25:30)"},
        OpenCase{"InsideTheShiftedPart", -86400, 10 * 86400, 1, 1, true, false, true, false, "AVI Backup - 05-03-2018",
                 "Start Time (2018/05/03 15:25:30)"},
        // The overlap ends at 15:00:00 the same day: 14:25 is its last hour.
        OpenCase{"InTheLastHour", -86400, 34 * 60 + 30, 4, 2, false, true, false, true, "AVI Backup - 05/03/2018",
                 "Start Time (2018/05/03 14:25:30)"},
        OpenCase{"UnknownDateOrder", 0, 0, 9, 0, false, false, false, false, "AVI Backup - ",
                 "Start Time (2018/05/03 14:25:30)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AviBackupDialogTest, StartRefusesWhatCannotBeExported) {
  CAVIBackupDialog& d = Open();
  // Both channels start chosen, so these two clicks leave none.
  Box(2000)->click();
  Box(2002)->click();
  EXPECT_FALSE(Button(1059)->isEnabled()) << "Start needs a channel";
  // Called directly because a disabled button takes no click; Start checks the channels for
  // itself.
  d.Start();
  // One channel is enough again, so the next refusal is about the path alone.
  Box(2002)->click();
  Control<QLineEdit>(&d, 1024)->setText(QStringLiteral("relative/folder"));
  d.Start();
  Control<QLineEdit>(&d, 1024)->setText(QString::fromStdString(out_));
  // An end equal to the beginning is refused.
  Control<QDateTimeEdit>(&d, 1062)->setDateTime(QDateTime::fromSecsSinceEpoch(begin_, Qt::UTC));
  d.Start();
  EXPECT_EQ(shown_.texts(), (std::vector<std::string>{"No channel selected.", "Invalid path.", "Invalid time."}));
  EXPECT_EQ(d.worker(), nullptr);
}

TEST_F(AviBackupDialogTest, ExportsTheChosenChannelsAndReportsWhatWasWritten) {
  CAVIBackupDialog& d = Open();
  d.show();
  QTest::mouseClick(Button(1059), Qt::LeftButton);
  EXPECT_FALSE(Button(1059)->isEnabled());
  EXPECT_TRUE(Button(1060)->isEnabled());
  ASSERT_TRUE(WaitForReport());
  auto* bar = Control<CUIProgress>(&d, 1058);
  EXPECT_EQ(CUIProgress::PercentText(bar->value(), bar->minimum(), bar->maximum()).toStdString(), "100.0%");
  EXPECT_FALSE(d.isVisible()) << "the dialog ends after a completed job";
  const std::string& report = d.lastReport();
  // rfind with position 0 looks at the start only, so this asks whether the report begins with the
  // text.
  EXPECT_EQ(report.rfind("AVI Backup complete.", 0), 0u) << report;
  // Every picture of the six seconds of both channels.
  EXPECT_NE(report.find("CH-1: 1 file(s), 150 picture(s)"), std::string::npos) << report;
  EXPECT_NE(report.find("CH-3: 1 file(s), 150 picture(s)"), std::string::npos) << report;
  // The evidence sheet goes with every export, and the report names it.
  const size_t at = report.find("\nReport: ");
  ASSERT_NE(at, std::string::npos) << report;
  // 9 is the length of "\nReport: ", so the path starts there and runs to the next line break. If
  // the report ends without one, substr stops at the end of the text.
  const std::string pdf = report.substr(at + 9, report.find('\n', at + 1) - (at + 9));
  EXPECT_EQ(pdf.substr(pdf.rfind('/') + 1), "export-report.pdf") << report;
  EXPECT_TRUE(std::filesystem::exists(pdf)) << pdf;
  const std::vector<std::string> avis = AviFiles();
  ASSERT_EQ(avis.size(), 2u);
  for (const std::string& avi : avis) {
    EXPECT_EQ(test::ProbeErrors(avi), "") << avi;
    EXPECT_EQ(test::ProbeStream(avi, "v")["codec_name"], "h264") << avi;
  }
  EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kBackupPath), out_) << "the save path is kept";
}

TEST_F(AviBackupDialogTest, TheChosenFormatIsWrittenAndRemembered) {
  {
    // The block ends the life of this reference before Open is called again and destroys the
    // dialog behind it.
    CAVIBackupDialog& d = Open();
    auto* format = Control<QComboBox>(&d, CAVIBackupDialog::kFormatList);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->currentData().toString().toStdString(), "avi") << "AVI until another is chosen";
    format->setCurrentIndex(format->findData(QStringLiteral("mkv")));
    d.Start();
    EXPECT_FALSE(format->isEnabled()) << "the format stays while the job runs";
    ASSERT_TRUE(WaitForReport());
    // Matroska takes the recorded sound unchanged, which is why ffprobe must find pcm_mulaw in the
    // files below.
    EXPECT_NE(d.lastReport().find("sound: the recorded G.711 mu-law, 8000 Hz, byte for byte"), std::string::npos)
        << d.lastReport();
  }
  std::vector<std::string> mkvs;
  for (const std::string& f : test::FilesBelow(out_))
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".mkv") == 0) mkvs.push_back(f);
  ASSERT_EQ(mkvs.size(), 2u);
  EXPECT_TRUE(AviFiles().empty());
  for (const std::string& mkv : mkvs) EXPECT_EQ(test::ProbeStream(mkv, "a")["codec_name"], "pcm_mulaw") << mkv;
  EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kBackupFormat), "mkv");
  // A new dialog has to pick the format up from the settings, as the old one's list is gone.
  CAVIBackupDialog& again = Open();
  EXPECT_EQ(Control<QComboBox>(&again, CAVIBackupDialog::kFormatList)->currentData().toString().toStdString(), "mkv");
}

TEST_F(AviBackupDialogTest, AnExistingFileIsOverwrittenKeptOrEndsTheJob) {
  // First export: both files exist afterwards.
  Open().Start();
  ASSERT_TRUE(WaitForReport());
  // Both files must be there, or the next run would have nothing to ask about.
  ASSERT_EQ(AviFiles().size(), 2u);

  // Yes for CH-1, No for CH-3: CH-1 rewritten in place, CH-3 under " (2)".
  shown_.Answer({QMessageBox::Yes, QMessageBox::No});
  // The same range and folder give the same file names, so each channel meets an existing file.
  Open().Start();
  ASSERT_TRUE(WaitForReport());
  std::vector<std::string> avis = AviFiles();
  // CH-1 still has one file, and CH-3 has its old one and the numbered one.
  ASSERT_EQ(avis.size(), 3u);
  const auto numbered = std::find_if(avis.begin(), avis.end(), [](const std::string& f) {
    return f.find(" (2).avi") != std::string::npos;
  });
  ASSERT_NE(numbered, avis.end());
  EXPECT_NE(numbered->find("[CH03]"), std::string::npos) << *numbered;
  ASSERT_EQ(shown_.questions().size(), 2u);
  EXPECT_EQ(shown_.questions()[0].rfind("File already exist. Overwrite?\n(", 0), 0u);
  for (const std::string& avi : avis) EXPECT_EQ(test::ProbeErrors(avi), "") << avi;

  // Cancel ends the job; it is reported as cancelled, not complete.
  shown_.Answer({QMessageBox::Cancel});
  CAVIBackupDialog& d = Open();
  // Shown so that the visibility check after the cancel means something.
  d.show();
  d.Start();
  ASSERT_TRUE(WaitForReport());
  EXPECT_EQ(d.lastReport().rfind("AVI Backup cancelled.", 0), 0u) << d.lastReport();
  EXPECT_TRUE(d.isVisible()) << "a cancelled job leaves the dialog open";
  EXPECT_TRUE(Button(1059)->isEnabled());
  // The cancelled run has added no file to the three.
  EXPECT_EQ(AviFiles().size(), 3u);
}

TEST_F(AviBackupDialogTest, StopAsksWhileTheWorkerWaitsAndStopsOnYes) {
  CAVIBackupDialog& d = Open();
  d.show();
  d.Start();
  // Waits until the export is well under way, so that Stop meets a working worker and not one that
  // is still starting.
  ASSERT_TRUE(PumpUntil([&] { return d.worker()->ProgressCount() > 5; }, 20000));
  // While the question is open the worker stands still.
  int during = -1, after = -2;
  // Runs in place of the message box, while the dialog waits for the answer, so both counts are
  // taken with the question open.
  SetQuestionResponder([&](const QString&, const QString& text) {
    EXPECT_EQ(text.toStdString(), "Stop AVI backup?");
    during = d.worker()->ProgressCount();
    // Time in which a worker that had not paused would move the count on.
    QThread::msleep(300);
    after = d.worker()->ProgressCount();
    return QMessageBox::No;
  });
  QTest::mouseClick(Button(1060), Qt::LeftButton);
  EXPECT_LE(after - during, 1) << "one group may be in hand when the question comes";
  EXPECT_TRUE(d.running()) << "No lets the export go on";
  EXPECT_FALSE(Button(1059)->isEnabled());

  SetQuestionResponder([](const QString&, const QString&) { return QMessageBox::Yes; });
  QTest::mouseClick(Button(1060), Qt::LeftButton);
  // Already true when the click returns: the stop is finished inside the click, with no events
  // pumped in between.
  EXPECT_FALSE(d.running());
  EXPECT_EQ(d.worker()->Result().status, BackupJobStatus::Stopped);
  EXPECT_TRUE(Button(1059)->isEnabled());
  EXPECT_FALSE(Button(1060)->isEnabled());
  // No completion message follows a stop.
  QTest::qWait(1200);
  EXPECT_TRUE(d.lastReport().empty()) << d.lastReport();
  EXPECT_TRUE(d.isVisible());
}

TEST_F(AviBackupDialogTest, ClosingWhileRunningAsksAndCancelLetsItGoOn) {
  CAVIBackupDialog& d = Open();
  d.show();
  d.Start();
  ASSERT_TRUE(PumpUntil([&] { return d.worker()->ProgressCount() > 2; }, 20000));
  // One answer for each of the two close calls: the first is taken back, the second stops the job
  // and lets the dialog go.
  shown_.Answer({QMessageBox::Cancel, QMessageBox::Ok});
  d.close();
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(d.running());
  d.close();
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.running());
  EXPECT_EQ(shown_.questions(), (std::vector<std::string>{"Stop AVI backup?", "Stop AVI backup?"}));
}

}  // namespace
}  // namespace korvo
