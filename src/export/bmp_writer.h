// Snapshot files: Windows bitmaps as the recorder's player writes them, and
// the folders they go into.
//
// Layout (little-endian): a 14-byte file header ("BM", 54 + image size, two
// reserved zeros, pixel offset 54), a 40-byte BITMAPINFOHEADER (width,
// positive height, 1 plane, the bit count, BI_RGB, image size, the rest 0),
// no colour table, then the rows, each padded to a multiple of 4 bytes,
// last row of the picture first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

constexpr uint32_t kBmpHeaderBytes = 54;

// Bytes of the pixel rows of a width x height picture of `bitCount` bits.
uint32_t BmpImageSize(int width, int height, int bitCount);

// The whole file for a picture given top row first, `strideBytes` apart,
// each row holding width * bitCount / 8 bytes. False (nothing written to
// `out`) for an empty picture, a bit count other than 16, 24 or 32, or a
// file above 4 GiB.
bool EncodeBmp(const uint8_t* topRow, int width, int height, int strideBytes, int bitCount,
               std::vector<uint8_t>* out);

// Writes the file at `path`, replacing an existing one only once the new
// file is whole: the bytes go to a temporary file beside it, which is then
// renamed over it. False when the file cannot be written (folder missing or
// not writable, disk full); no partial file is left and an existing file of
// that name is kept. `error`, when given, receives the cause: the system's
// error text and the file.
bool WriteBmpFile(const std::string& path, const uint8_t* topRow, int width, int height, int strideBytes,
                  int bitCount, std::string* error = nullptr);

// The folder every snapshot makes sure exists: "Pernel/Capture/" in the
// user's documents folder, else "Capture/" in the fallback base folder.
std::string DefaultSnapshotFolder();

// Creates every folder along `path`: each prefix that ends at a '/'.
// Failures are ignored (the file write reports them).
void CreateFoldersAlong(const std::string& path);

}  // namespace korvo
