// One decode worker's work (queue, decode, conversion for its pane) against
// the ffmpeg program only decoding the same stream with one thread, its
// start-up measured apart, by CPU time; and
// 16 channels of 704x480 at 30 pictures a second decoded and composed by
// the renderer on two cores against 16 such ffmpeg decodes, with the
// process's peak resident size.
//
//   decode_bench [--long]     (--long: 2.5 times the default pictures)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "codec/decode_worker.h"
#include "codec/decoder_input_queue.h"

#ifdef KORVO_BENCH_WITH_DISPLAY
#include <QGuiApplication>

#include "display/video_renderer.h"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One test clip in two forms: the file at `path`, which the ffmpeg program reads, and the same
// bytes cut into access units, which the in-process decoder is fed. Both sides of a comparison
// take the same Stream, or they would measure different work.
struct Stream {
  std::string path;
  bool h265 = false;
  std::vector<Bytes> units;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double CpuOf(const rusage& r) { return Seconds(r.ru_utime) + Seconds(r.ru_stime); }

// Sums all threads of this process, so decoder threads count too. Child processes are not
// included, which keeps the ffmpeg runs out of our own figure.
double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuOf(r);
}

// Runs a shell command; its CPU time (user + system) or -1.
double ChildCpu(const std::string& command) {
  // fork and wait4 rather than std::system, because wait4 hands back the usage of this one child
  // together with the descendants it waited for: the shell and the ffmpeg it starts.
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached when the shell cannot be started. _exit skips the stdio flush, which could print the
    // parent's buffered output a second time; the nonzero status becomes -1 in the parent.
    _exit(127);
  }
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return CpuOf(r);
}

// Access units: a new one starts at a parameter set, SEI or AUD, or at a
// picture's first slice, once the current one holds a slice.
std::vector<Bytes> SplitAccessUnits(const Bytes& s, bool h265) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    // A zero just before 00 00 01 belongs to the four-byte start code, so 00 00 00 01 at offset 0
    // matches at i = 1 and is recorded as 0. Otherwise that zero would be left at the end of the
    // previous unit.
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<Bytes> units;
  // Bytes before the first start code are dropped; with no start code at all, the whole input
  // becomes one unit.
  size_t unitStart = starts.empty() ? 0 : starts[0];
  bool hasSlice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t h = starts[k] + (s[starts[k] + 2] == 1 ? 3 : 4);
    // The tests below read up to s[h + 2]. A shorter tail is not classified and stays in the last
    // unit.
    if (h + 2 >= s.size()) break;
    bool slice = false, opens = false;
    if (h265) {
      // H.265 keeps the type in bits 1 to 6 of a two-byte header: 0x40 gives 32, a VPS, and 0x26
      // gives 19, an IDR slice. The slice header thus starts at h + 2, and its top bit is set on
      // the first slice segment of a picture.
      const int t = (s[h] >> 1) & 0x3F;
      slice = t < 32;
      opens = (t >= 32 && t <= 35) || t == 39 || (slice && (s[h + 2] & 0x80));
    } else {
      // H.264 keeps the type in the low five bits of a one-byte header: 0x67 gives 7, an SPS, and
      // 0x65 gives 5, an IDR slice. The slice header opens with first_mb_in_slice in Exp-Golomb
      // code, where 0 is the single bit 1, so a set top bit means the picture's first slice.
      const int t = s[h] & 0x1F;
      slice = t == 1 || t == 5;
      opens = (t >= 6 && t <= 9) || (slice && (s[h + 1] & 0x80));
    }
    // The hasSlice test keeps headers with the picture they precede: SPS, PPS, IDR, P gives two
    // units, the first three together and then P. Without it each header would be cut off as a
    // unit of its own.
    if (hasSlice && opens) {
      units.emplace_back(s.begin() + static_cast<long>(unitStart), s.begin() + static_cast<long>(starts[k]));
      unitStart = starts[k];
      hasSlice = false;
    }
    hasSlice = hasSlice || slice;
  }
  units.emplace_back(s.begin() + static_cast<long>(unitStart), s.end());
  return units;
}

