// Drives the player for a long run the way a reviewer uses it: play, 8x,
// reverse 4x in turn, a seek every 10 seconds, the layout changed every 25
// seconds, the clip played again when it ends; the first minute goes
// through every layout at every speed and seeks at each of them. Prints the
// resident set size and the allocator's figures every 10 seconds and ends
// the way the user does.
//
//   korvo_soak_driver [--engine] CLIP SECONDS
//
// By default the player's own main window is driven with the user's input:
// the fast-forward and rewind buttons are clicked until the speed is
// reached, the seek bar is clicked where the walk goes, the split button
// of the next layout is clicked (only when another layout is shown: the
// button of the layout shown pages on through the 36 slots, and the pages
// past a clip's channels are empty panes that decode nothing, so every
// layout stays on the page of the clip's first channels), Space plays the
// clip again when it has ended, and the Exit
// button ends the run. With --engine the player's view, engine and decode
// workers are hosted in a bare window and driven through the engine's owner
// operations instead (the commands the window's handlers issue), for
// comparing the two.
//
// Output lines every 10 seconds: "rss <seconds> <kB>", "parts <seconds>
// <anonymous kB> <file kB> <shared kB>" (the parts of the RSS), "heap
// <seconds> <in use kB> <held kB>" (mallinfo2: bytes handed out, bytes the
// allocator holds), "state <seconds> speed <n> panes <n> first <slot of the
// first pane> commands <n>"; at
// the end "soak: done after <n> commands". Exit status 0 after a clean
// shutdown (engine stopped and joined, view destroyed); 1 when the clip
// cannot be loaded, the engine does not start, the window does not close,
// or a run longer than the warm-up never showed one of the schedule's
// speeds or layouts (the player did not do what it was told; a layout
// counts on the page that starts with the clip's first channel).
//
// Environment, for quick investigations: KORVO_SOAK_TICK_MS shortens the
// driver's second (the schedule keeps its order, commands come more often);
// KORVO_SOAK_TRIM=1 calls malloc_trim before every sample, to tell memory
// the allocator keeps from memory in use.
#include <malloc.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/payload.h"
#include "app/settings.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "platform/allocator.h"
#include "platform/message_box.h"
#include "ui/korvo_player_dlg.h"
#include "ui/search_slider.h"
#include "ui/skin_button.h"

namespace {

using korvo::CDisplayCtrlThread;
using korvo::CDlgPlayerCtrl;
using korvo::CKorvoPlayer2Dlg;
using korvo::StreamTime;

// Seconds between seeks, phase changes and layout changes.
constexpr int kSeekEvery = 10;
constexpr int kPhaseEvery = 15;
constexpr int kLayoutEvery = 25;
constexpr int kRssEvery = 10;
constexpr int kWarmUpSeconds = 60;
constexpr int kWarmUpStep = 4;
constexpr int kLayouts[] = {16, 4, 9, 1, 36};
constexpr int kSpeeds[] = {1, 8, -4};
constexpr int kSpeedCount = static_cast<int>(std::size(kSpeeds));

int TickMilliseconds() {
  const char* text = std::getenv("KORVO_SOAK_TICK_MS");
  const int ms = text ? std::atoi(text) : 0;
  return ms > 0 ? ms : 1000;
}

// The resident set size and its parts, from /proc/self/status: anonymous
// memory (the heap, thread stacks), pages of mapped files (libraries, fonts)
// and shared memory (the X server's picture buffers).
struct Resident {
  long totalKb = -1;
  long anonKb = -1;
  long fileKb = -1;
  long shmemKb = -1;
};

Resident SampleResident() {
  Resident r;
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    long* field = key == "VmRSS:"     ? &r.totalKb
                  : key == "RssAnon:" ? &r.anonKb
                  : key == "RssFile:" ? &r.fileKb
                  : key == "RssShmem:" ? &r.shmemKb
                                       : nullptr;
    if (field) in >> *field;
    std::getline(in, key);
  }
  return r;
}

