// The logo shown in panes without a picture.
#pragma once

#include <QImage>

namespace korvo {

constexpr int kLogoWidth = 960;
constexpr int kLogoHeight = 540;

// A neutral 960 x 540 X8R8G8B8 picture: dark grey, a thin light frame and
// the product name in the middle. Made once, at first use; safe to call
// from any thread once a QGuiApplication exists.
const QImage& GetLogoImage();

// The logo of a player that has nothing to play yet: the same picture with
// a line under the name saying how to open a clip.
const QImage& GetOpenHintImage();

}  // namespace korvo
