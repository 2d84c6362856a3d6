#include "codec/picture_converter.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

#include "codec/ffmpeg_log.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace korvo {

namespace {

// SIMD converters may write a few pixels past the last one of a row; the
// output buffer keeps this many spare bytes behind the last row.
constexpr size_t kOutputSlack = 64;

// libswscale's SIMD converters write whole blocks of 8 pixels and leave the
// last pixels of a row unwritten when the row stride has no room for a
// whole last block: such rows are converted into rows of this many bytes
// and packed afterwards.
size_t WideRowBytes(int width, size_t bytesPerPixel) {
  constexpr int kPixelBlock = 8;
  return static_cast<size_t>((width + kPixelBlock - 1) / kPixelBlock * kPixelBlock) * bytesPerPixel;
}

// Same-size conversion touches the chroma planes only; bicubic is what the
// ffmpeg program uses there, so both show the same picture.
constexpr int kScalerFlags = SWS_BICUBIC;

AVPixelFormat OutputFormatOf(int colorSpace) {
  switch (colorSpace & ~kCspVFlip) {
    case kCspYuy2: return AV_PIX_FMT_YUYV422;
    case kCspUyvy: return AV_PIX_FMT_UYVY422;
    case kCspYvyu: return AV_PIX_FMT_YVYU422;
    case kCspBgra: return AV_PIX_FMT_BGRA;
    case kCspAbgr: return AV_PIX_FMT_ABGR;
    case kCspRgba: return AV_PIX_FMT_RGBA;
    case kCspArgb: return AV_PIX_FMT_ARGB;
    case kCspBgr: return AV_PIX_FMT_BGR24;
    case kCspRgb: return AV_PIX_FMT_RGB24;
    case kCspRgb555: return AV_PIX_FMT_RGB555LE;
    case kCspRgb565: return AV_PIX_FMT_RGB565LE;
    default: return AV_PIX_FMT_NONE;
  }
}

// The JPEG-style formats are the plain ones at full range; the scaler wants
// the plain format and the range told apart.
AVPixelFormat PlainFormatOf(AVPixelFormat format, int* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = 1; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

bool IsRgbOutput(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// True when the picture's planes and strides hold `width` pixels of its
// format on every row.
bool PlanesHold(const DecodedPicture& picture, AVPixelFormat format, int width) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return false;
  if (!picture.y || av_image_get_linesize(format, width, 0) > picture.lumaStride) return false;
  if (av_pix_fmt_count_planes(format) == 1) return true;
  return picture.u && picture.v && av_image_get_linesize(format, width, 1) <= picture.chromaStride;
}

}  // namespace

int BytesPerPixelOf(int colorSpace) {
  switch (colorSpace & ~kCspVFlip) {
    case kCspYuy2:
    case kCspUyvy:
    case kCspYvyu:
    case kCspRgb555:
    case kCspRgb565:
      return 2;
    case kCspBgr:
    case kCspRgb:
      return 3;
    case kCspBgra:
    case kCspAbgr:
    case kCspRgba:
    case kCspArgb:
      return 4;
    default:
      return 0;
  }
}

bool ConvertsOpaque(int colorSpace) { return (colorSpace & ~kCspVFlip) == kCspBgra; }

CPictureConverter::CPictureConverter() { RouteFfmpegLog(); }

CPictureConverter::~CPictureConverter() {
  sws_freeContext(scaler_.context);
  sws_freeContext(wideScaler_.context);
}

void CPictureConverter::ReleaseRoom() {
  output_ = PixelBlock{};
  std::vector<uint8_t>().swap(sampled_);
  std::vector<uint8_t>().swap(widened_);
}

bool CPictureConverter::PrepareScaler(Scaler* scaler, const DecodedPicture& picture, int height, int outputFormat) {
  int fullRange = picture.fullRange ? 1 : 0;
  const AVPixelFormat input = PlainFormatOf(static_cast<AVPixelFormat>(picture.pixelFormat), &fullRange);
  const auto output = static_cast<AVPixelFormat>(outputFormat);
  if (!sws_isSupportedInput(input) || !sws_isSupportedOutput(output)) return false;
  const bool sameShape = scaler->context && scaler->width == picture.width && scaler->height == height &&
                         scaler->input == input && scaler->output == output;
  if (sameShape && scaler->range == fullRange && scaler->matrix == picture.matrix) return true;

  scaler->context = sws_getCachedContext(scaler->context, picture.width, height, input, picture.width, height, output,
                                         kScalerFlags, nullptr, nullptr, nullptr);
  scaler->input = -1;  // set up again next time unless everything below holds
  if (!scaler->context) return false;
  // RGB output is full range by nature. YUV output keeps the picture's
  // matrix (the scaler converts no matrix between two YUV formats) at the
  // limited range a YUV surface expects.
  const int* inTable = sws_getCoefficients(picture.matrix);
  const bool rgb = IsRgbOutput(output);
  const int* outTable = rgb ? sws_getCoefficients(SWS_CS_DEFAULT) : inTable;
  if (sws_setColorspaceDetails(scaler->context, inTable, fullRange, outTable, rgb ? 1 : 0, 0, 1 << 16, 1 << 16) < 0) {
    return false;
  }
  scaler->width = picture.width;
  scaler->height = height;
  scaler->input = input;
  scaler->output = output;
  scaler->range = fullRange;
  scaler->matrix = picture.matrix;
  return true;
}

bool CPictureConverter::Convert(const DecodedPicture& picture, int height, int colorSpace) {
  return ConvertToSize(picture, height, colorSpace, picture.width, height);
}

bool CPictureConverter::ConvertToSize(const DecodedPicture& picture, int height, int colorSpace, int outWidth,
                                      int outHeight) {
  const int width = picture.width;
  if (width <= 0 || height <= 0 || height > picture.height) return false;
  if (width > kMaxDecodedWidth || height > kMaxDecodedHeight || BytesPerPixelOf(colorSpace) == 0) return false;
  if (!PlanesHold(picture, static_cast<AVPixelFormat>(picture.pixelFormat), width)) return false;
  if (outWidth == width && outHeight == height) return ConvertWhole(picture, height, colorSpace);
  if (outWidth <= 0 || outHeight <= 0 || outWidth > width || outHeight > height) return false;
  // libswscale's fast converters of subsampled chroma take an even number
  // of rows (an odd one costs the generic path, many times slower and
  // blurring the sampled chroma): an odd pane height gets one more row, the
  // last repeated, past the rows the caller reads. Rows wanted bottom-up
  // are sampled bottom-up and converted top-down, so that row stays last.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.pixelFormat));
  const bool padRow = (outHeight & 1) != 0 && d && d->log2_chroma_h > 0;
  const int rows = outHeight + (padRow ? 1 : 0);
  const bool bottomUp = (colorSpace & kCspVFlip) != 0;
  const int plainSpace = colorSpace & ~kCspVFlip;
  // 8-bit planes are sampled and converted a strip of rows at a time, so
  // that the working planes are a strip's, not a pane picture's: the fast
  // converters take each pair of rows on its own, and a strip gives the
  // rows a whole picture would. Deeper samples go through the generic
  // converter, whose chroma filter reaches across rows: a picture at once.
  const bool strips = d && d->comp[0].depth <= 8 && rows > kStripRows;
  if (!strips) {
    DecodedPicture sampled;
    if (!SamplePlanes(picture, height, outWidth, outHeight, rows, bottomUp, 0, rows, false, &sampled)) return false;
    return ConvertWhole(sampled, rows, plainSpace);
  }
  const size_t pitch = static_cast<size_t>(outWidth) * static_cast<size_t>(BytesPerPixelOf(colorSpace));
  if (!output_.Reserve(pitch * static_cast<size_t>(rows) + kOutputSlack)) return false;
  const int group = WideRowGroup(picture, outWidth, plainSpace);
  if (group > 0 && WideRowsConvertAlike(picture, outWidth, plainSpace, group)) {
    // The last strip ends on the last row and goes over rows of the one
    // before it again (the same bytes): every strip has the wide scaler's
    // shape, which is set up once.
    for (int first = 0; first < rows; first += kStripRows) {
      const int from = std::min(first, rows - kStripRows);
      if (!ConvertWideStrip(picture, height, outWidth, outHeight, rows, bottomUp, from, plainSpace, group)) {
        return false;
      }
    }
    return true;
  }
  for (int first = 0; first < rows; first += kStripRows) {
    DecodedPicture strip;
    if (!SamplePlanes(picture, height, outWidth, outHeight, rows, bottomUp, first, kStripRows, false, &strip)) {
      return false;
    }
    const int kept = std::min(kStripRows, rows - first);
    if (!ConvertRows(&scaler_, strip, strip.height, plainSpace, output_.bytes.get() + pitch * static_cast<size_t>(first),
                     kept)) {
      return false;
    }
  }
  return true;
}

bool CPictureConverter::ConvertRows(Scaler* scaler, const DecodedPicture& picture, int rows, int colorSpace,
                                    uint8_t* to, int keptRows) {
  const AVPixelFormat output = OutputFormatOf(colorSpace);
  if (!PrepareScaler(scaler, picture, rows, output)) return false;
  const size_t bytesPerPixel = static_cast<size_t>(BytesPerPixelOf(colorSpace));
  const size_t pitch = static_cast<size_t>(picture.width) * bytesPerPixel;
  // Rows libswscale would leave short are converted wide and packed, as
  // are the last strip's rows past the picture (converted, not kept).
  const size_t widePitch = WideRowBytes(picture.width, bytesPerPixel);
  const bool direct = widePitch == pitch && keptRows == rows;
  if (!direct) widened_.resize(widePitch * static_cast<size_t>(rows) + kOutputSlack);
  uint8_t* const into = direct ? to : widened_.data();
  const size_t intoPitch = direct ? pitch : widePitch;
  const uint8_t* const source[4] = {picture.y, picture.u, picture.v, nullptr};
  const int sourceStride[4] = {picture.lumaStride, picture.chromaStride, picture.chromaStride, 0};
  uint8_t* target[4] = {into, nullptr, nullptr, nullptr};
  int targetStride[4] = {static_cast<int>(intoPitch), 0, 0, 0};
  if ((colorSpace & kCspVFlip) != 0) {
    target[0] = into + intoPitch * static_cast<size_t>(rows - 1);
    targetStride[0] = -targetStride[0];
  }
  if (sws_scale(scaler->context, source, sourceStride, 0, rows, target, targetStride) <= 0) return false;
  if (!direct) {
    for (int y = 0; y < keptRows; ++y) {
      std::memcpy(to + pitch * static_cast<size_t>(y), into + intoPitch * static_cast<size_t>(y), pitch);
    }
  }
  return true;
}

bool CPictureConverter::ConvertWhole(const DecodedPicture& picture, int rows, int colorSpace) {
  const size_t pitch = static_cast<size_t>(picture.width) * static_cast<size_t>(BytesPerPixelOf(colorSpace));
  if (!output_.Reserve(pitch * static_cast<size_t>(rows) + kOutputSlack)) return false;
  return ConvertRows(&scaler_, picture, rows, colorSpace, output_.bytes.get(), rows);
}

namespace {

// Source position under the centre of output position `at` of `out`
// positions spread over `in` source positions (the display's stretches
// sample the same way).
int SourceUnderCentre(int at, int in, int out) {
  return static_cast<int>((static_cast<int64_t>(2 * at + 1) * in) / (2 * static_cast<int64_t>(out)));
}

size_t AlignedRowBytes(int samples, int sampleBytes) {
  constexpr size_t kAlign = 32;  // what libswscale's SIMD readers like
  const size_t bytes = static_cast<size_t>(samples) * static_cast<size_t>(sampleBytes);
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

// Writes rows x columns samples of one plane: sample (r, c) of the output
// is source sample (sourceRow(r), columns[c]). The rest of each row (up to
// toStride) repeats the last sample: libswscale's SIMD converters read
// whole blocks of pixels, past the width when it is not a multiple of
// theirs, and the pixels they make there land in the row.
template <typename Sample, typename SourceRow>
void SamplePlane(const uint8_t* from, int fromStride, uint8_t* to, size_t toStride, int rows, int columns,
                 SourceRow sourceRow, const int* sourceColumns) {
  const size_t rowSamples = toStride / sizeof(Sample);
  for (int r = 0; r < rows; ++r) {
    const auto* in = reinterpret_cast<const Sample*>(from + static_cast<std::ptrdiff_t>(sourceRow(r)) * fromStride);
    auto* out = reinterpret_cast<Sample*>(to + static_cast<size_t>(r) * toStride);
    for (int c = 0; c < columns; ++c) out[c] = in[sourceColumns[c]];
    std::fill(out + columns, out + rowSamples, out[columns - 1]);
  }
}

// SamplePlane for 8-bit samples through a planned row sampler, rows of
// `rowSamples` samples `toStride` bytes apart, with `room` bytes that may
// be written at each (see CRowSampler::SampleRow).
template <typename SourceRow>
void SampleRows(const CRowSampler& sampler, const uint8_t* from, int fromStride, uint8_t* to, size_t toStride,
                size_t rowSamples, size_t room, int rows, SourceRow sourceRow) {
  // Two rows ahead: about the time one row's fetch takes.
  constexpr int kPrefetchRows = 2;
  const auto rowStart = [&](int r) { return from + static_cast<std::ptrdiff_t>(sourceRow(r)) * fromStride; };
  for (int r = 0; r < std::min(kPrefetchRows, rows); ++r) sampler.Prefetch(rowStart(r));
  for (int r = 0; r < rows; ++r) {
    if (r + kPrefetchRows < rows) sampler.Prefetch(rowStart(r + kPrefetchRows));
    sampler.SampleRow(rowStart(r), to + static_cast<size_t>(r) * toStride, rowSamples, room);
  }
}

// Copies each of `rows` rows of `bytes` bytes, 2 * bytes apart, into the
// room behind it: the chroma row of a pair of output rows, for each of them.
void RepeatEachRow(uint8_t* plane, size_t bytes, int rows) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* const row = plane + 2 * bytes * static_cast<size_t>(r);
    std::memcpy(row + bytes, row, bytes);
  }
}

// Packed rows (each output row with a chroma row of its own) seen as rows
// `group` times as wide: `group` output rows end to end make one.
DecodedPicture AsWideRows(const DecodedPicture& packed, int group) {
  DecodedPicture wide = packed;
  wide.width = packed.width * group;
  wide.height = packed.height / group;
  wide.lumaStride = packed.lumaStride * group;
  wide.chromaStride = packed.chromaStride * group;
  return wide;
}

}  // namespace

