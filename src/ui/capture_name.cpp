/*
 * Turns a recorder time and its daylight-saving kind into a capture's file name, and joins that
 * name to the folder read from the settings; nothing is kept between calls.
 */
#include "ui/capture_name.h"

#include <algorithm>
#include <cstdio>

#include "app/calendar_time.h"
#include "app/dls_range.h"
#include "app/settings.h"

namespace korvo {

std::string MakeCaptureName(uint32_t t, int kind, int dateFormat) {
  // The range is checked before the cast, so k holds one of the three named kinds below.
  if (kind < kDlsPlain || kind > kDlsLastHour) return "";
  const DlsKind k = static_cast<DlsKind>(kind);
  const CalendarTime c = CalendarFromSeconds(ShownSeconds(t, k));
  char clock[32];
  std::snprintf(clock, sizeof clock, k == kDlsLastHour ? "%02d':%02d:%02d" : "%02d:%02d:%02d", c.wHour, c.wMinute,
                c.wSecond);
  std::string name = FormatFileNameDate(dateFormat, c.wYear, c.wMonth, c.wDay) + "-" + clock;
  if (k != kDlsPlain) name += " (DLS)";
  // Colons go last: 02':30:00 ends as 02'3000.
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  return name;
}

std::string ReadCaptureFolder() { return ReadSetting(DefaultSavePath(), setting::kCapture, setting::kSavePath); }

std::string MakeCapturePath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name + ".bmp";
}

}  // namespace korvo
