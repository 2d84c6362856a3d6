/*
 * Turns the command line into a filled option struct, or into one line of error text. One pass
 * over the arguments sets the mode, the clip path and the option values, using small parsers that
 * check a value's form and range and return false on bad text. Rules that span several options are
 * checked after that pass, so options may come in any order. The parser relies on the struct
 * arriving with its default values, because a default is often how it tells that an option was not
 * given. The usage text is kept here too, and the time parser can be called on its own.
 */
#include "cli/cli_options.h"

#include <cctype>
#include <cstdio>

#include "app/calendar_time.h"
#include "app/channel_limits.h"

namespace korvo {
namespace {

// Takes decimal digits only: a sign, a space or an empty text fails, and *value is then left as it
// was.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    // The cast matters because isdigit is undefined for a negative char, which bytes above 127 can
    // be.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v never exceeds max before the next multiplication and cannot
    // overflow with the limits used here. With max 256, "300" goes 3, 30, 300 and fails at the
    // last digit.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

// Channels as the user counts them: 1..kChannelCount.
bool ParseChannelNumber(const std::string& text, int* channel) {
  uint64_t v = 0;
  // Zero is refused because it would become -1, the value that stands for "no channel given". "1"
  // gives channel 0.
  if (!ParseUnsigned(text, kChannelCount, &v) || v == 0) return false;
  *channel = static_cast<int>(v) - 1;
  return true;
}

// Builds the channel mask: "1,2,5" sets the bits of channels 0, 1 and 4. A repeated number changes
// nothing. On failure the mask may hold the items read so far.
bool ParseChannelList(const std::string& text, uint32_t* channels) {
  *channels = 0;
  size_t start = 0;
  // The <= lets an empty item after a trailing comma be seen: for "1," start becomes 2, equal to
  // the size, and the empty item is refused.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int channel = 0;
    if (!ParseChannelNumber(item, &channel)) return false;
    *channels |= ChannelBit(static_cast<uint32_t>(channel));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return *channels != 0;
}

// "X,Y,W,H" in picture samples, W and H above 0.
bool ParseRegion(const std::string& text, MotionRegion* region) {
  uint64_t v[4] = {};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    // The first three numbers must be followed by a comma and the fourth must not, so both "1,2,3"
    // and "1,2,3,4,5" fail.
    if ((i < 3) == (comma == std::string::npos)) return false;
    if (!ParseUnsigned(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 1 << 16, &v[i])) return false;
    // For "10,20,64,48" start runs 0, 3, 6, 9. After the fourth number comma is npos and the sum
    // wraps to 0, but the loop ends there.
    start = comma + 1;
  }
  if (v[2] == 0 || v[3] == 0) return false;
  *region = MotionRegion{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  return true;
}

bool ParseSensitivity(const std::string& text, MotionSensitivity* s) {
  if (text == "low") *s = MotionSensitivity::Low;
  else if (text == "medium") *s = MotionSensitivity::Medium;
  else if (text == "high") *s = MotionSensitivity::High;
  else return false;
  return true;
}

}  // namespace

// Plain seconds are tried first, so "2024" means 2024 seconds after the epoch and not a year.
bool ParseRecorderTime(const std::string& text, uint32_t* seconds) {
  uint64_t plain = 0;
  if (ParseUnsigned(text, 0xFFFFFFFFull, &plain)) {
    *seconds = static_cast<uint32_t>(plain);
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // Exactly six conversions are wanted. A text that stops at the minutes gives five, and any
  // character after the seconds fills tail and gives seven.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) {
    return false;
  }
  return RecorderSecondsFromFields(y, mo, d, h, mi, s, seconds);
}

std::string CliUsage() {
  // This text is written by hand, so an option added to the parser below has to be added here as
  // well.
  return "usage: korvo-player [CLIP]                play the clip\n"
         "       korvo-player --info [--json] [CLIP]  describe the clip\n"
         "       korvo-player --verify [--json] [CLIP]  check the clip without playing it: trailer,\n"
         "                    index entries against the data, parameter sets, time order,\n"
         "                    gaps, sound entries; one line per finding and a summary;\n"
         "                    exit status 0 when the clip is sound, 1 when it is not\n"
         "       korvo-player --snapshot FILE.bmp --channel N --at TIME [CLIP]\n"
         "                    the last picture at or before TIME; FILE may be a folder:\n"
         "                    the bitmap is then named from the picture's time\n"
         "       korvo-player --export-avi DIR [--channels LIST] [--from TIME] [--to TIME]\n"
         "                    [--overwrite] [--paced] [CLIP]\n"
         "       korvo-player --export DIR [--format avi|mkv|mp4] [same options] [CLIP]\n"
         "                    mkv: pictures at their recorded times, the recorded sound;\n"
         "                    mp4: the same pictures, the sound as AAC (plays everywhere)\n"
         "       korvo-player --motion --channel N [--region X,Y,W,H] [--from TIME] [--to TIME]\n"
         "                    [--sensitivity low|medium|high] [--threads N] [--json] [CLIP]\n"
         "                    the spans with motion in the region (picture samples; default\n"
         "                    the whole picture) and the scene changes of channel N\n"
         "       korvo-player --help | --version\n"
         "CLIP: a clip (any file whose end holds a valid trailer, also one made for\n"
         "another system), a recording's data file with its .index beside it, or a\n"
         "folder of such recordings. Without CLIP: the recordings behind this program\n"
         "(or behind the file named by --self PATH).\n"
         "N, LIST: channel numbers from 1 (LIST comma-separated; default all).\n"
         "TIME: \"YYYY-MM-DD HH:MM:SS\" on the recorder's clock, or seconds since 1970.\n"
         "--export and --export-avi exit 0 when every picture of the range was written, 3 when files\n"
         "were written but pictures of the range were left out (the report says which\n"
         "and why), 1 on any other failure (nothing to write, stopped, a file that could\n"
         "not be created or written: incomplete files are removed).\n";
}

// --motion takes --channel, --from and --to of the other modes.
bool ValidMotionOptions(const CliOptions& o, std::string* error) {
  // A channel of -1 means --channel was not given. Equal --from and --to pass.
  if (o.channel < 0) *error = "--motion needs --channel N";
  else if (o.hasAt || o.channels != 0 || o.overwrite || o.paced) *error = "--motion takes no --at, --channels, --overwrite or --paced";
  else if (o.hasFrom && o.hasTo && o.to < o.from) *error = "--to lies before --from";
  else return true;
  return false;
}

bool ParseCliOptions(int argc, char** argv, CliOptions* o, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  // Gui doubles as "no mode chosen yet". Repeating a mode is accepted, so with two --export
  // options the later folder wins.
  auto setMode = [&](CliMode m) {
    if (o->mode != CliMode::Gui && o->mode != m) return false;
    o->mode = m;
    return true;
  };
  bool optionsEnded = false;
  bool hasMotionOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Anything that is not an option names the clip; "--" ends the options
    // so that a path may begin with '-'.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!o->clipPath.empty()) return fail("only one CLIP may be given: " + o->clipPath + ", " + arg);
      if (arg.empty()) return fail("an empty CLIP path");
      o->clipPath = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Takes the next argument whatever it looks like, even one starting with "-", and moves i past
    // it so the loop doesn't read it again.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      if (!setMode(CliMode::Help)) return fail("--help takes no other mode");
    } else if (arg == "--version") {
      if (!setMode(CliMode::Version)) return fail("--version takes no other mode");
    } else if (arg == "--info") {
      if (!setMode(CliMode::Info)) return fail("--info takes no other mode");
    } else if (arg == "--verify") {
      if (!setMode(CliMode::Verify)) return fail("--verify takes no other mode");
    } else if (arg == "--motion") {
      if (!setMode(CliMode::Motion)) return fail("--motion takes no other mode");
    } else if (arg == "--region") {
      if (!value(&v) || !ParseRegion(v, &o->region)) return fail("--region needs X,Y,W,H with W and H above 0");
    } else if (arg == "--sensitivity") {
      if (!value(&v) || !ParseSensitivity(v, &o->sensitivity)) return fail("--sensitivity needs low, medium or high");
      // Needed because an explicit "medium" equals the default and would leave no trace in the
      // struct.
      hasMotionOnly = true;
    } else if (arg == "--threads") {
      uint64_t n = 0;
      // Zero is refused since it stands for the scan's own choice.
      if (!value(&v) || !ParseUnsigned(v, 256, &n) || n == 0) return fail("--threads needs a number from 1 to 256");
      o->threads = static_cast<int>(n);
    } else if (arg == "--json") {
      o->json = true;
    } else if (arg == "--snapshot") {
      if (!setMode(CliMode::Snapshot) || !value(&o->snapshotFile)) return fail("--snapshot needs FILE.bmp");
    } else if (arg == "--channel") {
      if (!value(&v) || !ParseChannelNumber(v, &o->channel)) return fail("--channel needs a number from 1 to " + std::to_string(kChannelCount));
    } else if (arg == "--at") {
      if (!value(&v) || !ParseRecorderTime(v, &o->at)) return fail("--at needs a TIME");
      o->hasAt = true;
    } else if (arg == "--export-avi") {
      if (!setMode(CliMode::ExportAvi) || !value(&o->exportDir)) return fail("--export-avi needs DIR");
      o->exportAviNamed = true;
    } else if (arg == "--export") {
      if (!setMode(CliMode::ExportAvi) || !value(&o->exportDir)) return fail("--export needs DIR");
    } else if (arg == "--format") {
      if (!value(&o->exportFormat) ||
          (o->exportFormat != "avi" && o->exportFormat != "mkv" && o->exportFormat != "mp4")) {
        return fail("--format needs avi, mkv or mp4");
      }
      // Records that --format was given, as "avi" is also the default and could not be told apart
      // later.
      o->hasFormat = true;
    } else if (arg == "--channels") {
      if (!value(&v) || !ParseChannelList(v, &o->channels)) return fail("--channels needs a list like 1,2,5");
    } else if (arg == "--from") {
      if (!value(&v) || !ParseRecorderTime(v, &o->from)) return fail("--from needs a TIME");
      o->hasFrom = true;
    } else if (arg == "--to") {
      if (!value(&v) || !ParseRecorderTime(v, &o->to)) return fail("--to needs a TIME");
      o->hasTo = true;
    } else if (arg == "--overwrite") {
      o->overwrite = true;
    } else if (arg == "--paced") {
      o->paced = true;
    } else if (arg == "--self") {
      if (!value(&o->selfPath) || o->selfPath.empty()) return fail("--self needs PATH");
    } else {
      return fail("unknown option: " + arg);
    }
  }
  if (o->json && o->mode != CliMode::Info && o->mode != CliMode::Verify && o->mode != CliMode::Motion) {
    return fail("--json belongs to --info, --verify and --motion");
  }
  // Motion leaves here because it shares --channel, --from and --to, which the checks below would
  // refuse outside their own modes.
  if (o->mode == CliMode::Motion) return ValidMotionOptions(*o, error);
  if (hasMotionOnly || !o->region.IsWhole() || o->threads > 0) {
    return fail("--region, --sensitivity and --threads belong to --motion");
  }
  if (o->mode == CliMode::Snapshot && (o->channel < 0 || !o->hasAt)) {
    return fail("--snapshot needs --channel N and --at TIME");
  }
  const bool exportOnly =
      o->channels != 0 || o->hasFrom || o->hasTo || o->overwrite || o->paced || o->hasFormat;
  if (exportOnly && o->mode != CliMode::ExportAvi) {
    return fail("--channels, --from, --to, --overwrite, --paced and --format belong to --export");
  }
  // "--export-avi DIR --format avi" passes, while mkv or mp4 contradicts the option's name. The
  // flag stays set even if --export is also given.
  if (o->exportAviNamed && o->exportFormat != "avi") {
    return fail("--export-avi writes AVI; --export DIR --format " + o->exportFormat + " writes the other formats");
  }
  if ((o->channel >= 0 || o->hasAt) && o->mode != CliMode::Snapshot) return fail("--channel and --at belong to --snapshot");
  return true;
}

}  // namespace korvo