bool CPictureConverter::SamplePlanes(const DecodedPicture& picture, int height, int width, int outHeight, int rows,
                                     bool bottomUp, int first, int count, bool packedRows, DecodedPicture* sampled) {
  const auto format = static_cast<AVPixelFormat>(picture.pixelFormat);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return false;
  const int sampleBytes = (d->comp[0].depth + 7) / 8;
  if (sampleBytes != 1 && sampleBytes != 2) return false;
  const bool chroma = picture.u && picture.v && av_pix_fmt_count_planes(format) >= 3;
  const int shiftX = d->log2_chroma_w;
  const int shiftY = d->log2_chroma_h;
  const int chromaWidth = -((-width) >> shiftX);
  // A strip starts on a row of its own chroma row (first is a multiple of
  // the subsampling); its rows past `rows` repeat the last.
  if (first < 0 || count <= 0 || (first & ((1 << shiftY) - 1)) != 0) return false;
  const int chromaFirst = first >> shiftY;
  const int chromaRows = -((-count) >> shiftY);
  // Packed rows: 8-bit 4:2:0 only, each chroma row written for both of its
  // output rows.
  if (packedRows && (sampleBytes != 1 || !chroma || shiftX != 1 || shiftY != 1 || ((width | count) & 1) != 0)) {
    return false;
  }
  const size_t lumaStride =
      packedRows ? static_cast<size_t>(width) : AlignedRowBytes(width, sampleBytes);
  const size_t chromaStride =
      !chroma ? 0 : packedRows ? static_cast<size_t>(chromaWidth) : AlignedRowBytes(chromaWidth, sampleBytes);
  const size_t lumaBytes = lumaStride * static_cast<size_t>(count);
  const size_t chromaBytes = chromaStride * static_cast<size_t>(packedRows ? count : chromaRows);
  sampled_.resize(lumaBytes + 2 * chromaBytes + kOutputSlack);

  // Luma: the sample under each output pixel's centre. Chroma: a sample
  // serves the output pixels from (c << shiftX, r << shiftY) on and is
  // taken where the first of them samples the luma.
  // The columns are the same for every strip of a picture: set with its
  // first.
  int* lumaColumns = columns_.data();
  if (first == 0) {
    columns_.resize(static_cast<size_t>(width + chromaWidth));
    lumaColumns = columns_.data();
    for (int c = 0; c < width; ++c) lumaColumns[c] = SourceUnderCentre(c, picture.width, width);
    for (int c = 0; c < chromaWidth; ++c) {
      lumaColumns[width + c] = lumaColumns[std::min(c << shiftX, width - 1)] >> shiftX;
    }
  }
  if (columns_.size() != static_cast<size_t>(width + chromaWidth)) return false;
  int* const chromaColumns = lumaColumns + width;
  const int lastRow = outHeight - 1;
  const auto pictureRow = [&](int r) {
    const int shown = std::min(r, lastRow);
    return SourceUnderCentre(bottomUp ? lastRow - shown : shown, height, outHeight);
  };
  const auto lumaRow = [&](int r) { return pictureRow(std::min(first + r, rows - 1)); };
  const auto chromaRow = [&](int r) {
    return pictureRow(std::min((chromaFirst + r) << shiftY, rows - 1)) >> shiftY;
  };

  uint8_t* const luma = sampled_.data();
  uint8_t* const u = luma + lumaBytes;
  uint8_t* const v = u + chromaBytes;
  if (sampleBytes == 1) {
    // 8-bit planes, nearly every camera's: the row sampler's shuffles,
    // planned with the picture's columns. Packed rows are sampled in order
    // and each plane is followed by the next or the slack, so a block that
    // reaches past a row lands where a later row is written.
    if (first == 0) {
      lumaSampler_.Plan(lumaColumns, width, picture.width);
      if (chroma) chromaSampler_.Plan(chromaColumns, chromaWidth, -((-picture.width) >> shiftX));
    }
    static_assert(CRowSampler::kBlockSamples <= kOutputSlack);
    const size_t overrun = packedRows ? CRowSampler::kBlockSamples - 1 : 0;
    SampleRows(lumaSampler_, picture.y, picture.lumaStride, luma, lumaStride, lumaStride, lumaStride + overrun, count,
               lumaRow);
    if (chroma) {
      const size_t rowStep = packedRows ? 2 * chromaStride : chromaStride;
      const auto sampleChroma = [&](const uint8_t* from, uint8_t* to) {
        SampleRows(chromaSampler_, from, picture.chromaStride, to, rowStep, chromaStride, chromaStride + overrun,
                   chromaRows, chromaRow);
        if (packedRows) RepeatEachRow(to, chromaStride, chromaRows);
      };
      sampleChroma(picture.u, u);
      sampleChroma(picture.v, v);
    }
  } else {
    SamplePlane<uint16_t>(picture.y, picture.lumaStride, luma, lumaStride, count, width, lumaRow, lumaColumns);
    if (chroma) {
      SamplePlane<uint16_t>(picture.u, picture.chromaStride, u, chromaStride, chromaRows, chromaWidth, chromaRow,
                            chromaColumns);
      SamplePlane<uint16_t>(picture.v, picture.chromaStride, v, chromaStride, chromaRows, chromaWidth, chromaRow,
                            chromaColumns);
    }
  }
  *sampled = picture;
  if (packedRows) {
    int fullRange = picture.fullRange ? 1 : 0;
    PlainFormatOf(format, &fullRange);
    sampled->pixelFormat = AV_PIX_FMT_YUV422P;
    sampled->fullRange = fullRange;
  }
  sampled->y = luma;
  sampled->u = chroma ? u : nullptr;
  sampled->v = chroma ? v : nullptr;
  sampled->width = width;
  sampled->height = count;
  sampled->lumaStride = static_cast<int>(lumaStride);
  sampled->chromaStride = static_cast<int>(chromaStride);
  sampled->frame = nullptr;
  return true;
}

