// The player's main window, view, decode workers and engine in one process
// (offscreen), on a 16-channel 704x480 30 fps clip, each figure against a
// peer measured in the same run:
//
//   idle:  loaded and paused, the process's CPU share of one core over N s,
//          against the same window playing the clip for the same time;
//   seek:  committed seeks (paused) to random times, from SeekTo until every
//          one of the 16 panes has composed a new picture; median, 95th
//          percentile and worst, against libavcodec decoding the 16 key
//          pictures such a seek needs at least (one thread, this process);
//   2x:    the process's CPU share of one core playing the clip in a
//          1280 x 720 window at QT_SCALE_FACTOR=2 (and 1.5), where the view
//          composes at device pixels, against the same clip played at 1 at
//          the same time (each in a process of its own), and the paints a
//          second at 2x against the clip's 30 fps.
//
// usage: view_bench [--idle-seconds N] [--seeks N] [--clip-seconds N] [--play-seconds N] [--play-rounds N]
//   defaults: 10 s idle, 50 seeks, a 30 s clip, 3 rounds of 10 s of play per scale.
#include <sys/resource.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QMetaObject>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/payload.h"
#include "bench_rows.h"
#include "display/player_view.h"
#include "display/video_renderer.h"
#include "engine/display_ctrl_thread.h"
#include "platform/message_box.h"
#include "ui/korvo_player_dlg.h"

namespace korvo {
namespace {

constexpr int kChannels = 16;
constexpr uint32_t kClipStart = 1525357530;  // 2018-05-03 14:25:30, korvo-clip's default start

using bench::MonotonicSeconds;
using bench::ProcessCpuSeconds;

bool WaitUntil(const std::function<bool()>& condition, double seconds) {
  const double end = MonotonicSeconds() + seconds;
  while (!condition()) {
    if (MonotonicSeconds() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool Run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "view_bench: failed: %s\n", command.c_str());
  return false;
}

// CPU share of one core of this process over `seconds`.
double CoreShareOver(double seconds) {
  const double cpu0 = ProcessCpuSeconds(), wall0 = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (ProcessCpuSeconds() - cpu0) / (MonotonicSeconds() - wall0);
}

// The peer of a seek: 16 key pictures decoded by libavcodec, each with a
// fresh decoder as after a seek; seconds.
double DecodeKeyPictures(const std::vector<uint8_t>& keyPicture) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!codec || !packet || !frame) return -1;
  const double start = MonotonicSeconds();
  int decoded = 0;
  for (int c = 0; c < kChannels; ++c) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) break;
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(keyPicture.size())) == 0) {
      std::memcpy(packet->data, keyPicture.data(), keyPicture.size());
      if (avcodec_send_packet(context, packet) == 0 && avcodec_send_packet(context, nullptr) == 0 &&
          avcodec_receive_frame(context, frame) == 0) {
        ++decoded;
      }
      av_packet_unref(packet);
    }
    avcodec_free_context(&context);
  }
  const double seconds = MonotonicSeconds() - start;
  av_frame_free(&frame);
  av_packet_free(&packet);
  return decoded == kChannels ? seconds : -1;
}

