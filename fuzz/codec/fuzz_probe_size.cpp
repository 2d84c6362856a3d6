// ProbeH264PictureSize and the shown-size probe on arbitrary payloads.
#include <cstdint>
#include <initializer_list>

#include "codec/codec_parser.h"
#include "codec/shown_picture_size.h"

// Probes one payload directly as H.264, then once per codec flag, and traps when the return value
// and the reported sides contradict each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t rbsp[korvo::kNalRbspBufferSize];
  korvo::NalRbsp nal;
  nal.rbsp = rbsp;
  int width = -1;
  int height = -1;
  const int result = korvo::ProbeH264PictureSize(data, size, &nal, &width, &height);
  if (result == 0) {
    // A zero side passes here, while the probe below must report positive ones.
    if (width < 0 || height < 0 || nal.length < 0 || nal.length > korvo::kNalRbspBufferSize)
      __builtin_trap();
  } else if (result != -1 || width != -1 || height != -1) {
    __builtin_trap();
  }

  for (bool h265 : {false, true}) {
    int w = -1;
    int h = -1;
    if (korvo::ProbePictureSize(data, size, h265, &w, &h)) {
      if (w <= 0 || h <= 0) __builtin_trap();
    } else if (w != -1 || h != -1) {
      // Failure must leave both -1 presets untouched.
      __builtin_trap();
    }
  }
  return 0;
}