// Bytes in use (small chunks of every arena plus mmapped blocks) and bytes
// the allocator holds from the system. A live heap that stays flat while
// the RSS rises is the allocator's high-water mark, not a leak.
struct HeapFigures {
  long inUseKb = 0;
  long heldKb = 0;
};

HeapFigures SampleHeap() {
  const struct mallinfo2 info = mallinfo2();
  HeapFigures f;
  f.inUseKb = static_cast<long>((info.uordblks + info.hblkhd) / 1024);
  f.heldKb = static_cast<long>((info.arena + info.hblkhd) / 1024);
  return f;
}

// What the user does at one second of the run.
struct Commands {
  int panes = 0;          // a layout to show, 0 for none
  int speed = 0;          // a speed to reach, 0 for none
  bool seek = false;
  uint32_t seekPermille = 0;  // where the seek goes, in thousandths of the clip
};

// The schedule, the same in every run. The first minute shows every layout
// at every speed once (4 s each) and seeks once in each of these
// combinations, so that every operation the run repeats has been done in
// every state it is repeated in before the memory is measured against that
// minute: what a combination allocates or first fills the first time it
// comes up (a layout's panes, the batches of fast play over many panes) is
// there by then. What depends on the machine's load rather than on the
// commands can still come first later: the decoder input queues are
// written only as deep as the decoders have ever fallen behind (at most
// 1.125 MiB a channel before they are emptied), so the first deep backlog
// raises the RSS once by up to that much per visible channel; the window's
// frame-rate control usually keeps the decoders from falling that far.
class Schedule {
 public:
  Commands At(int second) {
    Commands c;
    if (second < kWarmUpSeconds) {
      if (second % kWarmUpStep == 0) {
        const int combination = second / kWarmUpStep;
        if (combination % kSpeedCount == 0) {
          c.panes = kLayouts[(combination / kSpeedCount) % std::size(kLayouts)];
        }
        c.speed = kSpeeds[combination % kSpeedCount];
      }
    } else {
      if (second % kPhaseEvery == 0) c.speed = kSpeeds[(second / kPhaseEvery) % kSpeedCount];
      if (second % kLayoutEvery == 0) c.panes = kLayouts[(second / kLayoutEvery) % std::size(kLayouts)];
    }
    // The warm-up seeks in every combination, half way through it; the
    // run every kSeekEvery seconds.
    const bool seek = second < kWarmUpSeconds ? second % kWarmUpStep == kWarmUpStep / 2 : second % kSeekEvery == 0;
    if (seek) {
      seed_ = seed_ * 1103515245u + 12345u;
      c.seek = true;
      c.seekPermille = (seed_ >> 8) % 1001;
    }
    return c;
  }

 private:
  uint32_t seed_ = 20181;
};

// One way of carrying the commands out.
class Player {
 public:
  virtual ~Player() = default;
  virtual bool Start(const std::string& clip) = 0;
  // False while the clip's range is not known yet.
  virtual bool Ready() = 0;
  // Called every second before the commands: plays the clip again when it
  // has ended.
  virtual void KeepPlaying() = 0;
  virtual void Run(const Commands& c) = 0;
  // Called ten times a second.
  virtual void Follow() {}
  // Ends as the user does; true when the engine was stopped and joined
  // and the view destroyed.
  virtual bool ShutDown() = 0;
  // Speed and panes as the player shows them now, and the slot of its
  // first pane.
  virtual void State(int* speed, int* panes, int* firstSlot) = 0;
  int commands() const { return commands_; }

 protected:
  int commands_ = 0;
};

// The engine's reports to the bare window of --engine.
class SoakOwner final : public korvo::IEngineOwner {
 public:
  void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (id == korvo::kMsgBeginTime) begin_ = static_cast<uint32_t>(wParam);
    if (id == korvo::kMsgEndTime) end_ = static_cast<uint32_t>(wParam);
    if (id == korvo::kMsgStopped && lParam != 0) finished_ = true;
  }
  std::string WindowTitle() override { return "korvo soak"; }

  // --- lock_ guards every field below.
  std::mutex lock_;
  uint32_t begin_ = 0, end_ = 0;
  bool finished_ = false;
};

