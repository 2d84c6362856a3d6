// Recordings read from files: Annex B streams and text lists of entries.
#pragma once

#include <string>
#include <vector>

#include "clip_model.h"
#include "recording_writer.h"
#include "synth.h"

namespace korvo::clip {

// Writes the access units of the Annex B file of `request`, with the raw mu-law
// file as audio when one is named. The codec comes from the request when given,
// else from the first NAL unit (an H.265 VPS means H.265). `summary` gets the
// shown size of the first key picture (decoded with libavcodec).
bool WriteAnnexBRecording(const RecordingRequest& request, RecordingWriter& writer, Codec& codec,
                          SourceSummary& summary, std::string& error);

struct ListedEntry {
  uint32_t type = 0, seconds = 0, micros = 0, size = 0;
};

// Reads "TYPE SECONDS MICROS SIZE" lines (TYPE hex; '#' starts a comment).
bool ReadEntryList(const std::string& path, std::vector<ListedEntry>& entries, std::string& error);

bool WriteListedEntries(const std::vector<ListedEntry>& entries, RecordingWriter& writer, std::string& error);

// The size a player shows for the key picture in `bytes` (parameter sets
// first): decoded size, 720x240 and 720x288 field pictures doubled in height.
bool ProbeShownSize(Codec codec, const std::vector<uint8_t>& bytes, int& width, int& height);

}  // namespace korvo::clip