int CPictureConverter::WideRowGroup(const DecodedPicture& picture, int outWidth, int colorSpace) {
  int fullRange = 0;
  if (PlainFormatOf(static_cast<AVPixelFormat>(picture.pixelFormat), &fullRange) != AV_PIX_FMT_YUV420P) return 0;
  // The 16-bit and YUV forms are left as they are: the former's dither
  // follows the rows libswscale is given, the latter take other paths.
  const int bytesPerPixel = BytesPerPixelOf(colorSpace);
  if (bytesPerPixel != 3 && bytesPerPixel != 4) return 0;
  // A width of whole groups of eight is written packed already; an odd one
  // would pair pixels of two rows on one chroma sample.
  if ((outWidth & 1) != 0 || (outWidth & 7) == 0) return 0;
  // Rows of a width of whole groups of eight; kStripRows holds an even
  // number of them.
  return (outWidth & 3) == 0 ? 2 : 4;
}

bool CPictureConverter::ConvertWideStrip(const DecodedPicture& picture, int height, int outWidth, int outHeight,
                                         int rows, bool bottomUp, int first, int colorSpace, int group) {
  DecodedPicture packed;
  if (!SamplePlanes(picture, height, outWidth, outHeight, rows, bottomUp, first, kStripRows, true, &packed)) {
    return false;
  }
  const DecodedPicture wide = AsWideRows(packed, group);
  const size_t pitch = static_cast<size_t>(outWidth) * static_cast<size_t>(BytesPerPixelOf(colorSpace));
  return ConvertRows(&wideScaler_, wide, wide.height, colorSpace, output_.bytes.get() + pitch * static_cast<size_t>(first),
                     wide.height);
}

