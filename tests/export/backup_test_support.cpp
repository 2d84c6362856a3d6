#include "export/backup_test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/payload.h"
#include "app/calendar_time.h"
#include "store/file_manager.h"

namespace korvo::test {

bool LoadPayloadOf(const std::string& clip) {
  const PayloadCheck check = ReadClipPayload(clip, nullptr, 0);
  if (check.status != PayloadStatus::Ok) return false;
  GetClipPayloadTable() = check.table;
  return true;
}

std::vector<std::vector<uint8_t>> StorePictures(const std::string& clip, uint32_t channel,
                                                uint32_t from, uint32_t to) {
  std::vector<std::vector<uint8_t>> pictures;
  const std::vector<std::string> paths(static_cast<size_t>(GetClipPayloadTable().fileCount), clip);
  CIndexFileManager index;
  CDataFileManager data;
  if (!LoadIndexFiles(index, paths) || !LoadDataFiles(data, paths)) return pictures;
  const auto r = index.FindByChannel(channel);
  if (!r) return pictures;
  const auto d = data.FindByOrdinal(r->fileOrdinal());
  const size_t n = r->VideoCount();
  auto bytesOf = [&](size_t p) {
    std::vector<uint8_t> b;
    if (!r->ReadEntries({r->EntryNumberAt(p), r->EntryNumberAt(p) + 1})) return b;
    if (!d->ReadFrames(r->entries(), false)) return b;
    b.assign(d->videoBytes(), d->videoBytes() + d->videoLength());
    return b;
  };
  // The export starts at the first group of pictures in the range and never
  // carries the last entry of a recording.
  bool started = false;
  for (size_t p = 0; p + 1 < n; ++p) {
    const StreamTime t = r->TimeAt(p);
    if (t < StreamTime{from, 0} || t > StreamTime{to, 0}) continue;
    const bool gopStart = IsSeekGopStartKind(r->KindAt(p));
    if (!started && !gopStart) continue;
    started = true;
    std::vector<uint8_t> picture = bytesOf(p);
    if (gopStart && p + 2 < n && IsKeyPictureKind(r->KindAt(p + 1))) {
      const auto key = bytesOf(p + 1);
      picture.insert(picture.end(), key.begin(), key.end());
      ++p;
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> SyncLines(const std::string& samiPath) {
  std::ifstream in(samiPath, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("<SYNC", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::string SyncTime(const std::string& line) {
  const std::string marker = "SUBTTL>";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return {};
  std::string rest = line.substr(at + marker.size());
  const size_t end = rest.find_first_of("<\r");
  return rest.substr(0, end);
}

uint32_t RecorderSeconds(const std::string& text) {
  CalendarTime t;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(mo);
  t.wDay = static_cast<uint16_t>(d);
  t.wHour = static_cast<uint16_t>(h);
  t.wMinute = static_cast<uint16_t>(mi);
  t.wSecond = static_cast<uint16_t>(s);
  return static_cast<uint32_t>(SecondsFromCalendar(t));
}

}  // namespace korvo::test
