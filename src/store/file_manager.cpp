#include "store/file_manager.h"

#include "strings.h"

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
  return LoadFiles(manager, paths);
}

bool LoadDataFiles(CDataFileManager& manager, const std::vector<std::string>& paths) {
  return LoadFiles(manager, paths);
}

}  // namespace korvo
