// The managers that hold the open readers of all recordings of a clip.
//
// Contract:
// - CIndexFileManager holds CIndexFile objects, CDataFileManager CDataFile
//   objects, in load order: position i of both managers is the same
//   recording, because LoadIndexFiles and LoadDataFiles walk the same path
//   list in the same order. Path k is the container holding recording k (in
//   the player every path is the running executable).
// - A loader stops at the first reader that cannot be opened or loaded; the
//   readers appended before stay, OnLoaded is not called, and the caller
//   clears the manager.
// - LoadIndexFiles opens and loads a large clip's index files on a few
//   threads at once, so CIndexFileManager::Load may run on several threads,
//   each call on a reader of its own; the manager's other calls (Append,
//   OnLoadFailed, OnLoaded) come afterwards on the caller's thread, in the
//   same order and with the same result as one reader after the other.
// - Files are shared pointers: a user keeps a file alive while working on it
//   even if CloseAll runs meanwhile.
// - CIndexFileManager knows the clip's span: beginTime is the earliest first
//   time, endTime the latest last time over all files (index files without
//   entries take no part); before loading they are all bits set and zero.
// Not internally locked: the owner serialises every call (the engine under
// its processing lock; the backup worker owns a pair of its own).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "store/data_file.h"
#include "store/index_file.h"
#include "store/stream_time.h"

namespace korvo {

template <class T>
class CFileManager {
 public:
  explicit CFileManager(std::string extension) : extension_(std::move(extension)) {}
  virtual ~CFileManager() { CloseAll(true); }
  CFileManager(const CFileManager&) = delete;
  CFileManager& operator=(const CFileManager&) = delete;

  virtual void OnLoaded() = 0;
  virtual bool Load(T& file) = 0;
  virtual void OnLoadFailed(const std::string& path) = 0;
  virtual void OnCleared() {}

  int count() const { return static_cast<int>(files_.size()); }
  std::shared_ptr<T> FileAt(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= files_.size()) return {};
    return files_[static_cast<size_t>(i)];
  }
  void Append(std::shared_ptr<T> file) { files_.push_back(std::move(file)); }
  // Closes every file and empties the manager; OnCleared unless silent.
  void CloseAll(bool silent) {
    for (auto& f : files_) f->Close();
    files_.clear();
    if (!silent) OnCleared();
  }
  const std::string& extension() const { return extension_; }
  const std::vector<std::shared_ptr<T>>& files() const { return files_; }

 private:
  std::vector<std::shared_ptr<T>> files_;
  std::string extension_;  // "index" or "h264"
};

class CIndexFileManager : public CFileManager<CIndexFile> {
 public:
  CIndexFileManager();

  void OnLoaded() override;
  bool Load(CIndexFile& file) override;
  void OnLoadFailed(const std::string& path) override;
  void OnCleared() override;

  std::shared_ptr<CIndexFile> FindByChannel(uint32_t channel) const;
  bool AllSorted() const;
  void ResetCursorsAll();
  // Forward: t lies after every file's last time; backward: before every
  // file's first time. Never past the end inside [beginTime, endTime].
  bool IsPastEnd(StreamTime t, bool forward) const;

  StreamTime beginTime() const { return beginTime_; }
  StreamTime endTime() const { return endTime_; }

  static constexpr StreamTime kInitialBegin{0xFFFFFFFFu, 0xFFFFFFFFu};
  static constexpr StreamTime kInitialEnd{0, 0};

 private:
  StreamTime beginTime_ = kInitialBegin;
  StreamTime endTime_ = kInitialEnd;
};

class CDataFileManager : public CFileManager<CDataFile> {
 public:
  CDataFileManager();

  void OnLoaded() override {}
  bool Load(CDataFile&) override { return true; }
  void OnLoadFailed(const std::string&) override {}

  std::shared_ptr<CDataFile> FindByOrdinal(int ordinal) const;
};

// From this many bytes of index in all (two recordings or more),
// LoadIndexFiles uses several threads; below it, starting them would cost
// more than they save.
constexpr uint64_t kParallelIndexLoadMinBytes = uint64_t{2} << 20;

bool LoadIndexFiles(CIndexFileManager& manager, const std::vector<std::string>& paths);
bool LoadDataFiles(CDataFileManager& manager, const std::vector<std::string>& paths);

}  // namespace korvo
