/*
 * Turns a path given by the user into a list of recordings, and later turns one list element and
 * its ordinal into the byte ranges of its data and index. OpenRecordingSource looks at the file
 * type first: a folder is scanned for index files, while a regular file is tried as a clip by its
 * trailer and then as a data and index pair. A successful open leaves entries in a registry shared
 * by the process. LocateRecording consults that registry first; a path without an entry is judged
 * by the files beside it, then by the start-up table.
 */
#include "app/recording_source.h"

#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/file.h"
#include "strings.h"

namespace korvo {
namespace {

// The extension of a recording's data file as the recorder names it.
constexpr const char* kDataExtension = ".h264";
constexpr const char* kIndexExtension = ".index";
// A self-contained player image: its launcher's ELF file is followed by a
// bundle header (this magic, then the u64 length of the bundle behind the
// 64-byte header).
constexpr char kBundleMagic[8] = {'K', 'O', 'R', 'V', 'O', 'B', 'N', '1'};
// Only the first 16 of these bytes are read here; all 64 count when the expected file length is
// added up.
constexpr uint64_t kBundleHeaderBytes = 64;

// How a path of the readers' list is to be read.
struct RegisteredSource {
  bool clip = false;           // true: `table` locates the segments
  CLIP_PAYLOAD_TABLE table;
};

// The sources opened in this process, by path. Guarded by RegistryMutex();
// an entry is replaced whole, never changed in place.
std::map<std::string, std::shared_ptr<const RegisteredSource>>& Registry() {
  // Built on first use, which C++ makes thread-safe; the map itself is not, so the reference may
  // be used only while RegistryMutex() is held.
  static std::map<std::string, std::shared_ptr<const RegisteredSource>> registry;
  return registry;
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out shared ownership, so a caller can go on reading the table after the lock is released,
// even if the path is registered again meanwhile. Null means the path has no entry.
std::shared_ptr<const RegisteredSource> FindRegistered(const std::string& path) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto it = Registry().find(path);
  return it == Registry().end() ? nullptr : it->second;
}

void Register(const std::string& path, std::shared_ptr<const RegisteredSource> source) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry()[path] = std::move(source);
}

bool StatPath(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return StatPath(path, &st) && S_ISREG(st.st_mode);
}

// The length test comes first because the subtraction would wrap for a tail longer than the
// string. Case counts: "CAM.INDEX" does not end with ".index".
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Position of the extension's dot in the last path element, or npos.
size_t ExtensionDot(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name: "/rec.d/cam3" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return std::string::npos;  // ".hidden"
  return dot;
}

std::string WithoutExtension(const std::string& path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives a path that opendir can take in each case: "cam3.index" gives ".", "/cam3.index" gives "/"
// and "/rec/cam3.index" gives "/rec".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Adds up the segments in front of entry k. With imageSize 1000, data sizes 300 and 500 and index
// sizes 20 and 40, k = 1 starts at 1000 + 300 + 20 = 1320: its data is the 500 bytes from 1320 and
// its index the 40 bytes from 1820.
bool LocateInClip(const CLIP_PAYLOAD_TABLE& t, const std::string& path, int k, RecordingLocation* out) {
  // The vectors are checked as well as fileCount, since RegisterClipTable takes a table without
  // comparing the two.
  if (k < 0 || k >= t.fileCount || static_cast<size_t>(k) >= t.dataSize.size() ||
      static_cast<size_t>(k) >= t.indexSize.size()) {
    return false;
  }
  uint64_t offset = t.imageSize;
  for (int i = 0; i < k; ++i) offset += t.dataSize[static_cast<size_t>(i)] + t.indexSize[static_cast<size_t>(i)];
  out->data = {path, offset, t.dataSize[static_cast<size_t>(k)]};
  out->index = {path, offset + out->data.size, t.indexSize[static_cast<size_t>(k)]};
  return true;
}

// A recording outside a clip: its data file and the index beside it.
bool LocateLooseRecording(const std::string& dataPath, RecordingLocation* out) {
  // The sizes come from the files on each call, so a lookup sees their current lengths and not
  // those found when the source was opened. `out` is written only once both files have passed.
  const std::string indexPath = IndexPathOf(dataPath);
  struct stat data {}, index {};
  if (!StatPath(dataPath, &data) || !S_ISREG(data.st_mode) || !StatPath(indexPath, &index) ||
      !S_ISREG(index.st_mode)) {
    return false;
  }
  out->data = {dataPath, 0, static_cast<uint64_t>(data.st_size)};
  out->index = {indexPath, 0, static_cast<uint64_t>(index.st_size)};
  return true;
}

// For 0, strerror would describe success, which makes no sense in a failure message.
std::string ErrnoText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// A loose recording's path list element is its data file; its sizes make
// the table a clip's would be, so that counts read the same everywhere.
bool AddLooseRecording(const std::string& dataPath, RecordingSource* source) {
  RecordingLocation location;
  // Checked before anything is changed, so a failed call leaves both the registry and `source` as
  // they were.
  if (!LocateLooseRecording(dataPath, &location)) return false;
  auto registered = std::make_shared<RegisteredSource>();
  // The entry's table stays empty: for such a path LocateRecording goes back to the files
  // themselves. An earlier clip entry under the same path is replaced.
  registered->clip = false;
  Register(dataPath, std::move(registered));
  source->recordings.push_back(dataPath);
  source->table.dataSize.push_back(location.data.size);
  source->table.indexSize.push_back(location.index.size);
  // Recounted after each push, so that fileCount, the path list and both size vectors stay in step
  // for a single recording and for a folder's.
  source->table.fileCount = static_cast<int32_t>(source->recordings.size());
  source->totalEntries = source->table.fileCount;
  return true;
}

bool OpenFolder(const std::string& folder, RecordingSource* source, std::string* error) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    *error = "cannot open the folder " + folder + ": " + ErrnoText(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  // readdir promises no order, and the position in the resulting list is the recording's ordinal.
  // Names compare by bytes, so "cam10.index" comes before "cam2.index".
  std::sort(names.begin(), names.end());

  source->kind = SourceKind::Folder;
  for (const std::string& name : names) {
    const std::string path = JoinPath(folder, name);
    // Index files lead the scan, so a pair is added once, at its index. A data file is looked at
    // on its own only to report that its index is missing.
    if (EndsWith(name, kIndexExtension) && IsRegularFile(path)) {
      std::string dataPath, why;
      if (!FindDataFileOf(path, &dataPath, &why)) {
        source->leftOut.push_back(name + ": " + why);
      } else if (!AddLooseRecording(dataPath, source)) {
        source->leftOut.push_back(name + ": cannot read " + FileNameOf(dataPath));
      }
    } else if (EndsWith(name, kDataExtension) && IsRegularFile(path) && !IsRegularFile(IndexPathOf(path))) {
      source->leftOut.push_back(name + ": no index file " + FileNameOf(IndexPathOf(path)) + " beside it");
    }
  }
  if (source->recordings.empty()) {
    *error = std::string(LoadStringById(IDS_NO_FILES_IN_FOLDER)) + " (" + folder + ")";
    for (const std::string& why : source->leftOut) *error += "\n" + why;
    return false;
  }
  return true;
}

bool OpenLooseRecording(const std::string& path, RecordingSource* source, std::string* error) {
  // Either file of the pair may be named; from here on the data file stands for the recording,
  // since the registry is keyed by it.
  std::string dataPath = path;
  if (EndsWith(path, kIndexExtension)) {
    std::string why;
    if (!FindDataFileOf(path, &dataPath, &why)) {
      *error = path + ": " + why;
      return false;
    }
  }
  source->kind = SourceKind::Recording;
  if (!AddLooseRecording(dataPath, source)) {
    *error = "cannot read the recording " + dataPath + " with its index " + IndexPathOf(dataPath);
    return false;
  }
  return true;
}

}  // namespace

// Only the last extension is exchanged: "cam.1.h264" gives "cam.1.index". An index path comes back
// unchanged, which LocateRecording has to allow for.
std::string IndexPathOf(const std::string& dataPath) { return WithoutExtension(dataPath) + kIndexExtension; }

bool FindDataFileOf(const std::string& indexPath, std::string* dataPath, std::string* why) {
  const std::string stem = WithoutExtension(indexPath);
  // The usual name settles it at once, even if other files with the same stem lie beside it.
  if (IsRegularFile(stem + kDataExtension)) {
    *dataPath = stem + kDataExtension;
    return true;
  }
  // A recorder that names its data otherwise: the one other file of the name.
  const std::string folder = FolderOf(indexPath);
  const std::string base = FileNameOf(stem);
  std::vector<std::string> candidates;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // For the base "cam3", "cam3.avi" passes. "cam30.avi" fails because no dot follows the base,
      // "cam3.avi.bak" because of its second dot, and "cam3." because nothing follows the dot.
      if (name == FileNameOf(indexPath) || name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
          name[base.size()] != '.' || name.find('.', base.size() + 1) != std::string::npos) {
        continue;
      }
      if (IsRegularFile(JoinPath(folder, name))) candidates.push_back(JoinPath(folder, name));
    }
    ::closedir(dir);
  }
  // Two or more candidates are refused, as nothing here tells which of them the index describes. A
  // folder that could not be opened arrives here with none.
  if (candidates.size() == 1) {
    *dataPath = candidates.front();
    return true;
  }
  *why = candidates.empty() ? "no data file " + base + kDataExtension + " beside it"
                            : "more than one data file of that name beside it";
  return false;
}

