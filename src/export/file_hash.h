// SHA-256 of the files an export writes, for its evidence sheet: of a
// whole file, of bytes as they are written, and the hashes a writer noted
// for the files it finished, so that the sheet need not read them again.
#pragma once

#include <cstddef>
#include <future>
#include <string>

namespace korvo {

// The SHA-256 of a file as 64 hex digits; false with the reason in `error`.
bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error);

// The SHA-256 of bytes handed over piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // Starts over with no bytes.
  void Reset();
  void Update(const void* bytes, size_t length);
  // The digest of every byte since the start; false when the digest failed
  // (no memory), so that the caller hashes the file instead.
  bool Finish(std::string* hex);

 private:
  struct Context;
  Context* context_;
};

// The SHA-256 of `text`.
std::string Sha256OfText(const std::string& text);

// Hashes the file at `path` on a thread of its own (an empty string when it
// cannot be read); invalid when no thread could be had. For a file that is
// whole and about to be flushed to the disk.
std::future<std::string> HashFileAside(const std::string& path);

// Notes the hash of the finished file at `path` as its writer wrote it,
// with the file's identity (device, inode, size, modification time) now.
void NoteWrittenFileHash(const std::string& path, const std::string& hex);
// The noted hash of `path` while the file is still the one noted (not
// replaced, grown or touched since); false otherwise. Any thread.
bool WrittenFileHash(const std::string& path, std::string* hex);

}  // namespace korvo
