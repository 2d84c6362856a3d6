// A description of a clip for `--info`: the trailer's counts and, per
// recording, its channel, codec, picture size, entry counts and time span.
//
// DescribeClip loads the index segments through the managers and reads, per
// recording, only the bytes of its first GopStart and KeyPicture entries: the
// data segments are never read as a whole, so it answers quickly on large
// clips. The clip must already be in the payload table (LoadClipPayload or
// ReadClipPayload); DescribeClip fills `entries`, `totalEntries` and
// `imageSize` from the trailer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/recording_source.h"
#include "store/stream_time.h"

namespace korvo {

struct RecordingInfo {
  int ordinal = 0;
  uint32_t channel = 0;
  std::string codec = "unknown";  // h264, h265, mpeg4, unknown
  int width = 0;                  // picture size as shown, 0 when unknown
  int height = 0;
  uint64_t videoEntries = 0;
  uint64_t audioEntries = 0;
  uint64_t gopStarts = 0;
  bool hasTimes = false;  // false for an index without entries: no first or last
  uint32_t first = 0;     // seconds of the first and last time table entry
  uint32_t last = 0;
  bool sorted = true;
};

struct ClipInfo {
  std::string source = "clip";  // clip, recording (a data file and its index) or folder
  int64_t entries = 0;        // N: recordings played
  int64_t totalEntries = 0;   // E: entries of the trailer
  uint64_t imageSize = 0;
  bool hasSpan = false;       // false when no recording has entries
  uint32_t begin = 0;         // seconds
  uint32_t end = 0;
  bool hasDls = false;        // the first recording's header gives the range, as in playback
  uint32_t dlsStart = 0;
  uint32_t dlsEnd = 0;
  std::vector<RecordingInfo> recordings;
  std::vector<std::string> leftOut;  // a folder's files without their other half, with the reason
};

// Reads codec and picture size from the bytes of a recording's first group:
// its GopStart entry (parameter sets) followed by its KeyPicture, each cut
// to its leading bytes; `h265Flag` is bit 14 of the GopStart's type word.
// Sets `codec` to h264, h265, mpeg4 or unknown and the size as shown (0 x 0
// when unknown); true when a size was read. The store parses no bitstream
// itself, so the caller hands in the parser (ProbeCodecAndSize of the codec
// layer).
using PictureProbe = bool (*)(const uint8_t* bytes, size_t length, bool h265Flag, std::string* codec,
                              int* width, int* height);

// Describes the clip at `path` whose trailer is in the payload table.
// False (with `error` set) when an index or data segment cannot be opened.
// Without a `probe` each recording's codec comes from the start code of its
// first group alone (ClassifyPayloadCodec) and its size stays 0 x 0.
bool DescribeClip(const std::string& path, ClipInfo* out, std::string* error = nullptr,
                  PictureProbe probe = nullptr);

// Describes the recordings of an opened source (a clip, a recording or a
// folder); the counts come from the source.
bool DescribeSource(const RecordingSource& source, ClipInfo* out, std::string* error = nullptr,
                    PictureProbe probe = nullptr);

// Why channel `channel` (0-based) of the recordings shows no picture at
// recorder second `at`, in words: no recording of it, no pictures, no
// group start or key picture, no picture within a second of the time (a
// gap), or pictures larger than `maxWidth` x `maxHeight`. Empty when its
// index explains nothing.
std::string ExplainNoPicture(const std::vector<std::string>& recordings, uint32_t channel, uint32_t at,
                             PictureProbe probe, int maxWidth, int maxHeight);

std::string FormatClipInfoJson(const ClipInfo& info);
std::string FormatClipInfoText(const ClipInfo& info);
// `text` as a JSON string: quoted, with quotes, backslashes and control
// characters escaped.
std::string FormatJsonString(const std::string& text);
// "YYYY-MM-DD HH:MM:SS" of recorder seconds, without time-zone conversion.
std::string FormatRecorderTime(uint32_t seconds);

}  // namespace korvo
