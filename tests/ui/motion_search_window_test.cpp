// The motion search in the main window on the motion scene: the panel's
// search finds the box's spans, the slider shows them as its motion strip,
// and `]` / `[` bring the pane to each span's first picture, the very
// picture `--snapshot` writes for that time.
#include <gtest/gtest.h>

#include <QAction>
#include <QInputDialog>
#include <QListWidget>
#include <QTimer>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/settings.h"
#include "codec/decode_fixtures.h"
#include "display/player_view.h"
#include "display/video_renderer.h"
#include "engine/display_ctrl_thread.h"
#include "support/clip_maker.h"
#include "support/motion_scene.h"
#include "support/temp_dir.h"
#include "ui/korvo_player_dlg.h"
#include "ui/marks_panel.h"
#include "ui/motion_search.h"
#include "ui/search_slider.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

constexpr uint32_t kClipStart = 1525357530;  // korvo-clip's default start
// The snapshot's rows that carry the channel label above and the stamp below.
constexpr int kLabelRows = 40;
// A picture matches another this closely (dB) or not at all.
constexpr double kSamePicture = 40.0;

class MotionSearchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string stream = dir_ / "scene.h264";
    const test::ProcessResult encoded = test::EncodeMotionScene(stream);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    clip_ = dir_ / "scene.clip";
    const test::ProcessResult made = test::MakeClip(clip_, {"--annexb", stream + ",fps=25,channel=0"});
    ASSERT_EQ(made.status, 0) << made.err;
    PayloadCheck check = ReadClipPayload(clip_);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    CreateFolderTree(GetWorkFolder());
    host_ = std::make_unique<CKorvoPlayer2Dlg>(clip_);
    host_->show();
    ASSERT_TRUE(PumpUntil([&] { return host_->engine()->GetState() == EngineState::kRunning && host_->playing(); },
                          10000));
    ASSERT_TRUE(host_->engine()->PauseAndWait(5000));
  }
  void TearDown() override {
    if (host_) host_->close();
    host_.reset();
  }

  // The picture --snapshot writes for `second`, as packed BGRA rows.
  QImage Snapshot(uint32_t second) {
    const std::string out = dir_ / ("at" + std::to_string(second) + ".bmp");
    const test::ProcessResult shot = test::RunProcess(
        {clip_, "--snapshot", out, "--channel", "1", "--at", std::to_string(second)},
        {"HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + dir_.path()}, 30000);
    EXPECT_EQ(shot.status, 0) << shot.err;
    return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  }

  // How closely the pane's picture matches `shot` outside the label rows.
  double PaneAgainst(const QImage& shot) {
    PictureBuffer picture;
    if (host_->view()->renderer()->CopyPicture(0, &picture) != 1) return 0;
    if (picture.width != shot.width() || picture.height != shot.height() || picture.bytesPerPixel != 4) return 0;
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    return test::GreyPsnr(shot.constScanLine(kLabelRows), picture.Pixels() + kLabelRows * rowBytes, picture.width,
                          picture.height - 2 * kLabelRows);
  }

  test::TempDir dir_;
  std::string clip_;
  std::unique_ptr<CKorvoPlayer2Dlg> host_;
};

TEST_F(MotionSearchWindowTest, JumpsLandOnEachSpansFirstPicture) {
  std::unique_ptr<QMenu> menu(host_->MakeContextMenu());
  QAction* search = menu->findChild<QAction*>(QStringLiteral("searchMotion"));
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(search->isEnabled());
  search->trigger();
  auto* panel = host_->findChild<MotionSearchPanel*>(QStringLiteral("motionSearch"));
  ASSERT_NE(panel, nullptr);
  panel->findChild<QRadioButton*>(QStringLiteral("wholeClip"))->setChecked(true);
  QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("start")), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return !panel->scanning() && !panel->spans().empty(); }, 60000));
  ASSERT_EQ(panel->spans().size(), 2u);
  EXPECT_EQ(host_->Slider(ctl::kSeekSlider)->motionSpans().size(), 2u) << "the slider's motion strip";

  const uint32_t starts[] = {kClipStart + 5, kClipStart + 40};
  const QImage shots[] = {Snapshot(starts[0]), Snapshot(starts[1])};
  for (const QImage& shot : shots) ASSERT_FALSE(shot.isNull());
  // Forward through both spans, then back to the first.
  const struct {
    Qt::Key key;
    int span;
  } steps[] = {{Qt::Key_BracketRight, 0}, {Qt::Key_BracketRight, 1}, {Qt::Key_BracketLeft, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.span);
    QTest::keyClick(host_.get(), step.key);
    const QImage& shot = shots[step.span];
    EXPECT_TRUE(PumpUntil([&] { return PaneAgainst(shot) >= kSamePicture; }, 5000))
        << "the pane differs from --snapshot at the span's start: " << PaneAgainst(shot) << " dB";
    EXPECT_EQ(host_->engine()->GetClock().seconds, starts[step.span]);
    const int64_t start = panel->spans()[static_cast<size_t>(step.span)].start;
    EXPECT_EQ(host_->engine()->GetClock().microseconds, static_cast<uint32_t>(start % 1000000));
  }
}

