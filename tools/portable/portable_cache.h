// The launcher's cache: the bundle is unpacked once per user into
//
//   $XDG_CACHE_HOME/korvo-player/<bundle name>/    ($HOME/.cache without it)
//
// and reused by every later start of any clip that carries the same bundle.
// The folder is made under a temporary name (mode 0700) and renamed when
// whole, under a lock, so two copies started at once unpack it once. A
// manifest written last lists every file with its size; a folder whose
// files do not match it (an interrupted copy, a truncated library) is
// removed and unpacked again. A cache folder that belongs to another user,
// or that others may write to, is never used: the caller then unpacks into
// a private temporary folder for this run only.
#pragma once

#include <cstdint>
#include <string>

#include "bundle_format.h"

namespace korvo::portable {

inline constexpr char kManifestName[] = ".korvo-manifest";

// A bundle inside an image file, open for reading.
struct BundleSource {
  int fd = -1;
  uint64_t streamOffset = 0;  // where the zstd stream starts
  BundleHeader header{};
  std::string imagePath;
};

// Opens `imagePath` and finds the bundle behind its launcher ELF.
bool OpenBundle(const std::string& imagePath, BundleSource& source, std::string& error);
void CloseBundle(BundleSource& source);

// The cache root named by the environment ($XDG_CACHE_HOME when absolute,
// else $HOME/.cache, then korvo-player); empty when neither is set.
std::string CacheRootFromEnvironment();

// Makes `path` (and missing parents, mode 0700) unless it exists, then
// checks that it is a real folder of this user that no one else can write
// to. False with the reason otherwise.
bool EnsurePrivateFolder(const std::string& path, std::string& reason);

// Unpacks the bundle into the existing empty folder `dir` and writes the
// manifest last.
bool UnpackBundle(const BundleSource& source, const std::string& dir, std::string& error);

// Whether `dir` holds the whole bundle `name`: false with what is wrong.
bool VerifyUnpacked(const std::string& dir, const std::string& name, std::string& problem);

struct PreparedFolder {
  std::string dir;
  bool unpacked = false;   // this call unpacked it (first start, or a repair)
  std::string repaired;    // why an existing folder was unpacked again
};

// Returns root/<bundle name>, unpacking it when missing or damaged. False
// with `error` when `root` may not be used or the bundle cannot be
// unpacked; `refused` tells the first case (the caller falls back to a
// temporary folder).
bool PrepareCacheFolder(const BundleSource& source, const std::string& root, PreparedFolder& folder, bool& refused,
                        std::string& error);

// Unpacks into a new private folder under $TMPDIR (else /tmp).
bool PrepareTemporaryFolder(const BundleSource& source, PreparedFolder& folder, std::string& error);

// Removes a folder tree without following links; false with the reason.
bool RemoveTree(const std::string& dir, std::string& error);

}  // namespace korvo::portable
