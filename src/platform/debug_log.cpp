/*
 * Checks an environment variable, folds the text to one line and writes it to stderr; the fold and
 * the write do not check the variable, so calling them directly prints regardless.
 */
#include "platform/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvo {

bool DebugOutputEnabled() {
  const char* value = std::getenv("KORVO_DEBUG");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void DebugOutput(const std::string& text) {
  if (DebugOutputEnabled()) WriteStderrLine(OneLine(text));
}

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inBreak = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      inBreak = true;
      continue;
    }
    // Added only once more text follows: "\r\nA\n\nB\n" gives "A B".
    if (inBreak && !out.empty()) out += ' ';
    inBreak = false;
    out += c;
  }
  return out;
}

void WriteStderrLine(const std::string& line) {
  const std::string withBreak = line + "\n";
  std::fwrite(withBreak.data(), 1, withBreak.size(), stderr);
  std::fflush(stderr);
}

}  // namespace korvo
