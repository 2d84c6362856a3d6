// Split-view geometry: which part of a drawing area each pane occupies.
#pragma once

#include "display/pixel_rect.h"

namespace korvo {

// Split counts the layouts know; any other count has no panes.
bool IsKnownSplitCount(int count);

// Rectangle of pane `pane` of the `count`-pane layout on a `width` x `height`
// area. The area is divided into f x f cells of floor(width / f) by
// floor(height / f) pixels; pixels beyond f whole cells belong to no pane.
// An unknown count or a pane outside the layout yields an empty rectangle.
PixelRect GetPaneRect(int width, int height, int pane, int count);

}  // namespace korvo
