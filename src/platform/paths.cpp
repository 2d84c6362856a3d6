/*
 * Answers path questions for the program: where its executable and the documents folder are,
 * whether a path exists, and what kind of file system lies under it. Failures come back as an
 * empty string, false or 0 instead of an exception. A save folder check chains two calls:
 * FileSystemTypeOf climbs to an ancestor that can be examined, and IsLocalWritableFileSystem
 * judges the type it returns.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvo {

namespace {

// statfs f_type values of the file systems a save folder must not be on.
constexpr uint32_t kNfsMagic = 0x6969;
constexpr uint32_t kSmbMagic = 0x517B;
constexpr uint32_t kCifsMagic = 0xFF534D42;
constexpr uint32_t kSmb2Magic = 0xFE534D42;
constexpr uint32_t kFuseMagic = 0x65735546;
constexpr uint32_t kIso9660Magic = 0x9660;
constexpr uint32_t kUdfMagic = 0x15013346;

// Stops at one character, so "/" stays "/" while "a//" becomes "a".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Repeated calls end at "/" or ".", which FileSystemTypeOf needs to stop: "/a/b/" gives "/a", then
// "/"; "a" gives ".".
std::string ParentOf(const std::string& path) {
  const std::string trimmed = WithoutTrailingSlash(path);
  const size_t slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

}  // namespace

// Written once by SetModulePath before other threads start; read after.
std::string& ModulePathOverride() {
  static std::string path;
  return path;
}

void SetModulePath(const std::string& path) { ModulePathOverride() = path; }

std::string GetModulePath() {
  if (!ModulePathOverride().empty()) return ModulePathOverride();
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts silently and adds no terminator, so a completely filled buffer counts as cut
    // and only n < size is accepted.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    // The link may have been cut; try again with room to spare.
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetDocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty()) {
    const std::string path = documents.toStdString();
    // A reported folder that does not exist falls through to $HOME.
    if (DirectoryExists(path)) return WithoutTrailingSlash(path);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return WithoutTrailingSlash(home);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long FileSystemTypeOf(const std::string& path) {
  if (path.empty()) return 0;
  std::string current = path;
  for (;;) {
    struct statfs fs;
    int rc;
    do {
      rc = statfs(current.c_str(), &fs);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return static_cast<long>(fs.f_type);
    if (current == "/" || current == ".") return 0;
    // Any statfs failure other than EINTR moves one level up, so a folder yet to be created gets
    // its parent's type.
    current = ParentOf(current);
  }
}

bool IsLocalWritableFileSystem(long fsType) {
  // 0 is what FileSystemTypeOf reports when nothing could be examined.
  if (fsType == 0) return false;
  // Compares the low 32 bits only, so a sign-extended 0xFF534D42 still matches.
  switch (static_cast<uint32_t>(fsType)) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kFuseMagic:
    case kIso9660Magic:
    case kUdfMagic:
      return false;
    default:
      return true;
  }
}

}  // namespace korvo
