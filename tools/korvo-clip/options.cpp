/*
 * Turns the command line of korvo-clip into a ClipOptions with one RecordingRequest per source
 * option, or into an error text. ParseCommandLine walks the arguments and hands each source's
 * comma-separated list to ParseRecording, which feeds it key by key to ApplyKey and then settles
 * the values that depend on several keys. The small parsers at the top check whole strings and
 * write their outputs only on success. Checks across recordings, such as unique channels, run
 * after the last argument. No file is opened here, so paths are only checked for being non-empty.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

namespace korvo::clip {
namespace {

// Wider than the player shows (8192), for the fixtures of pictures it drops.
constexpr int kMaxPictureSide = 8448;
constexpr int kMaxFps = 120;
constexpr int kMaxBframes = 16;
// 604800 seconds; the limit for duration and for the times in gap and sizechange alike.
constexpr double kMaxDurationSeconds = 7 * 24 * 3600.0;
constexpr uint32_t kMaxExtraEntries = 1000000;

// strtoull alone is too lenient: it accepts a sign and turns "-1" into the largest value, so such
// text is refused first. The whole string must be digits of the base: "12x" fails because the
// parse stops before the end.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value, int base = 10) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but does not reset it on success, so a stale value would make
  // a good number fail.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// `max` must not be negative, as it is cast to unsigned. Since v <= max holds before the
// narrowing, the cast to int cannot overflow.
bool ParseInt(const std::string& text, int min, int max, int& value) {
  uint64_t v = 0;
  if (!ParseUnsigned(text, static_cast<uint64_t>(max), v) || static_cast<int64_t>(v) < min) return false;
  value = static_cast<int>(v);
  return true;
}

// Non-negative decimal seconds such as "12" or "2.5".
bool ParseSeconds(const std::string& text, double max, double& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtod would also take "1e3", "0x10", "inf" and "nan"; allowing only digits and dots rules
  // them out. A second dot, as in "1.2.3", passes this loop but stops strtod early and fails the
  // end check below.
  for (char c : text)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v > max) return false;
  value = v;
  return true;
}

// "352x288" splits at index 3 into 352 and 288. Further text such as "352x288x2" fails, because
// the second part must be a number to its end.
bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!ParseInt(text.substr(0, x), 16, kMaxPictureSide, w) ||
      !ParseInt(text.substr(x + 1), 16, kMaxPictureSide, h))
    return false;
  // 4:2:0 pictures need even sides.
  if (w % 2 != 0 || h % 2 != 0) return false;
  width = w;
  height = h;
  return true;
}

bool ParseBool(const std::string& text, bool& value) {
  if (text == "0") { value = false; return true; }
  if (text == "1") { value = true; return true; }
  return false;
}

bool ParseCodec(const std::string& text, Codec& codec) {
  if (text == "h264") { codec = Codec::H264; return true; }
  if (text == "h265") { codec = Codec::H265; return true; }
  return false;
}

// The first slash can separate the two times, since neither form ParseRecorderTime accepts
// contains one.
bool ParseDls(const std::string& text, DlsRange& dls) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  uint32_t s = 0, e = 0;
  if (!ParseRecorderTime(text.substr(0, slash), s) || !ParseRecorderTime(text.substr(slash + 1), e))
    return false;
  dls = DlsRange{true, s, e};
  return true;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element.
std::vector<std::string> SplitList(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t at = text.find(sep, begin);
    parts.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
    if (at == std::string::npos) break;
    begin = at + 1;
  }
  return parts;
}

// Applies one KEY=VAL of a recording. `source` limits which keys are allowed.
bool ApplyKey(RecordingRequest& request, const std::string& key, const std::string& val, std::string& error) {
  // The order of the chain matters. Keys that a file source may use come first, each with its own
  // source test; the `!synth` branch then refuses everything else for files, so the keys after it
  // need no test. A new key for --annexb or --entries must go above that branch. Fields may
  // already be changed when false is returned, so the request must then be discarded.
  const bool synth = request.source == SourceKind::Synth;
  const bool annexb = request.source == SourceKind::AnnexB;
  const bool entries = request.source == SourceKind::Entries;
  bool ok = true;
  bool known = true;
  uint64_t u = 0;
  if (key == "channel") {
    ok = ParseInt(val, 0, kMaxChannel, request.channel);
  } else if (key == "codec" && (synth || annexb)) {
    ok = ParseCodec(val, request.codec);
    request.codecGiven = ok;
  } else if (key == "fps" && (synth || annexb)) {
    // A recorder's clock does not keep whole rates: "fps=30.6" spaces the
    // picture times by 1/30.6 s (the encoder runs at the nearest whole rate).
    ok = ParseSeconds(val, kMaxFps, request.rate) && request.rate >= 1.0;
    // Rounded to the nearest whole rate: 30.6 gives 31, while request.rate keeps the fraction.
    request.fps = static_cast<int>(std::lround(request.rate));
  } else if (key == "start" && (synth || annexb)) {
    uint32_t s = 0;
    ok = ParseRecorderTime(val, s);
    // The cast comes before the multiplication; in 32 bits the product would wrap after 4294
    // seconds.
    request.start = static_cast<Micros>(s) * 1000000;
  } else if (key == "audio" && synth) {
    request.audioNoise = val == "noise";
    // The single `=` is intended: "noise" switches audio on and yields true for `ok`. Other values
    // must be 0 or 1.
    ok = request.audioNoise ? (request.audio = true) : ParseBool(val, request.audio);
  } else if (key == "audio" && annexb) {
    request.audioPath = val;
    ok = !val.empty();
  } else if (key == "dls" && (synth || entries)) {
    ok = ParseDls(val, request.dls);
  } else if (key == "gap" && (synth || annexb)) {
    const size_t slash = val.find('/');
    // The npos test has to come first, as the substr calls rely on a real position. AT may be 0,
    // but a gap of length 0 is refused.
    ok = slash != std::string::npos &&
         ParseSeconds(val.substr(0, slash), kMaxDurationSeconds, request.faults.gapAt) &&
         ParseSeconds(val.substr(slash + 1), kMaxDurationSeconds, request.faults.gapLen) &&
         request.faults.gapLen > 0;
  } else if (!synth) {
    // Also reached by keys that exist for another source, such as codec with --entries; they are
    // reported as unknown.
    known = false;
  } else if (key == "size") {
    ok = ParseSize(val, request.width, request.height);
  } else if (key == "gop") {
    ok = ParseInt(val, 1, 10000, request.gop);
  } else if (key == "duration") {
    ok = ParseSeconds(val, kMaxDurationSeconds, request.duration);
  } else if (key == "bframes") {
    ok = ParseInt(val, 0, kMaxBframes, request.bframes);
  } else if (key == "interlaced") {
    ok = ParseBool(val, request.interlaced);
  } else if (key == "unsorted") {
    // Entry 0 is refused here, whereas badentry below accepts it.
    ok = ParseUnsigned(val, 0xFFFFFFFFu, u) && u >= 1;
    request.faults.unsortedVideoEntry = static_cast<int64_t>(u);
  } else if (key == "truncate") {
    ok = ParseUnsigned(val, UINT64_MAX, u) && u >= 1;
    request.faults.truncateBytes = u;
  } else if (key == "badentry") {
    ok = ParseUnsigned(val, 0xFFFFFFFFu, u);
    request.faults.badEntry = static_cast<int64_t>(u);
  } else if (key == "sizechange") {
    const size_t colon = val.find(':');
    // "5:640x480" sets the time to 5 s and the new size to 640x480, under the same limits and
    // even-side rule as the size key.
    ok = colon != std::string::npos &&
         ParseSeconds(val.substr(0, colon), kMaxDurationSeconds, request.faults.sizeChangeAt) &&
         ParseSize(val.substr(colon + 1), request.faults.sizeChangeWidth, request.faults.sizeChangeHeight);
  } else {
    known = false;
  }
  if (!known) {
    error = "unknown key '" + key + "'";
    return false;
  }
  if (!ok) {
    error = "bad value '" + val + "' for key '" + key + "'";
    return false;
  }
  return true;
}

const char* SourceOption(SourceKind kind) {
  switch (kind) {
    case SourceKind::Synth: return "--synth";
    case SourceKind::AnnexB: return "--annexb";
    default: return "--entries";
  }
}

// Parses "FILE[,KEY=VAL...]" (files) or "KEY=VAL[,...]" (synth).
bool ParseRecording(SourceKind kind, const std::string& text, RecordingRequest& request, std::string& error) {
  // Starting from a fresh request keeps values of an earlier recording from leaking into this one.
  request = RecordingRequest{};
  request.source = kind;
  request.start = kDefaultStart;
  std::vector<std::string> parts = SplitList(text, ',');
  size_t first = 0;
  if (kind != SourceKind::Synth) {
    // parts[0] exists even for an empty text. FILE ends at the first comma, so a path given here
    // cannot contain one.
    request.path = parts[0];
    if (request.path.empty()) {
      error = std::string(SourceOption(kind)) + ": missing FILE";
      return false;
    }
    first = 1;
  } else if (text.empty()) {
    // An empty list means all defaults; its one empty part would otherwise fail the KEY=VAL test
    // below.
    parts.clear();
  }
  std::set<std::string> seen;
  for (size_t i = first; i < parts.size(); ++i) {
    // Only the first '=' separates, so a value may itself contain '='. An empty value is passed on
    // and judged by ApplyKey.
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      error = std::string(SourceOption(kind)) + ": expected KEY=VAL, got '" + parts[i] + "'";
      return false;
    }
    const std::string key = parts[i].substr(0, eq);
    // insert reports false in `second` when the key is already in the set. The set is also used
    // after the loop to tell a given size from the default.
    if (!seen.insert(key).second) {
      error = std::string(SourceOption(kind)) + ": key '" + key + "' given twice";
      return false;
    }
    std::string why;
    if (!ApplyKey(request, key, parts[i].substr(eq + 1), why)) {
      error = std::string(SourceOption(kind)) + ": " + why;
      return false;
    }
  }
  // ApplyKey refuses codec for --entries, so this overwrites no choice of the user.
  if (kind == SourceKind::Entries) request.codec = Codec::Unknown;
  // The gop key cannot be 0, so 0 means it was not given. This has to wait until the loop is done,
  // because fps may come anywhere in the list; fps=30.6 alone gives a gop of 31.
  if (request.gop == 0) request.gop = request.fps;
  if (request.interlaced) {
    // D1 field pictures: 720x288 coded, shown as 720x576.
    if (seen.count("size") && !(request.width == 720 && request.height == 576)) {
      error = "--synth: interlaced pictures are 720x576";
      return false;
    }
    request.width = 720;
    request.height = 576;
    // A parsed time is never negative, so a value of 0 or more counts as a given sizechange,
    // including one at second 0.
    if (request.faults.sizeChangeAt >= 0) {
      error = "--synth: sizechange cannot be combined with interlaced";
      return false;
    }
  }
  return true;
}

}  // namespace

// Plain seconds are tried first. A date cannot be mistaken for them, since the number parse stops
// at its first '-'. Both forms are limited to 32 bits, and `seconds` stays untouched on failure.
bool ParseRecorderTime(const std::string& text, uint32_t& seconds) {
  uint64_t v = 0;
  if (ParseUnsigned(text, 0xFFFFFFFFu, v)) {
    seconds = static_cast<uint32_t>(v);
    return true;
  }
  // Exactly "YYYY-MM-DD HH:MM:SS".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return false;
  // With every field position checked as a digit, the atoi calls below see only digits, without
  // signs or spaces.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (text[i] < '0' || text[i] > '9') return false;
  auto num = [&](size_t at, size_t len) { return std::atoi(text.substr(at, len).c_str()); };
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: "2018-05-03" becomes 118, 4 and 3.
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm rewrites its argument, so the requested fields are kept for comparison. "2018-02-30"
  // comes back as 2 March; the month differs and the text is refused. A seconds value of 60 fails
  // the same way.
  const std::tm asked = tm;
  // timegm reads the fields as UTC, so the machine's time zone and daylight saving do not shift
  // the recorder's clock.
  const time_t t = timegm(&tm);
  // timegm normalises out-of-range fields; a changed field means the date does not exist.
  if (t < 0 || static_cast<uint64_t>(t) > 0xFFFFFFFFu || tm.tm_year != asked.tm_year ||
      tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday || tm.tm_hour != asked.tm_hour ||
      tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec)
    return false;
  seconds = static_cast<uint32_t>(t);
  return true;
}

// One literal joined from adjacent pieces, which is why the #ifdef can add a line in the middle;
// the macro must itself be a string literal. The limits and defaults in the text are typed by hand
// and have to be changed together with the code.
const char* UsageText() {
  return
      "usage: korvo-clip --player BIN --out CLIP [--extra-entries N] [--append N] [--zero-first]\n"
      "                  [--manifest FILE.json] RECORDING...\n"
      "\n"
      "Copies the player image BIN to CLIP and appends one data and index segment per\n"
      "RECORDING, then the trailer. --image FILE puts any bytes in front instead (an\n"
      "image made for another system, or nothing: /dev/null); only the trailer and the\n"
      "file size locate the recordings. RECORDING is one of:\n"
      "  --synth KEY=VAL[,KEY=VAL...]   moving test pattern with channel and time burned in\n"
      "      channel=0..31 (default: position)  codec=h264|h265  size=WxH (352x288)\n"
      "      fps=RATE (25, may be fractional: 30.6)  gop=N (fps)  duration=SECONDS (10)  start=TIME (2018-05-03 14:25:30)\n"
      "      audio=0|1|noise (1: 320-byte mu-law blocks every 40 ms, a tone; noise: noise\n"
      "      whose every block is unlike any other, to find a block's place in an export)  bframes=N (0)\n"
      "      dls=START/END  gap=AT/LEN  unsorted=K  truncate=BYTES  badentry=K\n"
      "      sizechange=SEC:WxH  interlaced=0|1 (720x288 field pictures)\n"
      "  --annexb FILE[,codec=h264|h265][,channel=C][,fps=RATE][,start=TIME][,audio=MULAW_FILE][,gap=AT/LEN]\n"
      "      (gap: the access units from AT seconds on are recorded LEN seconds later)\n"
      "      access units of an Annex B stream (codec default: from the first NAL unit)\n"
      "  --entries FILE[,channel=C][,dls=START/END]\n"
      "      index entries from a text list: 'TYPE SECONDS MICROS SIZE' per line (TYPE hex,\n"
      "      '#' starts a comment); byte i of entry j is (j*31 + i) & 0xFF\n"
      "TIME is 'YYYY-MM-DD HH:MM:SS' on the recorder clock or seconds since 1970.\n"
      "\n"
#ifdef KORVO_CLIP_DEFAULT_PLAYER
      "  --player BIN       default: the portable player image " KORVO_CLIP_DEFAULT_PLAYER "\n"
#endif
      "  --image FILE       the bytes to put in front instead of a player image\n"
      "  --extra-entries N  N unused trailer pairs with small segments behind the used ones\n"
      "  --append N         N junk bytes after the trailer\n"
      "  --zero-first       write imageSize and the first pair as 0\n"
      "  --manifest FILE    JSON description of what was written\n"
      "  --help             this text\n"
      "Exit status: 0 done, 1 failed while writing, 2 bad options.\n";
}

// Use `options` only when the result is Ok; on Error it may be partly filled. Arguments are
// handled from left to right, so --help ends parsing at once, but a bad option before it is
// reported instead.
ParseResult ParseCommandLine(int argc, char** argv, ClipOptions& options, std::string& error) {
  options = ClipOptions{};
  // Advances the caller's index, so the loop does not read the value again as an option. The value
  // is taken as it is, even if it starts with "--".
  auto needValue = [&](int& i, std::string& value) {
    if (i + 1 >= argc) {
      error = std::string(argv[i]) + ": missing value";
      return false;
    }
    value = argv[++i];
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    uint64_t u = 0;
    if (arg == "--help" || arg == "-h") {
      return ParseResult::Help;
    } else if (arg == "--player" || arg == "--image" || arg == "--out" || arg == "--manifest") {
      if (!needValue(i, value)) return ParseResult::Error;
      if (value.empty()) {
        error = arg + ": empty path";
        return ParseResult::Error;
      }
      // Both options fill playerPath. As empty paths were refused above, a non-empty one means
      // that either option was already given, including the same one twice.
      if ((arg == "--player" || arg == "--image") && !options.playerPath.empty()) {
        error = "--player and --image name the one image in front: give one";
        return ParseResult::Error;
      }
      (arg == "--player" || arg == "--image" ? options.playerPath
       : arg == "--out"                     ? options.outPath
                                            : options.manifestPath) = value;
    } else if (arg == "--extra-entries") {
      if (!needValue(i, value)) return ParseResult::Error;
      if (!ParseUnsigned(value, kMaxExtraEntries, u)) {
        error = "--extra-entries: bad value '" + value + "'";
        return ParseResult::Error;
      }
      options.extraEntries = static_cast<uint32_t>(u);
    } else if (arg == "--append") {
      if (!needValue(i, value)) return ParseResult::Error;
      // The upper limit is 2^40 bytes.
      if (!ParseUnsigned(value, 1ULL << 40, u)) {
        error = "--append: bad value '" + value + "'";
        return ParseResult::Error;
      }
      options.appendBytes = u;
    } else if (arg == "--zero-first") {
      options.zeroFirst = true;
    } else if (arg == "--synth" || arg == "--annexb" || arg == "--entries") {
      const SourceKind kind = arg == "--synth" ? SourceKind::Synth
                              : arg == "--annexb" ? SourceKind::AnnexB : SourceKind::Entries;
      // A --synth without a list (next argument is an option) takes every default.
      if (kind == SourceKind::Synth && (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)) {
        // The index stays put, so the option that follows is handled in the next pass.
        value.clear();
      } else if (!needValue(i, value)) {
        return ParseResult::Error;
      }
      RecordingRequest request;
      if (!ParseRecording(kind, value, request, error)) return ParseResult::Error;
      options.recordings.push_back(std::move(request));
    } else {
      error = "unknown option '" + arg + "'";
      return ParseResult::Error;
    }
  }
#ifdef KORVO_CLIP_DEFAULT_PLAYER
  // The portable image of this build: its clips play on any machine.
  if (options.playerPath.empty()) options.playerPath = KORVO_CLIP_DEFAULT_PLAYER;
#endif
  if (options.playerPath.empty()) {
    error = "--player BIN is required (or --image FILE)";
    return ParseResult::Error;
  }
  if (options.outPath.empty()) {
    error = "--out CLIP is required";
    return ParseResult::Error;
  }
  // Checked before channels are assigned: with at most kMaxChannel + 1 recordings, a default taken
  // from the position cannot exceed kMaxChannel.
  if (options.recordings.size() > kMaxChannel + 1) {
    error = "at most 32 recordings";
    return ParseResult::Error;
  }
  std::set<int> channels;
  for (size_t k = 0; k < options.recordings.size(); ++k) {
    RecordingRequest& request = options.recordings[k];
    // The default is the position among all recordings, not the next free number. If the first
    // recording asks for channel=1 and the second names none, the second also gets 1 and the
    // duplicate check reports it.
    if (request.channel < 0) request.channel = static_cast<int>(k);
    if (!channels.insert(request.channel).second) {
      error = "channel " + std::to_string(request.channel) + " is used by two recordings";
      return ParseResult::Error;
    }
  }
  return ParseResult::Ok;
}

}  // namespace korvo::clip
