// Costs of the recording store, each against a peer measured in the same run:
// - Parse of a 1,000,000-entry index against reading the same bytes with
//   plain sequential reads (counter "ratio" = parse / read);
// - one playback step's NextRange per channel, and SeekRange on 1,000,000
//   entries, against one binary search over the same time table;
// - describing a 4 GiB, 16-channel clip (the data segments are holes in a
//   sparse file) against reading its index segments once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <map>
#include <vector>

#include "app/payload.h"
#include "bench_rows.h"
#include "store/clip_info.h"
#include "store/file_manager.h"

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;

// Figures of the last run of each benchmark, printed as scoreboard rows at the end.
std::map<std::string, double>& Figures() {
  // Built on first use and shared by all benchmarks. A later run of the same benchmark overwrites
  // its entry, and PrintRows reads what is left.
  static std::map<std::string, double> figures;
  return figures;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes the low byte first whatever the host's byte order: 0x1400 becomes 00 14 00 00.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The second of the first index entry. The lookups below count from it, so that their times fall
// inside the table.
constexpr uint32_t kBase = 1525357530;
// SPS and PPS of a 704x576 baseline stream (libx264).
const std::vector<uint8_t> kParameterSets = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xB0, 0x12, 0x6C, 0x04, 0x40, 0x00, 0x00, 0x03,
    0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC5, 0x8B, 0x92, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCB, 0x83, 0xCB, 0x20};

// Index segment of a 25 fps recording with a group every second and, when
// `audio`, one 40 ms audio block per picture; `count` entries in all.
std::vector<uint8_t> IndexSegment(uint32_t channel, uint32_t count, bool audio, uint32_t frameBytes) {
  std::vector<uint8_t> b;
  // Ten header words of 4 bytes, then five words per entry: 1,000,000 entries take 20,000,040
  // bytes.
  b.reserve(40 + size_t{count} * 20);
  for (uint32_t v : {0u, channel, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) PutU32(b, v);
  // Pictures are placed behind the parameter sets that open the data segment.
  uint32_t offset = static_cast<uint32_t>(kParameterSets.size());
  // The loop runs on i, which counts entries and advances inside put, while picture sets the time.
  // With audio, a second holds 25 pictures, 25 audio blocks and one parameter set entry, 51 in
  // all.
  for (uint32_t i = 0, picture = 0; i < count; ++picture) {
    // Picture 26 falls at second 1 and 40000 microseconds. The largest value here is 960000, so
    // the 20000 added for audio never carries into the next second.
    const uint32_t seconds = kBase + picture / 25, micros = (picture % 25) * 40000;
    const bool groupStart = picture % 25 == 0;
    auto put = [&](uint32_t type, uint32_t size, uint32_t at, uint32_t us) {
      // Entries past the count are dropped even in the middle of a picture, so the segment holds
      // exactly count of them.
      if (i++ >= count) return;
      for (uint32_t v : {type, size, at, seconds, us}) PutU32(b, v);
    };
    // Every group points back to offset 0, where the single copy of the parameter sets lies.
    if (groupStart) put(0x1C00, static_cast<uint32_t>(kParameterSets.size()), 0, micros);
    put(groupStart ? 0x1400 : 0x0800, frameBytes, offset, micros);
    // Only pictures move the offset on. Audio entries take the offset of the next picture, as no
    // payload is written for either.
    offset += frameBytes;
    if (audio) put(0xFC00, 320, offset, micros + 20000);
  }
  return b;
}

// The index is written in full, while dataSize only decides how far behind the start of the data
// it is placed.
struct Recording {
  uint64_t dataSize;  // mostly a hole
  std::vector<uint8_t> index;
};

// Writes [image][data k][index k]...[trailer]; data segments hold only the
// parameter sets at their start, the rest is left as holes.
bool WriteSparseClip(const std::string& path, const std::vector<Recording>& recordings) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint64_t image = 4096;
  // Once a step fails, the && chains skip all later seeks and writes, but the loop still runs
  // through and the file is still closed.
  bool ok = true;
  uint64_t at = image;
  std::vector<uint8_t> trailer;
  // The trailer holds the image size, then a data size and an index size per recording, then the
  // recording count twice: 32 bytes for one recording.
  PutU64(trailer, image);
  for (const Recording& r : recordings) {
    ok = ok && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
         std::fwrite(kParameterSets.data(), 1, kParameterSets.size(), f) == kParameterSets.size();
    // Moving the position on without writing is what leaves the hole; the next write lands behind
    // it.
    at += r.dataSize;
    ok = ok && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
         std::fwrite(r.index.data(), 1, r.index.size(), f) == r.index.size();
    at += r.index.size();
    PutU64(trailer, r.dataSize);
    PutU64(trailer, r.index.size());
  }
  PutU32(trailer, static_cast<uint32_t>(recordings.size()));
  PutU32(trailer, static_cast<uint32_t>(recordings.size()));
  ok = ok && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
       std::fwrite(trailer.data(), 1, trailer.size(), f) == trailer.size();
  // fclose comes first in the expression so that it runs even after a failure, and an error while
  // flushing the last bytes also counts.
  return std::fclose(f) == 0 && ok;
}

