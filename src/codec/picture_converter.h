// Colour conversion of decoded pictures into the display's pixel format,
// with FFmpeg's libswscale.
//
// Every picture is converted by what it says of itself: its chroma layout
// and bit depth (4:2:0, 4:2:2, 4:4:4, monochrome; 8 to 12 bits), its range
// (limited 16..235 or full 0..255) and its Y'CbCr matrix (BT.601, BT.709,
// BT.2020, ...; BT.601 when the stream does not say). Cameras differ in all
// three, and a picture converted with the wrong ones shows crushed blacks,
// clipped whites or shifted colours.
//
// A picture may also be converted smaller than it was decoded, for a pane
// of a split view: it is first point-sampled in its own planes, every
// output pixel taking the decoded pixel under its centre (the sampling the
// display's stretches use), and the sampled planes are then converted as a
// whole picture is. So a pane shows the pixels it would show when a whole
// conversion were stretched into it, at a fraction of the cost; only the
// colour difference of each pair of pane pixels that shares a chroma
// sample comes from the first of the two.
//
// libswscale's fast converters write whole groups of eight pixels and leave
// a row short when its pitch has no room for the last group: a pane picture
// of such a width is converted as wide rows, a few of its rows end to end
// making one row of a width they write whole, straight into the picture
// handed over (instead of rows converted wider and copied row by row).
//
// Each decode worker owns one CPictureConverter. Its scaler context is kept
// while the pictures keep their size and formats, and its output buffer
// grows only when a larger picture arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <vector>

#include "codec/picture_handover.h"
#include "codec/row_sampler.h"
#include "codec/video_decoder.h"

struct SwsContext;

namespace korvo {

// Largest picture the conversion takes (the display stores no larger):
// 12 MP (4000 x 3000) and DCI 4K cameras fit, with room to spare. A slot
// holds at most a few pictures of this size (decoded, kept, stored), each
// allocated for the picture it holds, so only a clip of such cameras
// costs their memory.
constexpr int kMaxDecodedWidth = 8192;
constexpr int kMaxDecodedHeight = 8192;

// The display's output formats, numbered as xvidcore numbers its colour
// spaces (the display publishes these values). kCspVFlip may be added to
// any of them: the rows are then written bottom-up.
constexpr int kCspYuy2 = 1 << 3;
constexpr int kCspUyvy = 1 << 4;
constexpr int kCspYvyu = 1 << 5;
constexpr int kCspBgra = 1 << 6;
constexpr int kCspAbgr = 1 << 7;
constexpr int kCspRgba = 1 << 8;
constexpr int kCspBgr = 1 << 9;
constexpr int kCspRgb555 = 1 << 10;
constexpr int kCspRgb565 = 1 << 11;
constexpr int kCspArgb = 1 << 15;
constexpr int kCspRgb = 1 << 16;
constexpr int kCspVFlip = static_cast<int>(1u << 31);

// Bytes per pixel of an output format: 2 for YUY2, UYVY, YVYU, RGB555 and
// RGB565, 3 for BGR and RGB, 4 for BGRA, ABGR, RGBA and ARGB, 0 for any
// other.
int BytesPerPixelOf(int colorSpace);
// True when every picture the converter makes in `colorSpace` has its
// fourth byte at 0xFF: libswscale fills the alpha of four-byte RGB when the
// decoded picture has none (no decoder here makes one with alpha), so the
// display can copy such rows as they are.
bool ConvertsOpaque(int colorSpace);

class CPictureConverter {
 public:
  // Rows of a reduced picture sampled and converted at a time (even: a
  // strip starts on a row of its own chroma row).
  static constexpr int kStripRows = 16;

  CPictureConverter();
  ~CPictureConverter();
  CPictureConverter(const CPictureConverter&) = delete;
  CPictureConverter& operator=(const CPictureConverter&) = delete;

