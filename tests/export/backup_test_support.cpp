/*
 * Reads recorded clips and exported subtitle files straight from disk, so that export tests have
 * something to compare against. LoadPayloadOf has to succeed first, because the picture and sound
 * readers take their segment offsets and sizes from the process-wide table it fills.
 * ExpectedExport then cuts the picture list down to what a time span should yield. The SAMI
 * helpers work on text: SyncLines picks the caption lines, and the other parsers turn such a line
 * into a start time or a recorder time.
 */
#include "export/backup_test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/payload.h"
#include "app/calendar_time.h"

namespace korvo::test {

// Replaces the shared table only when the check succeeds. After a failure the table of the
// previously loaded clip is still in place, so the result must be tested before reading on.
bool LoadPayloadOf(const std::string& clip) {
  const PayloadCheck check = ReadClipPayload(clip, nullptr, 0);
  if (check.status != PayloadStatus::Ok) return false;
  GetClipPayloadTable() = check.table;
  return true;
}

namespace {

// Each byte is widened before its shift, since a plain uint8_t would be promoted to signed int and
// a high top byte could overflow it.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(std::ifstream& in, uint64_t offset, size_t length, std::vector<uint8_t>* out) {
  out->resize(length);
  // A read that ran past the end leaves the fail bit set, and every later seek on the stream would
  // then fail too.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(length));
  return static_cast<size_t>(in.gcount()) == length;
}

}  // namespace

// Returns the pictures of the first segment whose header carries the channel, or an empty list if
// there is none or a picture's data cannot be read in full.
std::vector<ClipPicture> ClipPictures(const std::string& clip, uint32_t channel) {
  // Index segment: a 40-byte header (channel at 4), then 20-byte entries
  // {type, size, offset, seconds, microseconds}; type & 0x7C00 is the kind:
  // 0x7C00 sound, 0x1C00/0x4000 group start, 0x1400/0x5000 key picture.
  std::vector<ClipPicture> pictures;
  std::ifstream in(clip, std::ios::binary);
  const CLIP_PAYLOAD_TABLE& table = GetClipPayloadTable();
  for (int k = 0; k < table.fileCount; ++k) {
    std::vector<uint8_t> index;
    if (!ReadAt(in, GetIndexOffset(k), static_cast<size_t>(table.indexSize[k]), &index) ||
        index.size() < 40 || Le32(index.data() + 4) != channel) {
      continue;
    }
    // True while the last picture stored is a group start still waiting for its key picture. Sound
    // entries in between leave it unchanged.
    bool groupOpen = false;
    // An incomplete entry at the end is ignored: with 90 bytes, entries at 40 and 60 are read, but
    // one at 80 would need 100.
    for (size_t at = 40; at + 20 <= index.size(); at += 20) {
      const uint8_t* e = index.data() + at;
      const uint32_t kind = Le32(e) & 0x7C00;
      if (kind == 0x7C00) continue;
      std::vector<uint8_t> bytes;
      if (!ReadAt(in, GetDataOffset(k) + Le32(e + 8), Le32(e + 4), &bytes)) return {};
      const bool key = kind == 0x1400 || kind == 0x5000;
      if (key && groupOpen) {
        // Joins the key picture to the group start, which keeps its own time, so the two count as
        // one picture. groupOpen is only set when a picture has just been stored, so back() is
        // valid.
        pictures.back().bytes.insert(pictures.back().bytes.end(), bytes.begin(), bytes.end());
      } else {
        groupOpen = kind == 0x1C00 || kind == 0x4000;
        pictures.push_back({Le32(e + 12), Le32(e + 16), groupOpen, std::move(bytes)});
        continue;
      }
      groupOpen = false;
    }
    pictures.shrink_to_fit();
    return pictures;
  }
  return pictures;
}