std::string ExplainPayloadFailure(const PayloadCheck& check, const std::string& path) {
  switch (check.status) {
    case PayloadStatus::Ok:
      return {};
    case PayloadStatus::NoAccess:
      return "cannot open " + path + ": " + ErrnoText(check.openError);
    case PayloadStatus::ZeroEntry:
      return path + " is not a clip: its trailer lists a recording and an image of size 0";
    case PayloadStatus::SizeMismatch:
      break;
  }
  // An expected size of UINT64_MAX is taken as the mark of a sum too large to hold, so it is not
  // printed as a number.
  if (check.expectedSize == UINT64_MAX) return path + " is not a clip: its trailer's sizes add up to more than any file holds";
  // Each 64-bit number takes up to 20 digits; with the 45 characters around them that makes 85, so
  // the text is not cut.
  char text[160];
  std::snprintf(text, sizeof text, "the file is %" PRIu64 " bytes, its trailer accounts for %" PRIu64, check.fileSize,
                check.expectedSize);
  return path + " is not a clip (no valid trailer at its end: " + text + ")";
}

// Works out from the ELF headers where the image ends and compares that with the file length. A
// section table at 10000 with 30 entries of 64 bytes ends at 11920: if no segment reaches further,
// a file of 11920 bytes is bare, and a longer one goes on to the bundle test. A failed read gives
// false.
bool IsBarePlayerImage(const std::string& path) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return false;
  const int64_t length = file.GetLength();
  Elf64_Ehdr header{};
  if (length < static_cast<int64_t>(sizeof header) || file.Read(&header, sizeof header) != sizeof header ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  // The image ends with the last of its section table and its segments.
  uint64_t end = header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize;
  // The segments are needed too: in an image stripped of its section table they alone tell where
  // it ends.
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (file.Seek(static_cast<int64_t>(header.e_phoff + uint64_t{i} * header.e_phentsize), CFile::begin) < 0 ||
        file.Read(&segment, sizeof segment) != sizeof segment) {
      return false;
    }
    end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  if (end == static_cast<uint64_t>(length)) return true;
  // A self-contained image ends where its bundle does.
  unsigned char bundle[16] = {};
  if (file.Seek(static_cast<int64_t>(end), CFile::begin) < 0 || file.Read(bundle, sizeof bundle) != sizeof bundle ||
      std::memcmp(bundle, kBundleMagic, sizeof kBundleMagic) != 0) {
    return false;
  }
  uint64_t streamBytes = 0;
  // Puts the length together from bundle[15] down to its lowest byte, bundle[8], whatever the
  // machine's byte order: the bytes 00 01 followed by zeros give 256.
  for (int i = 7; i >= 0; --i) streamBytes = (streamBytes << 8) | bundle[8 + i];
  // A length greater than the file is refused before the sum, which it could otherwise make wrap
  // round.
  return streamBytes <= static_cast<uint64_t>(length) &&
         end + kBundleHeaderBytes + streamBytes == static_cast<uint64_t>(length);
}

