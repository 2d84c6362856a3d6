// Where the running program and the user's documents are.
#pragma once

#include <string>

namespace korvo {

// The path of the running executable (from /proc/self/exe), or empty; the
// path given to SetModulePath when a launcher runs the player on behalf of
// the file the user started.
std::string GetModulePath();
// Called once at start, before any other thread runs.
void SetModulePath(const std::string& path);

// The user's documents folder without a trailing '/': the XDG documents
// folder, else $HOME. Empty when neither is known.
std::string GetDocumentsFolder();

// True when `path` names an existing directory / regular file.
bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);

// The file system type of the nearest existing ancestor of `path`
// (statfs f_type), or 0 when none can be found.
long FileSystemTypeOf(const std::string& path);
// True for local file systems; false for network (NFS, CIFS/SMB, sshfs and
// other FUSE mounts) and read-only media (iso9660, udf).
bool IsLocalWritableFileSystem(long fsType);

}  // namespace korvo