// --engine: the view, engine and decode workers, driven through the
// engine's owner operations.
class EnginePlayer final : public Player {
 public:
  bool Start(const std::string& clip) override {
    window_ = std::make_unique<QWidget>();
    window_->resize(960, 600);
    view_ = CDlgPlayerCtrl::Create(window_.get());
    view_->resize(960, 600);
    view_->renderer()->SetTitleSwitch(true);
    for (int slot = 0; slot < 32; ++slot) view_->renderer()->SetFramesPerKeyFrame(slot, 30);
    window_->show();
    engine_ = std::make_shared<CDisplayCtrlThread>();
    engine_->SetView(std::weak_ptr<korvo::IPlayerViewPort>(view_));
    engine_->SetOwner(std::weak_ptr<korvo::IEngineOwner>(owner_));
    if (!engine_->CreateThread(true)) return false;
    engine_->ResumeThread();
    const int count = korvo::GetClipPayloadTable().fileCount;
    paths_.assign(static_cast<size_t>(count > 0 ? count : 0), clip);
    engine_->LoadRecordings(&paths_, count == 1);
    return true;
  }

  bool Ready() override {
    std::lock_guard<std::mutex> guard(owner_->lock_);
    begin_ = owner_->begin_;
    end_ = owner_->end_;
    return end_ > begin_;
  }

  void KeepPlaying() override {
    bool finished;
    {
      std::lock_guard<std::mutex> guard(owner_->lock_);
      finished = owner_->finished_;
      owner_->finished_ = false;
    }
    if (finished) Count([&] { engine_->Play(true); });
  }

  void Run(const Commands& c) override {
    if (c.panes != 0 && c.panes != view_->PaneCount()) Count([&] { engine_->ShowPanes(c.panes, true); });
    if (c.speed == 1) Count([&] { engine_->Play(); });
    if (c.speed != 0 && c.speed != 1) Count([&] { engine_->ChangeSpeed(c.speed); });
    if (c.seek) {
      const uint32_t at = begin_ + static_cast<uint32_t>(static_cast<uint64_t>(end_ - begin_) * c.seekPermille / 1000);
      Count([&] { engine_->SeekTo(StreamTime{at, 0}); });
    }
  }

  void State(int* speed, int* panes, int* firstSlot) override {
    *speed = engine_->GetSpeed();
    *panes = view_->PaneCount();
    *firstSlot = view_->PaneOrder()[0];
  }

  // The window's shutdown order: engine stopped, quit and joined, then the
  // view.
  bool ShutDown() override {
    engine_->StopAndQuit();
    engine_.reset();
    view_.reset();
    window_.reset();
    return true;
  }

 private:
  template <class F>
  void Count(F f) {
    f();
    ++commands_;
  }

  uint32_t begin_ = 0, end_ = 0;
  std::vector<std::string> paths_;
  std::shared_ptr<SoakOwner> owner_ = std::make_shared<SoakOwner>();
  std::unique_ptr<QWidget> window_;
  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::shared_ptr<CDisplayCtrlThread> engine_;
};

// The player's main window, driven with clicks and keys.
class WindowPlayer final : public Player {
 public:
  bool Start(const std::string& clip) override {
    window_ = std::make_unique<CKorvoPlayer2Dlg>(clip);
    window_->show();
    return window_->view() != nullptr && window_->engine() != nullptr;
  }

  bool Ready() override { return window_->clipEndSeconds() > window_->clipBeginSeconds(); }

  // The clip has ended (the window shows it stopped; the run never
  // pauses): Space plays it again from its start, as it would for a user.
  void KeepPlaying() override {
    notPlayingTicks_ = window_->playing() ? 0 : notPlayingTicks_ + 1;
    if (notPlayingTicks_ < 2) return;
    QTest::keyClick(window_.get(), Qt::Key_Space);
    ++commands_;
    notPlayingTicks_ = -2;  // give the engine time to report that it plays
  }

  void Run(const Commands& c) override {
    if (c.panes != 0 && (!window_->view() || c.panes != window_->view()->PaneCount())) Click(SplitButton(c.panes));
    if (c.speed != 0) wantedSpeed_ = c.speed;
    if (c.seek) ClickSeekBar(c.seekPermille);
  }