void RegisterClipTable(const std::string& path, const CLIP_PAYLOAD_TABLE& table) {
  auto registered = std::make_shared<RegisteredSource>();
  registered->clip = true;
  registered->table = table;
  Register(path, std::move(registered));
}

bool OpenRecordingSource(const std::string& path, RecordingSource* source, std::string* error) {
  *source = RecordingSource{};
  source->path = path;
  struct stat st {};
  if (!StatPath(path, &st)) {
    *error = "cannot open " + path + ": " + ErrnoText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) return OpenFolder(path, source, error);
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a clip: not a regular file";
    return false;
  }
  // A valid trailer makes a clip, whatever the name; the user is waiting,
  // so a refused open is not retried for seconds.
  PayloadCheck check = ReadClipPayload(path, nullptr, 0);
  if (check.status == PayloadStatus::Ok) {
    source->kind = SourceKind::Clip;
    // Has to come before the table is moved into `source` below.
    RegisterClipTable(path, check.table);
    // A trailer with a count of 0 or less still opens as a clip, with an empty list. A negative
    // count cast to size_t would ask for an enormous one.
    const int32_t n = check.table.fileCount > 0 ? check.table.fileCount : 0;
    source->recordings.assign(static_cast<size_t>(n), path);
    source->table = std::move(check.table);
    source->totalEntries = check.totalEntries;
    return true;
  }
  // The trailer has been tried first, so a clip that happens to have an index file beside it stays
  // a clip. A file that could not be opened skips this step and reports the cause of that failure.
  if (check.status != PayloadStatus::NoAccess &&
      (EndsWith(path, kIndexExtension) || IsRegularFile(IndexPathOf(path)))) {
    return OpenLooseRecording(path, source, error);
  }
  *error = ExplainPayloadFailure(check, path);
  if (check.status != PayloadStatus::NoAccess && EndsWith(path, kDataExtension)) {
    *error += "; nor a recording: no index file " + FileNameOf(IndexPathOf(path)) + " beside it";
  }
  return false;
}

bool LocateRecording(const std::string& path, int ordinal, RecordingLocation* location) {
  if (const auto registered = FindRegistered(path)) {
    if (registered->clip) return LocateInClip(registered->table, path, ordinal, location);
    // The path alone picks the files here. The ordinal is the place in the whole list, such as 2
    // for a folder's third recording, so it is only checked for being negative.
    return ordinal >= 0 && LocateLooseRecording(path, location);
  }
  // An index path is kept out because IndexPathOf returns it unchanged, and it would pass as its
  // own index.
  if (ordinal >= 0 && !EndsWith(path, kIndexExtension) && IsRegularFile(IndexPathOf(path)) &&
      LocateLooseRecording(path, location)) {
    return true;
  }
  return LocateInClip(GetClipPayloadTable(), path, ordinal, location);
}

}  // namespace korvo
