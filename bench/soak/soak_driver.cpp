// Drives the player's view, engine and decode workers for a long run, the way
// a reviewer uses the player: play, 8x, reverse 4x in turn, a seek every 10
// seconds, the layout changed every 25 seconds, the clip played again when it
// ends; the first minute goes through every layout at every speed. Prints the resident set size every 10 seconds and ends with the
// window's own shutdown (engine stopped and joined, view destroyed).
//
//   korvo_soak_driver CLIP SECONDS
//
// Output lines: "rss <seconds> <kB>", then "soak: done after <n> commands".
// Exit status 0 after a clean shutdown, 1 when the clip cannot be loaded or
// the engine does not start.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/payload.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "platform/message_box.h"

namespace {

using korvo::CDisplayCtrlThread;
using korvo::CDlgPlayerCtrl;
using korvo::StreamTime;

// Seconds between seeks, phase changes and layout changes.
constexpr int kSeekEvery = 10;
constexpr int kPhaseEvery = 15;
constexpr int kLayoutEvery = 25;
constexpr int kRssEvery = 10;
constexpr int kWarmUpSeconds = 60;
constexpr int kWarmUpStep = 4;
constexpr int kLayouts[] = {16, 4, 9, 1, 36};

long ResidentKilobytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    std::getline(in, key);
  }
  return -1;
}

// The engine's reports, read by the driver's timer on the UI thread.
class SoakOwner final : public korvo::IEngineOwner {
 public:
  void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (id == korvo::kMsgBeginTime) begin_ = static_cast<uint32_t>(wParam);
    if (id == korvo::kMsgEndTime) end_ = static_cast<uint32_t>(wParam);
    if (id == korvo::kMsgPlaying) playing_ = true;
    if (id == korvo::kMsgStopped && lParam != 0) finished_ = true;
  }
  std::string WindowTitle() override { return "korvo soak"; }

  // --- lock_ guards every field below.
  std::mutex lock_;
  uint32_t begin_ = 0, end_ = 0;
  bool playing_ = false;
  bool finished_ = false;
};

class SoakRun {
 public:
  SoakRun(std::string clip, int seconds) : clip_(std::move(clip)), seconds_(seconds) {}

  int Start() {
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
    if (!engine_->CreateThread(true)) return Fail("the engine does not start");
    engine_->ResumeThread();
    const int count = korvo::GetClipPayloadTable().fileCount;
    paths_.assign(static_cast<size_t>(count > 0 ? count : 0), clip_);
    engine_->LoadRecordings(&paths_, count == 1);

    QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
    tick_.start(1000);
    return 0;
  }

 private:
  static int Fail(const char* why) {
    std::fprintf(stderr, "soak: %s\n", why);
    return 1;
  }

  void Tick() {
    ++second_;
    if (second_ % kRssEvery == 0) {
      std::printf("rss %d %ld\n", second_, ResidentKilobytes());
      std::fflush(stdout);
    }
    if (second_ >= seconds_) {
      ShutDown();
      return;
    }
    uint32_t begin, end;
    bool finished;
    {
      std::lock_guard<std::mutex> guard(owner_->lock_);
      begin = owner_->begin_;
      end = owner_->end_;
      finished = owner_->finished_;
      owner_->finished_ = false;
    }
    if (end <= begin) return;  // not started yet
    if (finished) Command([&] { engine_->Play(true); });
    if (second_ < kWarmUpSeconds) {
      WarmUp();
    } else if (second_ % kPhaseEvery == 0) {
      SetSpeed((second_ / kPhaseEvery) % 3);
    }
    if (second_ % kSeekEvery == 0) {
      // A fixed walk over the clip, the same in every run.
      seed_ = seed_ * 1103515245u + 12345u;
      const uint32_t at = begin + (seed_ >> 8) % (end - begin + 1);
      Command([&] { engine_->SeekTo(StreamTime{at, 0}); });
    }
    if (second_ >= kWarmUpSeconds && second_ % kLayoutEvery == 0) {
      const int panes = kLayouts[(second_ / kLayoutEvery) % std::size(kLayouts)];
      Command([&] { engine_->ShowPanes(panes, true); });
    }
  }

  void SetSpeed(int phase) {
    switch (phase) {
      case 0: Command([&] { engine_->Play(); }); break;
      case 1: Command([&] { engine_->ChangeSpeed(8); }); break;
      default: Command([&] { engine_->ChangeSpeed(-4); }); break;
    }
  }

  // The first minute shows every layout at every speed once (4 s each),
  // so that what a combination allocates the first time it comes up (a
  // layout's panes, the batches of fast play over many panes) is there
  // before the memory is measured against that minute.
  void WarmUp() {
    if (second_ % kWarmUpStep != 0) return;
    const int combination = second_ / kWarmUpStep;
    const int speeds = 3;
    const int panes = kLayouts[(combination / speeds) % std::size(kLayouts)];
    if (combination % speeds == 0) Command([&] { engine_->ShowPanes(panes, true); });
    SetSpeed(combination % speeds);
  }

  template <class F>
  void Command(F f) {
    f();
    ++commands_;
  }

  // The window's shutdown order: engine stopped, quit and joined, then the
  // view.
  void ShutDown() {
    tick_.stop();
    engine_->StopAndQuit();
    engine_.reset();
    view_.reset();
    window_.reset();
    std::printf("soak: done after %d commands\n", commands_);
    std::fflush(stdout);
    QCoreApplication::quit();
  }

  std::string clip_;
  int seconds_;
  int second_ = 0;
  int commands_ = 0;
  uint32_t seed_ = 20181;
  std::vector<std::string> paths_;
  std::shared_ptr<SoakOwner> owner_ = std::make_shared<SoakOwner>();
  std::unique_ptr<QWidget> window_;
  std::shared_ptr<CDlgPlayerCtrl> view_;
  std::shared_ptr<CDisplayCtrlThread> engine_;
  QTimer tick_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvo_soak_driver CLIP SECONDS\n");
    return 2;
  }
  korvo::SetHeadlessMessages(true);
  if (!korvo::LoadClipPayload(argv[1])) return 1;
  QApplication app(argc, argv);
  SoakRun run(argv[1], std::atoi(argv[2]));
  if (run.Start() != 0) return 1;
  return app.exec();
}