  // Converts the first `height` rows of `picture` (height <= picture's) to
  // `colorSpace`, packed rows of width * bytes-per-pixel. True with
  // Pixels() holding the result; false when the size is zero or larger than
  // kMaxDecodedWidth x kMaxDecodedHeight, a format is unknown or not
  // convertible, or memory runs out.
  bool Convert(const DecodedPicture& picture, int height, int colorSpace);
  // The same, converted to `outWidth` x `outHeight` (at most the picture's
  // width and `height`) by point sampling, packed rows of outWidth *
  // bytes-per-pixel. False also for a size outside those bounds.
  bool ConvertToSize(const DecodedPicture& picture, int height, int colorSpace, int outWidth, int outHeight);

  const uint8_t* Pixels() const { return output_.bytes.get(); }
  size_t OutputCapacity() const { return output_.capacity; }
  // The output memory, to be traded for another block instead of copied;
  // the next conversion grows whatever block it then holds.
  PixelBlock* Output() { return &output_; }
  // Gives back the output block and the working rows; the next conversion
  // makes them again. For a worker that will convert nothing for a while.
  void ReleaseRoom();

 private:
  // One libswscale context and what it was last set up for; its colour
  // details are set again only when one of these changes.
  struct Scaler {
    SwsContext* context = nullptr;
    int width = 0;
    int height = 0;
    int input = -1;
    int output = -1;
    int range = -1;
    int matrix = -1;
  };
  // Whether wide rows (see ConvertWideStrip) gave the strips' bytes for
  // pane pictures of `width` in this output and these colours.
  struct WideRowsCheck {
    int width = 0;
    int output = -1;
    int range = -1;
    int matrix = -1;
    bool alike = false;
  };

  static bool PrepareScaler(Scaler* scaler, const DecodedPicture& picture, int height, int outputFormat);
  // Converts rows 0..rows-1 of `picture` into the output at its own size.
  bool ConvertWhole(const DecodedPicture& picture, int rows, int colorSpace);
  // Of the `rows` rows of the first `height` rows of `picture` point-sampled
  // to width x outHeight (bottom-up if so asked; rows past outHeight repeat
  // the last), fills sampled_ with rows [first, first + count), those past
  // `rows` repeating the last; describes them in `sampled`. With
  // `packedRows` the rows lie back to back and every output row has a
  // chroma row of its own (4:2:2, for ConvertWideStrip).
  bool SamplePlanes(const DecodedPicture& picture, int height, int width, int outHeight, int rows, bool bottomUp,
                    int first, int count, bool packedRows, DecodedPicture* sampled);
  // Converts rows 0..rows-1 of `picture` with `scaler` (bottom-up for
  // kCspVFlip) and packs the first `keptRows` of them at `to`: a whole
  // picture, or one sampled strip of a reduced one.
  bool ConvertRows(Scaler* scaler, const DecodedPicture& picture, int rows, int colorSpace, uint8_t* to,
                   int keptRows);
  // Output rows per wide row for pane pictures of `outWidth` converted
  // from `picture` to `colorSpace`, or 0 when its strips are converted as
  // they are.
  static int WideRowGroup(const DecodedPicture& picture, int outWidth, int colorSpace);
  // Samples and converts the strip of kStripRows rows from `first` as wide
  // rows of `group` output rows each, straight into the output.
  bool ConvertWideStrip(const DecodedPicture& picture, int height, int outWidth, int outHeight, int rows,
                        bool bottomUp, int first, int colorSpace, int group);
  // True when wide rows of `group` rows of `outWidth` give the bytes the
  // strips give for pictures like `picture` in `colorSpace`: tried once on
  // a made-up strip for each width, output and colours.
  bool WideRowsConvertAlike(const DecodedPicture& picture, int outWidth, int colorSpace, int group);

  Scaler scaler_;      // whole pictures and the strips of reduced ones
  Scaler wideScaler_;  // strips laid out as wide rows
  WideRowsCheck wideCheck_;
  PixelBlock output_;            // converted rows
  std::vector<uint8_t> sampled_;  // point-sampled planes of a reduced conversion
  std::vector<uint8_t> widened_;  // rows of a width libswscale cannot write packed
  std::vector<int> columns_;      // source column of each sampled column
  CRowSampler lumaSampler_;       // 8-bit planes' rows, planned for the last map
  CRowSampler chromaSampler_;
};

}  // namespace korvo
