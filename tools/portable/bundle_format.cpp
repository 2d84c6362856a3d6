/*
 * Finds the bundle behind the launcher and checks its magic. OpenBundle passes the end found by
 * ElfFileEnd to ReadBundleHeader as the offset; both read through ReadAt, whose pread neither uses
 * nor moves the file position. IsSafeRecordPath is applied by the packer and the unpacker alike,
 * so both sides take the same paths.
 */
#include "bundle_format.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvo::portable {
namespace {

bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset, std::string& error, const char* what) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read ") + what + ": " + std::strerror(errno);
      return false;
    }
    // End of file before the full size is an error here, so callers never work on a half-filled
    // struct.
    if (n == 0) {
      error = std::string("the file ends inside ") + what;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ElfFileEnd(int fd, uint64_t& end, std::string& error) {
  Elf64_Ehdr eh{};
  if (!ReadAt(fd, &eh, sizeof eh, 0, error, "the ELF header")) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    error = "not a 64-bit little-endian ELF file";
    return false;
  }
  // Starts at the 64-byte ELF header and only grows, so the tables and contents may lie in any
  // order in the file.
  uint64_t last = sizeof eh;
  if (eh.e_phnum > 0) {
    if (eh.e_phentsize != sizeof(Elf64_Phdr)) {
      error = "unexpected ELF program header size";
      return false;
    }
    last = std::max<uint64_t>(last, eh.e_phoff + uint64_t(eh.e_phnum) * eh.e_phentsize);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph{};
      if (!ReadAt(fd, &ph, sizeof ph, eh.e_phoff + uint64_t(i) * sizeof ph, error, "an ELF program header"))
        return false;
      last = std::max<uint64_t>(last, ph.p_offset + ph.p_filesz);
    }
  }
  if (eh.e_shnum > 0) {
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) {
      error = "unexpected ELF section header size";
      return false;
    }
    last = std::max<uint64_t>(last, eh.e_shoff + uint64_t(eh.e_shnum) * eh.e_shentsize);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh{};
      if (!ReadAt(fd, &sh, sizeof sh, eh.e_shoff + uint64_t(i) * sizeof sh, error, "an ELF section header"))
        return false;
      // A SHT_NOBITS section such as .bss has a size but takes no bytes in the file; counting it
      // would put the end too far.
      if (sh.sh_type != SHT_NOBITS) last = std::max<uint64_t>(last, sh.sh_offset + sh.sh_size);
    }
  }
  end = last;
  return true;
}

bool ReadBundleHeader(int fd, uint64_t offset, BundleHeader& header, std::string& error) {
  if (!ReadAt(fd, &header, sizeof header, offset, error, "the bundle header")) return false;
  if (std::memcmp(header.magic, kBundleMagic, sizeof kBundleMagic) != 0) {
    error = "no bundle follows the launcher (wrong magic at offset " + std::to_string(offset) + ")";
    return false;
  }
  return true;
}

// Two digits per byte, high half first: 12 bytes give 24 characters, and 0x3F becomes "3f".
std::string BundleName(const BundleHeader& header) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (size_t i = 0; i < kHashNameBytes; ++i) {
    name += kHex[header.sha256[i] >> 4];
    name += kHex[header.sha256[i] & 15];
  }
  return name;
}

bool IsSafeRecordPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLength || path.front() == '/') return false;
  size_t start = 0;
  // The test is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // size, and finds an empty part.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

// Lowest byte first: 300 in 2 bytes is 0x2C, 0x01. Higher bytes that do not fit are dropped, so
// the caller must pick a wide enough count.
void AppendLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace korvo::portable
