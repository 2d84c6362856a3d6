/*
 * Makes the test streams and judges what is decoded from them. EncodeStream has the ffmpeg program
 * write a synthetic picture source to a file in a temporary folder, then cuts that file into
 * access units. ReferenceDecode runs ffmpeg again on the path EncodeStream filled in, so encoding
 * comes first, and the PSNR functions compare its BGRA pictures with decoded ones. RecordingSink
 * stands in for the display: it copies what it is given under a mutex, while its slot assignments
 * are atomics that can change meanwhile.
 */
#include "decode_fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvo::test {

namespace {

namespace fs = std::filesystem;

// One temporary folder per test process for the encoded streams.
class StreamFolder {
 public:
  StreamFolder() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array. If it fails,
    // path_ stays empty, which EncodeStream checks.
    char dirTemplate[] = "/tmp/korvo-decode-XXXXXX";
    if (mkdtemp(dirTemplate)) path_ = dirTemplate;
  }
  ~StreamFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& Folder() {
  // Created at the first call and destroyed at normal process exit, which deletes the encoded
  // streams.
  static StreamFolder folder;
  return folder.path();
}

Bytes ReadFile(const fs::path& path) {
  // A file that cannot be opened reads as empty bytes, not as an error.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsParameterSet(const Bytes& nal, bool h265) {
  if (nal.empty()) return false;
  if (h265) {
    // The H.265 type sits in bits 1 to 6 of the first byte: 0x40 gives 32, a VPS. H.264 keeps it
    // in the low five bits: 0x67 gives 7, an SPS.
    const int type = (nal[0] >> 1) & 0x3F;
    return type == 32 || type == 33 || type == 34;
  }
  const int type = nal[0] & 0x1F;
  return type == 7 || type == 8;
}

// True when the NAL unit opens a new access unit, given that the current
// one already holds a picture's slice.
bool StartsAccessUnit(const Bytes& nal, bool h265) {
  // The H.265 header takes two bytes, so the slice flag read below is in the third.
  if (nal.size() < 3) return false;
  if (h265) {
    const int type = (nal[0] >> 1) & 0x3F;
    if (type >= 32 && type <= 35) return true;  // VPS, SPS, PPS, AUD
    if (type == 39) return true;                // prefix SEI
    return type < 32 && (nal[2] & 0x80) != 0;   // first slice segment of a picture
  }
  const int type = nal[0] & 0x1F;
  if (type == 6 || type == 7 || type == 8 || type == 9) return true;
  // first_mb_in_slice is Exp-Golomb coded, where 0 is the single bit 1. The top bit is therefore
  // set only for a picture's first slice; later slices stay in the same unit.
  return (type == 1 || type == 5) && (nal[1] & 0x80) != 0;  // first_mb_in_slice == 0
}

bool IsSlice(const Bytes& nal, bool h265) {
  if (nal.empty()) return false;
  if (h265) return ((nal[0] >> 1) & 0x3F) < 32;
  const int type = nal[0] & 0x1F;
  return type == 1 || type == 5;
}

}  // namespace

std::vector<Bytes> SplitAccessUnits(const Bytes& stream, bool h265) {
  std::vector<Bytes> units;
  std::vector<Bytes> current;
  bool hasSlice = false;
  for (const Bytes& nal : SplitNalUnits(stream)) {
    // Cutting only after a slice keeps parameter sets with the picture they precede: SPS, PPS,
    // IDR, P, P becomes [SPS PPS IDR], [P], [P].
    if (hasSlice && StartsAccessUnit(nal, h265)) {
      units.push_back(JoinNalUnits(current));
      current.clear();
      hasSlice = false;
    }
    current.push_back(nal);
    hasSlice = hasSlice || IsSlice(nal, h265);
  }
  if (!current.empty()) units.push_back(JoinNalUnits(current));
  return units;
}

bool EncodeStream(const std::string& name, bool h265, int width, int height, int frames, int gop,
                  EncodedStream* stream, const EncodeExtras& extras) {
  if (Folder().empty()) return false;
  const fs::path out = Folder() / (name + (h265 ? ".h265" : ".h264"));
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string g = std::to_string(gop);
  const std::string b = std::to_string(extras.bframes);
  const std::string open = extras.openGop ? "1" : "0";
  // Equal maximum and minimum key intervals with scene cuts off pin the key frames: 20 frames with
  // a gop of 10 have them at 0 and 10. repeat-headers puts parameter sets before each one, which
  // the keyUnit test below relies on.
  const std::string encoder =
      h265 ? "-c:v libx265 -preset " + extras.preset + " -x265-params log-level=none:repeat-headers=1:open-gop=" + open +
                 ":bframes=" + b + ":keyint=" + g + ":min-keyint=" + g + ":scenecut=0" + extras.params + " -f hevc"
           : "-c:v libx264 -preset " + extras.preset + " -bf " + b + " -g " + g + " -keyint_min " + g +
                 " -sc_threshold 0 -x264-params repeat-headers=1:open-gop=" + open + extras.params + " -f h264";
  // The pattern's tones are drawn in from the ends of the scale: a picture
  // of pure blacks, whites and primaries looks the same at either range.
  const std::string tones = ",lutrgb=r=val*0.7+30:g=val*0.7+30:b=val*0.7+30";
  // The loop is endless; -frames:v ends the encode.
  const std::string still = extras.still ? ",trim=end_frame=1,loop=loop=-1:size=1" : "";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                              ":rate=25" + tones + still + " -frames:v " + std::to_string(frames) + " -pix_fmt " +
                              extras.pixelFormat + " " + extras.colourArgs + " " + encoder + " '" + out.string() +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  stream->path = out.string();
  stream->width = width;
  stream->height = height;
  stream->h265 = h265;
  stream->accessUnits = SplitAccessUnits(ReadFile(out), h265);
  stream->keyUnit.clear();
  for (const Bytes& unit : stream->accessUnits) {
    const std::vector<Bytes> nals = SplitNalUnits(unit);
    // Only the first NAL unit is looked at, so a key picture led by a delimiter or SEI would not
    // be marked.
    stream->keyUnit.push_back(!nals.empty() && IsParameterSet(nals.front(), h265));
  }
  // One unit per picture is required, as tests pair units with reference pictures by index. On a
  // mismatch the stream is already filled in, so callers must heed the result.
  return static_cast<int>(stream->accessUnits.size()) == frames;
}

