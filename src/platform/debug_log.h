// The debug log: the system's "debugger output" lines. Silent unless the
// environment asks for it with KORVO_DEBUG=1 (any value but empty or "0"),
// so `--info` and the demo keep a clean terminal. Lines go to stderr, one
// line per call, line breaks inside the text folded to blanks.
#pragma once

#include <string>

namespace korvo {

// Whether the log is on; read from the environment at every call, so a test
// may switch it.
bool DebugOutputEnabled();

// Writes `text` as one line when the log is on. Safe from any thread.
void DebugOutput(const std::string& text);

// Shared with the message boxes' stderr lines: every run of CR/LF becomes
// one blank, trailing breaks are dropped.
std::string OneLine(const std::string& text);
// `line` and a line break in one write, so lines of several threads do not
// interleave.
void WriteStderrLine(const std::string& line);

}  // namespace korvo
