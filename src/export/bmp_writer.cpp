/*
 * Turns a picture held in memory into an uncompressed Windows bitmap and stores it so that the
 * target is either the old file or the complete new one. WriteBmpFile has EncodeBmp lay out the
 * whole file in memory, writes it under a newly created work name, flushes it and renames it over
 * the target. EncodeBmp and BmpImageSize share the row padding rule in RowBytes. WriteBmpFile
 * creates no folders itself, so the target's folder must exist before it is called.
 */
#include "export/bmp_writer.h"


#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/settings.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace korvo {

namespace {

// Work names tried for one bitmap before giving up.
constexpr int kWorkNameAttempts = 16;
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr uint32_t kBiRgb = 0;

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Rounds a row up to whole 32-bit words, in 64-bit arithmetic so that a large width does not
// overflow. For 5 pixels of 24 bits: (120 + 31) / 32 = 4 words, so 16 bytes, of which 15 hold
// pixels.
uint64_t RowBytes(int width, int bitCount) {
  return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31) / 32) * 4;
}

}  // namespace

uint32_t BmpImageSize(int width, int height, int bitCount) {
  if (width <= 0 || height <= 0 || bitCount <= 0) return 0;
  const uint64_t size = RowBytes(width, bitCount) * static_cast<uint64_t>(height);
  return size > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(size);
}

bool EncodeBmp(const uint8_t* topRow, int width, int height, int strideBytes, int bitCount,
               std::vector<uint8_t>* out) {
  if (!topRow || !out || width <= 0 || height <= 0) return false;
  if (bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
  const uint64_t pictureRow = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) / 8;
  // The stride may be longer than the pixel bytes, as source rows can have padding of their own. A
  // shorter one would make the copy below run past the last row.
  if (strideBytes < 0 || static_cast<uint64_t>(strideBytes) < pictureRow) return false;
  const uint32_t imageSize = BmpImageSize(width, height, bitCount);
  if (imageSize == 0 || imageSize > std::numeric_limits<uint32_t>::max() - kBmpHeaderBytes) return false;

  std::vector<uint8_t> file;
  file.reserve(kBmpHeaderBytes + imageSize);
  Put16(&file, kBmpMagic);
  Put32(&file, kBmpHeaderBytes + imageSize);
  Put16(&file, 0);
  Put16(&file, 0);
  Put32(&file, kBmpHeaderBytes);
  Put32(&file, kInfoHeaderBytes);
  Put32(&file, static_cast<uint32_t>(width));
  Put32(&file, static_cast<uint32_t>(height));  // positive: rows bottom-up
  Put16(&file, 1);
  Put16(&file, static_cast<uint16_t>(bitCount));
  Put32(&file, kBiRgb);
  Put32(&file, imageSize);
  for (int i = 0; i < 4; ++i) Put32(&file, 0);  // resolution, colours used, colours important

  const uint64_t paddedRow = RowBytes(width, bitCount);
  // The source starts with the top row and the file with the bottom one. Each row is filled with
  // zeros up to the padded length, 1 byte in the 5-pixel example.
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = topRow + static_cast<size_t>(y) * static_cast<size_t>(strideBytes);
    file.insert(file.end(), row, row + pictureRow);
    file.insert(file.end(), static_cast<size_t>(paddedRow - pictureRow), 0);
  }
  *out = std::move(file);
  return true;
}

bool WriteBmpFile(const std::string& path, const uint8_t* topRow, int width, int height, int strideBytes,
                  int bitCount, std::string* error) {
  std::vector<uint8_t> bytes;
  if (path.empty() || !EncodeBmp(topRow, width, height, strideBytes, bitCount, &bytes)) {
    if (error) *error = path + ": no picture to write";
    return false;
  }
  const auto fail = [&](const char* what, int code) {
    if (error) *error = path + ": " + what + ": " + std::strerror(code);
    return false;
  };
  // Only a regular file is replaced: a pipe, a device or a folder given as
  // the target is refused, never turned into a file.
  struct stat target {};
  if (lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
    return fail("cannot replace", S_ISDIR(target.st_mode) ? EISDIR : EEXIST);
  }
  // The bitmap is written under a work name created new, so a file or link
  // planted there is never written through, and then renamed whole.
  std::string partial;
  int fd = -1;
  // Tries the path itself, then "-2" up to "-16" behind it. Only a taken name leads to another
  // try; after other errors the loop ends with errno intact for the message.
  for (int k = 1; k <= kWorkNameAttempts && fd < 0; ++k) {
    partial = WorkPathFor(k == 1 ? path : path + "-" + std::to_string(k));
    fd = CreateNewFile(partial);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("cannot create", errno);
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int code = errno;
    ::close(fd);
    ::unlink(partial.c_str());
    return fail("cannot create", code);
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Each step's errno is copied at once because the next call may change it. fclose runs even
  // after a failed write, to release the descriptor, and the first failing step is the one
  // reported.
  const int writeError = errno;
  const bool flushed = std::fflush(f) == 0 && fsync(fd) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(f) == 0;
  const int closeError = errno;
  if (!written || !flushed || !closed) {
    ::unlink(partial.c_str());
    return fail("cannot write", !written ? writeError : !flushed ? flushError : closeError);
  }
  // rename() replaces a link itself, never its target.
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(partial.c_str());
    if (error) *error = path + ": cannot replace: " + std::strerror(code);
    return false;
  }
  return true;
}

std::string DefaultSnapshotFolder() {
  const std::string documents = GetDocumentsFolder();
  if (!documents.empty()) return documents + "/Pernel/Capture/";
  return FallbackBaseFolder() + "Capture/";
}

void CreateFoldersAlong(const std::string& path) {
  // Starting at 1 skips the root's slash. "/a/b/c.bmp" creates "/a" and "/a/b"; the last part has
  // no slash after it and is left alone.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) continue;
  }
}

}  // namespace korvo