// Succeeds only if the split yields exactly one unit per encoded frame. main compares stored
// pictures with units.size(), so that size has to be a true picture count.
bool Encode(const fs::path& dir, const char* name, bool h265, const char* size, int frames, int gop,
            Stream* out) {
  out->path = (dir / name).string();
  out->h265 = h265;
  const std::string g = std::to_string(gop);
  // Without B-frames decode order equals display order, so the first n units are the first n
  // pictures. Repeated headers put the parameter sets in front of the key pictures.
  const std::string enc =
      h265 ? "-c:v libx265 -preset ultrafast -x265-params log-level=none:repeat-headers=1:bframes=0:keyint=" + g +
                 " -f hevc"
           : "-c:v libx264 -preset veryfast -bf 0 -g " + g + " -x264-params repeat-headers=1 -f h264";
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + size +
                          ":rate=30 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + enc + " '" +
                          out->path + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(out->path, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out->units = SplitAccessUnits(all, h265);
  return static_cast<int>(out->units.size()) == frames;
}

// The ffmpeg program decoding `s` with one thread and doing nothing else
// with the pictures (a decode worker converts only what its pane shows,
// never the whole picture). Its start-up (libraries, probing, the first
// picture's decoder set-up) is measured apart, as the CPU of a run that
// stops after the first picture, and taken off: what is left is the decode
// of the other pictures, as the worker's figure is.
struct FfmpegFigures {
  double startup = 0;  // CPU s of start-up and the first picture
  double decode = 0;   // CPU s of the rest
};

// Runs of the start-up: its CPU varies more than the decode's.
constexpr int kStartupRuns = 5;

double FfmpegRunCpu(const Stream& s, const std::string& limit) {
  return ChildCpu("ffmpeg -nostdin -v error -threads 1 -i '" + s.path + "' " + limit +
                  "-f null - >/dev/null 2>&1");
}

FfmpegFigures FfmpegCpu(const Stream& s) {
  std::vector<double> startups;
  for (int i = 0; i < kStartupRuns; ++i) startups.push_back(FfmpegRunCpu(s, "-frames:v 1 "));
  std::sort(startups.begin(), startups.end());
  FfmpegFigures f;
  f.startup = startups[startups.size() / 2];
  const double whole = FfmpegRunCpu(s, "");
  f.decode = std::max(0.0, whole - f.startup);
  return f;
}

// A display that takes every picture and keeps nothing.
class CountingSink : public korvo::IPictureSink {
 public:
  bool HasView() const override { return true; }
  korvo::SlotAssignment GetSlotAssignment(int slot) const override { return {0, 0, slot, 1}; }
  int GetFramesPerKeyFrame(int) const override { return 30; }
  int GetChannelCount() const override { return 16; }
  int GetSplitCount() const override { return split; }
  int GetFirstDisplayedSlot() const override { return 0; }
  korvo::OutputPixelFormat GetOutputFormat() const override { return {32, 1 << 6}; }
  void ResetSlotZoom(int, int, int) override {}
  void CountDecodedPicture() override {}
  int StorePicture(int, int, int, int, int, const uint8_t*, int) override {
    ++stored;
    return 1;
  }
  int stored = 0;
  int split = 16;
};

// The per-frame work of one worker on this thread: push, pop, decode, convert.
double WorkerCpu(const Stream& s, int* stored) {
  CountingSink sink;
  korvo::CDecoderInputQueueSet queues;
  korvo::CDecodeSession session(&sink, 0, [](uint32_t) {});
  // Read after the queues and the session are built, so their setup is not in the figure.
  const double start = SelfCpu();
  for (const Bytes& u : s.units) {
    queues.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), s.h265, 0, 0);
    // Each push is followed by at most one pop, on channel 0. A unit passed over here or refused
    // by PopFrame is not decoded in this round and can show up as a stored count below the number
    // of units.
    if (session.ChannelToDecode() != 0) continue;
    korvo::QueuedFrameHeader h;
    uint8_t* payload = session.PayloadBuffer();
    if (queues.PopFrame(0, &h, payload, korvo::kWorkerPayloadCapacity) == 0) session.ProcessFrame(h, payload);
  }
  *stored = sink.stored;
  return SelfCpu() - start;
}

// A frame step back while paused decodes the picture's group again from its
// key picture: the first `pictures` of the stream as the engine pushes them
// (decode-only up to the last, which is drained and stored), in the single
// view a reviewer steps a 1080p channel in. Wall milliseconds; `cpu` gets
// the process's CPU seconds (the decoder's threads included).
double StepBackMs(const Stream& s, int pictures, double* cpu, int* stored) {
  CountingSink sink;
  sink.split = 1;
  korvo::CDecoderInputQueueSet queues;
  korvo::CDecodeSession session(&sink, 0, [](uint32_t) {});
  const int n = std::min<int>(pictures, static_cast<int>(s.units.size()));
  const double cpuStart = SelfCpu();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const Bytes& u = s.units[static_cast<size_t>(i)];
    const korvo::FrameUse use = i + 1 < n ? korvo::kFrameDecodeOnly : korvo::kFrameDrain;
    queues.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), s.h265, 0, 0, use);
    if (session.ChannelToDecode() != 0) continue;
    korvo::QueuedFrameHeader h;
    uint8_t* payload = session.PayloadBuffer();
    if (queues.PopFrame(0, &h, payload, korvo::kWorkerPayloadCapacity) == 0) session.ProcessFrame(h, payload);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  *cpu = SelfCpu() - cpuStart;
  *stored = sink.stored;
  return std::chrono::duration<double, std::milli>(took).count();
}

