// The synthesised recording: a moving pattern with the channel number and
// the recorder time burned in, encoded with libx264 or libx265.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clip_model.h"
#include "recording_writer.h"

namespace korvo::clip {

struct SourceSummary {
  int width = 0, height = 0;  // the picture size as shown
};

// A piece of a synthesised recording that is encoded on its own: whole
// groups of pictures of one size without a gap (a fresh encoder begins with
// a key picture), with the tone blocks whose times fall in [audioFrom, audioTo).
struct SynthChunk {
  int64_t firstFrame = 0, frameCount = 0;
  int width = 0, height = 0;  // coded size
  Micros audioFrom = 0, audioTo = 0;
};

// Cuts `request` into chunks. The cut depends only on the request, so the same
// options always give the same clip; written one after the other, the chunks
// are exactly the recording.
// Time of picture `index` after a recording's start at `rate` pictures per second.
Micros FrameOffset(int64_t index, double rate);

std::vector<SynthChunk> PlanSynthChunks(const RecordingRequest& request);

// Encodes one chunk of `request` into `writer`.
bool WriteSynthChunk(const RecordingRequest& request, const SynthChunk& chunk, int encoderThreads,
                     RecordingWriter& writer, std::string& error);

// Draws the pattern of frame `index` at recorder time `time` into the planes
// of a 4:2:0 picture; exposed for the tests of the burned-in text.
void DrawTestPicture(uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int cStride, int width, int height,
                     int64_t index, int channel, Micros time);

}  // namespace korvo::clip