struct Options {
  double idleSeconds = 10;
  int seeks = 50;
  int clipSeconds = 30;
  double playSeconds = 10;
  int playRounds = 3;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// What a process playing the clip at one scale measured.
struct Played {
  double share = -1;  // of one core
  double paintsPerSecond = -1;
  double presentsPerSecond = -1;
  double ratio = 0;   // the device pixel ratio the view composed at
};

// The window plays the clip from its start: measures while it plays.
bool MeasurePlaying(CKorvoPlayer2Dlg& host, double seconds, Played* played) {
  CDlgPlayerCtrl* view = host.view();
  VideoRenderer* renderer = view ? view->renderer() : nullptr;
  if (!renderer) return false;
  const bool shown = WaitUntil(
      [&] {
        for (int s = 0; s < kChannels; ++s)
          if (renderer->PresentedPictureCount(s) == 0) return false;
        return true;
      },
      20);
  if (!shown) return false;
  // paintedFrames() belongs to the GUI thread.
  const auto painted = [&] {
    uint64_t n = 0;
    QMetaObject::invokeMethod(view, [&] { n = view->paintedFrames(); }, Qt::BlockingQueuedConnection);
    return n;
  };
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t paints0 = painted();
  const uint64_t presents0 = renderer->GetPresentGeneration();
  const double wall0 = MonotonicSeconds();
  played->share = CoreShareOver(seconds);
  const double wall = MonotonicSeconds() - wall0;
  played->paintsPerSecond = static_cast<double>(painted() - paints0) / wall;
  played->presentsPerSecond = static_cast<double>(renderer->GetPresentGeneration() - presents0) / wall;
  played->ratio = renderer->GetCompositionRatio();
  return true;
}

// Starts this program playing `clip` at `scale` in a process of its own;
// read its line with FinishPlaying.
FILE* StartPlaying(const char* self, const std::string& clip, const char* scale, double seconds) {
  const std::string command = std::string("QT_SCALE_FACTOR=") + scale + " exec '" + self + "' --play-child " +
                              bench::Format("%.1f", seconds) + " '" + clip + "'";
  return popen(command.c_str(), "r");
}

bool FinishPlaying(FILE* child, Played* played) {
  if (!child) return false;
  char line[256] = {0};
  bool read = false;
  while (std::fgets(line, sizeof line, child)) {
    if (std::sscanf(line, "PLAYED %lf %lf %lf %lf", &played->share, &played->paintsPerSecond, &played->ratio,
                    &played->presentsPerSecond) == 4)
      read = true;
  }
  return pclose(child) == 0 && read;
}

// Rounds of the same clip at 1, 1.5 and 2 at the same time; each figure is
// the median over the rounds of that round's ratio (a round's three
// processes share the machine's load alike).
bool MeasureScales(const char* self, const std::string& clip, double seconds, int rounds) {
  std::vector<double> share1, share15, share2, ratio15, ratio2, paints1, paints2, presents2;
  double deviceRatio15 = 0, deviceRatio2 = 0;
  for (int round = 0; round < rounds; ++round) {
    FILE* at1 = StartPlaying(self, clip, "1", seconds);
    FILE* at15 = StartPlaying(self, clip, "1.5", seconds);
    FILE* at2 = StartPlaying(self, clip, "2", seconds);
    Played one, oneAndHalf, two;
    const bool ok1 = FinishPlaying(at1, &one);
    const bool ok15 = FinishPlaying(at15, &oneAndHalf);
    const bool ok2 = FinishPlaying(at2, &two);
    if (!ok1 || !ok15 || !ok2 || one.share <= 0) {
      std::fprintf(stderr, "view_bench: a process playing at one scale failed\n");
      return false;
    }
    share1.push_back(one.share);
    share15.push_back(oneAndHalf.share);
    share2.push_back(two.share);
    ratio15.push_back(oneAndHalf.share / one.share);
    ratio2.push_back(two.share / one.share);
    paints1.push_back(one.paintsPerSecond);
    paints2.push_back(two.paintsPerSecond);
    presents2.push_back(two.presentsPerSecond);
    deviceRatio15 = oneAndHalf.ratio;
    deviceRatio2 = two.ratio;
  }
  const std::string peer = bench::Format("%.1f%% of a core at 1x", 100 * Percentile(share1, 0.5));
  const std::string what = bench::Format(", median of %d same-time rounds", rounds);
  bench::PrintRow(bench::Format("playing 16 x D1 30 fps at 2x (device ratio %.2f) vs 1x, CPU", deviceRatio2) + what,
                  bench::Format("%.1f%% of a core", 100 * Percentile(share2, 0.5)), peer, Percentile(ratio2, 0.5),
                  "<= 1.3");
  bench::PrintRow(
      bench::Format("playing 16 x D1 30 fps at 1.5x (device ratio %.2f) vs 1x, CPU", deviceRatio15) + what,
      bench::Format("%.1f%% of a core", 100 * Percentile(share15, 0.5)), peer, Percentile(ratio15, 0.5), "<= 1.3");
  // The most of any round: the limit holds for each.
  const double most2 = *std::max_element(paints2.begin(), paints2.end());
  const double most1 = *std::max_element(paints1.begin(), paints1.end());
  bench::PrintRow("paints a second at 2x, 16 x D1 30 fps, most of any round", bench::Format("%.1f", most2),
                  "30 fps video", most2 / 30, "ours <= 31");
  bench::PrintRow("paints a second at 1x, 16 x D1 30 fps, most of any round", bench::Format("%.1f", most1),
                  "30 fps video", most1 / 30, "ours <= 31");
  // One composition and present a tick.
  const double presents = Percentile(presents2, 0.5);
  bench::PrintRow("presents a second at 2x, 16 x D1 30 fps, median", bench::Format("%.1f", presents), "30 fps video",
                  presents / 30, "-");
  return true;
}

bool LoadClip(const std::string& clip) {
  PayloadCheck check = ReadClipPayload(clip, nullptr, 1);
  if (check.status != PayloadStatus::Ok) return false;
  GetClipPayloadTable() = check.table;
  SetHeadlessMessages(true);
  return true;
}

// One process of MeasureScales: plays `clip` at the scale of its
// environment and prints "PLAYED share paints-a-second ratio".
int PlayChild(const std::string& clip, double seconds, int argc, char** argv) {
  if (!LoadClip(clip)) return 1;
  QApplication app(argc, argv);
  Played played;
  bool ok = false;
  {
    CKorvoPlayer2Dlg host(clip);
    host.show();
    host.resize(1280, 720);
    std::thread measure([&] {
      ok = MeasurePlaying(host, seconds, &played);
      QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    measure.join();
    host.close();
  }
  if (!ok) return 1;
  std::printf("PLAYED %.5f %.3f %.3f %.3f\n", played.share, played.paintsPerSecond, played.ratio,
              played.presentsPerSecond);
  return 0;
}


// Runs on its own thread while the GUI thread runs the event loop; the
// engine's owner operations are all called from here.
bool Measure(CKorvoPlayer2Dlg& host, const Options& o, const std::vector<uint8_t>& keyPicture) {
  CDisplayCtrlThread* engine = host.engine();
  CDlgPlayerCtrl* view = host.view();
  VideoRenderer* renderer = view ? view->renderer() : nullptr;
  if (!engine || !renderer) return false;
  auto presented = [&](int slot) { return renderer->PresentedPictureCount(slot); };
  auto everyPaneShown = [&] {
    for (int s = 0; s < kChannels; ++s)
      if (presented(s) == 0) return false;
    return true;
  };
  if (!WaitUntil(everyPaneShown, 20)) {
    std::fprintf(stderr, "view_bench: the window did not show all 16 channels within 20 s\n");
    return false;
  }

  // Idle against playing.
  const double playing = CoreShareOver(std::min(o.idleSeconds, 5.0));
  engine->Pause();
  if (!WaitUntil([&] { return engine->GetState() == EngineState::kStopped; }, 5)) return false;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = CoreShareOver(o.idleSeconds);
  bench::PrintRow(bench::Format("idle, paused with 16 x D1, %.0f s", o.idleSeconds),
                  bench::Format("%.2f%% of a core", 100 * idle), bench::Format("%.1f%% playing", 100 * playing),
                  bench::Ratio(idle, playing), "ours <= 1");

  // Paused seeks to random times, away from the clip's last seconds.
  std::mt19937 random(16);
  std::uniform_int_distribution<int> second(0, o.clipSeconds - 3);
  std::uniform_int_distribution<int> micro(0, 999999);
  std::vector<double> latencies;
  int timedOut = 0;
  for (int i = 0; i < o.seeks; ++i) {
    std::array<uint64_t, kChannels> before{};
    for (int s = 0; s < kChannels; ++s) before[static_cast<size_t>(s)] = presented(s);
    const StreamTime t{kClipStart + static_cast<uint32_t>(second(random)), static_cast<uint32_t>(micro(random))};
    const double start = MonotonicSeconds();
    if (!engine->SeekTo(t)) return false;
    const bool shown = WaitUntil(
        [&] {
          for (int s = 0; s < kChannels; ++s)
            if (presented(s) == before[static_cast<size_t>(s)]) return false;
          return true;
        },
        2.0);
    latencies.push_back(MonotonicSeconds() - start);
    if (!shown) ++timedOut;
    // Let the group's remaining pictures settle before the next seek.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const double peer = DecodeKeyPictures(keyPicture);
  if (peer <= 0) return false;
  const double p50 = Percentile(latencies, 0.5), p95 = Percentile(latencies, 0.95);
  const double worst = *std::max_element(latencies.begin(), latencies.end());
  const std::string peerText = bench::Format("%.1f ms decoding 16 key pictures", peer * 1e3);
  const std::string what = bench::Format("seek to a picture in all 16 panes, %d seeks", o.seeks);
  bench::PrintRow(what + ", median", bench::Format("%.1f ms", p50 * 1e3), peerText, p50 / peer, "-");
  bench::PrintRow(what + ", 95th percentile", bench::Format("%.1f ms", p95 * 1e3), peerText, p95 / peer,
                  "ours <= 150");
  bench::PrintRow(what + ", worst" + (timedOut ? bench::Format(" (%d timed out)", timedOut) : std::string()),
                  bench::Format("%.1f ms", worst * 1e3), peerText, worst / peer, "-");
  std::printf("seek latencies (ms):");
  for (double l : latencies) std::printf(" %.0f", l * 1e3);
  std::printf("\n");
  return true;
}

}  // namespace
}  // namespace korvo

int main(int argc, char** argv) {
  korvo::Options o;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 4 && !std::strcmp(argv[1], "--play-child")) {
    qputenv("KORVO_AUDIO_DEVICE", "null");
    char home[] = "/tmp/korvo-view-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    qputenv("HOME", home);
    qputenv("XDG_RUNTIME_DIR", home);
    const int status = korvo::PlayChild(argv[3], std::atof(argv[2]), 1, argv);
    std::system((std::string("rm -rf '") + home + "'").c_str());
    return status;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--idle-seconds")) o.idleSeconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seeks")) o.seeks = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--clip-seconds")) o.clipSeconds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--play-seconds")) o.playSeconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--play-rounds")) o.playRounds = std::atoi(argv[i + 1]);
  }
  // Playing starts a few seconds into the clip and must end before it does.
  if (o.clipSeconds < 5 || o.seeks < 1 || o.idleSeconds <= 0 || o.playSeconds <= 0 || o.playRounds < 1 ||
      o.playSeconds > o.clipSeconds - 8) {
    std::fprintf(stderr, "usage: %s [--idle-seconds N] [--seeks N] [--clip-seconds N>=5] [--play-seconds N<=clip-8] [--play-rounds N]\n",
                 argv[0]);
    return 2;
  }
  qputenv("KORVO_AUDIO_DEVICE", "null");
  char dirTemplate[] = "/tmp/korvo-view-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  qputenv("HOME", dir.c_str());
  qputenv("XDG_RUNTIME_DIR", dir.c_str());

  std::string recordings;
  for (int c = 0; c < korvo::kChannels; ++c) {
    recordings += " --synth channel=" + std::to_string(c) + ",size=704x480,fps=30,duration=" +
                  std::to_string(o.clipSeconds);
  }
  const std::string clip = dir + "/clip", key = dir + "/key.h264";
  const bool made =
      korvo::Run(std::string(KORVO_CLIP_PATH) + " --player /usr/bin/true --out " + clip + recordings + " >/dev/null") &&
      korvo::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=704x480:rate=30 -frames:v 1 "
                 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -f h264 " + key);
  std::ifstream keyFile(key, std::ios::binary);
  const std::vector<uint8_t> keyPicture((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
  if (!made || keyPicture.empty() || !korvo::LoadClip(clip)) {
    std::fprintf(stderr, "view_bench: could not make the clip in %s\n", dir.c_str());
    return 1;
  }

  QApplication app(argc, argv);
  bool ok = false;
  {
    korvo::CKorvoPlayer2Dlg host(clip);
    host.show();
    host.resize(1280, 720);
    std::thread measure([&] {
      ok = korvo::Measure(host, o, keyPicture);
      QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    measure.join();
    host.close();
  }
  if (ok) ok = korvo::MeasureScales(argv[0], clip, o.playSeconds, o.playRounds);
  std::system(("rm -rf '" + dir + "'").c_str());
  return ok ? 0 : 1;
}