bool CPictureConverter::WideRowsConvertAlike(const DecodedPicture& picture, int outWidth, int colorSpace, int group) {
  int fullRange = picture.fullRange ? 1 : 0;
  PlainFormatOf(static_cast<AVPixelFormat>(picture.pixelFormat), &fullRange);
  const int output = OutputFormatOf(colorSpace);
  if (wideCheck_.width == outWidth && wideCheck_.output == output && wideCheck_.range == fullRange &&
      wideCheck_.matrix == picture.matrix) {
    return wideCheck_.alike;
  }
  wideCheck_ = WideRowsCheck{outWidth, output, fullRange, picture.matrix, false};
  // Wide rows lean on libswscale converting each pixel from its own
  // samples, whatever the row it is given in; its x86 converters do, its
  // plain C one reads a 4:2:2 picture's chroma from every other row. A
  // made-up strip of samples that differ from row to row and column to
  // column is converted both ways; wide rows are used only when the two
  // agree byte for byte.
  const int chromaWidth = outWidth / 2;
  const size_t lumaStride = AlignedRowBytes(outWidth, 1);
  const size_t chromaStride = AlignedRowBytes(chromaWidth, 1);
  constexpr int kChromaRows = kStripRows / 2;
  const auto sample = [](size_t row, size_t column, int plane) {
    return static_cast<uint8_t>(column * 13 + row * 41 + static_cast<size_t>(plane) * 85);
  };
  std::vector<uint8_t> strip(lumaStride * kStripRows + 2 * chromaStride * kChromaRows + kOutputSlack);
  std::vector<uint8_t> packed(static_cast<size_t>(outWidth) * kStripRows +
                              2 * static_cast<size_t>(chromaWidth) * kStripRows + kOutputSlack);
  uint8_t* const y = strip.data();
  uint8_t* const u = y + lumaStride * kStripRows;
  uint8_t* const v = u + chromaStride * kChromaRows;
  uint8_t* const packedY = packed.data();
  uint8_t* const packedU = packedY + static_cast<size_t>(outWidth) * kStripRows;
  uint8_t* const packedV = packedU + static_cast<size_t>(chromaWidth) * kStripRows;
  for (size_t r = 0; r < kStripRows; ++r) {
    for (size_t c = 0; c < lumaStride; ++c) y[r * lumaStride + c] = sample(r, c, 0);
    std::memcpy(packedY + r * static_cast<size_t>(outWidth), y + r * lumaStride, static_cast<size_t>(outWidth));
  }
  for (size_t r = 0; r < kChromaRows; ++r) {
    for (size_t c = 0; c < chromaStride; ++c) {
      u[r * chromaStride + c] = sample(r, c, 1);
      v[r * chromaStride + c] = sample(r, c, 2);
    }
    for (size_t pair = 0; pair < 2; ++pair) {
      const size_t at = (2 * r + pair) * static_cast<size_t>(chromaWidth);
      std::memcpy(packedU + at, u + r * chromaStride, static_cast<size_t>(chromaWidth));
      std::memcpy(packedV + at, v + r * chromaStride, static_cast<size_t>(chromaWidth));
    }
  }
  DecodedPicture asStrip = picture;
  asStrip.y = y;
  asStrip.u = u;
  asStrip.v = v;
  asStrip.width = outWidth;
  asStrip.height = kStripRows;
  asStrip.lumaStride = static_cast<int>(lumaStride);
  asStrip.chromaStride = static_cast<int>(chromaStride);
  asStrip.pixelFormat = AV_PIX_FMT_YUV420P;
  asStrip.fullRange = fullRange;
  asStrip.frame = nullptr;
  DecodedPicture asPacked = asStrip;
  asPacked.y = packedY;
  asPacked.u = packedU;
  asPacked.v = packedV;
  asPacked.lumaStride = outWidth;
  asPacked.chromaStride = chromaWidth;
  asPacked.pixelFormat = AV_PIX_FMT_YUV422P;
  const DecodedPicture wide = AsWideRows(asPacked, group);
  const size_t bytes = static_cast<size_t>(outWidth) * static_cast<size_t>(BytesPerPixelOf(colorSpace)) * kStripRows;
  std::vector<uint8_t> fromStrip(bytes + kOutputSlack), fromWide(bytes + kOutputSlack);
  if (!ConvertRows(&scaler_, asStrip, kStripRows, colorSpace, fromStrip.data(), kStripRows) ||
      !ConvertRows(&wideScaler_, wide, wide.height, colorSpace, fromWide.data(), wide.height)) {
    return false;
  }
  wideCheck_.alike = std::memcmp(fromStrip.data(), fromWide.data(), bytes) == 0;
  return wideCheck_.alike;
}

}  // namespace korvo
