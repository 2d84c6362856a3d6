/*
 * Swaps libavutil's process-wide log callback for one that passes warnings and worse to
 * DebugOutput.
 */
#include "codec/ffmpeg_log.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/debug_log.h"
#include "platform/message_box.h"

namespace korvo {

namespace {

void ToDebugOutput(void* object, int level, const char* format, va_list args) {
  // Lower levels are more severe: AV_LOG_ERROR (16) passes, AV_LOG_INFO (32) is dropped.
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int prefix = 1;
  // Text beyond 1023 bytes is cut, still null-terminated.
  av_log_format_line2(object, level, format, args, line, sizeof(line), &prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) DebugOutput("ffmpeg: " + text);
}

}  // namespace

void RouteFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(ToDebugOutput); });
}

}  // namespace korvo