// The table is shared by the whole process and the benchmarks use two different clips, so each one
// loads its own clip's table before any lookup. On failure the previous table stays in place.
bool LoadTable(const std::string& path) {
  PayloadCheck check = ReadClipPayload(path, nullptr, 0);
  if (check.status != PayloadStatus::Ok) return false;
  GetClipPayloadTable() = check.table;
  return true;
}

// The clip builders and the clean-up in main both take their paths from here, so the names passed
// in must match.
std::string BenchPath(const char* name) { return std::string("/tmp/korvo_store_bench_") + name + ".bin"; }

// One recording with 1,000,000 entries (20 MB of index).
const std::string& MillionEntryClip() {
  // The static initialiser writes the clip on the first call only; later benchmarks reuse the
  // file, and the cost of writing it stays outside their timed loops.
  static const std::string path = [] {
    const std::string p = BenchPath("million");
    // The entries cover about 490,000 pictures of 60 bytes, some 29 MB, which fits in the 64 MiB
    // data segment.
    WriteSparseClip(p, {Recording{64u << 20, IndexSegment(0, 1000000, true, 60)}});
    return p;
  }();
  return path;
}

// Returns an opened index that is not yet parsed, or null when the open fails. Callers run Parse
// themselves, which lets the parse benchmark time it.
std::unique_ptr<CIndexFile> OpenIndex(const std::string& path, int ordinal) {
  auto f = std::make_unique<CIndexFile>();
  f->SetFileOrdinal(ordinal);
  if (!f->Open(path, CFile::modeRead | CFile::shareDenyWrite)) return nullptr;
  return f;
}

