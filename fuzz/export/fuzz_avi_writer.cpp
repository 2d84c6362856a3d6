// The AVI and SAMI writer on the frames a backup hands it: channels, times,
// sizes and kinds all come from the fuzz input, key pictures open with real
// H.264 or H.265 parameter sets (or arbitrary bytes), and the part size
// limit may be small enough to make the writer roll over into numbered
// parts.
//
// Every file the writer reports must pass the container checks the writer
// tests make: RIFF size equal to the file size less 8, the movi list at
// 2036 ending at idx1, idx1 ending the file, every chunk where its index
// entry says with the length it says and a zero pad byte, the frame and
// sound totals of the header equal to the chunks; every SAMI file must hold
// the header and the footer; no part may pass the size limit.
#include <fuzzer/FuzzedDataProvider.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/avi_file.h"
#include "export/avi_writer_slot.h"

namespace {

// 32 x 32 test pictures: SPS + PPS (H.264), VPS + SPS + PPS (H.265).
const uint8_t kH264ParameterSets[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x49, 0x6c, 0x04,
                                      0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc4, 0x89, 0x65,
                                      0x80, 0x00, 0x00, 0x00, 0x01, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
const uint8_t kH265ParameterSets[] = {
    0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0x95, 0x98, 0x09, 0x00, 0x00, 0x00, 0x01, 0x42, 0x01,
    0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0,
    0x42, 0x08, 0x59, 0x65, 0x66, 0xb9, 0x32, 0xbc, 0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00,
    0x00, 0x03, 0x03, 0x21, 0x00, 0x00, 0x00, 0x01, 0x44, 0x01, 0xc1, 0x73, 0xd0, 0x89};
constexpr uint32_t kBaseSeconds = 1525357530;  // 2018-05-03 14:25:30

// A failed check names itself before the trap, so a crash file says which
// container rule the writer broke.
#define Trap(fault) TrapAt((fault), __LINE__, #fault)
void TrapAt(bool fault, int line, const char* what) {
  if (!fault) return;
  std::fprintf(stderr, "fuzz_avi_writer.cpp:%d: %s\n", line, what);
  __builtin_trap();
}

const std::string& OutputDir() {
  static const std::string dir = [] {
    // tmpfs when there is one: the writer makes many small writes.
    std::string d = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/korvo_avi_fuzz_") + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

std::vector<std::string> OutputFiles() {
  std::vector<std::string> paths;
  DIR* d = opendir(OutputDir().c_str());
  if (!d) return paths;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) paths.push_back(OutputDir() + "/" + e->d_name);
  }
  closedir(d);
  return paths;
}

void EmptyOutputDir() {
  DIR* d = opendir(OutputDir().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unlink((OutputDir() + "/" + e->d_name).c_str());
  }
  closedir(d);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  Trap(f == nullptr);  // every reported file exists
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return bytes;
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  Trap(at + 4 > b.size());
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool TagAt(const std::vector<uint8_t>& b, size_t at, const char* tag) {
  return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

// The layout checks of the writer tests' reader; returns the pictures
// (non-empty video chunks) of the file.
uint64_t CheckAvi(const std::string& path, uint32_t maxFileSize) {
  const std::vector<uint8_t> b = ReadWholeFile(path);
  if (b.size() > maxFileSize) std::fprintf(stderr, "%s: %zu bytes, limit %u\n", path.c_str(), b.size(), maxFileSize);
  Trap(b.size() < korvo::kAviHeaderBytes + 8 || b.size() > maxFileSize);
  Trap(!TagAt(b, 0, "RIFF") || !TagAt(b, 8, "AVI ") || Get32(b, 4) != b.size() - 8);
  Trap(!TagAt(b, 2036, "LIST") || !TagAt(b, 2044, "movi"));
  const uint64_t moviEnd = 2044u + uint64_t{Get32(b, 2040)};
  Trap(moviEnd + 8 > b.size() || !TagAt(b, moviEnd, "idx1"));
  const uint32_t indexBytes = Get32(b, moviEnd + 4);
  Trap(moviEnd + 8 + indexBytes != b.size() || indexBytes % 16 != 0);
  uint64_t pos = korvo::kAviHeaderBytes, videoChunks = 0, pictures = 0, audioBytes = 0;
  size_t k = 0;
  while (pos < moviEnd) {
    Trap(k * 16 >= indexBytes);
    const uint64_t e = moviEnd + 8 + k * 16;
    const uint32_t offset = Get32(b, e + 8), length = Get32(b, e + 12);
    Trap(offset != pos || std::memcmp(b.data() + e, b.data() + pos, 4) != 0 || Get32(b, pos + 4) != length);
    Trap(pos + 8 + length + (length & 1) > moviEnd);
    if ((length & 1) != 0) Trap(b[pos + 8 + length] != 0);
    if (TagAt(b, pos, "00db")) {
      ++videoChunks;
      pictures += length > 0 ? 1 : 0;
    } else {
      Trap(!TagAt(b, pos, "01wb"));
      audioBytes += length;
    }
    pos += 8 + length + (length & 1);
    ++k;
  }
  Trap(pos != moviEnd || k * 16 != indexBytes);
  // Header totals: frames in the main and the video stream header, sound
  // bytes in the audio stream header.
  Trap(Get32(b, 48) != videoChunks || Get32(b, 140) != videoChunks);
  if (TagAt(b, 232, "auds")) Trap(Get32(b, 264) != audioBytes);
  return pictures;
}

void CheckSami(const std::string& path) {
  const std::vector<uint8_t> b = ReadWholeFile(path);
  const std::string text(b.begin(), b.end());
  Trap(text.rfind(korvo::kSamiHeader[0], 0) != 0);
  const size_t footer = std::strlen(korvo::kSamiFooter);
  Trap(text.size() < footer || text.compare(text.size() - footer, footer, korvo::kSamiFooter) != 0);
}

// One frame of the input.
struct Frame {
  int channel = 0;
  uint32_t seconds = 0;
  uint32_t milliseconds = 0;
  bool audio = false;
  bool key = false;
  std::vector<uint8_t> bytes;
};

Frame NextFrame(FuzzedDataProvider& fdp, uint32_t* seconds) {
  Frame f;
  const uint8_t channelPick = fdp.ConsumeIntegral<uint8_t>();
  f.channel = channelPick < 248 ? channelPick % 3 : (channelPick == 255 ? -1 : channelPick - 248 + 29);
  const uint8_t step = fdp.ConsumeIntegral<uint8_t>();
  if (step < 200) {
    *seconds += step / 100;  // mostly the same second, sometimes the next
  } else if (step < 220) {
    *seconds += 2 + (step - 200) % 4;  // a gap: whole seconds without pictures
  } else if (step < 235) {
    *seconds -= step - 219;  // a step back
  }
  f.seconds = *seconds;
  f.milliseconds = fdp.ConsumeIntegralInRange<uint32_t>(0, 999);
  if (fdp.ConsumeIntegralInRange(0, 31) == 0) f.milliseconds = fdp.ConsumeIntegral<uint16_t>();
  const int kind = fdp.ConsumeIntegralInRange(0, 7);
  f.audio = kind <= 2;
  f.key = kind == 3 || kind == 4;
  if (f.key) {
    const int sets = fdp.ConsumeIntegralInRange(0, 3);
    if (sets == 0 || sets == 1) f.bytes.assign(std::begin(kH264ParameterSets), std::end(kH264ParameterSets));
    if (sets == 2) f.bytes.assign(std::begin(kH265ParameterSets), std::end(kH265ParameterSets));
    static const uint8_t kIdr[] = {0, 0, 0, 1, 0x65, 0x88};
    f.bytes.insert(f.bytes.end(), std::begin(kIdr), std::end(kIdr));
  }
  const size_t length = f.audio && fdp.ConsumeBool() ? 320 : fdp.ConsumeIntegralInRange<size_t>(0, 3000);
  std::vector<uint8_t> body = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 16));
  for (size_t i = 0; i < length; ++i) f.bytes.push_back(body.empty() ? static_cast<uint8_t>(i) : body[i % body.size()]);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int dlsMode = fdp.ConsumeIntegralInRange(0, 4);
  const uint32_t dlsSwitch = kBaseSeconds + fdp.ConsumeIntegralInRange<uint32_t>(0, 20);
  const uint32_t range = fdp.ConsumeIntegralInRange<uint32_t>(0, 120);
  // The AVI limit, or a small one that makes parts roll over.
  const uint32_t maxFileSize = fdp.ConsumeBool() ? korvo::kAviMaxFileSize
                                                 : fdp.ConsumeIntegralInRange<uint32_t>(2048, 262144);
  EmptyOutputDir();

  korvo::CAviWriterSlot slot(nullptr);
  slot.SetPaced(false);
  slot.SetMaxFileSize(maxFileSize);
  Trap(slot.OpenAviWriter(kBaseSeconds, kBaseSeconds + range, OutputDir(), 0, dlsMode, dlsSwitch) != 0);
  uint32_t seconds = kBaseSeconds;
  uint64_t picturesGiven = 0;
  for (int n = 0; n < 200 && fdp.remaining_bytes() > 0; ++n) {
    const Frame f = NextFrame(fdp, &seconds);
    picturesGiven += f.audio ? 0 : 1;
    slot.WriteAviFrame(f.seconds, f.channel, f.milliseconds, f.bytes.data(), static_cast<uint32_t>(f.bytes.size()),
                       f.audio ? 1 : 0, f.key ? 1 : 0);
  }
  korvo::AviWriterResult result;
  Trap(slot.CloseAviWriter(&result) != 0);
  Trap(result.aviPaths.size() != result.samiPaths.size());
  uint64_t pictures = 0;
  for (const std::string& path : result.aviPaths) pictures += CheckAvi(path, maxFileSize);
  for (const std::string& path : result.samiPaths) CheckSami(path);
  Trap(pictures != result.pictures || result.pictures > picturesGiven);
  // Nothing stays on disk that the result does not name.
  for (const std::string& path : OutputFiles()) {
    Trap(std::find(result.aviPaths.begin(), result.aviPaths.end(), path) == result.aviPaths.end() &&
         std::find(result.samiPaths.begin(), result.samiPaths.end(), path) == result.samiPaths.end());
  }
  EmptyOutputDir();
  return 0;
}
