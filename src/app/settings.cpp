/*
 * Works out where the player keeps its files, makes and removes folders, reads and writes the
 * settings, and formats dates by a pattern code. The folder getters build on GetBaseFolder and
 * work the path out afresh at each call; only the folder made as a last resort is remembered, so
 * that the calls of one run agree. An integer setting travels as text through ReadSetting, is
 * parsed by ParseLeadingInt and can then be held to a range. WriteChangedWindowSettings needs the
 * values as they were first read, to tell what has changed.
 */
#include "app/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "platform/paths.h"
#include "strings.h"

namespace korvo {

namespace {

// A folder that exists or was just made, owned by us and writable by no
// one else.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a link to a suitable folder fails S_ISDIR. The mask 022
  // covers the write bits of group and others: mode 0755 passes, 0775 does not.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

// A folder of this run only, made once, for when the usual one is refused;
// empty when none can be made.
std::string RunPrivateFolder(const std::string& refused) {
  // The initializer runs once, on the first call; later calls get the same folder, or the same
  // empty string, whatever `refused` they pass.
  static const std::string folder = [&refused] {
    std::string pattern = "/tmp/korvo-data-" + std::to_string(getuid()) + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's and makes the folder with mode 0700, so
    // `pattern` holds the real path from here on.
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    std::fprintf(stderr, "korvo-player: %s is not a folder private to this user; %s is used for this run\n",
                 refused.c_str(), pattern.c_str());
    return pattern + "/";
  }();
  return folder;
}

std::string FallbackBaseFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over, as its meaning would change with the current folder.
  if (xdg != nullptr && xdg[0] == '/') return WithSlash(xdg);
  const struct passwd* account = getpwuid(getuid());
  if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/' &&
      std::strcmp(account->pw_dir, "/") != 0) {
    return WithSlash(account->pw_dir) + ".local/share/";
  }
  const std::string own = "/tmp/korvo-data-" + std::to_string(getuid());
  // One planted by someone else is not used: a private folder of this run
  // takes its place, never the current folder.
  if ((mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(own)) return own + "/";
  return RunPrivateFolder(own);
}

std::string GetBaseFolder() {
  std::string docs = GetDocumentsFolder();
  if (docs.empty()) return FallbackBaseFolder();
  if (docs.back() != '/') docs += '/';
  return docs;
}

std::string GetAppFolder() { return GetBaseFolder() + "Korvo Player/"; }
std::string GetWorkFolder() { return GetAppFolder() + "tmp/"; }
// No trailing slash here, unlike the work and leftover folders, so a file name needs one put
// before it.
std::string GetCaptureFolder() { return GetAppFolder() + "Capture"; }
std::string GetBackupFolder() { return GetAppFolder() + "Backup"; }
std::string GetLeftoverFolder() { return GetAppFolder() + "natmp/"; }
// The settings file lies inside the work folder, so deleting that folder's tree takes the settings
// with it.
std::string GetSettingsPath() { return GetWorkFolder() + LoadStringById(IDS_SETTINGS_FILE); }

// Makes the missing parents first by calling itself on the part before the last slash. For
// "/a/b/c/" with only "/a" present, the inner call makes "/a/b" and this one then makes "/a/b/c".
// Anything that already exists at the path, even a file, ends the call.
void CreateFolderTree(const std::string& path) {
  std::string p = path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return;
  struct stat st;
  if (stat(p.c_str(), &st) == 0) return;
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) CreateFolderTree(p.substr(0, slash));
  mkdir(p.c_str(), 0755);  // a failure shows later as defaults and lost writes
}

void DeleteFolderTree(const std::string& path) {
  if (path.empty()) return;
  std::string p = path;
  // The slash has to go: with it, the path would be resolved through a link in spite of
  // O_NOFOLLOW.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  // A link planted in the folder's place goes as a link: what it points to
  // is not ours to empty.
  const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A plain file at this path is removed here too. Other failures, such as a missing folder, end
    // the call quietly.
    if (errno == ELOOP || errno == ENOTDIR) unlink(p.c_str());
    return;
  }
  // On success the stream owns the descriptor and closedir closes it; only after a failure must it
  // be closed by hand.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string child = p + "/" + entry->d_name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      DeleteFolderTree(child);
    } else {
      unlink(child.c_str());  // go on with the next entry either way
    }
  }
  closedir(dir);
  // Fails and leaves the folder in place when an entry in it could not be removed.
  rmdir(p.c_str());
}

std::string ReadSetting(const std::string& defaultValue, const std::string& section,
                        const std::string& key) {
  const std::string def = defaultValue.empty() ? "N/A" : defaultValue;
  return IniReadString(GetSettingsPath(), section, key, def);
}

