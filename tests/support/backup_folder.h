// Sources a recorder hands out besides our own clips, made from real clips:
// a clip behind a foreign image (any bytes in front of the recordings), and
// a local-backup folder (each recording's data and index segment as files
// of their own).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/clip_maker.h"
#include "support/process.h"

namespace korvo::test {

// The trailer at a clip's end, read on its own terms: u64 imageSize, E
// pairs {u64 data size, u64 index size}, i32 N (recordings), i32 E (pairs),
// little-endian; the segments follow the image in pair order, each data
// segment before its index segment.
struct ClipTrailer {
  uint64_t imageSize = 0;
  std::vector<uint64_t> dataSizes, indexSizes;  // E each
  int32_t recordings = 0;                       // N
};

inline bool ReadClipTrailer(const std::vector<uint8_t>& file, ClipTrailer* out) {
  if (file.size() < 16) return false;
  int32_t n = 0, e = 0;
  std::memcpy(&n, file.data() + file.size() - 8, 4);
  std::memcpy(&e, file.data() + file.size() - 4, 4);
  if (e < 0 || n < 0 || n > e) return false;
  const uint64_t trailer = 8 + 16 * static_cast<uint64_t>(e) + 8;
  if (trailer > file.size()) return false;
  const uint8_t* p = file.data() + file.size() - trailer;
  std::memcpy(&out->imageSize, p, 8);
  out->dataSizes.resize(static_cast<size_t>(e));
  out->indexSizes.resize(static_cast<size_t>(e));
  for (int32_t k = 0; k < e; ++k) {
    std::memcpy(&out->dataSizes[static_cast<size_t>(k)], p + 8 + 16 * k, 8);
    std::memcpy(&out->indexSizes[static_cast<size_t>(k)], p + 16 + 16 * k, 8);
  }
  out->recordings = n;
  return true;
}

inline bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// Cuts recording k of `clip` into `folder`/names[k].h264 and
// names[k].index, for every name given. False when the clip's trailer
// does not hold that many recordings or a file cannot be written.
inline bool CutBackupFolder(const std::string& clip, const std::string& folder, const std::vector<std::string>& names) {
  std::ifstream in(clip, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  ClipTrailer t;
  if (!ReadClipTrailer(file, &t) || names.size() > static_cast<size_t>(t.recordings)) return false;
  uint64_t offset = t.imageSize;
  for (size_t k = 0; k < names.size(); ++k) {
    const uint64_t d = t.dataSizes[k], i = t.indexSizes[k];
    if (offset + d + i > file.size()) return false;
    if (!WriteBytes(folder + "/" + names[k] + ".h264", file.data() + offset, d)) return false;
    if (!WriteBytes(folder + "/" + names[k] + ".index", file.data() + offset + d, i)) return false;
    offset += d + i;
  }
  return true;
}

// `size` pseudo-random bytes that begin with "MZ": the front of a clip
// made for another operating system.
inline bool WriteForeignImage(const std::string& path, size_t size) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(20240607);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  if (size >= 2) bytes[0] = 'M', bytes[1] = 'Z';
  return WriteBytes(path, bytes.data(), bytes.size());
}

#ifdef KORVO_CLIP_PATH
// korvo-clip --image `image` --out `out` `args`...
inline ProcessResult MakeClipBehindImage(const std::string& out, const std::string& image,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ClipMakerPath(), "--image", image, "--out", out};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, {}, 300000);
}
#endif

}  // namespace korvo::test
