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

// The pictures of `channel` inside [from, to] that an export must carry, in
// order, each as it lies in the clip (a group of pictures opens with its
// parameter-set entry and key picture as one picture), read through the
// store. The payload table must hold `clip`.
std::vector<std::vector<uint8_t>> StorePictures(const std::string& clip, uint32_t channel,
                                                uint32_t from, uint32_t to);

// Every file below `dir` (recursively), sorted.
std::vector<std::string> FilesBelow(const std::string& dir);

// The SAMI body lines ("<SYNC ...") of a subtitle file.
std::vector<std::string> SyncLines(const std::string& samiPath);
// The displayed time of a SYNC line: "YYYY/MM/DD HH:MM:SS" or with "HH':".
std::string SyncTime(const std::string& line);

// Recorder seconds of "YYYY-MM-DD HH:MM:SS" (no time zone).
uint32_t RecorderSeconds(const std::string& text);

}  // namespace korvo::test
