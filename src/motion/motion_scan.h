// The motion scan of one channel: every picture of a range decoded on
// threads of the scan's own and tested by a MotionDetector in time order.
//
// The scan reads the recordings of the channel through the store (one index
// read up front, data files of each thread's own) and decodes with decoder
// records of its own, never the playback workers'. Each thread takes whole
// groups of pictures, from their GopStart, so that the threads decode side
// by side without waiting on each other; the reduced pictures of a group
// go to the caller's thread, which tests them group after group in time
// order, so the result is the same for any number of threads. At most
// kScanGroupsAhead groups per thread wait to be tested.
//
// The threads are named korvo-scan-NN and run kScanNiceLevels below the
// caller, under the playback's decode workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/dls_range.h"
#include "motion/motion_detector.h"

namespace korvo {

constexpr int kScanNiceLevels = 5;
constexpr int kScanGroupsAhead = 3;

struct MotionScanRequest {
  std::vector<std::string> recordings;  // the readers' path list of the source
  int channel = 0;                      // 0-based, as stored
  MotionRegion region;                  // in picture samples; empty: the whole picture
  MotionSensitivity sensitivity = MotionSensitivity::Medium;
  // Recorder seconds; the range holds every picture of the seconds from..to.
  bool hasFrom = false, hasTo = false;
  uint32_t from = 0, to = 0;
  int threads = 0;  // 0: one less than the usable processors (at least one)
};

struct MotionScanResult {
  std::vector<MotionSpan> spans;        // recorder microseconds, in time order
  std::vector<int64_t> sceneChanges;    // recorder microseconds, in time order
  OverlapRange overlap;                 // the channel's daylight-saving overlap
  uint64_t pictures = 0;                // pictures tested
  uint64_t unreadGroups = 0;            // groups whose bytes could not be read or decoded
  int width = 0, height = 0;            // the size of the last picture
  bool cancelled = false;
};

// Progress of the scan, on the caller's thread: groups tested of all.
using MotionProgress = void (*)(uint64_t done, uint64_t total, void* context);

// Scans; true with `result` filled (also when `cancel` became true: then
// result->cancelled is set and the spans found so far are kept). False
// with `error` naming the cause: no recording of the channel, an index
// that cannot be read, nothing in the range, no thread to be had.
bool ScanMotion(const MotionScanRequest& request, const std::atomic<bool>* cancel, MotionProgress progress,
                void* progressContext, MotionScanResult* result, std::string* error);

// "YYYY-MM-DD HH:MM:SS.mmm" of recorder microseconds as the time line shows
// them in `overlap` (one hour later with " (DLS)", or an apostrophe after
// the hour and " (DLS)" in the hour recorded twice).
std::string FormatShownTime(int64_t micros, OverlapRange overlap);

}  // namespace korvo
