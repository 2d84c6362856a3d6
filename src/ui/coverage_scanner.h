// CoverageScanner: where each channel of the loaded recordings has
// pictures, read off the GUI thread (a long clip's index takes a moment)
// and handed to the window through a posted call once it is in.
//
// Threads: Start, Forget, Stop, ready() and SpansOf run on the GUI thread;
// the scan runs on a thread of its own (korvo-coverage), which only writes
// its result under scannedLock_ and posts the hand-over. A scan of
// recordings loaded before the last Forget is dropped when it arrives.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/coverage.h"
#include "ui/search_slider.h"

namespace korvo {

class CoverageScanner {
 public:
  using ChannelSpans = std::map<uint32_t, std::vector<RecordedSpan>>;

  // `ready` runs on the GUI thread each time a scan's spans are in.
  explicit CoverageScanner(std::function<void()> ready);
  ~CoverageScanner();
  CoverageScanner(const CoverageScanner&) = delete;
  CoverageScanner& operator=(const CoverageScanner&) = delete;

  // Reads the spans of `recordings` (one container path per recording, as
  // the engine was given them). Until they are in, ready() is false.
  void Start(std::vector<std::string> recordings);
  // A new source: the spans are forgotten and a scan still running is
  // dropped when it arrives.
  void Forget();
  // Waits for a running scan's thread to end.
  void Stop();

  bool ready() const { return ready_; }
  // The recorded spans of `channel` (0-based); null when the scan found no
  // recording of it or has not come in.
  const std::vector<RecordedSpan>* SpansOf(int channel) const;

  // Spans as the seek slider's positions: seconds from `clipBegin`, a span
  // before it starting at 0.
  static std::vector<CSearchSlider::PositionSpan> SliderPositions(const std::vector<RecordedSpan>& spans,
                                                                  uint32_t clipBegin);
  // The scan itself, on the calling thread.
  static ChannelSpans Scan(const std::vector<std::string>& recordings);

 private:
  void TakeScanned(uint32_t generation);

  std::function<void()> onReady_;
  // The posted hand-overs' context: dropped unrun once the scanner is gone.
  QObject context_;
  // --- GUI thread.
  std::thread thread_;
  uint32_t generation_ = 0;
  ChannelSpans spans_;
  bool ready_ = false;
  // --- scannedLock_ guards scanned_ (a leaf lock): written by the scan's
  // thread, taken on the GUI thread.
  std::mutex scannedLock_;
  ChannelSpans scanned_;
};

}  // namespace korvo
