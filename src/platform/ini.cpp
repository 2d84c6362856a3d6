#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace korvo {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The result is a view into `s`, so it lives no longer than the text behind it.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// Independent of the locale; bytes outside A-Z stay as they are, so names with other letters must
// match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Cuts `s` to at most `maxChars` UTF-8 characters, never inside one.
std::string CutToChars(std::string_view s, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Reached at the first byte of the character after the limit, so the one before is complete.
    // With maxChars 2, "aéb" (4 bytes) is cut at i = 3 and gives "aé".
    if (chars == maxChars) return std::string(s.substr(0, i));
    ++chars;
  }
  return std::string(s);
}

std::string_view StripQuotes(std::string_view v) {
  // The length check keeps a lone quote from counting as both ends. One matching pair is removed,
  // so inner quotes stay.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The file as lines without their breaks; written back with `eol` after
// every line and the byte-order mark it had.
struct IniText {
  std::string bom;
  std::vector<std::string> lines;
  std::string eol = "\n";
};

// A settings file is small text: anything larger, or anything that is not
// a regular file (a pipe would block the open, a link to /dev/zero never
// ends), is not read.
constexpr size_t kIniMaxBytes = size_t{1} << 20;

// Says once per process why a settings file is not read.
void WarnUnreadable(const std::string& path, const char* why) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr, "korvo-player: the settings file %s %s; the defaults are used\n", path.c_str(), why);
}

bool ReadWholeFile(const std::string& path, std::string* out, bool* missing) {
  *missing = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *missing = (errno == ENOENT || errno == ENOTDIR);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    WarnUnreadable(path, "is not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kIniMaxBytes) {
    ::close(fd);
    WarnUnreadable(path, "is larger than 1 MiB");
    return false;
  }
  out->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
    // It may grow while it is read.
    if (out->size() > kIniMaxBytes) {
      ::close(fd);
      out->clear();
      WarnUnreadable(path, "is larger than 1 MiB");
      return false;
    }
  }
  ::close(fd);
  return true;
}

IniText SplitLines(std::string_view content) {
  IniText ini;
  if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    ini.bom = std::string(kUtf8Bom);
    content.remove_prefix(kUtf8Bom.size());
  }
  // One CRLF anywhere selects CRLF for the whole file when it is written back.
  if (content.find("\r\n") != std::string_view::npos) ini.eol = "\r\n";
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    if (nl == std::string_view::npos) nl = content.size();
    std::string_view line = content.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines.emplace_back(line);
    // A last line without a break ends the loop here too, and a final break adds no empty line:
    // "a\n" and "a" both give one line.
    pos = nl + 1;
  }
  return ini;
}

// The section name of a "[name]" line.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const size_t close = line.find(']');
  // Text behind the bracket is ignored, so "[ a ] x" names section "a".
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// Key and value of a "key=value" line; comments (';') are no keys.
bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  // The first '=' divides the line, so a value may contain more of them: "a = b=c" gives "a" and
  // "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return !key->empty();
}

// Positions of one section in `lines`: its header and one past its last
// key line (before trailing blank or comment lines), or npos when absent.
struct SectionSpan {
  size_t header = std::string::npos;
  size_t insertAt = std::string::npos;
};

// The first section of that name wins. For "[a]", "x=1", "", "[b]", section "a" gives header 0 and
// insertAt 2, so a new key lands before the blank line.
SectionSpan FindSection(const std::vector<std::string>& lines, std::string_view section) {
  SectionSpan span;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!SectionOf(lines[i], &name)) continue;
    if (SameName(name, section)) {
      span.header = i;
      span.insertAt = i + 1;
      break;
    }
  }
  if (span.header == std::string::npos) return span;
  for (size_t i = span.header + 1; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionOf(lines[i], &name)) break;
    std::string_view key, value;
    if (KeyOf(lines[i], &key, &value)) span.insertAt = i + 1;
  }
  return span;
}

// The section must have been found: with header at npos the start index would wrap to 0 and search
// outside it. Of duplicate keys the first counts.
size_t FindKey(const std::vector<std::string>& lines, const SectionSpan& span, std::string_view key) {
  for (size_t i = span.header + 1; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (SectionOf(lines[i], &name)) break;
    if (KeyOf(lines[i], &k, &v) && SameName(k, key)) return i;
  }
  return std::string::npos;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Writes `content` next to `path` and renames it over, so that a reader
// never sees half a file; the mode of an existing file is kept.
bool ReplaceFile(const std::string& path, const std::string& content) {
  mode_t mode = 0666;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) mode = st.st_mode & 07777;
  static std::atomic<unsigned> serial{0};
  const std::string temp =
      path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (exists && fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue) {
  std::string content;
  bool missing = false;
  // An absent and an unreadable file look the same to the caller. The default is cut to the limit
  // as well, but keeps its quotes.
  if (!ReadWholeFile(path, &content, &missing)) return CutToChars(defaultValue, kIniMaxValue);
  const IniText ini = SplitLines(content);
  const SectionSpan span = FindSection(ini.lines, section);
  if (span.header == std::string::npos) return CutToChars(defaultValue, kIniMaxValue);
  const size_t at = FindKey(ini.lines, span, key);
  if (at == std::string::npos) return CutToChars(defaultValue, kIniMaxValue);
  std::string_view k, v;
  KeyOf(ini.lines[at], &k, &v);
  return CutToChars(StripQuotes(v), kIniMaxValue);
}

bool IniWriteString(const std::string& path, const std::string& section,
                    const std::string& key, const std::string& value) {
  // A line break or a stray bracket or '=' would write other sections or
  // keys than the one asked for.
  if (Trim(section).empty() || Trim(key).empty()) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (section.find(']') != std::string::npos || key.find('=') != std::string::npos) return false;

  std::string content;
  bool missing = false;
  // An absent file counts as empty and gets created. Any other failure stops here, else the rename
  // would replace existing settings with just this key.
  if (!ReadWholeFile(path, &content, &missing) && !missing) return false;
  IniText ini = SplitLines(content);
  if (content.empty()) ini.eol = "\n";

  const SectionSpan span = FindSection(ini.lines, section);
  if (span.header == std::string::npos) {
    // Sets the new section off with an empty line, unless the file is empty or already ends in a
    // blank one.
    if (!ini.lines.empty() && !Trim(ini.lines.back()).empty()) ini.lines.emplace_back();
    ini.lines.push_back("[" + section + "]");
    ini.lines.push_back(key + "=" + value);
  } else {
    const size_t at = FindKey(ini.lines, span, key);
    if (at == std::string::npos) {
      ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(span.insertAt), key + "=" + value);
    } else {
      // The key keeps the spelling it has in the file.
      const std::string& line = ini.lines[at];
      // Indentation and blanks around '=' are not kept: "  Name = 1" set to 2 becomes "Name=2".
      const std::string existingKey(Trim(std::string_view(line).substr(0, line.find('='))));
      ini.lines[at] = existingKey + "=" + value;
    }
  }

  std::string out = ini.bom;
  // The last line gets a break even if it had none, and mixed line ends become uniform.
  for (const std::string& line : ini.lines) {
    out += line;
    out += ini.eol;
  }
  return ReplaceFile(path, out);
}

}  // namespace korvo