// The same pictures as a file of their own, for the ffmpeg program.
bool WriteGroup(const Stream& s, int pictures, const fs::path& path, Stream* out) {
  std::ofstream file(path, std::ios::binary);
  out->path = path.string();
  out->h265 = s.h265;
  // Counts from the stream's first unit, a key picture. main asks for 30, the key picture interval
  // it gives Encode, so the group is a whole one; a shorter stream is taken entire.
  out->units.assign(s.units.begin(), s.units.begin() + std::min<size_t>(pictures, s.units.size()));
  for (const Bytes& u : out->units) file.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
  return static_cast<bool>(file);
}

#ifdef KORVO_BENCH_WITH_DISPLAY
struct ChannelRun {
  double cpu = 0;
  double wall = 0;
  int decoded = 0;
  long peakRssKb = 0;
};

// 16 channels paced at 30 pictures a second into the renderer's workers,
// on two cores.
ChannelRun SixteenChannels(const Stream& s) {
  ChannelRun run;
  cpu_set_t all, two;
  sched_getaffinity(0, sizeof(all), &all);
  CPU_ZERO(&two);
  int picked = 0;
  for (int c = 0; c < CPU_SETSIZE && picked < 2; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      ++picked;
    }
  }
  sched_setaffinity(0, sizeof(two), &two);
  {
    korvo::CDecoderInputQueueSet queues;
    korvo::VideoRenderer renderer([](const korvo::PresentedFrame&) {}, &queues);
    renderer.SetClientSize(1920, 1080);
    renderer.RequestCreateDevice();
    renderer.SetSplit(16, 0);
    for (int slot = 0; slot < 16; ++slot) renderer.SetSlotAssignment(slot, {slot, 0, slot, 1});
    const double cpuStart = SelfCpu();
    const auto start = std::chrono::steady_clock::now();
    // As the engine plays: each channel's pictures go in bursts of the
    // next few ticks, held in the slots until their time, and each tick
    // the view is told the clock reached it.
    constexpr size_t kBurst = 4;
    const auto timeMs = [](size_t i) { return static_cast<int64_t>(i) * 1000 / 30; };
    for (size_t i = 0; i < s.units.size(); ++i) {
      const auto due = start + std::chrono::microseconds(33333 * static_cast<int64_t>(i));
      std::this_thread::sleep_until(due);
      for (size_t k = i; i % kBurst == 0 && k < std::min(i + kBurst, s.units.size()); ++k) {
        const auto at = static_cast<uint32_t>(timeMs(k));
        for (int ch = 0; ch < 16; ++ch) {
          queues.PushFrame(ch, s.units[k].data(), static_cast<uint32_t>(s.units[k].size()), false, at / 1000,
                           at % 1000, korvo::kFrameShowAtItsTime);
        }
      }
      renderer.ShowPicturesDue(timeMs(i));
      if (i % 10 == 0) renderer.Redraw();
    }
    const auto end = start + std::chrono::microseconds(33333 * static_cast<int64_t>(s.units.size()));
    const int expected = 16 * static_cast<int>(s.units.size());
    while (run.decoded < expected && std::chrono::steady_clock::now() < end + std::chrono::milliseconds(500)) {
      run.decoded += renderer.TakeDecodedPictureCount();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.decoded += renderer.TakeDecodedPictureCount();
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = SelfCpu() - cpuStart;
  }
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  run.peakRssKb = r.ru_maxrss;
  sched_setaffinity(0, sizeof(all), &all);
  return run;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef KORVO_BENCH_WITH_DISPLAY
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
#endif
  const bool longRun = argc > 1 && std::strcmp(argv[1], "--long") == 0;
  // The default lengths are long enough (12 s of D1, 8 s of 1080p) that
  // the ratios agree with the long run's within a few per cent: shorter
  // runs are dominated by decoder set-up and the first group's key picture.
  const int scale = longRun ? 10 : 4;
  char dirTemplate[] = "/tmp/korvo-decode-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const fs::path dir(dirTemplate);
  Stream d1, hd264, hd265;
  if (!Encode(dir, "d1.h264", false, "704x480", 90 * scale, 30, &d1) ||
      !Encode(dir, "hd.h264", false, "1920x1080", 60 * scale, 30, &hd264) ||
      !Encode(dir, "hd.h265", true, "1920x1080", 60 * scale, 30, &hd265)) {
    std::fprintf(stderr, "encoding the streams with the ffmpeg program failed\n");
    return 1;
  }
  int failures = 0;
#ifdef KORVO_BENCH_WITH_DISPLAY
  // First, while the process is small: its peak size is this run's.
  const ChannelRun run = SixteenChannels(d1);
  const double ffmpegOne = FfmpegCpu(d1).decode;
  const double ratio16 = run.cpu / (16 * ffmpegOne);
  const bool realTime = run.decoded == 16 * static_cast<int>(d1.units.size());
  std::printf("16 x 704x480 H.264 @30 fps on 2 cores: %d/%zu pictures in %.2f s, CPU %.3f s vs 16 x ffmpeg %.3f s: "
              "ratio %.3f (target <= 1.15)%s\n",
              run.decoded, 16 * d1.units.size(), run.wall, run.cpu, 16 * ffmpegOne, ratio16,
              realTime ? "" : "  NOT REAL TIME");
  std::printf("peak RSS with 16 channels decoding and composing: %.1f MB (target < 400)\n", run.peakRssKb / 1024.0);
  korvo::bench::PrintRow("16 x D1 decode + compose, 2 cores", korvo::bench::Format("%.3f CPU s", run.cpu),
                         korvo::bench::Format("%.3f s 16 x ffmpeg", 16 * ffmpegOne), ratio16,
                         realTime ? "<= 1.15" : "<= 1.15 (NOT REAL TIME)");
  failures += (ratio16 > 1.15) + !realTime + (run.peakRssKb >= 400 * 1024);
#endif
  struct Case {
    const char* what;
    const Stream* stream;
  } cases[] = {{"1080p H.264", &hd264}, {"1080p H.265", &hd265}, {"704x480 H.264", &d1}};
  for (const Case& c : cases) {
    // The median of three runs of each, taken in turns: one run of either
    // alone swings by a fifth on a shared machine.
    constexpr int kRuns = 3;
    int stored = 0;
    std::vector<double> oursRuns, decodeRuns, startupRuns;
    for (int run = 0; run < kRuns; ++run) {
      int storedThisRun = 0;
      oursRuns.push_back(WorkerCpu(*c.stream, &storedThisRun));
      stored = run == 0 ? storedThisRun : std::min(stored, storedThisRun);
      const FfmpegFigures figures = FfmpegCpu(*c.stream);
      decodeRuns.push_back(figures.decode);
      startupRuns.push_back(figures.startup);
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double ours = median(oursRuns);
    FfmpegFigures ff;
    ff.decode = median(decodeRuns);
    ff.startup = median(startupRuns);
    const double peer = ff.decode;
    const double ratio = peer > 0 ? ours / peer : 0;
    std::printf("one worker, %s, %zu pictures (%d stored): CPU %.3f s vs ffmpeg decode %.3f s (start-up %.3f s "
                "apart): ratio %.3f (target <= 1.2)\n",
                c.what, c.stream->units.size(), stored, ours, peer, ff.startup, ratio);
    korvo::bench::PrintRow(std::string("one worker, decode + pane conversion, ") + c.what,
                           korvo::bench::Format("%.3f CPU s", ours),
                           korvo::bench::Format("%.3f s ffmpeg decode", peer), ratio, "<= 1.2");
    korvo::bench::PrintRow(std::string("ffmpeg start-up (taken off its decode), ") + c.what,
                           korvo::bench::Format("%.3f CPU s", ff.startup),
                           korvo::bench::Format("%.3f s its decode", peer), peer > 0 ? ff.startup / peer : 0, "-");
    failures += peer <= 0 || ratio > 1.2 || stored != static_cast<int>(c.stream->units.size());
  }
  // A step back in a 1080p group of 30 pictures: under 150 ms of wall time.
  for (const Case& c : {cases[0], cases[1]}) {
    Stream group;
    if (!WriteGroup(*c.stream, 30, dir / (std::string("group") + (c.stream->h265 ? ".h265" : ".h264")), &group)) {
      ++failures;
      continue;
    }
    double cpu = 0;
    int stored = 0;
    const double ms = StepBackMs(group, 30, &cpu, &stored);
    const double peer = FfmpegCpu(group).decode;
    std::printf("step back, single view, %s group of 30: %.1f ms wall, CPU %.3f s vs ffmpeg %.3f s (target <= 150 ms), stored %d\n",
                c.what, ms, cpu, peer, stored);
    korvo::bench::PrintRow(std::string("step back, single view, ") + c.what + " group of 30", korvo::bench::Format("%.1f ms", ms),
                           korvo::bench::Format("%.3f s ffmpeg CPU", peer), peer > 0 ? cpu / peer : 0, "ours <= 150");
    failures += ms > 150 || stored != 1;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 2;
}
