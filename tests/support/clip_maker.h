// Makes clips for tests with the real clip maker, korvo-clip, on top of the
// real player image.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace korvo::test {

#ifdef KORVO_CLIP_PATH
inline const char* ClipMakerPath() { return KORVO_CLIP_PATH; }
#endif
#ifdef KORVO_PLAYER_PATH
inline const char* PlayerPath() { return KORVO_PLAYER_PATH; }
#endif

#if defined(KORVO_CLIP_PATH) && defined(KORVO_PLAYER_PATH)
// Runs korvo-clip --player <player> --out `out` `args`...; the clip is made
// executable. Returns korvo-clip's result.
inline ProcessResult MakeClip(const std::string& out, const std::vector<std::string>& args,
                              const std::string& player = PlayerPath()) {
  std::vector<std::string> argv = {ClipMakerPath(), "--player", player, "--out", out};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProcess(argv, {}, 300000);
  if (r.status == 0) chmod(out.c_str(), 0755);
  return r;
}
#endif

}  // namespace korvo::test
