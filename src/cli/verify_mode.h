// `korvo-player --verify [--json] [CLIP]`: checks a clip, a recording or a
// folder without playing it and prints one line per finding and a summary
// (or one JSON object).
#pragma once

#include <string>

namespace korvo {

// Exit status: 0 when the clip is sound, 1 when it is not or cannot be
// read.
int RunVerifyMode(bool json, const std::string& path);

}  // namespace korvo
