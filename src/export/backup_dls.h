// Daylight-saving rules of the AVI backup.
//
// A recorder whose clock was put back one hour records the hour before the
// end of its daylight-saving overlap range twice; the index header of a
// recording gives that range [A, B] in recorder seconds. The backup shows
// and names times in the shifted part of the range one hour later (" (DLS)"),
// times in the last hour before B unshifted with an apostrophe after the
// hour, and tells the AVI writer which of these applies to the exported
// range (the DLS mode, 0..4, with its switch time).
//
// All times are recorder seconds; their calendar fields come from plain
// calendar arithmetic, without any time zone.
#pragma once

#include <cstdint>

namespace korvo {

// How the backup dialog sees one end of the chosen range.
struct BackupTimeDls {
  bool shifted = false;  // inside the range: shown one hour later
  bool marked = false;   // in the last hour before the range's end: "DLS Endtime" checked
};

// The dialog's test of time `t` against the clip's overlap range.
BackupTimeDls ClassifyBackupTime(uint32_t t, uint32_t overlapBegin, uint32_t overlapEnd);

// File-name form chosen from the begin time: 0 plain, 1 one hour later with
// " (DLS)", 2 apostrophe form with " (DLS)".
int BackupNamingMode(const BackupTimeDls& begin);

// The worker's daylight-saving flag of one end `x` of the range for a
// channel whose overlap range is [a, b]: `flag` and `mark` are what the
// dialog handed over.
int ChannelDlsFlag(uint32_t x, int flag, int mark, uint32_t a, uint32_t b);

struct DlsModeChoice {
  int mode = 0;           // 0..4, as the AVI writer takes it
  uint32_t switchTime = 0;
};

// The writer's DLS mode and switch time from the begin and end flags.
DlsModeChoice ChooseDlsMode(int beginFlag, int endFlag, uint32_t begin, uint32_t a, uint32_t b);

}  // namespace korvo
