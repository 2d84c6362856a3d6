// The main window opens clips by their path: Open File (Ctrl+O, the file
// dialog), Open Folder (a recorder's local backup), drops, and refusals that
// leave the playing clip alone. Real clips from korvo-clip, the real engine,
// offscreen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/recording_source.h"
#include "app/settings.h"
#include "engine/display_ctrl_thread.h"
#include "menus.h"
#include "platform/message_box.h"
#include "strings.h"
#include "support/backup_folder.h"
#include "ui/dialog_support.h"
#include "ui/korvo_player_dlg.h"
#include "ui/search_slider.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

std::mutex g_boxLock;
std::vector<std::string> g_boxes;  // guarded by g_boxLock
void RecordBox(const std::string&, const std::string& text) {
  std::lock_guard<std::mutex> g(g_boxLock);
  g_boxes.push_back(text);
}
std::vector<std::string> Boxes() {
  std::lock_guard<std::mutex> g(g_boxLock);
  return g_boxes;
}

uint64_t Ms(StreamTime t) { return uint64_t{t.seconds} * 1000 + t.microseconds / 1000; }

class OpenSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    TempDir& d = *dir_;
    // A clip for another operating system: 2 MB of random bytes from "MZ".
    const std::string image = d / "image.bin";
    ASSERT_TRUE(test::WriteForeignImage(image, 2 * 1024 * 1024));
    mz_ = d / "evidence.exe";
    auto r = test::MakeClipBehindImage(mz_, image, {"--synth", "channel=0,size=320x240,duration=4,fps=10,audio=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // What plays while others are opened: long enough to outlast a test,
    // another channel and another day.
    playing_ = d / "playing.clip";
    r = test::MakeClip(playing_,
                       {"--synth", "channel=5,size=176x144,duration=20,fps=10,audio=0,start=2021-06-01 08:00:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A local backup of three cameras; the third lost its index.
    const std::string three = d / "three.clip";
    r = test::MakeClip(three, {"--synth", "channel=0,size=160x120,duration=3,fps=10,audio=0", "--synth",
                               "channel=1,size=160x120,duration=3,fps=10,audio=0", "--synth",
                               "channel=2,size=160x120,duration=3,fps=10,audio=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    folder_ = d / "backup";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    ASSERT_TRUE(test::CutBackupFolder(three, folder_, {"cam1", "cam2", "cam3"}));
    ASSERT_EQ(unlink((folder_ + "/cam3.index").c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  using TempDir = test::TempDir;

  void SetUp() override {
    CreateFolderTree(GetWorkFolder());
    SetMessageBoxObserver(&RecordBox);
    std::lock_guard<std::mutex> g(g_boxLock);
    g_boxes.clear();
  }
  void TearDown() override {
    dlg_.reset();
    SetMessageBoxObserver(nullptr);
    SetFolderPicker(nullptr);
  }

  // A player started without recordings.
  void StartBare() {
    dlg_ = std::make_unique<CKorvoPlayer2Dlg>(RecordingSource{}, PlayerViewOptions{false, false});
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
  }
  // A player started on `path`, playing.
  void StartOn(const std::string& path) {
    RecordingSource source;
    std::string error;
    ASSERT_TRUE(OpenRecordingSource(path, &source, &error)) << error;
    dlg_ = std::make_unique<CKorvoPlayer2Dlg>(std::move(source), PlayerViewOptions{false, false});
    dlg_->show();
    ASSERT_TRUE(WaitPlaying(path));
  }
  bool WaitPlaying(const std::string& path) {
    return PumpUntil(
        [&] {
          return dlg_->source().path == path && dlg_->playing() && dlg_->clipEndSeconds() != 0 &&
                 dlg_->engine()->GetState() == EngineState::kRunning;
        },
        20000);
  }
  // The engine's clock goes on.
  bool ClockMoves() {
    const uint64_t before = Ms(dlg_->engine()->GetClock());
    QTest::qWait(400);
    return Ms(dlg_->engine()->GetClock()) > before;
  }
  QString TitleLabel() { return qobject_cast<QLabel*>(dlg_->Control(ctl::kTitle))->text(); }

  static TempDir* dir_;
  static std::string mz_, playing_, folder_;
  std::unique_ptr<CKorvoPlayer2Dlg> dlg_;
};

test::TempDir* OpenSourceTest::dir_ = nullptr;
std::string OpenSourceTest::mz_, OpenSourceTest::playing_, OpenSourceTest::folder_;

// Runs `act` on the first modal widget of type T once it shows (inside the
// command's own modal loop).
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
    if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      act(modal);
    }
  });
  poll->start(20);
}

TEST_F(OpenSourceTest, ABarePlayerOffersOpenAndCtrlOPlaysAClipBehindAForeignImage) {
  StartBare();
  EXPECT_TRUE(dlg_->offersOpen());
  EXPECT_TRUE(dlg_->Control(ctl::kOpenFile)->isVisible());
  EXPECT_TRUE(dlg_->Control(ctl::kOpenFolder)->isVisible());
  EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("Korvo Player"));
  EXPECT_TRUE(dlg_->pathList().empty());
  EXPECT_TRUE(Boxes().empty()) << "an installed player says nothing at start";
  // One pane says how to open a clip; it goes once one plays.
  EXPECT_TRUE(dlg_->view()->renderer()->OpenHint());
  EXPECT_EQ(dlg_->view()->renderer()->GetSplitCount(), 1);

  QStringList filters;
  WhenModal<QFileDialog>([&](QFileDialog* d) {
    filters = d->nameFilters();
    // The user types the path and presses Enter.
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
      d->reject();
      return;
    }
    name->setText(QString::fromStdString(mz_));
    QTest::keyClick(name, Qt::Key_Return);
  });
  QTest::keyClick(dlg_.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(WaitPlaying(mz_)) << (Boxes().empty() ? "" : Boxes().back());
  EXPECT_TRUE(filters.contains(QStringLiteral("All files (*)"))) << filters.join(';').toStdString();
  EXPECT_TRUE(filters.front().contains(QStringLiteral("*.exe"))) << "recorders' clips end in .exe";
  EXPECT_EQ(dlg_->pathList(), std::vector<std::string>{mz_});
  EXPECT_FALSE(dlg_->view()->renderer()->OpenHint());
  EXPECT_TRUE(dlg_->singleRecording());
  EXPECT_EQ(dlg_->channelMask(), 1u);
  // Four seconds of pictures: the last one lies in the fourth second.
  EXPECT_EQ(dlg_->clipEndSeconds() - dlg_->clipBeginSeconds(), 3u);
  EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("evidence.exe \u2014 Korvo Player"));
  EXPECT_EQ(TitleLabel(), dlg_->windowTitle());
  EXPECT_TRUE(ClockMoves());
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// A drop on the picture replaces what plays with the dropped clip or
// folder; nothing of the old clip stays in the controls.
TEST_F(OpenSourceTest, ADropOpensTheClipOrFolderInPlaceOfThePlayingOne) {
  struct Case {
    const char* name;
    std::string path;
    uint32_t mask;
    int recordings;
  } cases[] = {{"clip", mz_, 0b1, 1}, {"folder", folder_, 0b11, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOn(playing_);
    ASSERT_EQ(dlg_->channelMask(), 1u << 5);
    const uint32_t oldBegin = dlg_->clipBeginSeconds();
    ASSERT_TRUE(PumpUntil([&] { return dlg_->Slider(ctl::kSeekSlider)->hasCoverage(); }, 10000));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.path))});
    QWidget* target = dlg_->view();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_TRUE(WaitPlaying(c.path)) << (Boxes().empty() ? "" : Boxes().back());
    EXPECT_EQ(dlg_->channelMask(), c.mask);
    EXPECT_EQ(static_cast<int>(dlg_->pathList().size()), c.recordings);
    EXPECT_NE(dlg_->clipBeginSeconds(), oldBegin);
    CSearchSlider* seek = dlg_->Slider(ctl::kSeekSlider);
    EXPECT_EQ(seek->maximum(), static_cast<int>(dlg_->clipEndSeconds() - dlg_->clipBeginSeconds()));
    // The coverage shown is the new clip's: within its span, not the old 20 s.
    ASSERT_TRUE(PumpUntil([&] { return seek->hasCoverage(); }, 10000));
    for (const auto& span : seek->coverage()) EXPECT_LE(span.to, seek->maximum());
    EXPECT_TRUE(ClockMoves());
    dlg_.reset();
  }
}

