// The backup request as the AVI backup dialog and `--export-avi` build it:
// what the clip offers (its recordings, span, channels and daylight-saving
// overlap range), what the user chose (a range, a channel mask, a save
// folder, a container), the checks a choice must pass, in the order the
// user meets their messages, and the date folder the files go into.
//
// A refused choice comes back with the message the system shows for it:
// the string table's "Invalid time.", "No channel selected." or "Invalid
// path.", or the folder that could not be created and the system's reason.
// The dialog shows it in a message box; the command line prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dls_range.h"
#include "export/avi_backup_thread.h"

namespace korvo {

// What the clip offers an export.
struct BackupClip {
  std::vector<std::string> recordings;  // the readers' path list, one per recording
  uint32_t begin = 0, end = 0;          // recorder seconds of the clip's span
  uint32_t channelMask = 0;             // the channels the clip holds
  OverlapRange overlap;                 // of the first recording's header; empty without one
};

// Reads the span, the channels and the overlap range of `recordings`;
// false when they cannot be read (or there are none).
bool ReadBackupClip(const std::vector<std::string>& recordings, BackupClip* clip);

// What the user asked for.
struct BackupChoice {
  uint32_t begin = 0, end = 0;  // recorder seconds
  uint32_t channels = 0;        // the channels asked for (bit 0: CH-1)
  std::string folder;           // the save folder; the date folder goes below it
  std::string format = "avi";   // "avi", "mkv" or "mp4"
  // The daylight-saving form the times were chosen in (see BackupRequest).
  int beginDlsFlag = 0, endDlsFlag = 0;
  int beginMark = 0, endMark = 0;
  int dlsNamingMode = 0;
};

// Sets the daylight-saving fields of `choice` from its own begin and end
// against the clip's overlap range: how a choice made without the dialog's
// pickers (the command line) names its files.
void ClassifyChoiceTimes(const OverlapRange& overlap, BackupChoice* choice);

// Why a choice was refused: the message as the system shows it, the string
// table's id when it is one of the table's (else 0), and the file or folder
// concerned (empty when the message concerns none).
struct BackupRefusal {
  int stringId = 0;
  std::string text;
  std::string file;
};

// The checks of a choice: its times within the clip's span, a range of at
// least one second, a channel the clip holds, a valid save folder, and the
// date folder (today's date at `unixNow` in the local time zone) made below
// it. On success `request` is filled and true returned; otherwise
// `refusal` says why and nothing is exported. Channels asked for that the
// clip does not hold go into request->missingChannels.
bool BuildBackupRequest(const BackupClip& clip, const BackupChoice& choice, int64_t unixNow, BackupRequest* request,
                        BackupRefusal* refusal);

// The date folder name of `unixSeconds` in the machine's local time zone:
// "%d-%02d-%02d" (year, month, day).
std::string BackupDateFolder(int64_t unixSeconds);

// The channel numbers (0-based, ascending) of `mask`.
std::vector<int> ChannelsOfMask(uint32_t mask);

}  // namespace korvo
