// A file with 64-bit positions, in the manner the store and the export expect:
// open with mode and share flags, seek, read, write, close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

class CFile {
 public:
  // Open flags. Access: one of modeRead, modeWrite, modeReadWrite.
  // Sharing is emulated with advisory locks (flock) so that our own
  // processes see the same exclusivity: shareExclusive (and shareDenyRead)
  // takes an exclusive lock, shareDenyWrite a shared one; a read access with
  // shareDenyNone or shareCompat takes a shared one too, so that it is
  // refused while another handle holds the file exclusively; a write access
  // with shareDenyNone or shareCompat takes none. An open that cannot get
  // its lock fails (errno EWOULDBLOCK) and leaves the file untouched, also
  // with modeCreate. Descriptors are close-on-exec.
  enum : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeCreate = 0x1000,      // create, truncating an existing file ...
    modeNoTruncate = 0x2000,  // ... unless combined with this
    // Create a new file: refused (EEXIST) when the name exists in any form,
    // a dangling link included, so nothing placed there is written through.
    modeCreateNew = 0x4000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile();
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Returns false when the file cannot be opened (errno kept).
  virtual bool Open(const std::string& path, unsigned flags);
  virtual void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Returns the new position, or -1 on failure (position unchanged).
  int64_t Seek(int64_t offset, SeekPosition from);
  // Reads up to `count` bytes, retrying short reads until `count` or end of
  // file. Returns the bytes read (0 at end of file) or -1 on error.
  int64_t Read(void* buffer, size_t count);
  // Writes all `count` bytes; false on any failure.
  bool Write(const void* buffer, size_t count);
  bool Flush();
  // Size of the open file, or -1.
  int64_t GetLength() const;
  int64_t GetPosition() const;
  const std::string& GetFilePath() const { return path_; }
  int Handle() const { return fd_; }

  // Size of the file at `path` as the file system reports it, or -1.
  static int64_t GetFileSizeByPath(const std::string& path);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace korvo
