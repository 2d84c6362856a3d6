#include "app/payload.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "platform/debug_log.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "strings.h"

namespace korvo {
namespace {

// 401 attempts with 400 waits of 10 ms: about four seconds for another
// program to let go of the executable.
constexpr int kOpenAttempts = 401;

std::string FormatNoAccess(const std::string& path) {
  return "No Access File - " + path + "\r\n";
}

std::string FormatTwoValues(uint64_t fileSize, uint64_t expected) {
  char text[96];
  std::snprintf(text, sizeof text, "Invalid backup File.\r\n%" PRIu64 ", %" PRIu64, fileSize, expected);
  return text;
}

std::string FormatThreeValues(uint64_t image, uint64_t data, uint64_t index) {
  char text[128];
  std::snprintf(text, sizeof text, "Invalid backup File.\r\n%" PRIu64 ", %" PRIu64 ", %" PRIu64, image,
                data, index);
  return text;
}

bool OpenWithRetries(CFile& file, const std::string& path, int retryDelayMs, int* error) {
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) return true;
    *error = errno;
    DebugOutput(FormatNoAccess(path));
    if (attempt < kOpenAttempts) SleepMs(static_cast<uint32_t>(retryDelayMs));
  }
  return false;
}

bool ReadU64(CFile& file, uint64_t* value) {
  unsigned char b[8];
  if (file.Read(b, sizeof b) != static_cast<int64_t>(sizeof b)) return false;
  uint64_t v = 0;
  // Goes from the highest byte down, so the little-endian value comes out the same on any host: 10
  // 27 (hex) and six zero bytes give 0x2710, which is 10000.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  *value = v;
  return true;
}

bool ReadI32(CFile& file, int32_t* value) {
  unsigned char b[4];
  if (file.Read(b, sizeof b) != static_cast<int64_t>(sizeof b)) return false;
  uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  *value = static_cast<int32_t>(v);
  return true;
}

// Adds to an unsigned 64-bit sum; false when the sum would wrap. A wrapped
// sum could equal the file size by accident and let a forged trailer pass.
bool AddChecked(uint64_t* sum, uint64_t value) {
  // The builtin stores the wrapped result even when it reports overflow, so *sum is useless after
  // false; the callers then report the largest 64-bit value instead.
  return !__builtin_add_overflow(*sum, value, sum);
}

void RejectSize(PayloadCheck* check, uint64_t fileSize, uint64_t expected) {
  check->status = PayloadStatus::SizeMismatch;
  check->fileSize = fileSize;
  check->expectedSize = expected;
  check->message = FormatTwoValues(fileSize, expected);
}

// Bytes behind a trailer that the size message looks past, and the
// entries such a trailer may list: bounds on the search for the size the
// clip had before something was appended.
constexpr uint64_t kMaxBytesBehindTrailer = 4096;
constexpr int32_t kMaxTrailerEntries = 4096;

// The container size that a trailer ending at `end` adds up to; false when
// no consistent trailer ends there.
bool TrailerSizeEndingAt(CFile& file, uint64_t end, uint64_t* size) {
  int32_t n = 0, e = 0;
  if (end < 16 || file.Seek(static_cast<int64_t>(end - 8), CFile::begin) < 0 || !ReadI32(file, &n) ||
      !ReadI32(file, &e)) {
    return false;
  }
  if (e < 0 || e > kMaxTrailerEntries || n > e) return false;
  const uint64_t trailerBytes = 16u * (static_cast<uint64_t>(e) + 1u);
  if (trailerBytes > end || file.Seek(static_cast<int64_t>(end - trailerBytes), CFile::begin) < 0) return false;
  uint64_t sum = trailerBytes;
  for (int32_t k = 0; k < 2 * e + 1; ++k) {
    uint64_t v = 0;
    if (!ReadU64(file, &v) || !AddChecked(&sum, v)) return false;
  }
  *size = sum;
  return true;
}

// Counts that do not fit the file: when bytes were appended to a sound
// clip, its trailer ends a little earlier and says how long the clip was.
// The message then names the file's size and that one; otherwise the size
// the counts ask for.
void RejectCounts(CFile& file, PayloadCheck* check, uint64_t fileSize, uint64_t asked) {
  for (uint64_t behind = 1; behind <= kMaxBytesBehindTrailer && behind < fileSize; ++behind) {
    uint64_t size = 0;
    if (TrailerSizeEndingAt(file, fileSize - behind, &size) && size == fileSize - behind) {
      RejectSize(check, fileSize, size);
      return;
    }
  }
  RejectSize(check, fileSize, asked);
}

