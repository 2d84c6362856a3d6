// CSearchSlider: a slider that jumps straight to the point clicked or
// dragged to and reports every change to its parent as a scroll
// notification (the seek slider 1013 and the volume slider 1019).
//
// Notifications are posted window messages to the parent widget:
//   id      kMsgHScroll (kMsgVScroll for a vertical slider)
//   wParam  code in the low 16 bits, the position's low 16 bits above it
//   lParam  the slider (reinterpret_cast<intptr_t>(CSearchSlider*))
// with code kThumbTrack (5) while the position follows the pointer and
// kEndTrack (8) once when the button is released. The 16-bit position is
// only the classic form: a receiver reads value() from the slider, which
// holds positions of any size (clips longer than 65535 seconds).
//
// Keys and the wheel are left to the parent (the main window uses the
// arrow keys for its jumps). GUI thread only.
#pragma once

#include <QRect>
#include <QSlider>
#include <cstdint>
#include <vector>

namespace korvo {

class CSearchSlider : public QSlider {
 public:
  static constexpr uint32_t kMsgHScroll = 0x0114;
  static constexpr uint32_t kMsgVScroll = 0x0115;
  static constexpr int kThumbTrack = 5;
  static constexpr int kEndTrack = 8;
  // Thumb size across the channel, in pixels.
  static constexpr int kThumbLength = 11;
  // Colours of the thumb and the panel behind the slider.
  static constexpr uint32_t kThumbPen = 0x393939;
  static constexpr uint32_t kThumbFill = 0x808080;
  static constexpr uint32_t kThumbDragFill = 0xB4B4B4;
  static constexpr uint32_t kPanel = 0x393939;

  explicit CSearchSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  // The channel the thumb's centre travels along.
  QRect ChannelRect() const;
  QRect ThumbRect() const;
  // Moves the slider to the position under `point` (widget coordinates);
  // true when the position changed.
  bool PositionFromPoint(const QPoint& point);
  // Posts a notification with `code` to the parent.
  void NotifyParent(int code);
  bool tracking() const { return tracking_; }
  // The position of a point: lo at the channel's start, hi at its end,
  // rounded to the nearest step; outside the channel beyond lo .. hi
  // (setValue clamps).
  static int64_t PositionAt(int v, int channelStart, int channelEnd, int lo, int hi);

  // Coverage: the parts of the range that hold recording, drawn lighter in
  // the channel (gaps stay dark). Positions lo..hi, both ends inclusive.
  struct PositionSpan {
    int64_t from = 0;
    int64_t to = 0;
  };
  static constexpr uint32_t kCoverageFill = 0x5B9BD5;
  void SetCoverage(std::vector<PositionSpan> spans);
  // Back to a plain channel (nothing known about the recording).
  void ClearCoverage();
  bool hasCoverage() const { return hasCoverage_; }
  const std::vector<PositionSpan>& coverage() const { return coverage_; }
  // Where a span is drawn: inside the channel's outline (6 pixels high), at
  // least one pixel wide.
  QRect CoverageRect(const PositionSpan& span) const;

  // Motion: the spans a motion search found, a strip of their own along the
  // lower part of the channel.
  static constexpr uint32_t kMotionFill = 0xF0A030;
  void SetMotionSpans(std::vector<PositionSpan> spans);
  const std::vector<PositionSpan>& motionSpans() const { return motion_; }
  QRect MotionRect(const PositionSpan& span) const;
  // Marks: ticks across the channel at each position.
  static constexpr uint32_t kMarkPen = 0xFFE060;
  void SetMarks(std::vector<int64_t> positions);
  const std::vector<int64_t>& marks() const { return marks_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void FollowPointer(const QPoint& point);

  // --- GUI thread.
  bool tracking_ = false;
  bool dragged_ = false;
  bool hasCoverage_ = false;
  std::vector<PositionSpan> coverage_;
  std::vector<PositionSpan> motion_;
  std::vector<int64_t> marks_;
};

}  // namespace korvo
