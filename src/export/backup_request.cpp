/*
 * Turns recordings and the choices made for them into a checked backup request. ReadBackupClip
 * finds the time range, channels and overlap range; ClassifyChoiceTimes derives the
 * daylight-saving fields of the choice from that overlap. BuildBackupRequest copies those fields
 * as they stand, so they must be filled in beforehand. It either fills the request or explains its
 * refusal.
 */
#include "export/backup_request.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/channel_limits.h"
#include "app/settings.h"
#include "export/backup_dls.h"
#include "platform/paths.h"
#include "store/file_manager.h"
#include "strings.h"

namespace korvo {
namespace {

// Returns false in every case, so that a failed check can record its reason and leave in one
// statement.
bool RefuseWith(int stringId, BackupRefusal* refusal, std::string file = {}) {
  refusal->stringId = stringId;
  refusal->text = LoadStringById(stringId);
  refusal->file = std::move(file);
  return false;
}

// The date folder below the save folder, made when it is missing. False
// with the folder and the system's reason when it cannot be.
bool MakeDateFolder(const std::string& folder, int64_t unixNow, std::string* path, BackupRefusal* refusal) {
  *path = folder;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  *path += "/" + BackupDateFolder(unixNow);
  if (!DirectoryExists(*path)) CreateFolderTree(*path);
  if (DirectoryExists(*path)) return true;
  // Once more by hand, for the system's reason.
  const int error = ::mkdir(path->c_str(), 0755) == 0 ? 0 : errno;
  // Zero means this second try made the folder; EEXIST means the name has appeared since the test
  // above.
  if (error == 0 || error == EEXIST) return true;
  // Id 0 marks a text composed here rather than loaded from the string table.
  refusal->stringId = 0;
  refusal->text = "cannot create the folder '" + *path + "': " + std::strerror(error);
  refusal->file = *path;
  return false;
}

}  // namespace

bool ReadBackupClip(const std::vector<std::string>& recordings, BackupClip* clip) {
  if (recordings.empty()) return false;
  clip->recordings = recordings;
  CIndexFileManager manager;
  if (!LoadIndexFiles(manager, clip->recordings)) return false;
  clip->begin = manager.beginTime().seconds;
  clip->end = manager.endTime().seconds;
  clip->channelMask = 0;
  // Several recordings may share a channel; the mask holds each once.
  for (int k = 0; k < manager.count(); ++k) clip->channelMask |= ChannelBit(manager.FileAt(k)->channel());
  // The first recording's header gives the clip's range, as in playback.
  clip->overlap = {};
  if (const auto first = manager.FileAt(0); first && first->dlsFlag() != 0) {
    clip->overlap = {first->dlsStart(), first->dlsEnd()};
  }
  manager.CloseAll(true);
  return true;
}

// A time has a single kind, so shifted and marked are never both set. A begin in the last hour
// gives beginMark 1, beginDlsFlag 0 and naming mode 2.
void ClassifyChoiceTimes(const OverlapRange& overlap, BackupChoice* choice) {
  const BackupTimeDls beginDls = ClassifyBackupTime(choice->begin, overlap.start, overlap.end);
  const BackupTimeDls endDls = ClassifyBackupTime(choice->end, overlap.start, overlap.end);
  choice->beginDlsFlag = beginDls.shifted ? 1 : 0;
  choice->endDlsFlag = endDls.shifted ? 1 : 0;
  choice->beginMark = beginDls.marked ? 1 : 0;
  choice->endMark = endDls.marked ? 1 : 0;
  choice->dlsNamingMode = BackupNamingMode(beginDls);
}

bool BuildBackupRequest(const BackupClip& clip, const BackupChoice& choice, int64_t unixNow, BackupRequest* request,
                        BackupRefusal* refusal) {
  const uint32_t t1 = choice.begin, t2 = choice.end;
  if (t1 < clip.begin || t2 > clip.end) return RefuseWith(IDS_INVALID_TIME, refusal);
  // The signed view catches a reversed range: 4000 - 5000 would be huge as unsigned but is -1000
  // here. Equal times give 0 and are refused too.
  if (static_cast<int32_t>(t2 - t1) <= 0) return RefuseWith(IDS_INVALID_TIME, refusal);
  // Choosing channels 1 and 2 of a clip that has 0 and 1 exports channel 1 and lists 2 as missing.
  // Only an empty overlap of the two is refused.
  const std::vector<int> channels = ChannelsOfMask(choice.channels & clip.channelMask);
  if (channels.empty()) return RefuseWith(IDS_NO_CHANNEL, refusal);
  if (choice.folder.empty() || !IsValidSavePath(choice.folder)) {
    return RefuseWith(IDS_INVALID_PATH, refusal, choice.folder);
  }
  std::string folder;
  // Comes last because it changes the disk: a choice refused above leaves no folder behind. The
  // request is still untouched at this point.
  if (!MakeDateFolder(choice.folder, unixNow, &folder, refusal)) return false;

  *request = BackupRequest{};
  request->channels = channels;
  request->missingChannels = ChannelsOfMask(choice.channels & ~clip.channelMask);
  request->begin = t1;
  request->end = t2;
  request->beginDlsFlag = choice.beginDlsFlag;
  request->endDlsFlag = choice.endDlsFlag;
  request->beginMark = choice.beginMark;
  request->endMark = choice.endMark;
  request->dlsNamingMode = choice.dlsNamingMode;
  request->recordings = clip.recordings;
  request->outputFolder = folder;
  request->format = choice.format;
  return true;
}

// Uses the computer's local time zone, unlike recorder seconds, which have none. tm_year counts
// from 1900 and tm_mon from 0, so 100 and 0 become "2000-01".
std::string BackupDateFolder(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  localtime_r(&t, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

// Channels come out in ascending order, and a mask without any known channel gives an empty list.
std::vector<int> ChannelsOfMask(uint32_t mask) {
  std::vector<int> channels;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if ((mask & ChannelBit(static_cast<uint32_t>(ch))) != 0) channels.push_back(ch);
  }
  return channels;
}

}  // namespace korvo