std::vector<Bytes> ReferenceDecode(const std::string& path, int width, int height) {
  const fs::path out = fs::path(path).concat(".bgra");
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -i '" + path +
                              "' -f rawvideo -pix_fmt bgra '" + out.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const Bytes all = ReadFile(out);
  const size_t pictureBytes = static_cast<size_t>(width) * height * 4;
  std::vector<Bytes> pictures;
  // A partial picture at the end is dropped. Both sides must be above zero, or the loop would not
  // advance.
  for (size_t at = 0; at + pictureBytes <= all.size(); at += pictureBytes) {
    pictures.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                          all.begin() + static_cast<std::ptrdiff_t>(at + pictureBytes));
  }
  return pictures;
}

double GreyPsnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  double sum = 0;
  const size_t count = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = a + i * 4;
    const uint8_t* q = b + i * 4;
    // Bytes are in B, G, R order; alpha is ignored.
    const double ga = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
    const double gb = 0.114 * q[0] + 0.587 * q[1] + 0.299 * q[2];
    sum += (ga - gb) * (ga - gb);
  }
  // Equal pictures would divide by zero below. For scale, a mean squared error of 6.5 gives about
  // 40 dB.
  if (count == 0 || sum == 0) return 99;
  const double mse = sum / static_cast<double>(count);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// The error is averaged over three samples a pixel: one channel off by 10 everywhere gives 100 /
// 3, about 32.9 dB.
double ColourPsnr(const uint8_t* a, const uint8_t* b, int width, int top, int bottom) {
  double sum = 0;
  size_t count = 0;
  for (int row = top; row < bottom; ++row) {
    const size_t at = static_cast<size_t>(row) * width * 4;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a[at + x * 4 + c]) - b[at + x * 4 + c];
        sum += d * d;
        ++count;
      }
    }
  }
  if (count == 0 || sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

RecordingSink::RecordingSink() {
  // A negative channel marks a slot as unassigned.
  for (auto& c : channel_) c.store(-1);
}

SlotAssignment RecordingSink::GetSlotAssignment(int slot) const {
  SlotAssignment a;
  if (slot < 0 || slot >= kViewSlotCount) return a;
  a.channel = channel_[slot].load();
  a.streamId = a.channel < 0 ? -1 : 0;
  a.sourceSlot = slot;
  a.ownsDecoder = 1;
  return a;
}

void RecordingSink::Assign(int slot, int channel) { channel_[slot].store(channel); }

void RecordingSink::ResetSlotZoom(int slot, int width, int height) {
  std::lock_guard<std::mutex> guard(lock_);
  zoomResets_.push_back({slot, width, height});
}

int RecordingSink::StorePicture(int slot, int tag, int width, int height, int bytesPerPixel,
                                const uint8_t* pixels, int pitch) {
  // Only tightly packed rows, passed as pitch 0, are accepted, since the copy below takes width *
  // height * bytesPerPixel consecutive bytes.
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0 || !pixels || pitch != 0) return 0;
  StoredPicture p{slot, tag, width, height, bytesPerPixel,
                  Bytes(pixels, pixels + static_cast<size_t>(width) * height * bytesPerPixel)};
  std::lock_guard<std::mutex> guard(lock_);
  stored_.push_back(std::move(p));
  return 1;
}

int RecordingSink::HandOverPicture(int slot, int tag, const HandedPicture& picture, PixelBlock* pixels,
                                   const CKeptPicture& source) {
  // Called before locking because StorePicture takes the same non-recursive mutex. A result of 1
  // must mean a picture was stored, as back() needs a non-empty list.
  if (IPictureSink::HandOverPicture(slot, tag, picture, pixels, source) != 1) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  stored_.back().dueMs = picture.dueMs;
  stored_.back().aheadEpoch = picture.aheadEpoch;
  return 1;
}

// Copies every picture with its pixels; StoredCount is the cheap call for polling.
std::vector<StoredPicture> RecordingSink::Stored() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stored_;
}

size_t RecordingSink::StoredCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stored_.size();
}

std::vector<std::array<int, 3>> RecordingSink::ZoomResets() const {
  std::lock_guard<std::mutex> guard(lock_);
  return zoomResets_;
}

}  // namespace korvo::test
