#include "cli/verify_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/terminal_progress.h"
#include "codec/picture_converter.h"
#include "codec/shown_picture_size.h"
#include "codec/video_decoder.h"
#include "platform/paths.h"
#include "store/clip_verify.h"

namespace korvo {
namespace {

// The H.264 parameter-set reader writes a debug line per SPS to stderr; a
// check of every group of a clip would bury its findings and its progress
// under them, so they go to /dev/null while a group is probed.
struct QuietStderr {
  int devNull = -1;
  int saved = -1;
};
QuietStderr g_quiet;

// Runs `call` with stderr on /dev/null (when that could be set up).
template <class Call>
bool Quietly(Call call) {
  const bool quiet = g_quiet.devNull >= 0 && g_quiet.saved >= 0;
  std::fflush(stderr);
  const bool silenced = quiet && dup2(g_quiet.devNull, STDERR_FILENO) >= 0;
  const bool ok = call();
  std::fflush(stderr);
  if (silenced) dup2(g_quiet.saved, STDERR_FILENO);
  return ok;
}

bool QuietProbe(const uint8_t* bytes, size_t length, bool h265, int* width, int* height) {
  return Quietly([&] { return ProbePictureSize(bytes, length, h265, width, height); });
}

// A fresh decoder for each check: the group must decode on its own, as it
// does after a seek. libavcodec's complaints about broken input stay quiet.
bool DecodeGroup(const uint8_t* bytes, size_t length, bool h265, int* width, int* height) {
  return Quietly([&] {
    VideoDecoder decoder;
    CreateVideoDecoder(&decoder, h265 ? kDecoderH265 : kDecoderH264, 0, 0, 1);
    if (decoder.handle == nullptr) return false;
    DecodedPicture picture;
    const bool ok = DecodeVideoFrame(&decoder, bytes, static_cast<uint32_t>(length), &picture) == 0 &&
                    picture.width > 0 && picture.height > 0;
    *width = picture.width;
    *height = picture.height;
    DestroyVideoDecoder(&decoder);
    return ok;
  });
}

// Progress on a terminal: one line rewritten in place, at most ten times a
// second.
using Progress = TerminalProgress;

void ShowProgress(uint64_t done, uint64_t total, void* context) {
  if (!static_cast<Progress*>(context)->Due(done, total)) return;
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::fprintf(stderr, "\rverifying: %3d%% (%.1f of %.1f MB)", percent, static_cast<double>(done) / 1e6,
               static_cast<double>(total) / 1e6);
  std::fflush(stderr);
}

}  // namespace

int RunVerifyMode(bool json, const std::string& self) {
  if (self.empty()) {
    std::fprintf(stderr, "korvo-player: cannot find the running executable\n");
    return 1;
  }
  Progress progress;
  progress.terminal = isatty(STDERR_FILENO) == 1;
  g_quiet.devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  g_quiet.saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

  VerifyOptions options;
  options.probe = &QuietProbe;
  options.decode = &DecodeGroup;
  options.maxWidth = kMaxDecodedWidth;
  options.maxHeight = kMaxDecodedHeight;
  options.progress = &ShowProgress;
  options.progressContext = &progress;
  const VerifyReport report = VerifyClip(self, options);

  if (g_quiet.devNull >= 0) close(g_quiet.devNull);
  if (g_quiet.saved >= 0) close(g_quiet.saved);
  g_quiet = QuietStderr{};
  if (progress.shown) std::fputs("\r\033[K", stderr);

  const std::string text = json ? FormatVerifyJson(report) : FormatVerifyText(report);
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return report.Sound() ? 0 : 1;
}

}  // namespace korvo
