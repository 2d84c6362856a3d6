/*
 * Unpacks a bundle into a folder and keeps such folders for later runs. OpenBundle fills a
 * BundleSource, from which PrepareCacheFolder or PrepareTemporaryFolder unpacks; its descriptor
 * must stay open until they return. Data flows from the image through StreamReader and
 * ReadRecordHead to UnpackBundle, which writes the files and, last of all, a manifest.
 * VerifyUnpacked reads that manifest on later runs. In the cache, a lock and a final rename keep
 * other launchers from seeing a folder half made.
 */
#include "portable_cache.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace korvo::portable {
namespace {

namespace fs = std::filesystem;

std::string Errno() { return std::strerror(errno); }

// Decompressed bytes of the bundle's stream, read in order.
class StreamReader {
 public:
  // Keeps a reference, so the source must outlive the reader.
  explicit StreamReader(const BundleSource& source)
      : source_(source), context_(ZSTD_createDStream()), in_(ZSTD_DStreamInSize()), out_(ZSTD_DStreamOutSize()) {}
  ~StreamReader() { ZSTD_freeDStream(context_); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Fills `buffer` with the next `size` bytes; false with `error_` at the
  // stream's end or on damage.
  bool Read(void* buffer, size_t size) {
    char* to = static_cast<char*>(buffer);
    // A request for 0 bytes succeeds without touching the stream. Larger ones may span several
    // refills.
    while (size > 0) {
      if (outPos_ == outEnd_ && !Refill()) return false;
      const size_t n = std::min(size, outEnd_ - outPos_);
      std::memcpy(to, out_.data() + outPos_, n);
      outPos_ += n;
      to += n;
      size -= n;
    }
    return true;
  }

  // Whether every byte was used and the frame (with its checksum) ended.
  bool AtCleanEnd() {
    if (outPos_ != outEnd_) return false;
    char probe;
    return !Read(&probe, 1) && error_.empty();
  }

  const std::string& error() const { return error_; }

 private:
  // Called only when the output buffer is used up, since it overwrites it. False with an empty
  // error_ means the stream ended properly; every real failure sets error_. ReadRecordHead depends
  // on this difference.
  bool Refill() {
    if (context_ == nullptr) return Fail("cannot make a zstd decompression context");
    while (true) {
      // The end is proper only when the frame is complete, the input is used up and all streamSize
      // bytes were fetched.
      if (frameDone_ && inBuffer_.pos == inBuffer_.size && consumed_ == source_.header.streamSize) return false;
      if (inBuffer_.pos == inBuffer_.size) {
        // Reading is bounded by streamSize, not by the end of the file, because recordings may
        // follow the bundle in the same file.
        const uint64_t left = source_.header.streamSize - consumed_;
        if (left == 0) return Fail("the bundle's stream ends inside a frame");
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
        const ssize_t n = pread(source_.fd, in_.data(), want, static_cast<off_t>(source_.streamOffset + consumed_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail("cannot read the bundle from " + source_.imagePath + ": " + Errno());
        if (n == 0) return Fail(source_.imagePath + " ends inside the bundle (a truncated image)");
        consumed_ += static_cast<uint64_t>(n);
        inBuffer_ = ZSTD_inBuffer{in_.data(), static_cast<size_t>(n), 0};
      }
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      const size_t rc = ZSTD_decompressStream(context_, &out, &inBuffer_);
      if (ZSTD_isError(rc)) return Fail(std::string("the bundle is damaged: ") + ZSTD_getErrorName(rc));
      // zstd returns 0 once a frame is fully decoded and given out.
      frameDone_ = rc == 0;
      // A call may take input without giving output, for example while a block is incomplete; the
      // loop then goes on, so true always means at least one new byte.
      if (out.pos > 0) {
        outPos_ = 0;
        outEnd_ = out.pos;
        return true;
      }
    }
  }

  bool Fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  const BundleSource& source_;
  ZSTD_DStream* context_;
  std::vector<char> in_, out_;
  // Points into in_; its pos is how far zstd has come in the last piece read.
  ZSTD_inBuffer inBuffer_{nullptr, 0, 0};
  size_t outPos_ = 0, outEnd_ = 0;
  // Compressed bytes fetched so far, which may be ahead of what zstd has decoded.
  uint64_t consumed_ = 0;
  bool frameDone_ = false;
  std::string error_;
};

// Goes from the highest byte down: 0x2C, 0x01 gives 1, then 1 << 8 | 0x2C = 300. The inverse of
// AppendLe.
uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// There are three outcomes: true with end unset for a record, true with end set when the stream is
// over, and false with an error. The first byte is read alone because the stream may properly end
// only there; later, an end means a cut record.
bool ReadRecordHead(StreamReader& reader, RecordHead& head, bool& end, std::string& error) {
  unsigned char fixed[7];
  end = false;
  if (!reader.Read(fixed, 1)) {
    end = reader.error().empty();
    error = reader.error();
    return end;
  }
  if (!reader.Read(fixed + 1, 6)) {
    error = reader.error().empty() ? "the bundle ends inside a record" : reader.error();
    return false;
  }
  head.kind = static_cast<RecordKind>(fixed[0]);
  head.mode = static_cast<uint32_t>(Le(fixed + 1, 4));
  // The field allows up to 65535; longer paths than kMaxPathLength are refused by IsSafeRecordPath
  // below, once the head is read.
  const size_t length = static_cast<size_t>(Le(fixed + 5, 2));
  head.path.assign(length, '\0');
  unsigned char size[8];
  if (!reader.Read(head.path.data(), length) || !reader.Read(size, 8)) {
    error = reader.error().empty() ? "the bundle ends inside a record" : reader.error();
    return false;
  }
  head.size = Le(size, 8);
  // Has to happen before the path is used: UnpackBundle appends it to the target folder, and a
  // ".." part would lead out of it.
  if (!IsSafeRecordPath(head.path)) {
    error = "the bundle holds an unsafe path '" + head.path + "'";
    return false;
  }
  if (head.kind != RecordKind::Folder && head.kind != RecordKind::File) {
    error = "the bundle holds a record of unknown kind " + std::to_string(fixed[0]);
    return false;
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, otherwise the loop might never end.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Takes exactly head.size bytes from the reader, which leaves it at the next record. A file left
// incomplete by a failure is removed with its folder by UnpackIntoNewFolder.
bool UnpackFile(StreamReader& reader, const RecordHead& head, const std::string& path, std::string& error) {
  // Only the permission bits that make sense for a private copy.
  const mode_t mode = (head.mode & 0100) ? 0700 : 0600;
  // O_EXCL makes an existing name an error, so a second record with the same path fails instead of
  // overwriting the first.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + path + ": " + Errno();
    return false;
  }
  // Copies in pieces of 64 KiB, so memory use does not grow with the file.
  std::vector<char> chunk(1 << 16);
  uint64_t left = head.size;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!reader.Read(chunk.data(), n)) {
      error = reader.error().empty() ? "the bundle ends inside " + head.path : reader.error();
      close(fd);
      return false;
    }
    if (!WriteAll(fd, chunk.data(), n)) {
      error = "cannot write " + path + ": " + Errno();
      close(fd);
      return false;
    }
    left -= n;
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (close(fd) != 0) {
    error = "cannot write " + path + ": " + Errno();
    return false;
  }
  return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + Errno();
    return false;
  }
  const bool written = WriteAll(fd, text.data(), text.size());
  // Saved because close may change errno. The message uses this value when the write failed, and
  // the one from close otherwise.
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    return false;
  }
  return true;
}

// Gives no reason on failure; VerifyUnpacked treats every false as a missing manifest.
bool ReadTextFile(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[1 << 14];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Used for writing and for checking, so both agree. The newline makes a prefix comparison cover
// the whole line.
std::string ManifestFirstLine(const std::string& name) { return "korvo-bundle " + name + "\n"; }

// An owner-only folder, as the cache rules want it.
bool CheckPrivateFolder(const std::string& path, std::string& reason) {
  struct stat st{};
  // lstat looks at the path itself; stat would follow a link and the next check could never see
  // one.
  if (lstat(path.c_str(), &st) != 0) {
    reason = "cannot examine " + path + ": " + Errno();
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    reason = path + " is a symbolic link, not a folder";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = path + " is not a folder";
    return false;
  }
  if (st.st_uid != geteuid()) {
    reason = path + " belongs to user " + std::to_string(st.st_uid) + ", not to you (user " +
             std::to_string(geteuid()) + ")";
    return false;
  }
  // Only the write bits of group and others matter: 0755 passes, while 0775 & 022 = 020 is
  // refused.
  if ((st.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    reason = path + " can be written by other users (mode " + mode + ")";
    return false;
  }
  return true;
}

// An exclusive lock between processes, held from Take until the object is destroyed. The kernel
// also drops it when the process dies, so a crash leaves no stale lock. Take may be called once
// per object, as there is room for one descriptor. The file itself stays: were it deleted, a
// waiter could get the lock on the old file while another process locks a new one.
class FolderLock {
 public:
  bool Take(const std::string& path, std::string& error) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error = "cannot open the lock " + path + ": " + Errno();
      return false;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = "cannot lock " + path + ": " + Errno();
      return false;
    }
    return true;
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

// The pattern must end in XXXXXX, which mkdtemp replaces in place; hence the writable, terminated
// copy. The new folder has mode 0700. Use dir only after success, since on failure it may name a
// folder already removed.
bool UnpackIntoNewFolder(const BundleSource& source, const std::string& pattern, std::string& dir, std::string& error) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    error = "cannot make a folder like " + pattern + ": " + Errno();
    return false;
  }
  dir = name.data();
  if (UnpackBundle(source, dir, error)) return true;
  // A failed clean-up must not replace the error that explains why unpacking failed.
  std::string ignored;
  RemoveTree(dir, ignored);
  return false;
}

}  // namespace

// On success the caller owns the descriptor and ends it with CloseBundle; on failure it is already
// closed.
bool OpenBundle(const std::string& imagePath, BundleSource& source, std::string& error) {
  source.imagePath = imagePath;
  source.fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd < 0) {
    error = "cannot open " + imagePath + ": " + Errno();
    return false;
  }
  uint64_t end = 0;
  if (!ElfFileEnd(source.fd, end, error) || !ReadBundleHeader(source.fd, end, source.header, error)) {
    error = imagePath + ": " + error;
    CloseBundle(source);
    return false;
  }
  // If the ELF data ends at 1000000, the header is there and the stream starts at 1000064.
  source.streamOffset = end + sizeof(BundleHeader);
  return true;
}