  // The speed buttons step through 1, 2, 4, 8 (fast forward) and -1, -2,
  // -4, -8 (rewind), each click one step once the engine has taken the
  // previous one.
  void Follow() override {
    CDisplayCtrlThread* engine = window_->engine();
    if (!engine || !window_->playing()) return;
    const int speed = engine->GetSpeed();
    if (speed == wantedSpeed_) return;
    if (speed == speedAtClick_ && ++waitedTenths_ < 10) return;
    speedAtClick_ = speed;
    waitedTenths_ = 0;
    Click(window_->Button(wantedSpeed_ > 0 ? korvo::ctl::kFastForward : korvo::ctl::kRewind));
  }

  void State(int* speed, int* panes, int* firstSlot) override {
    *speed = window_->engine() ? window_->engine()->GetSpeed() : 0;
    *panes = window_->view() ? window_->view()->PaneCount() : 0;
    *firstSlot = window_->view() ? window_->view()->PaneOrder()[0] : -1;
  }

  // Exit, as the user ends the player: the window stops and joins the
  // engine and destroys the view as it closes.
  bool ShutDown() override {
    Click(window_->Button(korvo::ctl::kExit));
    const bool closed = !window_->isVisible() && window_->engine() == nullptr && window_->view() == nullptr;
    window_.reset();
    return closed;
  }

 private:
  QWidget* SplitButton(int panes) const {
    switch (panes) {
      case 1: return window_->Control(korvo::ctl::kSplit1);
      case 4: return window_->Control(korvo::ctl::kSplit4);
      case 9: return window_->Control(korvo::ctl::kSplit9);
      case 10: return window_->Control(korvo::ctl::kSplit10);
      case 16: return window_->Control(korvo::ctl::kSplit16);
      default: return window_->Control(korvo::ctl::kSplit36);
    }
  }

  // A click on the seek bar moves the thumb there and seeks on release.
  void ClickSeekBar(uint32_t permille) {
    QWidget* bar = window_->Slider(korvo::ctl::kSeekSlider);
    if (!bar) return;
    const int width = bar->width() > 2 ? bar->width() - 2 : 1;
    const QPoint at(1 + static_cast<int>(static_cast<int64_t>(width) * permille / 1000), bar->height() / 2);
    Click(bar, at);
  }

  void Click(QWidget* widget, QPoint at = QPoint()) {
    if (!widget || !widget->isEnabled() || !widget->isVisible()) return;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
    ++commands_;
  }

  std::unique_ptr<CKorvoPlayer2Dlg> window_;
  int wantedSpeed_ = 1;
  int speedAtClick_ = 0;
  int waitedTenths_ = 0;
  int notPlayingTicks_ = 0;
};

class SoakRun {
 public:
  SoakRun(std::unique_ptr<Player> player, int seconds) : player_(std::move(player)), seconds_(seconds) {}

  bool Start(const std::string& clip) {
    if (!player_->Start(clip)) return false;
    const int tick = TickMilliseconds();
    QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
    QObject::connect(&follow_, &QTimer::timeout, [this] {
      player_->Follow();
      NoteState();
    });
    tick_.start(tick);
    follow_.start(tick / 10 > 0 ? tick / 10 : 1);
    return true;
  }

  int status() const { return status_; }

 private:
  void Tick() {
    ++second_;
    if (second_ % kRssEvery == 0) Sample();
    if (second_ >= seconds_) {
      Finish();
      return;
    }
    if (!player_->Ready()) return;  // not started yet
    player_->KeepPlaying();
    if (!started_) {
      // The warm-up's first combination, whatever layout the clip opened in.
      started_ = true;
      Commands first;
      first.panes = kLayouts[0];
      first.speed = kSpeeds[0];
      player_->Run(first);
    }
    player_->Run(schedule_.At(second_));
  }