// Open Folder: the picker starts at OPENFOLDERPATH; the two complete
// recordings play as a set, the third is named in one message.
TEST_F(OpenSourceTest, OpenFolderPlaysTheCompleteRecordingsAndNamesTheRestOnce) {
  StartBare();
  ASSERT_TRUE(WriteSetting(setting::kGeneral, setting::kOpenFolderPath, dir_->path()));
  QString seeded;
  SetFolderPicker([&](const QString& start, QString* chosen) {
    seeded = start;
    *chosen = QString::fromStdString(folder_);
    return true;
  });
  QTest::mouseClick(dlg_->Control(ctl::kOpenFolder), Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_TRUE(WaitPlaying(folder_)) << (Boxes().empty() ? "" : Boxes().back());
  EXPECT_EQ(seeded.toStdString(), dir_->path());
  EXPECT_EQ(ReadSetting("", setting::kGeneral, setting::kOpenFolderPath), folder_);
  EXPECT_EQ(dlg_->pathList(), (std::vector<std::string>{folder_ + "/cam1.h264", folder_ + "/cam2.h264"}));
  EXPECT_FALSE(dlg_->singleRecording());
  EXPECT_EQ(dlg_->channelMask(), 0b11u);
  EXPECT_TRUE(dlg_->Control(ctl::kSplit4)->isVisible());
  EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("backup \u2014 Korvo Player"));
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("cam3.h264"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("cam3.index"), std::string::npos) << boxes[0];
  EXPECT_EQ(boxes[0].find("cam1"), std::string::npos) << boxes[0];
  EXPECT_TRUE(ClockMoves());
}