std::vector<ClipSound> ClipSoundOf(const std::string& clip, uint32_t channel) {
  std::vector<ClipSound> sound;
  std::ifstream in(clip, std::ios::binary);
  const CLIP_PAYLOAD_TABLE& table = GetClipPayloadTable();
  for (int k = 0; k < table.fileCount; ++k) {
    std::vector<uint8_t> index;
    if (!ReadAt(in, GetIndexOffset(k), static_cast<size_t>(table.indexSize[k]), &index) ||
        index.size() < 40 || Le32(index.data() + 4) != channel) {
      continue;
    }
    for (size_t at = 40; at + 20 <= index.size(); at += 20) {
      const uint8_t* e = index.data() + at;
      // Needs bit 15 set in addition to the sound kind bits, a narrower test than the one
      // ClipPictures uses to skip sound.
      if ((Le32(e) & 0xFC00) != 0xFC00) continue;
      ClipSound entry{Le32(e + 12), Le32(e + 16), {}};
      if (!ReadAt(in, GetDataOffset(k) + Le32(e + 8), Le32(e + 4), &entry.bytes)) return {};
      sound.push_back(std::move(entry));
    }
    return sound;
  }
  return sound;
}

// Starts at the group start at or before the first picture in range, or at the next one if none
// precedes it, and runs through second `to` inclusive. With group starts at seconds 10 and 13 and
// other pictures at 11, 12 and 14, asking for 12 to 13 gives 10, 11, 12 and 13.
std::vector<ClipPicture> ExpectedExport(const std::string& clip, uint32_t channel, uint32_t from,
                                        uint32_t to) {
  const std::vector<ClipPicture> all = ClipPictures(clip, channel);
  auto opensGroup = [](const ClipPicture& p) { return p.groupStart; };
  size_t first = 0;
  while (first < all.size() && all[first].seconds < from) ++first;
  if (first == all.size() || all[first].seconds > to) return {};
  // Kept one past the candidate, so the backward search can stop at 0 to mean "none found" without
  // the unsigned index wrapping.
  size_t start = first + 1;
  while (start > 0 && !opensGroup(all[start - 1])) --start;
  if (start == 0) {
    start = first;
    while (start < all.size() && !opensGroup(all[start])) ++start;
  } else {
    --start;
  }
  std::vector<ClipPicture> expected;
  for (size_t p = start; p < all.size() && all[p].seconds <= to; ++p) expected.push_back(all[p]);
  return expected;
}

std::vector<std::vector<uint8_t>> BytesOf(const std::vector<ClipPicture>& pictures) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const auto& p : pictures) bytes.push_back(p.bytes);
  return bytes;
}

// Sorted because directory iteration has no fixed order. An error ends the walk, so a folder that
// does not exist gives an empty list.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    // Matches by prefix, so the files that accompany an export do not count as exported clips.
    if (name.rfind("SHA256SUMS", 0) == 0 || name.rfind("export-report", 0) == 0 || name.rfind("SOURCE", 0) == 0) continue;
    files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Leaves out the blank captions holding &nbsp;, which SamiEndMs reads instead.
std::vector<std::string> SyncLines(const std::string& samiPath) {
  std::ifstream in(samiPath, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("<SYNC", 0) == 0 && line.find("&nbsp;") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

int64_t SyncStartMs(const std::string& line) {
  long long ms = -1;
  if (std::sscanf(line.c_str(), "<SYNC Start=%lld>", &ms) != 1) return -1;
  return ms;
}

// The last blank caption wins; the result is -1 if there is none.
int64_t SamiEndMs(const std::string& samiPath) {
  std::ifstream in(samiPath, std::ios::binary);
  std::string line;
  int64_t end = -1;
  while (std::getline(in, line)) {
    if (line.rfind("<SYNC", 0) == 0 && line.find("&nbsp;") != std::string::npos) end = SyncStartMs(line);
  }
  return end;
}

std::string SyncTime(const std::string& line) {
  const std::string marker = "SUBTTL>";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return {};
  std::string rest = line.substr(at + marker.size());
  // Stops at a carriage return too, because the file is read in binary and getline strips only the
  // newline. If neither character occurs, the rest of the line is returned.
  const size_t end = rest.find_first_of("<\r");
  return rest.substr(0, end);
}

uint32_t RecorderSeconds(const std::string& text) {
  CalendarTime t;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // All six numbers must be read; otherwise the result is 0.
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
