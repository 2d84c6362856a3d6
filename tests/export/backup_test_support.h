// Helpers of the AVI backup tests: clips made by korvo-clip, the pictures
// the store reads from them, and a look at the files an export left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

// Loads the trailer of `clip` into the process-wide payload table (what
// start-up does for the running executable). False when it does not check.
bool LoadPayloadOf(const std::string& clip);

// One recorded picture as an export must carry it: a group of pictures
// opens with its parameter-set entry and key picture as one picture.
struct ClipPicture {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
  bool groupStart = false;  // opens a group of pictures (its parameter sets)
  std::vector<uint8_t> bytes;
};

// Every picture of `channel` as the clip holds it, in recording order, read
// straight from the clip's bytes (trailer, index and data segments) without
// the player's store. The payload table must hold `clip`.
std::vector<ClipPicture> ClipPictures(const std::string& clip, uint32_t channel);

// One sound entry of a recording, read the same way.
struct ClipSound {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
  std::vector<uint8_t> bytes;
};
std::vector<ClipSound> ClipSoundOf(const std::string& clip, uint32_t channel);

// What an export of seconds from..to must carry of `channel`: every picture
// of those seconds, from the start of the group that holds the first of them
// (the last group start at or before it, or the first group start).
std::vector<ClipPicture> ExpectedExport(const std::string& clip, uint32_t channel, uint32_t from,
                                        uint32_t to);
// The bytes of each picture, for comparisons.
std::vector<std::vector<uint8_t>> BytesOf(const std::vector<ClipPicture>& pictures);

// Every file below `dir` (recursively), sorted, but the evidence sheet
// every export writes (SHA256SUMS, export-report.*): its own tests look at it.
std::vector<std::string> FilesBelow(const std::string& dir);

// The SAMI body lines ("<SYNC ...") of a subtitle file that show a time
// (not the blank line that ends the last one).
std::vector<std::string> SyncLines(const std::string& samiPath);
// The Start of a SYNC line in milliseconds (-1 when it has none).
int64_t SyncStartMs(const std::string& line);
// Where the blank line ends the last subtitle (-1 when there is none).
int64_t SamiEndMs(const std::string& samiPath);
// The displayed time of a SYNC line: "YYYY/MM/DD HH:MM:SS" or with "HH':".
std::string SyncTime(const std::string& line);

// Recorder seconds of "YYYY-MM-DD HH:MM:SS" (no time zone).
uint32_t RecorderSeconds(const std::string& text);

}  // namespace korvo::test
