// The renderer's passes for 16 panes of 1080p pictures on a 1920 x 1080 back
// buffer, each next to a peer doing the same work in the same run:
//   full pass    vs  grey fill + 16 x QImage::scaled(FastTransformation) +
//                    QPainter::drawImage of logo and picture (Qt peer)
//   present pass (16 or 1 pane changed)
//                vs  16 x scaled + drawImage of the pictures, a copy of the
//                    composition and the titles (Qt peer), and vs a plain
//                    memcpy of the back buffer.
// Compare the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "display/logo.h"
#include "display/on_screen_text.h"
#include "display/pane_layout.h"
#include "display/video_renderer.h"

namespace {

using korvo::GetPaneRect;
using korvo::PixelRect;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPanes = 16;

// Wall milliseconds per pass of the last run of each benchmark, for the scoreboard.
std::map<std::string, double>& PassMs() {
  // Lives until the process ends, so figures written during the benchmarks are still there for
  // PrintRows. A repeated run of the same benchmark overwrites its entry.
  static std::map<std::string, double> figures;
  return figures;
}

// Times the loop it wraps: wall milliseconds per iteration into PassMs()[name].
class PassTimer {
 public:
  PassTimer(const char* name, benchmark::State& state) : name_(name), state_(state) {}
  // The destructor takes the time, so where the object is declared decides what is measured.
  // Declared after the setup, it starts when loading is done and stops before the renderer,
  // declared earlier, is destroyed.
  ~PassTimer() {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    // A run that made no iterations leaves no entry, which also avoids dividing by zero.
    if (state_.iterations() > 0) PassMs()[name_] = ms / static_cast<double>(state_.iterations());
  }