// Takes a copy, so sorting leaves the caller's order alone. With 20 values the result is the mean
// of the tenth and eleventh; an empty list gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_ParseVsSequentialRead(benchmark::State& state) {
  const std::string& path = MillionEntryClip();
  if (!LoadTable(path)) return state.SkipWithError("clip");
  const uint64_t indexStart = GetIndexOffset(0);
  const size_t bytes = static_cast<size_t>(GetClipPayloadTable().indexSize[0]);
  // Room for 1000 entries of 20 bytes; the whole segment takes 1001 full reads, the last one for
  // 40 bytes.
  std::vector<uint8_t> buffer(20000);
  // Every iteration's pair, for the medians: a mean lets one iteration
  // that lost its core (a shared machine) move the row.
  std::vector<double> parseRuns, readRuns;
  for (auto _ : state) {
    // The peer: the same bytes, same file, same chunk size, nothing done.
    const auto r0 = Clock::now();
    CFile plain;
    if (!plain.Open(path, CFile::modeRead | CFile::shareDenyWrite) ||
        plain.Seek(static_cast<int64_t>(indexStart), CFile::begin) < 0) {
      return state.SkipWithError("open");
    }
    for (size_t done = 0; done < bytes;) {
      const int64_t got = plain.Read(buffer.data(), std::min(buffer.size(), bytes - done));
      // A failed read or an early end of file adds nothing to done, so without this the loop would
      // never finish.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    benchmark::DoNotOptimize(buffer.data());
    // Closing falls inside the timed read, whereas the parsed index is destroyed only after r2 and
    // is not timed.
    plain.Close();
    // One time stamp ends the read and starts the parse, so opening the file is counted on both
    // sides.
    const auto r1 = Clock::now();
    auto f = OpenIndex(path, 0);
    if (!f || !f->Parse()) return state.SkipWithError("parse");
    benchmark::DoNotOptimize(f->VideoCount());
    const auto r2 = Clock::now();
    readRuns.push_back(std::chrono::duration<double>(r1 - r0).count());
    parseRuns.push_back(std::chrono::duration<double>(r2 - r1).count());
  }
  const double readSeconds = Median(readRuns);
  const double parseSeconds = Median(parseRuns);
  state.counters["read_ms"] = benchmark::Counter(readSeconds * 1e3);
  state.counters["parse_ms"] = benchmark::Counter(parseSeconds * 1e3);
  // A read time of zero gives a ratio of 0 instead of a division by zero.
  state.counters["ratio"] = benchmark::Counter(readSeconds > 0 ? parseSeconds / readSeconds : 0);
  Figures()["parse_ms"] = parseSeconds * 1e3;
  Figures()["read_ms"] = readSeconds * 1e3;
}
// The fixed iteration count gives the medians 20 pairs to work on.
BENCHMARK(BM_ParseVsSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(20);

// A playback step: the clock moves 1 ms, every channel asks for what is due.
void BM_NextRangePerChannel(benchmark::State& state) {
  const std::string& path = MillionEntryClip();
  if (!LoadTable(path)) return state.SkipWithError("clip");
  constexpr int kChannels = 16;
  // Every channel gets its own index object on the same recording. They are opened and parsed
  // before the clock starts, so only the lookups are measured.
  std::vector<std::unique_ptr<CIndexFile>> files;
  for (int c = 0; c < kChannels; ++c) {
    files.push_back(OpenIndex(path, 0));
    if (!files.back() || !files.back()->Parse()) return state.SkipWithError("parse");
  }
  StreamTime t{kBase, 0};
  int64_t shown = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    for (auto& f : files) shown += f->NextRange(t, 1, kChannels, false).IsNone() ? 0 : 1;
    t.microseconds += 1000;
    // The microseconds start at 0 and grow by 1000, so they hit 1000000 exactly and a test for
    // equality is enough.
    if (t.microseconds == 1000000) t = StreamTime{t.seconds + 1, 0};
    // At 51 entries a second the table lasts about 19,600 s, so the clock turns back before it
    // runs out. The cursors are reset with it because time jumps backwards.
    if (t.seconds > kBase + 19000) {
      t = StreamTime{kBase, 0};
      for (auto& f : files) f->ResetCursors();
    }
  }
  // Using the sum keeps the compiler from dropping the NextRange results.
  benchmark::DoNotOptimize(shown);
  Figures()["next_range_ns"] = SecondsSince(start) * 1e9 / (static_cast<double>(state.iterations()) * kChannels);
  // A rate counter divides the calls by the time; inverting it gives the time per call. One
  // iteration makes 16 calls.
  state.counters["per_channel_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kChannels,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NextRangePerChannel);

void BM_SeekRange(benchmark::State& state) {
  const std::string& path = MillionEntryClip();
  if (!LoadTable(path)) return state.SkipWithError("clip");
  auto f = OpenIndex(path, 0);
  if (!f || !f->Parse()) return state.SkipWithError("parse");
  uint32_t step = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // The multipliers scatter the lookups instead of walking the table in order: step 1 asks for
    // second 7919, step 3 for 4757. The first 19000 steps touch each second once.
    StreamTime t{kBase + (step * 7919u) % 19000u, (step * 104729u) % 1000000u};
    // The second argument alternates between false and true, so the figure averages both kinds of
    // seek.
    benchmark::DoNotOptimize(f->SeekRange(t, (step & 1) != 0));
    ++step;
  }
  Figures()["seek_range_ns"] = SecondsSince(start) * 1e9 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SeekRange);

// The peer of both lookups: one binary search over the 1,000,000 times.
void BM_BinarySearchPeer(benchmark::State& state) {
  const std::string& path = MillionEntryClip();
  if (!LoadTable(path)) return state.SkipWithError("clip");
  auto f = OpenIndex(path, 0);
  if (!f || !f->Parse()) return state.SkipWithError("parse");
  const RecordTable<StreamTime>& times = f->timeTable();
  uint32_t step = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // The same sequence of times as in BM_SeekRange, so both benchmarks look up the same places
    // and their ratio is fair.
    const StreamTime t{kBase + (step * 7919u) % 19000u, (step * 104729u) % 1000000u};
    // Needs times in ascending order, which IndexSegment writes. About 20 comparisons find the
    // first entry later than t among 1,000,000.
    benchmark::DoNotOptimize(std::upper_bound(times.begin(), times.end(), t));
    ++step;
  }
  Figures()["binary_search_ns"] = SecondsSince(start) * 1e9 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BinarySearchPeer);

// 16 channels, 4 GiB in all: an hour at 25 fps with sound per channel.
const std::string& FourGigabyteClip() {
  static const std::string path = [] {
    const std::string p = BenchPath("4gib");
    std::vector<Recording> recordings;
    // An hour of 51 entries a second makes 183600. Each channel gets 256 MiB of data, and its
    // 90000 pictures of 1400 bytes take 126 MB of that. The shift is done in 64 bits because 4 GiB
    // does not fit in 32.
    for (uint32_t c = 0; c < 16; ++c) recordings.push_back(Recording{(uint64_t{4} << 30) / 16, IndexSegment(c, 183600, true, 1400)});
    WriteSparseClip(p, recordings);
    return p;
  }();
  return path;
}

