// Command-line parsing of korvo-clip. Every refusal comes back as one line of text.
#pragma once

#include <string>

#include "clip_model.h"

namespace korvo::clip {

enum class ParseResult { Ok, Help, Error };

// Parses argv into `options`; on Error, `error` holds the one-line reason.
ParseResult ParseCommandLine(int argc, char** argv, ClipOptions& options, std::string& error);

// TIME: "YYYY-MM-DD HH:MM:SS" on the recorder clock (no time zone) or whole
// seconds since 1970. The result must fit the 32-bit seconds of an entry.
bool ParseRecorderTime(const std::string& text, uint32_t& seconds);

const char* UsageText();

}  // namespace korvo::clip
