#include "platform/output_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace korvo {
namespace {

constexpr const char* kWorkSuffix = ".partial";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int CreateNewFlags() { return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC; }

int CreateNewFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), CreateNewFlags(), 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string WorkPathFor(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  return folder + "." + name + kWorkSuffix;
}

bool IsWorkFileName(const std::string& name) {
  return name.size() > 1 + std::char_traits<char>::length(kWorkSuffix) && name[0] == '.' && EndsWith(name, kWorkSuffix);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a new link fails as well when the name
  // is taken, and the work name goes afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

namespace {

// Work names tried beside a work name that another export took meanwhile.
constexpr int kMoveBackAttempts = 64;

// Moves a final name claimed in a round that could not finish back to a
// work name: its own while that is free, else one numbered beside it. The
// work name was free from the move on, and another export into the folder
// may have created a work file under it since: a plain rename would put
// this file in its place, and that export would then claim this file's
// bytes under its own name.
bool MoveBackToWork(const std::string& finalName, std::string* work) {
  if (RenameNoReplace(finalName, *work)) return true;
  if (errno != EEXIST) return false;
  const std::string stem =
      EndsWith(*work, kWorkSuffix) ? work->substr(0, work->size() - std::char_traits<char>::length(kWorkSuffix))
                                   : *work;
  for (int n = 2; n <= kMoveBackAttempts; ++n) {
    const std::string other = stem + "-back" + std::to_string(n) + kWorkSuffix;
    if (RenameNoReplace(finalName, other)) {
      *work = other;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool ClaimNumberedNames(std::vector<std::string>* works, const std::function<std::string(size_t, int)>& nameOf,
                        int firstNumber, int maxNumber, std::vector<std::string>* finals, int* number,
                        std::string* failedName) {
  for (int k = firstNumber; k <= maxNumber; ++k) {
    finals->clear();
    bool taken = false;
    for (size_t i = 0; i < works->size(); ++i) {
      const std::string name = nameOf(i, k);
      if (RenameNoReplace((*works)[i], name)) {
        finals->push_back(name);
        continue;
      }
      const int error = errno;
      // Back to work names, so the next round moves them all again.
      for (size_t j = 0; j < finals->size(); ++j) {
        if (!MoveBackToWork((*finals)[j], &(*works)[j])) {
          *failedName = (*finals)[j];
          return false;
        }
      }
      finals->clear();
      if (error != EEXIST) {
        errno = error;
        *failedName = name;
        return false;
      }
      taken = true;
      break;
    }
    if (!taken) {
      *number = k;
      return true;
    }
  }
  *failedName = works->empty() ? std::string() : nameOf(0, maxNumber);
  errno = EEXIST;
  return false;
}

std::string NumberedName(const std::string& stem, int k) {
  if (k <= 1) return stem;
  const size_t slash = stem.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = stem.find('.', nameStart);
  const size_t at = dot == std::string::npos ? stem.size() : dot;
  return stem.substr(0, at) + " (" + std::to_string(k) + ")" + stem.substr(at);
}

}  // namespace korvo