 private:
  const char* name_;
  benchmark::State& state_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::vector<std::vector<uint32_t>>& Pictures() {
  // Built once on first use and shared by the renderer and the Qt peer, so both scale identical
  // pixels. It takes 16 x 1920 x 1080 x 4 bytes, about 133 MB.
  static std::vector<std::vector<uint32_t>> pictures = [] {
    std::vector<std::vector<uint32_t>> all(kPanes);
    for (int p = 0; p < kPanes; ++p) {
      all[p].resize(static_cast<size_t>(kWidth) * kHeight);
      // Opaque pixels with red from x shifted by 7 per picture, green from y and blue holding the
      // picture's number. Picture 2 at x = 10, y = 5 gets 0xFF180502.
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          all[p][static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | ((x + p * 7) & 0xFF) << 16 | (y & 0xFF) << 8 | p;
    }
    return all;
  }();
  return pictures;
}

struct LoadedRenderer {
  std::unique_ptr<korvo::VideoRenderer> renderer;
  LoadedRenderer() {
    renderer = std::make_unique<korvo::VideoRenderer>([](const korvo::PresentedFrame&) {});
    renderer->SetClientSize(kWidth, kHeight);
    renderer->RequestCreateDevice();
    renderer->WaitForPendingPasses(5000);
    renderer->WaitForPendingPasses(5000);
    renderer->SetTitleSwitch(true);
    // Slots 16..31 hold the same pictures as 0..15, so a pass can be given
    // new pane contents by switching the display order between the two.
    renderer->SetChannelCount(32);
    // Slot 20, for example, gets picture 20 % 16 = 4 but its own title, CH-21.
    for (int slot = 0; slot < 2 * kPanes; ++slot) {
      renderer->SetSlotAssignment(slot, {slot, 0, slot, 1});
      renderer->SetSlotTitle(slot, QStringLiteral("CH-%1").arg(slot + 1));
      renderer->StorePicture(slot, 0, kWidth, kHeight, 4,
                             reinterpret_cast<const uint8_t*>(Pictures()[slot % kPanes].data()), 0);
    }
    // Lets the passes caused by loading finish here, so they do not run into the first timed
    // iteration.
    renderer->WaitForPendingPasses(5000);
  }
};

void BM_FullPass_Renderer(benchmark::State& state) {
  LoadedRenderer loaded;
  PassTimer timer("full", state);
  for (auto _ : state) {
    loaded.renderer->Redraw();
    // Waiting in each iteration makes the figure the time of a finished pass rather than of the
    // request alone.
    loaded.renderer->WaitForPendingPasses(5000);
  }
}

// Every pane shows a picture it did not show in the previous pass.
void BM_PresentPass_Renderer_16New(benchmark::State& state) {
  LoadedRenderer loaded;
  int flip = 0;
  PassTimer timer("present16", state);
  for (auto _ : state) {
    // flip alternates between 16 and 0, so pane 3 shows slot 19, then slot 3, then 19 again. The
    // two slots hold equal pixels, and it is the change of slot that makes the pane's content new.
    flip ^= kPanes;
    for (int pane = 0; pane < kPanes; ++pane) loaded.renderer->SetDisplayOrder(pane, pane + flip);
    loaded.renderer->Present();
    loaded.renderer->WaitForPendingPasses(5000);
  }
}

// One pane changes per pass, as with one decoded picture per present.
void BM_PresentPass_Renderer_1New(benchmark::State& state) {
  LoadedRenderer loaded;
  int flip = 0;
  PassTimer timer("present1", state);
  for (auto _ : state) {
    flip ^= kPanes;
    // Pane 0 alternates between slots 16 and 0 while the other panes keep their slots.
    loaded.renderer->SetDisplayOrder(0, flip);
    loaded.renderer->Present();
    loaded.renderer->WaitForPendingPasses(5000);
  }
}

// The QImage wraps the pixels without copying them. They must outlive it, which the static storage
// in Pictures() ensures.
QImage WrapPicture(int p) {
  return QImage(reinterpret_cast<const uchar*>(Pictures()[p].data()), kWidth, kHeight, QImage::Format_RGB32);
}

void DrawPicturesWithQt(QPainter* painter) {
  for (int p = 0; p < kPanes; ++p) {
    const PixelRect r = GetPaneRect(kWidth, kHeight, p, kPanes).Deflated(2);
    // Scaled afresh in each pass, so the scaling is part of the peer's time. RGB32 ignores the
    // alpha byte.
    const QImage scaled = WrapPicture(p).scaled(r.Width(), r.Height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    painter->drawImage(r.left, r.top, scaled);
  }
}

void BM_FullPass_QtPeer(benchmark::State& state) {
  // Allocated outside the loop, so the peer is timed for drawing and not for getting memory.
  QImage target(kWidth, kHeight, QImage::Format_RGB32);
  const QImage& logo = korvo::GetLogoImage();
  PassTimer timer("qt_full", state);
  for (auto _ : state) {
    QPainter painter(&target);
    painter.fillRect(0, 0, kWidth, kHeight, QColor(110, 110, 110));
    // The logos go into the same rectangles as the pictures drawn next and end up covered, but the
    // full pass being compared includes them.
    for (int p = 0; p < kPanes; ++p) {
      const PixelRect r = GetPaneRect(kWidth, kHeight, p, kPanes).Deflated(2);
      painter.drawImage(r.left, r.top,
                        logo.scaled(r.Width(), r.Height(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    DrawPicturesWithQt(&painter);
    benchmark::DoNotOptimize(target.constBits());
  }
}

void BM_PresentPass_QtPeer(benchmark::State& state) {
  // Pictures are drawn into `composition` and titles into `back` alone. Copying the one over the
  // other in each pass wipes the old titles, so text is not drawn on top of earlier text.
  QImage composition(kWidth, kHeight, QImage::Format_RGB32);
  QImage back(kWidth, kHeight, QImage::Format_RGB32);
  const QFont font = korvo::MakeTitleFont();
  PassTimer timer("qt_present", state);
  for (auto _ : state) {
    {
      // The inner block ends this painter before the pixels are copied from the image it paints
      // on.
      QPainter painter(&composition);
      DrawPicturesWithQt(&painter);
    }
    // Both images have the same size and format, so the byte count of one holds for the other.
    std::memcpy(back.bits(), composition.constBits(), static_cast<size_t>(back.sizeInBytes()));
    QPainter painter(&back);
    painter.setFont(font);
    for (int p = 0; p < kPanes; ++p) {
      const PixelRect r = GetPaneRect(kWidth, kHeight, p, kPanes);
      // The title is drawn twice: black at offset 6, then white at offset 7, leaving a dark edge
      // up and to the left. The text rectangle is as large as the buffer, so a pane's width does
      // not wrap the title.
      painter.setPen(Qt::black);
      painter.drawText(QRect(r.left + 6, r.top + 6, kWidth, kHeight), Qt::AlignLeft | Qt::AlignTop,
                       QStringLiteral("CH-%1").arg(p + 1));
      painter.setPen(Qt::white);
      painter.drawText(QRect(r.left + 7, r.top + 7, kWidth, kHeight), Qt::AlignLeft | Qt::AlignTop,
                       QStringLiteral("CH-%1").arg(p + 1));
    }
    benchmark::DoNotOptimize(back.constBits());
  }
}

void BM_PresentPass_MemcpyPeer(benchmark::State& state) {
  // Both vectors are filled before the timer starts, so their pages are already in memory when the
  // first copy is timed.
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 1), to(from.size());
  PassTimer timer("memcpy", state);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    // Nothing reads `to` afterwards; without this the compiler could drop the copy.
    benchmark::DoNotOptimize(to.data());
  }
}

// UseRealTime makes wall time decide the number of iterations. The renderer benchmarks spend their
// passes waiting, which the benchmark thread's CPU time would hardly show.
BENCHMARK(BM_FullPass_Renderer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullPass_QtPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentPass_Renderer_16New)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentPass_Renderer_1New)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentPass_QtPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentPass_MemcpyPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRows() {
  using korvo::bench::Format;
  using korvo::bench::PrintRow;
  using korvo::bench::Ratio;
  std::map<std::string, double>& ms = PassMs();
  // A command-line filter can leave benchmarks out. A row needs both of its figures, and looking
  // up a missing one with [] would insert a zero.
  if (ms.count("full") && ms.count("qt_full")) {
    PrintRow("full pass, 16 x 1080p panes", Format("%.2f ms", ms["full"]), Format("%.2f ms Qt", ms["qt_full"]),
             Ratio(ms["full"], ms["qt_full"]), "ours < 8");
  }
  if (ms.count("present16") && ms.count("qt_present")) {
    PrintRow("present pass, 16 new panes", Format("%.2f ms", ms["present16"]),
             Format("%.2f ms Qt", ms["qt_present"]), Ratio(ms["present16"], ms["qt_present"]), "ours < 4");
  }
  // The peer here is the plain copy of one frame, because the Qt peer redraws all 16 pictures and
  // would be no match for a single changed pane.
  if (ms.count("present1") && ms.count("memcpy")) {
    PrintRow("present pass, 1 new pane", Format("%.2f ms", ms["present1"]),
             Format("%.2f ms memcpy of the frame", ms["memcpy"]), Ratio(ms["present1"], ms["memcpy"]), "ours < 4");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A platform already set in the environment is kept, so the benchmark can also be run on a real
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt and then the benchmark library each take their own options out of argv. Whatever is left
  // after both is reported as unrecognized and ends the program with status 1.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must follow the benchmark runs, which fill the figures it prints.
  PrintRows();
  return 0;
}
