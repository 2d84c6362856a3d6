// xvidcore is used here only to read the video object layer header of
// MPEG-4 Part 2 streams (the picture size of an exported MPEG-4 channel).
#pragma once

namespace korvo {

// xvidcore's global initialisation, done once per process. True when done.
bool InitXvidCore();

}  // namespace korvo