void BM_DescribeFourGigabyteClip(benchmark::State& state) {
  const std::string& path = FourGigabyteClip();
  if (!LoadTable(path)) return state.SkipWithError("clip");
  const CLIP_PAYLOAD_TABLE& table = GetClipPayloadTable();
  std::vector<uint8_t> buffer(1 << 20);
  double describeSeconds = 0, readSeconds = 0;
  for (auto _ : state) {
    const auto r0 = Clock::now();
    CFile plain;
    if (!plain.Open(path, CFile::modeRead | CFile::shareDenyWrite)) return state.SkipWithError("open");
    // Seeks straight to each index segment, so the holes of the data segments are never read.
    for (int k = 0; k < table.fileCount; ++k) {
      if (plain.Seek(static_cast<int64_t>(GetIndexOffset(k)), CFile::begin) < 0) return state.SkipWithError("seek");
      for (uint64_t done = 0; done < table.indexSize[k];) {
        const int64_t got = plain.Read(buffer.data(), std::min<uint64_t>(buffer.size(), table.indexSize[k] - done));
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
      }
    }
    plain.Close();
    const auto r1 = Clock::now();
    ClipInfo info;
    // Checks the result down to the last recording, so a description that stopped early is
    // reported as an error instead of counting as a fast one.
    if (!DescribeClip(path, &info) || info.recordings.size() != 16 || info.recordings[15].codec != "h264") {
      return state.SkipWithError("describe");
    }
    const auto r2 = Clock::now();
    // Sums over all iterations, so the figures below are means, unlike the medians of the parse
    // benchmark.
    readSeconds += std::chrono::duration<double>(r1 - r0).count();
    describeSeconds += std::chrono::duration<double>(r2 - r1).count();
  }
  state.counters["index_read_ms"] = benchmark::Counter(readSeconds * 1e3 / state.iterations());
  state.counters["describe_ms"] = benchmark::Counter(describeSeconds * 1e3 / state.iterations());
  state.counters["ratio"] = benchmark::Counter(describeSeconds / readSeconds);
  Figures()["describe_ms"] = describeSeconds * 1e3 / state.iterations();
  Figures()["index_read_ms"] = readSeconds * 1e3 / state.iterations();
}
BENCHMARK(BM_DescribeFourGigabyteClip)->Unit(benchmark::kMillisecond)->Iterations(5);

void PrintRows() {
  using bench::Format;
  using bench::PrintRow;
  using bench::Ratio;
  std::map<std::string, double>& f = Figures();
  // A row needs both of its figures. Asking count first matters because reading a missing key with
  // [] would insert a 0, and a filtered or skipped benchmark would then print a false row.
  if (f.count("parse_ms") && f.count("read_ms")) {
    PrintRow("index parse, 1,000,000 entries", Format("%.2f ms", f["parse_ms"]),
             Format("%.2f ms plain read", f["read_ms"]), Ratio(f["parse_ms"], f["read_ms"]), "<= 1.5");
  }
  // Both lookup rows are measured against the binary search, so neither is printed when that peer
  // did not run.
  if (f.count("binary_search_ns")) {
    const double peer = f["binary_search_ns"];
    if (f.count("next_range_ns")) {
      PrintRow("NextRange per channel and step", Format("%.1f ns", f["next_range_ns"]),
               Format("%.1f ns binary search", peer), Ratio(f["next_range_ns"], peer), "ours < 1000");
    }
    if (f.count("seek_range_ns")) {
      PrintRow("SeekRange, 1,000,000 entries", Format("%.1f ns", f["seek_range_ns"]),
               Format("%.1f ns binary search", peer), Ratio(f["seek_range_ns"], peer), "ours < 5000");
    }
  }
  if (f.count("describe_ms") && f.count("index_read_ms")) {
    PrintRow("--info, 4 GiB 16-channel clip", Format("%.1f ms", f["describe_ms"]),
             Format("%.1f ms index read", f["index_read_ms"]), Ratio(f["describe_ms"], f["index_read_ms"]),
             "ours < 1000");
  }
}

}  // namespace
}  // namespace korvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must follow the benchmark run, which fills the figures.
  korvo::PrintRows();
  // The path is built afresh instead of calling MillionEntryClip, which would write the clip if no
  // benchmark had needed it. Removing a file that does not exist merely fails, and the result is
  // ignored.
  std::remove(korvo::BenchPath("million").c_str());
  std::remove(korvo::BenchPath("4gib").c_str());
  return 0;
}
