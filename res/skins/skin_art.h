// The artwork of the skin bitmaps: every bitmap id with its size and how it
// is drawn. Run by the skin generator at build time, which stores each
// bitmap at 1x and 2x in the player (see res/skin_images.h).
#pragma once

#include <QImage>
#include <vector>

namespace korvo::skins {

struct SkinArt {
  int id;
  int width;   // device-independent pixels
  int height;
};

// Every bitmap the player has, in ascending id order.
const std::vector<SkinArt>& AllSkinArt();

// Draws bitmap `id` at `scale` (1 or 2) into an RGB888 image of
// width*scale x height*scale. A null image for an unknown id.
QImage PaintSkinArt(int id, int scale);

// The mark of bitmap 128 as a desktop icon of pixels x pixels, drawn at that
// size on a transparent background (PNG icons have alpha; the skin bitmaps
// sit on their panel's colour instead).
QImage PaintApplicationIcon(int pixels);

}  // namespace korvo::skins
