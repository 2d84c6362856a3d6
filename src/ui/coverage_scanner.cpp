/*
 * Finds the stretches of time that hold pictures and publishes them per channel. Start runs Scan
 * on a worker, which leaves its result in scanned_ and posts TakeScanned; that call moves it into
 * spans_, sets ready_ and notifies. SpansOf needs no lock because the worker never touches spans_.
 */
#include "ui/coverage_scanner.h"

#include <algorithm>
#include <utility>

#include "platform/posted_call.h"
#include "platform/thread_priority.h"
#include "store/file_manager.h"

namespace korvo {

CoverageScanner::CoverageScanner(std::function<void()> ready) : onReady_(std::move(ready)) {}

CoverageScanner::~CoverageScanner() { Stop(); }

void CoverageScanner::Start(std::vector<std::string> recordings) {
  Stop();
  ready_ = false;
  thread_ = std::thread([this, recordings = std::move(recordings), generation = generation_] {
    NameCallingThread("korvo-coverage");
    ChannelSpans spans = Scan(recordings);
    {
      std::lock_guard<std::mutex> guard(scannedLock_);
      scanned_ = std::move(spans);
    }
    PostGuiCall(&context_, [this, generation] { TakeScanned(generation); });
  });
}

// Joining first means the worker cannot refill scanned_ after it is cleared; the new generation
// makes TakeScanned ignore a hand-over already queued.
void CoverageScanner::Forget() {
  Stop();
  ++generation_;
  {
    std::lock_guard<std::mutex> guard(scannedLock_);
    scanned_.clear();
  }
  spans_.clear();
  ready_ = false;
}

void CoverageScanner::Stop() {
  // A scan is not interrupted, so the caller waits for the rest of it. Start relies on this, since
  // assigning over a joinable std::thread ends the program.
  if (thread_.joinable()) thread_.join();
}

void CoverageScanner::TakeScanned(uint32_t generation) {
  if (generation != generation_) return;
  {
    std::lock_guard<std::mutex> guard(scannedLock_);
    spans_ = std::move(scanned_);
    scanned_.clear();
  }
  ready_ = true;
  if (onReady_) onReady_();
}

const std::vector<RecordedSpan>* CoverageScanner::SpansOf(int channel) const {
  if (!ready_ || channel < 0) return nullptr;
  const auto found = spans_.find(static_cast<uint32_t>(channel));
  return found == spans_.end() ? nullptr : &found->second;
}

CoverageScanner::ChannelSpans CoverageScanner::Scan(const std::vector<std::string>& recordings) {
  ChannelSpans spans;
  CIndexFileManager indexes;
  if (!LoadIndexFiles(indexes, recordings)) return spans;
  for (const auto& index : indexes.files()) {
    const std::vector<uint64_t> times = PictureTimesMs(*index);
    // The gap limit follows each index's own typical picture interval. Spans of a channel found in
    // several recordings are appended in file order, unmerged.
    const std::vector<RecordedSpan> found = RecordedSpans(times, DefaultGapLimitMs(TypicalPictureIntervalMs(times)));
    std::vector<RecordedSpan>& into = spans[index->channel()];
    into.insert(into.end(), found.begin(), found.end());
  }
  return spans;
}

std::vector<CSearchSlider::PositionSpan> CoverageScanner::SliderPositions(const std::vector<RecordedSpan>& spans,
                                                                          uint32_t clipBegin) {
  std::vector<CSearchSlider::PositionSpan> positions;
  positions.reserve(spans.size());
  for (const RecordedSpan& span : spans) {
    // Signed 64-bit differences keep early spans from wrapping: with clipBegin 1000, seconds 990
    // to 1010 become 0 to 10.
    const int64_t from = int64_t{span.first.seconds} - clipBegin;
    const int64_t to = int64_t{span.last.seconds} - clipBegin;
    positions.push_back({std::max<int64_t>(from, 0), std::max<int64_t>(to, 0)});
  }
  return positions;
}

}  // namespace korvo
