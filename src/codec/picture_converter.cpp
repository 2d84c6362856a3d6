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

CPictureConverter::~CPictureConverter() { sws_freeContext(scaler_); }

void CPictureConverter::ReleaseRoom() {
  output_ = PixelBlock{};
  std::vector<uint8_t>().swap(sampled_);
  std::vector<uint8_t>().swap(widened_);
}

bool CPictureConverter::PrepareScaler(const DecodedPicture& picture, int height, int outputFormat) {
  int fullRange = picture.fullRange ? 1 : 0;
  const AVPixelFormat input = PlainFormatOf(static_cast<AVPixelFormat>(picture.pixelFormat), &fullRange);
  const auto output = static_cast<AVPixelFormat>(outputFormat);
  if (!sws_isSupportedInput(input) || !sws_isSupportedOutput(output)) return false;
  const bool sameShape = scaler_ && scalerWidth_ == picture.width && scalerHeight_ == height &&
                         scalerInput_ == input && scalerOutput_ == output;
  if (sameShape && scalerRange_ == fullRange && scalerMatrix_ == picture.matrix) return true;

  scaler_ = sws_getCachedContext(scaler_, picture.width, height, input, picture.width, height, output,
                                 kScalerFlags, nullptr, nullptr, nullptr);
  scalerInput_ = -1;  // set up again next time unless everything below holds
  if (!scaler_) return false;
  // RGB output is full range by nature. YUV output keeps the picture's
  // matrix (the scaler converts no matrix between two YUV formats) at the
  // limited range a YUV surface expects.
  const int* inTable = sws_getCoefficients(picture.matrix);
  const bool rgb = IsRgbOutput(output);
  const int* outTable = rgb ? sws_getCoefficients(SWS_CS_DEFAULT) : inTable;
  if (sws_setColorspaceDetails(scaler_, inTable, fullRange, outTable, rgb ? 1 : 0, 0, 1 << 16, 1 << 16) < 0) {
    return false;
  }
  scalerWidth_ = picture.width;
  scalerHeight_ = height;
  scalerInput_ = input;
  scalerOutput_ = output;
  scalerRange_ = fullRange;
  scalerMatrix_ = picture.matrix;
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
    if (!SamplePlanes(picture, height, outWidth, outHeight, rows, bottomUp, 0, rows, &sampled)) return false;
    return ConvertWhole(sampled, rows, plainSpace);
  }
  const size_t pitch = static_cast<size_t>(outWidth) * static_cast<size_t>(BytesPerPixelOf(colorSpace));
  if (!output_.Reserve(pitch * static_cast<size_t>(rows) + kOutputSlack)) return false;
  for (int first = 0; first < rows; first += kStripRows) {
    DecodedPicture strip;
    if (!SamplePlanes(picture, height, outWidth, outHeight, rows, bottomUp, first, kStripRows, &strip)) return false;
    const int kept = std::min(kStripRows, rows - first);
    if (!ConvertRows(strip, strip.height, plainSpace, output_.bytes.get() + pitch * static_cast<size_t>(first), kept)) {
      return false;
    }
  }
  return true;
}

bool CPictureConverter::ConvertRows(const DecodedPicture& picture, int rows, int colorSpace, uint8_t* to,
                                    int keptRows) {
  const AVPixelFormat output = OutputFormatOf(colorSpace);
  if (!PrepareScaler(picture, rows, output)) return false;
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
  if (sws_scale(scaler_, source, sourceStride, 0, rows, target, targetStride) <= 0) return false;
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
  return ConvertRows(picture, rows, colorSpace, output_.bytes.get(), rows);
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

// SamplePlane for 8-bit samples through a planned row sampler.
template <typename SourceRow>
void SampleRows(const CRowSampler& sampler, const uint8_t* from, int fromStride, uint8_t* to, size_t toStride,
                int rows, SourceRow sourceRow) {
  // Two rows ahead: about the time one row's fetch takes.
  constexpr int kPrefetchRows = 2;
  const auto rowStart = [&](int r) { return from + static_cast<std::ptrdiff_t>(sourceRow(r)) * fromStride; };
  for (int r = 0; r < std::min(kPrefetchRows, rows); ++r) sampler.Prefetch(rowStart(r));
  for (int r = 0; r < rows; ++r) {
    if (r + kPrefetchRows < rows) sampler.Prefetch(rowStart(r + kPrefetchRows));
    sampler.SampleRow(rowStart(r), to + static_cast<size_t>(r) * toStride, toStride);
  }
}

}  // namespace

bool CPictureConverter::SamplePlanes(const DecodedPicture& picture, int height, int width, int outHeight, int rows,
                                     bool bottomUp, int first, int count, DecodedPicture* sampled) {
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
  const size_t lumaStride = AlignedRowBytes(width, sampleBytes);
  const size_t chromaStride = chroma ? AlignedRowBytes(chromaWidth, sampleBytes) : 0;
  const size_t lumaBytes = lumaStride * static_cast<size_t>(count);
  const size_t chromaBytes = chromaStride * static_cast<size_t>(chromaRows);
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
    // 8-bit planes, nearly every camera's: the row sampler's shuffles.
    lumaSampler_.Plan(lumaColumns, width, picture.width);
    SampleRows(lumaSampler_, picture.y, picture.lumaStride, luma, lumaStride, count, lumaRow);
    if (chroma) {
      chromaSampler_.Plan(chromaColumns, chromaWidth, -((-picture.width) >> shiftX));
      SampleRows(chromaSampler_, picture.u, picture.chromaStride, u, chromaStride, chromaRows, chromaRow);
      SampleRows(chromaSampler_, picture.v, picture.chromaStride, v, chromaStride, chromaRows, chromaRow);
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

}  // namespace korvo
