#include "store/file_manager.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "app/recording_source.h"
#include "strings.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {

// Both loaders: one reader per path, ordinal = position; stop at the first
// reader that cannot be opened or loaded.
template <class T>
bool LoadFiles(CFileManager<T>& manager, const std::vector<std::string>& paths) {
  for (size_t k = 0; k < paths.size(); ++k) {
    auto file = std::make_shared<T>();
    file->SetFileOrdinal(static_cast<int>(k));
    if (!file->Open(paths[k], CFile::modeRead | CFile::shareDenyWrite) || !manager.Load(*file)) {
      file.reset();  // closes the reader
      manager.OnLoadFailed(paths[k]);
      return false;
    }
    manager.Append(std::move(file));
  }
  manager.OnLoaded();
  return true;
}

// A clip's index files are opened and parsed on up to this many threads
// (the caller's among them): a 16- or 32-channel clip opens in a fraction of
// the time, and a shared office PC keeps some cores free.
constexpr size_t kLoadThreads = 4;

// The index bytes of the recordings of `paths`.
uint64_t IndexBytesOf(const std::vector<std::string>& paths) {
  uint64_t total = 0;
  for (size_t k = 0; k < paths.size(); ++k) {
    RecordingLocation location;
    if (LocateRecording(paths[k], static_cast<int>(k), &location)) total += location.index.size;
  }
  return total;
}

void LowerTo(std::atomic<size_t>& value, size_t to) {
  size_t seen = value.load(std::memory_order_relaxed);
  while (to < seen && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) continue;
}

// The same outcome as LoadFiles: the readers are opened and loaded on
// several threads, then appended in path order up to the first that failed,
// which alone is reported; those after it are closed. Every reader is
// touched by one thread until the join; the manager only after it.
bool LoadIndexFilesInParallel(CIndexFileManager& manager, const std::vector<std::string>& paths) {
  const size_t n = paths.size();
  std::vector<std::shared_ptr<CIndexFile>> files(n);
  for (size_t k = 0; k < n; ++k) {
    files[k] = std::make_shared<CIndexFile>();
    files[k]->SetFileOrdinal(static_cast<int>(k));
  }
  std::vector<char> loaded(n, 0);  // [k] written by the thread that took k
  std::atomic<size_t> next{0};         // the next path to take
  std::atomic<size_t> firstFailed{n};  // lowest path that failed so far
  auto work = [&] {
    for (;;) {
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      // Nothing after a failure is kept; what comes before it must be known.
      if (k >= n || k > firstFailed.load(std::memory_order_relaxed)) return;
      CIndexFile& file = *files[k];
      loaded[k] = file.Open(paths[k], CFile::modeRead | CFile::shareDenyWrite) && manager.Load(file);
      if (!loaded[k]) LowerTo(firstFailed, k);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(kLoadThreads);
  for (size_t i = 1; i < std::min(kLoadThreads, n); ++i) {
    // A thread that cannot be started leaves its share to the others.
    try {
      helpers.emplace_back([&work] {
        NameCallingThread("korvo-load-idx");
        work();
      });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  for (size_t k = 0; k < n; ++k) {
    if (!loaded[k]) {
      files[k].reset();  // closes the reader
      manager.OnLoadFailed(paths[k]);
      return false;  // the readers after it close with `files`
    }
    manager.Append(std::move(files[k]));
  }
  manager.OnLoaded();
  return true;
}

}  // namespace

CIndexFileManager::CIndexFileManager() : CFileManager<CIndexFile>(LoadStringById(IDS_EXT_INDEX)) {}

void CIndexFileManager::OnLoaded() {
  beginTime_ = kInitialBegin;
  endTime_ = kInitialEnd;
  for (const auto& f : files()) {
    // An index without entries has no span and takes no part.
    if (!f->HasTimes()) continue;
    if (f->FirstTime() < beginTime_) beginTime_ = f->FirstTime();
    if (f->LastTime() > endTime_) endTime_ = f->LastTime();
  }
}

bool CIndexFileManager::Load(CIndexFile& file) { return file.Parse(); }

void CIndexFileManager::OnLoadFailed(const std::string&) {}

void CIndexFileManager::OnCleared() {
  beginTime_ = kInitialBegin;
  endTime_ = kInitialEnd;
}

std::shared_ptr<CIndexFile> CIndexFileManager::FindByChannel(uint32_t channel) const {
  for (const auto& f : files()) {
    if (f->channel() == channel) return f;
  }
  return {};
}

bool CIndexFileManager::AllSorted() const {
  for (const auto& f : files()) {
    if (!f->isSorted()) return false;
  }
  return true;
}

void CIndexFileManager::ResetCursorsAll() {
  for (const auto& f : files()) f->ResetCursors();
}

bool CIndexFileManager::IsPastEnd(StreamTime t, bool forward) const {
  if (beginTime_ <= t && t <= endTime_) return false;
  if (files().empty()) return false;
  for (const auto& f : files()) {
    // A file without entries is past its end at any time.
    if (!f->HasTimes()) continue;
    if (forward ? !(t > f->LastTime()) : !(t < f->FirstTime())) return false;
  }
  return true;
}

CDataFileManager::CDataFileManager() : CFileManager<CDataFile>(LoadStringById(IDS_EXT_DATA)) {}

std::shared_ptr<CDataFile> CDataFileManager::FindByOrdinal(int ordinal) const {
  for (const auto& f : files()) {
    if (f->fileOrdinal() == ordinal) return f;
  }
  return {};
}

bool LoadIndexFiles(CIndexFileManager& manager, const std::vector<std::string>& paths) {
  if (paths.size() >= 2 && IndexBytesOf(paths) >= kParallelIndexLoadMinBytes) {
    return LoadIndexFilesInParallel(manager, paths);
  }
  return LoadFiles(manager, paths);
}

bool LoadDataFiles(CDataFileManager& manager, const std::vector<std::string>& paths) {
  return LoadFiles(manager, paths);
}

}  // namespace korvo