// Reads the trailer of the open file into `check`.
void ReadTrailer(CFile& file, const std::string& path, PayloadCheck* check) {
  const int64_t length = file.GetLength();
  const uint64_t s = length < 0 ? 0 : static_cast<uint64_t>(length);
  int32_t n = 0, e = 0;
  if (s < 8 || file.Seek(static_cast<int64_t>(s) - 8, CFile::begin) < 0 || !ReadI32(file, &n) ||
      !ReadI32(file, &e)) {
    RejectSize(check, s, 16);  // the smallest trailer: imageSize, N and E
    return;
  }
  // The counts must fit the file before anything else is read: a negative
  // E, E below N, or a trailer longer than the file is rejected here.
  const uint64_t trailerBytes = e >= 0 ? 16u * (static_cast<uint64_t>(e) + 1u) : 0;
  if (e < 0 || e < n || trailerBytes > s) {
    RejectCounts(file, check, s, trailerBytes);
    return;
  }
  const int32_t used = n > 0 ? n : 0;
  CLIP_PAYLOAD_TABLE& table = check->table;
  table.fileCount = n;
  table.dataSize.assign(static_cast<size_t>(used), 0);
  table.indexSize.assign(static_cast<size_t>(used), 0);

  uint64_t expected = 8 + 8 + 16u * static_cast<uint64_t>(e);
  if (file.Seek(static_cast<int64_t>(s - trailerBytes), CFile::begin) < 0 ||
      !ReadU64(file, &table.imageSize) || !AddChecked(&expected, table.imageSize)) {
    RejectCounts(file, check, s, std::numeric_limits<uint64_t>::max());
    return;
  }
  for (int32_t k = 0; k < e; ++k) {
    uint64_t d = 0, i = 0;
    if (!ReadU64(file, &d) || !ReadU64(file, &i)) {
      RejectSize(check, s, expected);
      return;
    }
    if (k < used) {
      table.dataSize[static_cast<size_t>(k)] = d;
      table.indexSize[static_cast<size_t>(k)] = i;
      if (table.imageSize == 0 && d == 0 && i == 0) {
        check->status = PayloadStatus::ZeroEntry;
        check->message = FormatThreeValues(0, 0, 0);
        return;
      }
    }
    if (!AddChecked(&expected, d) || !AddChecked(&expected, i)) {
      RejectCounts(file, check, s, std::numeric_limits<uint64_t>::max());
      return;
    }
  }
  const int64_t onDisk = CFile::GetFileSizeByPath(path);
  const uint64_t fileSize = onDisk < 0 ? 0 : static_cast<uint64_t>(onDisk);
  if (onDisk < 0 || fileSize != expected) {
    RejectSize(check, fileSize, expected);
    return;
  }
  check->status = PayloadStatus::Ok;
  check->totalEntries = e;
}

}  // namespace

CLIP_PAYLOAD_TABLE& GetClipPayloadTable() {
  static CLIP_PAYLOAD_TABLE table;
  return table;
}

// Skips the image and the k pairs before this one. With an image of 1000 and a first pair (500,
// 20), recording 1 starts at 1520.
uint64_t GetDataOffset(int k) {
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  uint64_t offset = t.imageSize;
  for (int i = 0; i < k && i < static_cast<int>(t.dataSize.size()); ++i) {
    offset += t.dataSize[static_cast<size_t>(i)] + t.indexSize[static_cast<size_t>(i)];
  }
  return offset;
}

uint64_t GetIndexOffset(int k) {
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  uint64_t data = k >= 0 && k < static_cast<int>(t.dataSize.size()) ? t.dataSize[static_cast<size_t>(k)] : 0;
  return GetDataOffset(k) + data;
}

PayloadCheck ReadClipPayload(const std::string& path, void (*onOpened)(), int retryDelayMs) {
  PayloadCheck check;
  CFile file;
  if (!OpenWithRetries(file, path, retryDelayMs, &check.openError)) {
    check.status = PayloadStatus::NoAccess;
    check.message = FormatNoAccess(path);
    return check;
  }
  if (onOpened) onOpened();
  ReadTrailer(file, path, &check);
  file.Close();
  if (check.status != PayloadStatus::Ok) check.table = CLIP_PAYLOAD_TABLE{};
  return check;
}

bool LoadClipPayload(const std::string& path, void (*onOpened)()) {
  PayloadCheck check = ReadClipPayload(path, onOpened, 10);
  if (check.status != PayloadStatus::Ok) {
    ShowMessageBox(LoadStringById(IDS_APP_TITLE), check.message);
    return false;
  }
  // Reached only on success, so a failed load leaves the process-wide table as it was.
  GetClipPayloadTable() = std::move(check.table);
  return true;
}

}  // namespace korvo
