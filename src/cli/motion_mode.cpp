/*
 * Runs one motion scan from the command-line options and prints what it found. RunMotionMode
 * copies the options into a request and ScanMotion reports back through ShowProgress, whose
 * context is the Progress object on RunMotionMode's stack. The finished result is formatted whole,
 * as text or JSON, and goes to stdout, while progress and errors go to stderr and so never mix
 * with piped output.
 */
#include "cli/motion_mode.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "cli/terminal_progress.h"
#include "motion/motion_scan.h"

namespace korvo {
namespace {

const char* SensitivityName(MotionSensitivity s) {
  switch (s) {
    case MotionSensitivity::Low:
      return "low";
    case MotionSensitivity::High:
      return "high";
    // Medium leaves the switch to share the final return, which also gives a name to a value
    // outside the enum.
    case MotionSensitivity::Medium:
      break;
  }
  return "medium";
}

// Progress on a terminal: one line rewritten in place, at most ten times a
// second.
using Progress = TerminalProgress;

void ShowProgress(uint64_t done, uint64_t total, void* context) {
  if (!static_cast<Progress*>(context)->Due(done, total)) return;
  // The carriage return puts the cursor back at the line's start so that each write covers the
  // last; a total of 0 shows 100% instead of dividing by zero.
  std::fprintf(stderr, "\rsearching motion: %3d%%", total > 0 ? static_cast<int>(done * 100 / total) : 100);
  std::fflush(stderr);
}

// Cuts to milliseconds without rounding: 12345678 microseconds give "12.345".
std::string Seconds(int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000 / 1000));
  return text;
}

std::string FormatText(const MotionScanResult& r) {
  std::string out;
  char line[160];
  for (const MotionSpan& s : r.spans) {
    std::snprintf(line, sizeof line, "motion %s - %s  strength %.3f\n", FormatShownTime(s.start, r.overlap).c_str(),
                  FormatShownTime(s.end, r.overlap).c_str(), static_cast<double>(s.strength));
    out += line;
  }
  for (int64_t t : r.sceneChanges) out += "scene change " + FormatShownTime(t, r.overlap) + "\n";
  std::snprintf(line, sizeof line, "%zu spans of motion, %zu scene changes in %llu pictures\n", r.spans.size(),
                r.sceneChanges.size(), static_cast<unsigned long long>(r.pictures));
  return out + line;
}

std::string FormatJson(const CliOptions& o, const MotionScanResult& r) {
  // Channels count from 0 inside and from 1 in the output, so channel 0 prints as 1.
  std::string out = "{\"channel\":" + std::to_string(o.channel + 1) + ",\"sensitivity\":\"" +
                    SensitivityName(o.sensitivity) + "\",\"region\":";
  if (o.region.IsWhole()) {
    out += "null";
  } else {
    out += "{\"x\":" + std::to_string(o.region.x) + ",\"y\":" + std::to_string(o.region.y) +
           ",\"w\":" + std::to_string(o.region.w) + ",\"h\":" + std::to_string(o.region.h) + "}";
  }
  out += ",\"pictures\":" + std::to_string(r.pictures) + ",\"unread_groups\":" + std::to_string(r.unreadGroups) +
         ",\"spans\":[";
  for (size_t i = 0; i < r.spans.size(); ++i) {
    const MotionSpan& s = r.spans[i];
    char strength[32];
    std::snprintf(strength, sizeof strength, "%.4f", static_cast<double>(s.strength));
    // The comma goes before each element but the first, so an empty list stays a valid []. The
    // times appear twice: as bare numbers in seconds and as quoted display strings.
    out += std::string(i ? "," : "") + "{\"start\":" + Seconds(s.start) + ",\"end\":" + Seconds(s.end) +
           ",\"start_shown\":\"" + FormatShownTime(s.start, r.overlap) + "\",\"end_shown\":\"" +
           FormatShownTime(s.end, r.overlap) + "\",\"strength\":" + strength + "}";
  }
  out += "],\"scene_changes\":[";
  for (size_t i = 0; i < r.sceneChanges.size(); ++i) {
    out += std::string(i ? "," : "") + "{\"at\":" + Seconds(r.sceneChanges[i]) + ",\"shown\":\"" +
           FormatShownTime(r.sceneChanges[i], r.overlap) + "\"}";
  }
  return out + "]}\n";
}

}  // namespace

int RunMotionMode(const CliOptions& options, const std::vector<std::string>& recordings) {
  MotionScanRequest request;
  request.recordings = recordings;
  request.channel = options.channel;
  request.region = options.region;
  request.sensitivity = options.sensitivity;
  request.hasFrom = options.hasFrom;
  request.hasTo = options.hasTo;
  request.from = options.from;
  request.to = options.to;
  request.threads = options.threads;
  Progress progress;
  // With stderr sent to a file or pipe, Due refuses every line, shown stays false and the erase
  // after the scan is skipped.
  progress.terminal = isatty(STDERR_FILENO) == 1;
  MotionScanResult result;
  std::string error;
  const bool ok = ScanMotion(request, nullptr, &ShowProgress, &progress, &result, &error);
  // Erases the progress line before the error or the result is printed, or its remains would share
  // the terminal line with them.
  if (progress.shown) std::fputs("\r\033[K", stderr);
  if (!ok) {
    std::fprintf(stderr, "korvo-player: %s\n", error.c_str());
    return 1;
  }
  const std::string text = options.json ? FormatJson(options, result) : FormatText(result);
  std::fputs(text.c_str(), stdout);
  // Flushing here lets a failed write of the buffered text turn into status 1 instead of going
  // unnoticed at exit.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace korvo