  void Sample() {
    if (trim_) malloc_trim(0);
    const HeapFigures heap = SampleHeap();
    const Resident rss = SampleResident();
    std::printf("rss %d %ld\n", second_, rss.totalKb);
    std::printf("parts %d %ld %ld %ld\n", second_, rss.anonKb, rss.fileKb, rss.shmemKb);
    std::printf("heap %d %ld %ld\n", second_, heap.inUseKb, heap.heldKb);
    int speed = 0, panes = 0, first = -1;
    player_->State(&speed, &panes, &first);
    std::printf("state %d speed %d panes %d first %d commands %d\n", second_, speed, panes, first,
                player_->commands());
    std::fflush(stdout);
  }

  // Every speed and layout of the schedule as the player showed it.
  // A layout counts only on the page of the clip's first channels: a page
  // of slots without channels decodes nothing.
  void NoteState() {
    int speed = 0, panes = 0, first = -1;
    player_->State(&speed, &panes, &first);
    for (size_t i = 0; i < std::size(kSpeeds); ++i) {
      if (speed == kSpeeds[i]) speedSeen_[i] = true;
    }
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
      if (panes == kLayouts[i] && first == 0) layoutSeen_[i] = true;
    }
  }

  // A run past the warm-up that never showed one of the schedule's speeds
  // or layouts measured a player that did not do what it was told (a
  // control that moved or no longer answers).
  bool ReachedEveryState() const {
    if (seconds_ <= kWarmUpSeconds) return true;
    bool all = true;
    for (size_t i = 0; i < std::size(kSpeeds); ++i) {
      if (speedSeen_[i]) continue;
      std::fprintf(stderr, "soak: the player never played at speed %d\n", kSpeeds[i]);
      all = false;
    }
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
      if (layoutSeen_[i]) continue;
      std::fprintf(stderr, "soak: the player never showed %d panes from the clip's first channel on\n", kLayouts[i]);
      all = false;
    }
    return all;
  }

  void Finish() {
    tick_.stop();
    follow_.stop();
    const int commands = player_->commands();
    const bool reached = ReachedEveryState();
    const bool clean = player_->ShutDown();
    player_.reset();
    if (clean && reached) {
      std::printf("soak: done after %d commands\n", commands);
    } else {
      if (!clean) std::fprintf(stderr, "soak: the window did not stop its engine and close\n");
      status_ = 1;
    }
    std::fflush(stdout);
    QCoreApplication::exit(status_);
  }

  std::unique_ptr<Player> player_;
  int seconds_;
  int second_ = 0;
  int status_ = 0;
  bool started_ = false;
  bool trim_ = std::getenv("KORVO_SOAK_TRIM") != nullptr;
  Schedule schedule_;
  bool speedSeen_[std::size(kSpeeds)] = {};
  bool layoutSeen_[std::size(kLayouts)] = {};
  QTimer tick_;
  QTimer follow_;
};

void CreateWorkFolder() { korvo::CreateFolderTree(korvo::GetWorkFolder()); }

}  // namespace

int main(int argc, char** argv) {
  const bool engineOnly = argc == 4 && std::strcmp(argv[1], "--engine") == 0;
  if (argc != 3 && !engineOnly) {
    std::fprintf(stderr, "usage: korvo_soak_driver [--engine] CLIP SECONDS\n");
    return 2;
  }
  const char* clip = argv[argc - 2];
  const int seconds = std::atoi(argv[argc - 1]);
  // As the player's own start does.
  korvo::SetUpAllocator();
  korvo::CFreePageReturner returner;
  returner.Start();
  korvo::SetHeadlessMessages(true);
  if (!korvo::LoadClipPayload(clip, &CreateWorkFolder)) return 1;
  QApplication app(argc, argv);
  // The run ends when the driver says so, not when the window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  std::unique_ptr<Player> player;
  if (engineOnly) {
    player = std::make_unique<EnginePlayer>();
  } else {
    player = std::make_unique<WindowPlayer>();
  }
  SoakRun run(std::move(player), seconds);
  if (!run.Start(clip)) {
    std::fprintf(stderr, "soak: the player does not start on %s\n", clip);
    return 1;
  }
  return app.exec();
}
