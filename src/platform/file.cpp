#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace korvo {

namespace {

constexpr unsigned kAccessMask = 0x0003;
constexpr unsigned kShareMask = 0x0070;

int OpenFlagsFor(unsigned flags) {
  int oflags = O_CLOEXEC;
  switch (flags & kAccessMask) {
    case CFile::modeWrite:
      oflags |= O_WRONLY;
      break;
    case CFile::modeReadWrite:
      oflags |= O_RDWR;
      break;
    default:
      oflags |= O_RDONLY;
      break;
  }
  // Truncation waits until the lock is held (see Open), so that a refused
  // open never destroys the contents another holder is using.
  if (flags & CFile::modeCreate) oflags |= O_CREAT;
  if (flags & CFile::modeCreateNew) oflags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  return oflags;
}

// The advisory lock that stands for the share mode, or 0 for none.
// Readers that deny nothing still take a shared lock, so that they are
// refused while another handle holds the file exclusively.
int LockFor(unsigned flags) {
  const bool writes = (flags & kAccessMask) != CFile::modeRead;
  switch (flags & kShareMask) {
    case CFile::shareExclusive:
    case CFile::shareDenyRead:
      return LOCK_EX;
    case CFile::shareDenyWrite:
      return LOCK_SH;
    default:  // shareCompat, shareDenyNone
      return writes ? 0 : LOCK_SH;
  }
}

bool TakeLock(int fd, int lock) {
  if (lock == 0) return true;
  for (;;) {
    if (flock(fd, lock | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

CFile::CFile() = default;

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, unsigned flags) {
  Close();
  int fd;
  do {
    fd = ::open(path.c_str(), OpenFlagsFor(flags), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;

  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  if (!TakeLock(fd, LockFor(flags))) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  const bool truncate = (flags & modeCreate) && !(flags & modeNoTruncate);
  if (truncate) {
    int rc;
    do {
      rc = ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void CFile::Close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried; the lock goes with the descriptor.
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int64_t CFile::Seek(int64_t offset, SeekPosition from) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  int whence = SEEK_SET;
  if (from == current) whence = SEEK_CUR;
  if (from == end) whence = SEEK_END;
  const off_t pos = lseek(fd_, static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int64_t CFile::Read(void* buffer, size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t chunk = count - done;
    if (chunk > static_cast<size_t>(SSIZE_MAX)) chunk = SSIZE_MAX;
    const ssize_t n = ::read(fd_, out + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are returned; the error shows on the next call.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool CFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t chunk = count - done;
    if (chunk > static_cast<size_t>(SSIZE_MAX)) chunk = SSIZE_MAX;
    const ssize_t n = ::write(fd_, in + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CFile::Flush() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int rc;
  do {
    rc = fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int64_t CFile::GetLength() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t CFile::GetPosition() const {
  if (fd_ < 0) return -1;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int64_t CFile::GetFileSizeByPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace korvo
