/*
 * Computes SHA-256 digests through OpenSSL and keeps a table of hashes for finished files, so that
 * a later lookup can skip reading them. Sha256OfFile feeds a file block by block into a
 * Sha256Stream, and HashFileAside runs the same work on another thread. A writer hands its result
 * to NoteWrittenFileHash, which stores it with the file's identity; WrittenFileHash returns it
 * only while a fresh stat gives that identity again. The table is shared by all threads under one
 * mutex.
 */
#include "export/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace korvo {
namespace {

// Hashing reads the files in blocks of this size.
constexpr size_t kHashBlock = 1 << 20;

std::string SystemError(const char* what, const std::string& path, int error) {
  return std::string("cannot ") + what + " '" + path + "': " + std::strerror(error);
}

std::string HexOf(const unsigned char* bytes, unsigned int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

// Which file a noted hash belongs to.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// False for a path that cannot be examined and for anything but a regular file, so neither is ever
// noted or matched.
bool IdentityOf(const std::string& path, FileIdentity* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

struct NotedHash {
  FileIdentity identity;
  std::string hex;
};

// --- gNotedMutex guards gNoted.
std::mutex gNotedMutex;
// Keyed by the path text as given: another spelling of the same file finds nothing.
std::map<std::string, NotedHash> gNoted;

}  // namespace

struct Sha256Stream::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : context_(new Context) { Reset(); }

Sha256Stream::~Sha256Stream() { delete context_; }

void Sha256Stream::Reset() {
  // A context that could not be allocated leaves `ok` false, which turns Update into a no-op and
  // makes Finish return false.
  context_->ok = context_->ctx != nullptr && EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) == 1;
}

void Sha256Stream::Update(const void* bytes, size_t length) {
  if (context_->ok && length > 0) context_->ok = EVP_DigestUpdate(context_->ctx, bytes, length) == 1;
}

bool Sha256Stream::Finish(std::string* hex) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context_->ok || EVP_DigestFinal_ex(context_->ctx, value, &length) != 1) {
    context_->ok = false;
    return false;
  }
  // A digest can be finalised once only, so the stream refuses further bytes until Reset.
  context_->ok = false;
  *hex = HexOf(value, length);
  return true;
}

std::string Sha256OfText(const std::string& text) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), value, &length, EVP_sha256(), nullptr) != 1) return {};
  return HexOf(value, length);
}

// OpenSSL rather than QCryptographicHash: with the processor's SHA
// instructions it hashes about eight times as fast, and every export hashes
// the whole clip.
bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError("read", path, errno);
    return false;
  }
  Sha256Stream digest;
  std::vector<char> block(kHashBlock);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    // A signal may interrupt the read before any byte arrives; the same block is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    digest.Update(block.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (!digest.Finish(hex)) {
    *error = SystemError("hash", path, ENOMEM);
    return false;
  }
  return true;
}

std::future<std::string> HashFileAside(const std::string& path) {
  try {
    // The future of std::async waits in its destructor, so dropping it early still blocks until
    // the whole file is hashed. The path is captured by value because the caller's string may be
    // gone by then.
    return std::async(std::launch::async, [path] {
      std::string hex, error;
      // A file that cannot be read here is hashed by the sheet, which then
      // names the cause.
      return Sha256OfFile(path, &hex, &error) ? hex : std::string();
    });
  } catch (const std::system_error&) {
    return {};
  }
}

void NoteWrittenFileHash(const std::string& path, const std::string& hex) {
  NotedHash noted{{}, hex};
  // An empty hash, as HashFileAside gives for an unreadable file, is not stored; an earlier entry
  // for the path stays.
  if (hex.empty() || !IdentityOf(path, &noted.identity)) return;
  std::lock_guard<std::mutex> lock(gNotedMutex);
  gNoted[path] = std::move(noted);
}

bool WrittenFileHash(const std::string& path, std::string* hex) {
  FileIdentity now;
  if (!IdentityOf(path, &now)) return false;
  std::lock_guard<std::mutex> lock(gNotedMutex);
  const auto it = gNoted.find(path);
  if (it == gNoted.end() || !(it->second.identity == now)) return false;
  *hex = it->second.hex;
  return true;
}

}  // namespace korvo