// Whatever cannot be opened is refused with its cause and the file; the
// clip that plays goes on.
TEST_F(OpenSourceTest, ARefusedSourceIsNamedWithItsCauseAndThePlayingClipGoesOn) {
  TempDir d;
  const std::string text = d / "notes.exe";
  test::WriteBytes(text, reinterpret_cast<const uint8_t*>("not a clip at all"), 17);
  const std::string empty = d / "empty.clip";
  test::WriteBytes(empty, nullptr, 0);
  const std::string noIndex = d / "noindex";
  ASSERT_EQ(mkdir(noIndex.c_str(), 0755), 0);
  test::WriteBytes(noIndex + "/readme.txt", reinterpret_cast<const uint8_t*>("x"), 1);
  const std::string fifo = d / "camera.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = d / "locked.exe";
  ASSERT_TRUE(std::filesystem::copy_file(mz_, locked));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const std::string missing = d / "gone.exe";
  struct Case {
    const char* name;
    std::string path;
    std::string cause;
    bool chosenInDialog;  // through the open-file command's check
  } cases[] = {
      {"not a clip", text, "is not a clip", false},
      {"empty file", empty, "the file is 0 bytes", false},
      {"folder without index", noIndex, LoadStringById(IDS_NO_FILES_IN_FOLDER), false},
      {"not a regular file", fifo, "not a regular file", false},
      {"unreadable", locked, "Permission denied", false},
      {"missing", missing, LoadStringById(IDS_FILE_NOT_FOUND), true},
  };
  StartOn(playing_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == locked && geteuid() == 0) {
      std::printf("[  NOTE    ] %s: skipped, root reads a file of mode 000\n", c.name);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(g_boxLock);
      g_boxes.clear();
    }
    EXPECT_FALSE(c.chosenInDialog ? dlg_->OpenChosenFile(c.path) : dlg_->OpenSource(c.path));
    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.cause), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(c.path), std::string::npos) << "names the file: " << boxes[0];
    EXPECT_EQ(dlg_->source().path, playing_);
    EXPECT_EQ(dlg_->pathList(), std::vector<std::string>{playing_});
    EXPECT_EQ(dlg_->channelMask(), 1u << 5);
    EXPECT_TRUE(dlg_->playing());
    EXPECT_TRUE(ClockMoves());
  }
  EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("playing.clip \u2014 Korvo Player"));
}

// The context menu opens the file dialog as Ctrl+O does; cancelling it
// changes nothing.
TEST_F(OpenSourceTest, TheContextMenuOpensTheFileDialog) {
  StartOn(playing_);
  std::unique_ptr<QMenu> menu(dlg_->MakeContextMenu());
  QAction* open = menu->findChild<QAction*>(QString::number(kCmdOpenFile));
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isEnabled());
  QString directory;
  WhenModal<QFileDialog>([&](QFileDialog* d) {
    directory = d->directory().absolutePath();
    d->reject();
  });
  open->trigger();
  EXPECT_EQ(directory.toStdString(), dir_->path()) << "starts beside the playing clip";
  EXPECT_EQ(dlg_->source().path, playing_);
  EXPECT_TRUE(ClockMoves());
}

}  // namespace
}  // namespace korvo