// Shift+drag over the pane draws the region in the picture's samples; the
// search then looks there only and still finds both of the box's spans.
TEST_F(MotionSearchWindowTest, AShiftDragSetsTheRegionOfTheSearch) {
  CDlgPlayerCtrl* view = host_->view();
  ASSERT_EQ(view->renderer()->GetSplitCount(), 1);
  const PixelRect pane = VideoRenderer::GetPaneRect(view->width(), view->height(), 0, 1);
  // The picture samples 140..240 x 110..170 (where the box runs) on the pane.
  const auto at = [&](int x, int y) {
    return QPoint(pane.left + x * pane.Width() / test::kSceneWidth, pane.top + y * pane.Height() / test::kSceneHeight);
  };
  QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, at(140, 110));
  QTest::mouseMove(view, at(190, 140));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, at(240, 170));
  auto* panel = host_->findChild<MotionSearchPanel*>(QStringLiteral("motionSearch"));
  ASSERT_NE(panel, nullptr) << "the drag opens the search";
  const MotionRegion region = panel->target().region;
  // Within a pane pixel of the samples asked for.
  const int slackX = test::kSceneWidth / pane.Width() + 2, slackY = test::kSceneHeight / pane.Height() + 2;
  EXPECT_NEAR(region.x, 140, slackX);
  EXPECT_NEAR(region.y, 110, slackY);
  EXPECT_NEAR(region.x + region.w, 240, slackX);
  EXPECT_NEAR(region.y + region.h, 170, slackY);

  panel->findChild<QRadioButton*>(QStringLiteral("wholeClip"))->setChecked(true);
  QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("start")), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return !panel->scanning() && !panel->spans().empty(); }, 60000));
  EXPECT_EQ(panel->spans().size(), 2u);
}

// Answers the next note question with `note` once it is asked.
void AnswerNote(const QString& note) {
  QTimer::singleShot(0, [note] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* ask = qobject_cast<QInputDialog*>(w); ask != nullptr && ask->isVisible()) {
        ask->setTextValue(note);
        ask->accept();
        return;
      }
    }
    AnswerNote(note);  // not up yet
  });
}

// A mark made with M and a note is on the slider and in the list, is there
// again after a restart, seeks on a double-click, and is gone for good once
// deleted with Del.
TEST_F(MotionSearchWindowTest, MarksSurviveARestartUntilDeleted) {
  const StreamTime at{kClipStart + 12, 480000};
  ASSERT_TRUE(host_->engine()->SeekTo(at));
  ASSERT_TRUE(PumpUntil([&] { return host_->engine()->ShownPictureTime(0) == at; }, 5000));
  AnswerNote(QStringLiteral("the gate opens"));
  QTest::keyClick(host_.get(), Qt::Key_M);
  auto* panel = host_->findChild<MarksPanel*>(QStringLiteral("marks"));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return panel->marks().marks().size() == 1; }, 5000));
  const ClipMark made{0, int64_t{at.seconds} * 1000000 + at.microseconds, "the gate opens"};
  EXPECT_EQ(panel->marks().marks()[0], made);
  EXPECT_EQ(host_->Slider(ctl::kSeekSlider)->marks(), std::vector<int64_t>{12});

  // A restart: a new window on the same clip finds the mark.
  host_->close();
  host_ = std::make_unique<CKorvoPlayer2Dlg>(clip_);
  host_->show();
  ASSERT_TRUE(PumpUntil([&] { return host_->engine()->GetState() == EngineState::kRunning && host_->playing(); },
                        10000));
  ASSERT_TRUE(host_->engine()->PauseAndWait(5000));
  ASSERT_TRUE(PumpUntil([&] { return host_->Slider(ctl::kSeekSlider)->marks().size() == 1; }, 5000));
  panel = host_->findChild<MarksPanel*>(QStringLiteral("marks"));
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->marks().marks().size(), 1u);
  EXPECT_EQ(panel->marks().marks()[0], made);

  std::unique_ptr<QMenu> menu(host_->MakeContextMenu());
  menu->findChild<QAction*>(QStringLiteral("marks"))->trigger();
  ASSERT_TRUE(panel->isVisible());
  auto* list = panel->findChild<QListWidget*>(QStringLiteral("markList"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 1);
  EXPECT_TRUE(list->item(0)->text().contains(QStringLiteral("the gate opens")));
  const QRect row = list->visualItemRect(list->item(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_TRUE(PumpUntil([&] { return host_->engine()->ShownPictureTime(0) == at; }, 5000)) << "the double-click seeks";

  list->setCurrentRow(0);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_TRUE(panel->marks().marks().empty());
  EXPECT_TRUE(host_->Slider(ctl::kSeekSlider)->marks().empty());
  ClipMarks stored;
  std::string error;
  ASSERT_TRUE(stored.Load(clip_, &error)) << error;
  EXPECT_TRUE(stored.marks().empty()) << "deleted in the store as well";
}

}  // namespace
}  // namespace korvo
