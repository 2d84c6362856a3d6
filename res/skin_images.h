// The skin bitmaps, by resource id: PNG bytes at 1x and 2x, made at build
// time by the skin generator (res/skins). The player's UI turns them into
// pixmaps (ui/skin_bitmap.h).
#pragma once

#include <cstddef>

namespace korvo {

// A button's disabled image: the id of its normal image plus this offset
// (the ids of the four states of one button are fixed, the disabled image
// lies outside them).
constexpr int kDisabledSkinOffset = 1000;

struct SkinImage {
  int id;
  int width;   // device-independent pixels
  int height;
  const unsigned char* png1x;
  size_t png1xSize;
  const unsigned char* png2x;  // twice the size in both directions
  size_t png2xSize;
};

// Null for an id the player has no bitmap for.
const SkinImage* FindSkinImage(int id);
int SkinImageCount();
const SkinImage& SkinImageAt(int index);

}  // namespace korvo