// Reads the number at the start of the text and ignores what follows: " 12abc" gives 12, while
// "N/A" and an empty text give 0.
int ParseLeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    // Limiting the value after each digit keeps the next multiplication within long long, however
    // many digits follow: "99999999999" gives 2147483647.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int>(negative ? -value : value);
}

int ReadSettingInt(int defaultValue, const std::string& section, const std::string& key) {
  // Stored text without a leading number comes back as 0, not as the default.
  return ParseLeadingInt(ReadSetting(std::to_string(defaultValue), section, key));
}

bool WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  return IniWriteString(GetSettingsPath(), section, key, value);
}

bool WriteSetting(const std::string& section, const std::string& key, int value) {
  return WriteSetting(section, key, std::to_string(value));
}

int ReadSettingInRange(int defaultValue, int lo, int hi, const std::string& section, const std::string& key) {
  const int value = ReadSettingInt(defaultValue, section, key);
  // A value outside the range gives the default, not the nearest limit. Unreadable text arrives as
  // 0, so it is accepted wherever `lo` is 0.
  return value < lo || value > hi ? defaultValue : value;
}

namespace {
constexpr int kMaxVolume = 15;
constexpr int kMaxSkipFrameCount = 30;
}  // namespace

int ReadStartupVolume() {
  // A stored 0 does not last past a start: it is replaced by 15, as is text that parses to 0.
  const int volume = ReadSettingInRange(SettingDefaults::kVolume, 0, kMaxVolume, setting::kGeneral, setting::kVolume);
  if (volume != 0) return volume;
  WriteSetting(setting::kGeneral, setting::kVolume, kMaxVolume);  // a lost write only repeats this at the next start
  return kMaxVolume;
}

WindowSettings ReadWindowSettings() {
  WindowSettings s;
  s.volume = ReadStartupVolume();
  s.autoSkip = ReadSettingInRange(SettingDefaults::kAutoSkipMode, 0, 1, setting::kGeneral, setting::kAutoSkipMode) != 0;
  // With 1 as the lower limit, text that parses to 0 falls back to the default here.
  s.skipFrameCount = ReadSettingInRange(SettingDefaults::kSkipFrameCount, 1, kMaxSkipFrameCount, setting::kGeneral,
                                        setting::kSkipFrameCount);
  return s;
}

bool WriteChangedWindowSettings(const WindowSettings& asRead, const WindowSettings& now) {
  // Stays true when nothing differs. The `&=` below, unlike `&&`, still tries the later writes
  // after one has failed.
  bool written = true;
  if (now.volume != asRead.volume) written &= WriteSetting(setting::kGeneral, setting::kVolume, now.volume);
  if (now.autoSkip != asRead.autoSkip)
    written &= WriteSetting(setting::kGeneral, setting::kAutoSkipMode, now.autoSkip ? 1 : 0);
  if (now.skipFrameCount != asRead.skipFrameCount)
    written &= WriteSetting(setting::kGeneral, setting::kSkipFrameCount, now.skipFrameCount);
  return written;
}

std::string DefaultSavePath() { return GetCaptureFolder(); }
std::string DefaultBackupPath() { return GetBackupFolder(); }

std::string DatePattern(int code) {
  if (code < 0 || code > 5) return "";
  // Relies on the six pattern strings having consecutive ids.
  return LoadStringById(IDS_DATE_FORMAT_0 + code);
}

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement is not itself replaced. `from`
  // must not be empty, because an empty string is found at every position.
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

std::string TwoDigits(int v) {
  char b[16];
  // The width is a minimum: 7 gives "07", but 123 stays "123".
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string FourDigits(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", v);
  return b;
}

}  // namespace

std::string FormatDisplayDate(int code, int year, int month, int day) {
  std::string text = DatePattern(code);
  ReplaceAll(&text, "YYYY", FourDigits(year));
  ReplaceAll(&text, "MM", TwoDigits(month));
  ReplaceAll(&text, "DD", TwoDigits(day));
  return text;
}

std::string FormatFileNameDate(int code, int year, int month, int day) {
  // The separator is a dash for every code, since a slash cannot stand in a file name. For 7 March
  // 2024, code 4 gives "03-07-2024". An unknown code still gives a date, day first, where
  // FormatDisplayDate gives an empty text.
  const std::string y = FourDigits(year), m = TwoDigits(month), d = TwoDigits(day);
  switch (code) {
    case 0:
    case 3:
      return y + "-" + m + "-" + d;
    case 1:
    case 4:
      return m + "-" + d + "-" + y;
    default:
      return d + "-" + m + "-" + y;
  }
}

bool IsValidSavePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Linux allows these characters in names, but Windows file systems do not.
  if (path.find_first_of("\"*<>?|\\") != std::string::npos) return false;
  const long type = FileSystemTypeOf(path);
  return type != 0 && IsLocalWritableFileSystem(type);
}

}  // namespace korvo