void CloseBundle(BundleSource& source) {
  if (source.fd >= 0) close(source.fd);
  // Makes a second call harmless, and keeps a reused descriptor number from being closed by
  // mistake.
  source.fd = -1;
}

// With HOME=/home/u and no usable XDG_CACHE_HOME this gives /home/u/.cache/korvo-player. Empty
// when neither is an absolute path; the launcher then unpacks into a temporary folder.
std::string CacheRootFromEnvironment() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // The XDG rules: a relative value is ignored.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/korvo-player";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/korvo-player";
  return {};
}

bool EnsurePrivateFolder(const std::string& path, std::string& reason) {
  // Missing parents too; the ones made here are private as XDG asks.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    // For /home/u/.cache/x this tries /home, /home/u and /home/u/.cache in turn; the search starts
    // at 1 to skip the root. Parents that exist are taken as they are, without the check made on
    // the last folder.
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
      reason = "cannot make " + path.substr(0, slash) + ": " + Errno();
      return false;
    }
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = "cannot make " + path + ": " + Errno();
    return false;
  }
  // Needed even after mkdir, because EEXIST may also stand for a file, a link or someone else's
  // folder.
  return CheckPrivateFolder(path, reason);
}

// Expects a new, empty folder: an existing name makes mkdir or the O_EXCL open fail. On failure it
// leaves what it has written, and the caller removes it.
bool UnpackBundle(const BundleSource& source, const std::string& dir, std::string& error) {
  StreamReader reader(source);
  std::string manifest = ManifestFirstLine(BundleName(source.header));
  uint32_t records = 0;
  while (true) {
    RecordHead head;
    bool end = false;
    if (!ReadRecordHead(reader, head, end, error)) return false;
    if (end) break;
    ++records;
    const std::string path = dir + "/" + head.path;
    if (head.kind == RecordKind::Folder) {
      // The recorded mode is not used for folders; 0700 lets the files that follow be created
      // inside.
      if (mkdir(path.c_str(), 0700) != 0) {
        error = "cannot make " + path + ": " + Errno();
        return false;
      }
      continue;
    }
    if (!UnpackFile(reader, head, path, error)) return false;
    // Folders count as records but get no manifest line, so VerifyUnpacked looks at files only.
    manifest += std::to_string(head.size) + " " + head.path + "\n";
  }
  if (records != source.header.recordCount) {
    error = "the bundle holds " + std::to_string(records) + " records, its header says " +
            std::to_string(source.header.recordCount);
    return false;
  }
  // Written last, so a manifest is present only after every record was unpacked and counted.
  return WriteTextFile(dir + "/" + kManifestName, manifest, error);
}

