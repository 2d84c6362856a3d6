/*
 * Keeps a clip's marks in memory in time order and stores them as one text file per clip. Load
 * derives a key from the source, turns it into the store's path and parses the lines; the edits
 * then change only the list in memory. Save writes that list back to the path Load set, so it
 * refuses to run before a Load has found a key. Add relies on the order that Load's sort
 * establishes.
 */
#include "app/clip_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "app/settings.h"

namespace korvo {
namespace {

// Bytes at the end of a clip that name it with its size: the trailer (16
// bytes per recording and 8) of any clip up to 4000 recordings, and the
// last bytes of the segments before it.
constexpr size_t kKeyTailBytes = 65536;

// FNV-1a: each byte is xored in before the multiplication. Changing this or the constants would
// change the keys, and existing stores would no longer be found.
uint64_t Fnv1a(const void* data, size_t length, uint64_t hash = 0xcbf29ce484222325ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

// Sixteen digits and the terminator fill the 17 bytes; the zero padding keeps every key's hash
// part equally long.
std::string Hex16(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

// A raw line break in a note would split its line in the store. The backslash is escaped too, so
// that a typed backslash followed by n does not come back as a line break.
std::string EscapeNote(const std::string& note) {
  std::string out;
  for (char c : note) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// The inverse of EscapeNote. An escaped character other than t, n or r stands for itself, which
// also covers the doubled backslash; a lone backslash at the end is kept.
std::string UnescapeNote(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

bool Earlier(const ClipMark& a, const ClipMark& b) { return std::tie(a.time, a.channel) < std::tie(b.time, b.channel); }

// One line of the store: "channel\tseconds\tmicroseconds\tnote".
bool ParseLine(const std::string& line, ClipMark* mark) {
  int channel = 0;
  long long seconds = 0, micros = 0;
  int used = 0;
  // %n is not counted in the result, so 3 means that all three numbers were read; it leaves in
  // used the offset where the note begins.
  if (std::sscanf(line.c_str(), "%d\t%lld\t%lld\t%n", &channel, &seconds, &micros, &used) != 3 || used == 0) {
    return false;
  }
  // With microseconds held to 0..999999, Save's division gives back the same two numbers: 5 and
  // 250000 become 5250000, and split again into 5 and 250000.
  if (channel < 0 || seconds < 0 || micros < 0 || micros > 999999) return false;
  mark->channel = channel;
  mark->time = seconds * 1000000 + micros;
  mark->note = UnescapeNote(line.substr(static_cast<size_t>(used)));
  return true;
}

}  // namespace

// A folder is keyed by the path text as given, so another spelling of the same folder gives
// another key. A file's key does not involve its path.
std::string ClipMarksKey(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "dir-" + Hex16(Fnv1a(path.data(), path.size()));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file shorter than the limit is hashed whole, which also keeps size - tail from going below
  // zero.
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kKeyTailBytes));
  std::string bytes(tail, '\0');
  const ssize_t got = pread(fd, bytes.data(), tail, static_cast<off_t>(size - tail));
  close(fd);
  // A short read gives no key, since a hash over partly filled bytes would name a different store.
  if (got != static_cast<ssize_t>(tail)) return {};
  return std::to_string(size) + "-" + Hex16(Fnv1a(bytes.data(), bytes.size()));
}

// The old marks and path are dropped first, so a source that cannot be keyed leaves an empty list
// without a store. A given folder must end in a slash because the key is appended directly.
bool ClipMarks::Load(const std::string& path, std::string* error, const std::string& folder) {
  marks_.clear();
  storePath_.clear();
  const std::string key = ClipMarksKey(path);
  if (key.empty()) {
    *error = "cannot read " + path + " to find its marks: " + std::strerror(errno);
    return false;
  }
  storePath_ = (folder.empty() ? GetWorkFolder() + "marks/" : folder) + key + ".marks";
  FILE* f = std::fopen(storePath_.c_str(), "re");
  if (f == nullptr) {
    if (errno == ENOENT) return true;
    *error = "cannot read the marks " + storePath_ + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  // The character is held in an int so that a byte of 255 stays distinct from EOF.
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    ClipMark mark;
    if (ParseLine(line, &mark)) marks_.push_back(std::move(mark));
    line.clear();
  }
  ClipMark mark;
  // The last line may lack its line break and is still taken.
  if (!line.empty() && ParseLine(line, &mark)) marks_.push_back(std::move(mark));
  // fgetc returns EOF for a read error as well as for the end, so the error flag is asked for
  // before the file is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  std::stable_sort(marks_.begin(), marks_.end(), Earlier);
  if (failed) {
    *error = "cannot read the marks " + storePath_;
    return false;
  }
  return true;
}

// The store is replaced by the rename only once the new file is completely written, so a failed
// write leaves the old marks in place.
bool ClipMarks::Save(std::string* error) const {
  if (storePath_.empty()) {
    *error = "the marks belong to no clip";
    return false;
  }
  const size_t slash = storePath_.rfind('/');
  if (slash != std::string::npos) CreateFolderTree(storePath_.substr(0, slash + 1));
  const std::string temporary = storePath_ + ".new";
  FILE* f = std::fopen(temporary.c_str(), "we");
  if (f == nullptr) {
    *error = "cannot write the marks " + temporary + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (const ClipMark& m : marks_) {
    ok = ok && std::fprintf(f, "%d\t%lld\t%lld\t%s\n", m.channel, static_cast<long long>(m.time / 1000000),
                            static_cast<long long>(m.time % 1000000), EscapeNote(m.note).c_str()) > 0;
  }
  // fflush must come first, because fsync covers only what has left the stdio buffer.
  ok = std::fflush(f) == 0 && ok && fsync(fileno(f)) == 0;
  // Kept because fclose may change errno before the message is made.
  const int savedErrno = errno;
  ok = std::fclose(f) == 0 && ok;
  // The rename is tried only when ok is true, so in the message a true ok means that the rename
  // failed and errno is its own.
  if (!ok || std::rename(temporary.c_str(), storePath_.c_str()) != 0) {
    *error = "cannot write the marks " + storePath_ + ": " + std::strerror(ok ? errno : savedErrno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// upper_bound places the mark after those of equal time and channel. Indexes at or past the
// returned one move up by one.
size_t ClipMarks::Add(ClipMark mark) {
  const auto at = std::upper_bound(marks_.begin(), marks_.end(), mark, Earlier);
  return static_cast<size_t>(marks_.insert(at, std::move(mark)) - marks_.begin());
}

bool ClipMarks::SetNote(size_t index, const std::string& note) {
  if (index >= marks_.size()) return false;
  marks_[index].note = note;
  return true;
}

// Later marks move down by one, so indexes held for them must be renewed.
bool ClipMarks::Remove(size_t index) {
  if (index >= marks_.size()) return false;
  marks_.erase(marks_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::vector<ClipMark> ClipMarks::InRange(uint32_t from, uint32_t to, const std::vector<int>& channels) const {
  std::vector<ClipMark> out;
  for (const ClipMark& m : marks_) {
    // Whole seconds are compared, so a mark at 10.9 s still falls in a range ending at 10.
    const int64_t second = m.time / 1000000;
    if (second < from || second > to) continue;
    if (!channels.empty() && std::find(channels.begin(), channels.end(), m.channel) == channels.end()) continue;
    out.push_back(m);
  }
  return out;
}

}  // namespace korvo
