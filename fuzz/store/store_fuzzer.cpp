// Feeds arbitrary segment bytes to the index and data readers.
//
// Input: u16 split (little-endian), then the payload bytes: the first
// (split mod size) bytes become data segment 0, the rest index segment 0.
// The fuzzer writes them as a one-recording container behind a small image,
// fills the payload table, and runs open, parse, the lookups at several
// speeds and directions, and reads of the entries and frames they name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/payload.h"
#include "store/data_file.h"
#include "store/index_file.h"

namespace {

constexpr size_t kImageBytes = 16;

const std::string& ContainerPath() {
  static const std::string path = "/tmp/korvo_store_fuzz_" + std::to_string(getpid()) + ".bin";
  return path;
}

bool WriteContainer(const uint8_t* data, size_t dataSize, const uint8_t* index, size_t indexSize) {
  FILE* f = std::fopen(ContainerPath().c_str(), "wb");
  if (!f) return false;
  const std::vector<uint8_t> image(kImageBytes, 0x7F);
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = ok && (dataSize == 0 || std::fwrite(data, 1, dataSize, f) == dataSize);
  ok = ok && (indexSize == 0 || std::fwrite(index, 1, indexSize, f) == indexSize);
  const uint64_t trailer[3] = {kImageBytes, dataSize, indexSize};
  const int32_t counts[2] = {1, 1};
  ok = ok && std::fwrite(trailer, sizeof trailer, 1, f) == 1 && std::fwrite(counts, sizeof counts, 1, f) == 1;
  return std::fclose(f) == 0 && ok;
}

void Exercise(korvo::CIndexFile& index, korvo::CDataFile& data, korvo::FrameRange r) {
  if (index.ReadEntries(r)) data.ReadFrames(index.entries(), false);
  data.ReadFrames(index.entries(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const size_t payload = size - 2;
  const size_t split = payload ? (bytes[0] | bytes[1] << 8) % (payload + 1) : 0;
  const uint8_t* p = bytes + 2;
  if (!WriteContainer(p, split, p + split, payload - split)) return 0;

  korvo::CLIP_PAYLOAD_TABLE& table = korvo::GetClipPayloadTable();
  table.fileCount = 1;
  table.imageSize = kImageBytes;
  table.dataSize = {split};
  table.indexSize = {payload - split};

  korvo::CIndexFile index;
  korvo::CDataFile data;
  index.SetFileOrdinal(0);
  data.SetFileOrdinal(0);
  const unsigned flags = korvo::CFile::modeRead | korvo::CFile::shareDenyWrite;
  if (!index.Open(ContainerPath(), flags) || !data.Open(ContainerPath(), flags)) return 0;
  if (!index.Parse()) return 0;

  std::vector<korvo::StreamTime> probes = {index.FirstTime(), index.LastTime(), index.lastKeyTime(),
                                           korvo::StreamTime{0, 0}, korvo::StreamTime{0xFFFFFFFF, 999000}};
  for (size_t i = 0; i < index.VideoCount() && i < 4; ++i) probes.push_back(index.TimeAt(i));

  for (const korvo::StreamTime probe : probes) {
    index.UpperBoundNear(probe);
    index.GroupStartFor(probe);
    index.GroupWindowHolds(probe);
    for (const bool reverse : {false, true}) {
      korvo::StreamTime t = probe;
      index.ResetCursors();
      Exercise(index, data, index.SeekRange(t, reverse));
      index.SetNeedsGopStart(true);
      for (const int speed : {1, 2, 8, 0, -4}) {
        for (int step = 0; step < 6; ++step) {
          Exercise(index, data, index.NextRange(t, speed, step % 2 ? 16 : 1, step % 3 == 0));
          t.seconds += speed > 0 ? 1 : -1;
        }
      }
    }
  }
  // Ranges that no lookup would produce still must be handled.
  Exercise(index, data, korvo::FrameRange{0, static_cast<int64_t>(index.timeTable().size()) + 3});
  Exercise(index, data, korvo::FrameRange{-5, 2});
  return 0;
}
