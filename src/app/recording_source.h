// What the player is given to play, and where each recording's segments lie.
//
// Three kinds of source hold recordings:
// - a clip: any file whose end holds a valid trailer, whatever precedes the
//   payload (this player's image, another build's, a foreign executable or
//   nothing); recording k is entry k of its trailer;
// - a recording: a data file with its index file beside it (the same name
//   with the extension ".index"); each is one whole segment;
// - a folder (a recorder's local backup): every "*.index" directly in it
//   with its data file, in name order.
//
// The readers are handed one path per recording (the window's path list)
// and their ordinal; LocateRecording turns that pair into the two segment
// locations. A clip's path appears once per recording; a recording outside
// a clip is named by its data file.
//
// Thread safety: the table of opened clips is guarded by an internal mutex;
// every function may be called from any thread. A clip's entry is replaced
// whole when the clip is opened again (readers opened before keep the
// offsets they took at Open).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/payload.h"

namespace korvo {

struct SegmentLocation {
  std::string path;     // the file holding the segment
  uint64_t offset = 0;  // where the segment begins in it
  uint64_t size = 0;    // its length in bytes
};

struct RecordingLocation {
  SegmentLocation data;
  SegmentLocation index;
};

enum class SourceKind { Clip, Recording, Folder };

struct RecordingSource {
  SourceKind kind = SourceKind::Clip;
  std::string path;                     // the clip, the data file or the folder
  std::vector<std::string> recordings;  // the readers' path list, one per recording
  // Clip: its trailer. A recording or folder: fileCount = recordings,
  // imageSize 0, the sizes of the files.
  CLIP_PAYLOAD_TABLE table;
  int32_t totalEntries = 0;  // Clip: E of the trailer; otherwise the recordings
  // Folder: the files that were left out, each with the reason, such as
  // "cam3.h264: no index file cam3.index beside it".
  std::vector<std::string> leftOut;
};

// Opens what `path` names and registers a clip's trailer for the readers.
// False with `error` in words naming the file and the cause: the trailer's
// fault, an unreadable file, a folder without recordings (string 191 and
// the folder). A folder whose every index file lacks its data is refused
// too; one with some complete recordings opens and lists the rest in
// `leftOut`.
bool OpenRecordingSource(const std::string& path, RecordingSource* source, std::string* error);

// The segments of recording `ordinal` of the path list element `path`.
// A registered clip gives its trailer's entry; an unregistered path with an
// index file beside it is a recording outside a clip; any other path is
// taken as the clip of the process-wide payload table (the clip the player
// was started with). False when the ordinal or the files do not fit.
bool LocateRecording(const std::string& path, int ordinal, RecordingLocation* location);

// Registers `table` as the trailer of the clip at `path`.
void RegisterClipTable(const std::string& path, const CLIP_PAYLOAD_TABLE& table);

// "dir/name.index" for "dir/name.ext" (or "dir/name").
std::string IndexPathOf(const std::string& dataPath);

// The data file of an index file: the same name with ".h264", else the one
// other file with the same name and another extension. False with `why`.
bool FindDataFileOf(const std::string& indexPath, std::string* dataPath, std::string* why);

// True when the file at `path` is an executable image with nothing behind
// it: a player without recordings of its own (installed, or the bare image
// the clip maker starts from), as opposed to a clip whose trailer is damaged.
bool IsBarePlayerImage(const std::string& path);

// The trailer's fault in words, for a check that failed.
std::string ExplainPayloadFailure(const PayloadCheck& check, const std::string& path);

}  // namespace korvo
