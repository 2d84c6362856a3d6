// The marks of the clip that plays: a list (time, channel, note) where a
// double-click seeks to the marked picture, Del deletes the selected mark
// and "Note…" edits its note. Every change is saved at once (ClipMarks), so
// the marks survive a restart. GUI thread only.
//
// The owner hands in `seek` (channel, recorder microseconds) and `showTicks`
// (every mark's time, for the seek slider's ticks).
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/clip_marks.h"
#include "app/dls_range.h"

class QLabel;
class QListWidget;

namespace korvo {

class MarksPanel final : public QDialog {
 public:
  MarksPanel(QWidget* parent, std::function<void(int, int64_t)> seek,
             std::function<void(const std::vector<int64_t>&)> showTicks);

  // The marks of the source at `path`; false with the cause shown in the
  // panel (and no marks).
  bool LoadFor(const std::string& path, OverlapRange overlap);
  // Marks `time` of `channel`; false with the cause shown when it cannot be
  // saved.
  bool AddMark(int channel, int64_t time, const std::string& note);
  bool RemoveMark(size_t index);
  bool SetNote(size_t index, const std::string& note);
  const ClipMarks& marks() const { return marks_; }
  const std::string& loadedPath() const { return path_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool SaveAndShow();
  void ShowMarks();
  void EditSelectedNote();

  std::function<void(int, int64_t)> seek_;
  std::function<void(const std::vector<int64_t>&)> showTicks_;
  ClipMarks marks_;
  std::string path_;
  OverlapRange overlap_;
  QListWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace korvo
