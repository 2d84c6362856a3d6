// `korvo-player --verify [--json]`: checks the embedded clip without playing
// it and prints one line per finding and a summary (or one JSON object).
#pragma once

namespace korvo {

// Exit status: 0 when the clip is sound, 1 when it is not or cannot be
// read.
int RunVerifyMode(bool json);

}  // namespace korvo