// Compares type and size of each listed file, not its contents, which costs one lstat per file on
// each start. The problem text completes the phrase "is damaged:" in PrepareCacheFolder.
bool VerifyUnpacked(const std::string& dir, const std::string& name, std::string& problem) {
  std::string manifest;
  if (!ReadTextFile(dir + "/" + kManifestName, manifest)) {
    problem = "it has no manifest (an interrupted unpack)";
    return false;
  }
  const std::string first = ManifestFirstLine(name);
  if (manifest.compare(0, first.size(), first) != 0) {
    problem = "its manifest belongs to another bundle";
    return false;
  }
  size_t at = first.size();
  while (at < manifest.size()) {
    const size_t eol = manifest.find('\n', at);
    const size_t space = manifest.find(' ', at);
    // A space beyond the line's end belongs to a later line, so this one has none.
    if (eol == std::string::npos || space == std::string::npos || space > eol) {
      problem = "its manifest is damaged";
      return false;
    }
    // For "12 bin/x" the size is "12" and the path "bin/x". Only the first space splits, so paths
    // may hold spaces.
    const std::string size = manifest.substr(at, space - at);
    const std::string path = manifest.substr(space + 1, eol - space - 1);
    at = eol + 1;
    struct stat st{};
    if (lstat((dir + "/" + path).c_str(), &st) != 0) {
      problem = path + " is missing";
      return false;
    }
    if (!S_ISREG(st.st_mode) || std::to_string(st.st_size) != size) {
      problem = path + " is " + std::to_string(st.st_size) + " bytes, the bundle's copy " + size;
      return false;
    }
  }
  return true;
}

