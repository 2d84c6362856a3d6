#include "display/pane_layout.h"

namespace korvo {

namespace {

// Cells per side of each layout.
int CellsPerSide(int count) {
  switch (count) {
    case 1: return 1;
    case 4: return 2;
    case 9: return 3;
    case 10: return 4;
    case 16: return 4;
    case 36: return 6;
    default: return 0;
  }
}

struct CellSpan {
  int row = 0;
  int column = 0;
  int rows = 1;
  int columns = 1;
};

// The 10-pane layout: eight small panes in the two top rows, two large
// panes of 2 x 2 cells below them.
CellSpan SpanOfPane(int pane, int count, int f) {
  if (count == 10 && pane >= 8) return {2, (pane - 8) * 2, 2, 2};
  return {pane / f, pane % f, 1, 1};
}

}  // namespace

bool IsKnownSplitCount(int count) { return CellsPerSide(count) != 0; }

PixelRect GetPaneRect(int width, int height, int pane, int count) {
  const int f = CellsPerSide(count);
  if (f == 0 || pane < 0 || pane >= count || width <= 0 || height <= 0) return {};
  const int cellWidth = width / f;
  const int cellHeight = height / f;
  const CellSpan span = SpanOfPane(pane, count, f);
  return {span.column * cellWidth, span.row * cellHeight, (span.column + span.columns) * cellWidth,
          (span.row + span.rows) * cellHeight};
}

}  // namespace korvo
