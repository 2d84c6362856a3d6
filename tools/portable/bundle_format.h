// The portable player image: a statically linked launcher, then a bundle of
// the files the player needs to run anywhere.
//
//   [launcher ELF][BundleHeader][zstd stream of records]
//
// The header sits exactly where the launcher's ELF file ends (read from its
// own ELF header, program and section tables), so the launcher finds its
// bundle without looking at the end of the file: in a clip, recordings and
// the trailer follow the image. The image is launcher + header + stream.
//
// The stream (one zstd frame, with its checksum) holds records one after
// the other, in the order the packer walked the staged tree (a folder before
// what it holds):
//
//   u8 kind | u32 mode | u16 path length | path (relative, no "..") |
//   u64 size | size bytes of contents
//
// All integers are little-endian. A folder record has size 0. The packer
// copies what symlinks point to, so the bundle holds no links that could
// point out of the folder it is unpacked into.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvo::portable {

inline constexpr char kBundleMagic[8] = {'K', 'O', 'R', 'V', 'O', 'B', 'N', '1'};
// The hash names the cache folder: the first bytes are enough to tell
// bundles apart, the whole hash is kept in the header.
inline constexpr size_t kHashNameBytes = 12;
inline constexpr uint16_t kMaxPathLength = 1024;

struct BundleHeader {
  char magic[8];
  uint64_t streamSize;    // bytes of the zstd stream after this header
  uint64_t unpackedSize;  // bytes of all records' contents
  uint32_t recordCount;
  uint32_t reserved;
  uint8_t sha256[32];     // of the zstd stream
};
static_assert(sizeof(BundleHeader) == 64);

enum class RecordKind : uint8_t { Folder = 1, File = 2 };

struct RecordHead {
  RecordKind kind = RecordKind::File;
  uint32_t mode = 0;
  std::string path;
  uint64_t size = 0;
};

// Where the ELF file that starts at offset 0 of `fd` ends: the furthest of
// its headers, segments and sections. False with `error` when the bytes are
// not a 64-bit little-endian ELF file.
bool ElfFileEnd(int fd, uint64_t& end, std::string& error);

// Reads the header at `offset`; false with `error` when it is missing or
// not a bundle header.
bool ReadBundleHeader(int fd, uint64_t offset, BundleHeader& header, std::string& error);

// The cache folder name of a bundle: the leading hash bytes in hex.
std::string BundleName(const BundleHeader& header);

// A record path is relative, without empty, "." or ".." parts.
bool IsSafeRecordPath(std::string_view path);

void AppendLe(std::string& out, uint64_t value, int bytes);

}  // namespace korvo::portable
