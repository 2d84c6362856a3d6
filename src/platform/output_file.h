// Output files nobody can hijack: an export or a snapshot creates its
// files new, never through a link or over a file another program placed
// there, and a file appears under its final name only once it is whole.
//
// A file is written under a work name beside its final name (the same
// folder, so the last step is a rename on one file system) and moved to
// its final name when closed whole; an interrupted run leaves only work
// files, which are told apart by their name.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvo {

// open(2) flags of a file created new: O_CREAT | O_EXCL | O_NOFOLLOW, so a
// name that exists in any form (a file, a dangling link, a pipe) is
// refused with EEXIST.
int CreateNewFlags();

// Creates `path` new for writing (mode 0644). The descriptor, or -1 with
// errno set.
int CreateNewFile(const std::string& path);

// The work name for `finalPath`: "<folder>/.<name>.partial".
std::string WorkPathFor(const std::string& finalPath);
// True for a name WorkPathFor makes (the file name only).
bool IsWorkFileName(const std::string& name);

// Moves `from` to `to` only when nothing is named `to`: false with errno
// EEXIST when the name is taken. Uses renameat2(RENAME_NOREPLACE), and a
// hard link where the file system lacks it; false with the system's errno
// on any other failure.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Moves the work files `works[i]` to their final names `nameOf(i, k)`,
// all with one number k: the first k from `firstNumber` up to `maxNumber`
// for which every name is free. A name taken meanwhile (by another export
// into the folder) moves on to the next k; the files of a round that could
// not finish go back to work names, never over another file: their own, or,
// when another export took that meanwhile, one beside it, which `works`
// then holds. True with the names in `finals`; false with errno set (EEXIST
// when no number is free) and, in `failedName`, the name that failed.
bool ClaimNumberedNames(std::vector<std::string>* works, const std::function<std::string(size_t, int)>& nameOf,
                        int firstNumber, int maxNumber, std::vector<std::string>* finals, int* number,
                        std::string* failedName);

// The file name `path` would get as the k-th numbered one: "a/b.avi" with
// k = 2 is "a/b (2).avi"; k <= 1 gives `path`. The number goes before the
// first '.' of the file name, as in "[CH01]2018-05-03-142530 (2)_2.avi".
std::string NumberedName(const std::string& stem, int k);

}  // namespace korvo
