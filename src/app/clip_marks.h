// Marks: pictures a reviewer marked, each with the channel, the picture's
// recorder time and an optional note, kept per clip in the
// settings folder so that they survive a restart.
//
// A clip is known by its size and the last bytes of the file (its trailer
// and what precedes it), never by a hash of the whole file: a clip of many
// gigabytes is known at once, and the same clip copied elsewhere keeps its
// marks. A folder or a recording outside a clip is known by its path.
//
// The store is a text file per clip in the settings folder, under
// GetWorkFolder() + "marks/", one
// mark a line: channel, seconds, microseconds, note (tabs, line breaks
// and backslashes in the note escaped). It is read whole and written
// whole, through a temporary file renamed over the old one.
//
// Not internally locked: the GUI thread owns a ClipMarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

struct ClipMark {
  int channel = 0;    // 0-based, as stored
  int64_t time = 0;   // recorder microseconds of the marked picture
  std::string note;   // may be empty
  friend bool operator==(const ClipMark&, const ClipMark&) = default;
};

// The key of the source at `path`: "<size>-<16 hex digits>" for a file,
// "dir-<16 hex digits of the path>" for a folder; empty when the file
// cannot be read.
std::string ClipMarksKey(const std::string& path);

class ClipMarks {
 public:
  // Reads the marks of the source at `path` from `folder` (default:
  // GetWorkFolder() + "marks/"). False with `error` when the source cannot
  // be keyed or a store that exists cannot be read; no store is no marks.
  bool Load(const std::string& path, std::string* error, const std::string& folder = {});
  // Writes every mark; false with `error` naming the file and the cause.
  bool Save(std::string* error) const;

  // Adds a mark (kept in time order, then channel); its index.
  size_t Add(ClipMark mark);
  bool SetNote(size_t index, const std::string& note);
  bool Remove(size_t index);
  const std::vector<ClipMark>& marks() const { return marks_; }
  // The marks of the seconds from..to (inclusive) and of `channels`
  // (0-based; empty: all), in time order.
  std::vector<ClipMark> InRange(uint32_t from, uint32_t to, const std::vector<int>& channels = {}) const;
  const std::string& storePath() const { return storePath_; }

 private:
  std::string storePath_;
  std::vector<ClipMark> marks_;
};

}  // namespace korvo