// False with refused set means the location cannot be used, and the launcher turns to a temporary
// folder. False without it is a failure that stops the launcher.
bool PrepareCacheFolder(const BundleSource& source, const std::string& root, PreparedFolder& folder, bool& refused,
                        std::string& error) {
  refused = false;
  folder = PreparedFolder{};
  if (!EnsurePrivateFolder(root, error)) {
    refused = true;
    return false;
  }
  const std::string name = BundleName(source.header);
  const std::string dir = root + "/" + name;
  // One unpacker at a time per bundle; the others wait and then find the
  // folder whole.
  FolderLock lock;
  // Taken before the folder is examined, so the answer still holds when acting on it. The lock
  // file lies beside the folder because the folder itself gets renamed.
  if (!lock.Take(root + "/" + name + ".lock", error)) return false;
  struct stat st{};
  if (lstat(dir.c_str(), &st) == 0) {
    std::string problem;
    // Comes before the repair: a folder with the wrong owner or mode is refused and left
    // untouched, not replaced.
    if (!CheckPrivateFolder(dir, problem)) {
      error = problem;
      refused = true;
      return false;
    }
    if (VerifyUnpacked(dir, name, problem)) {
      folder.dir = dir;
      return true;
    }
    folder.repaired = dir + " is damaged: " + problem;
    // Moved aside first, so a half-removed copy never looks like the cache.
    const std::string aside = root + "/.stale-" + name + "-" + std::to_string(getpid());
    if (rename(dir.c_str(), aside.c_str()) != 0) {
      error = "cannot move the damaged " + dir + " aside: " + Errno();
      return false;
    }
    if (!RemoveTree(aside, error)) return false;
  } else if (errno != ENOENT) {
    error = "cannot examine " + dir + ": " + Errno();
    return false;
  }
  std::string made;
  // Made inside the root so that the rename stays within one file system and shows the finished
  // folder in a single step.
  if (!UnpackIntoNewFolder(source, root + "/.unpack-" + name + "-XXXXXX", made, error)) return false;
  if (rename(made.c_str(), dir.c_str()) != 0) {
    error = "cannot rename " + made + " to " + dir + ": " + Errno();
    std::string ignored;
    RemoveTree(made, ignored);
    return false;
  }
  folder.dir = dir;
  folder.unpacked = true;
  return true;
}

// Takes no lock, since mkdtemp gives each run its own folder. The caller has to remove it; the
// launcher does so when the player ends.
bool PrepareTemporaryFolder(const BundleSource& source, PreparedFolder& folder, std::string& error) {
  folder = PreparedFolder{};
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if (!UnpackIntoNewFolder(source, base + "/korvo-player-XXXXXX", folder.dir, error)) return false;
  folder.unpacked = true;
  return true;
}

bool RemoveTree(const std::string& dir, std::string& error) {
  std::error_code code;
  // remove_all removes links themselves, not what they point to, and a folder that is already gone
  // is no error.
  fs::remove_all(dir, code);
  if (code) {
    error = "cannot remove " + dir + ": " + code.message();
    return false;
  }
  return true;
}

}  // namespace korvo::portable
