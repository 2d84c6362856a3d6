// The store's readers and the lookups playback makes on them, on clips that
// are mostly well formed.
//
// Byte 0 chooses how the rest is read:
// - even: a clip model. The bytes describe 1..4 recordings (channel,
//   daylight-saving header, entries with kinds, times, sizes and offsets);
//   the fuzzer writes them as a consistent clip (data + index segments and a
//   trailer behind a small image), then applies a few byte patches and may
//   skew the payload table against the file. Clips built this way get past
//   the header and trailer checks, so the run reaches the lookups of
//   playback, seeks and fast and reverse steps over every recording, and
//   the reads of the entries and frames they name.
// - odd: raw segments: u16 split (little-endian), then payload bytes; the
//   first (split mod size) bytes become data segment 0, the rest index
//   segment 0 of a one-recording clip.
//
// Every range a lookup hands out must name entries of its file, and a batch
// that reads in full must hold exactly the bytes its entries name.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/payload.h"
#include "store/clip_info.h"
#include "store/data_file.h"
#include "store/file_manager.h"
#include "store/index_file.h"

namespace {

constexpr size_t kImageBytes = 16;
constexpr uint32_t kBaseSeconds = 1525357530;  // 2018-05-03 14:25:30
// Bytes actually written for one entry at most; an entry may claim more.
constexpr uint32_t kMaxWrittenFrame = 2048;

const std::string& ClipPath() {
  static const std::string path = "/tmp/korvo_store_fuzz_" + std::to_string(getpid()) + ".bin";
  return path;
}

void Trap(bool fault) {
  if (fault) __builtin_trap();
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool WriteFile(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(ClipPath().c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// One recording as the model builds it.
struct Segments {
  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
};

// Frame bytes of a kind: a start code and a NAL header that match it, then
// a pattern.
void AppendFrameBytes(std::vector<uint8_t>& data, uint32_t type, uint32_t written, uint8_t seed) {
  static const uint8_t kH264Sps[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xF4, 0x05, 0x81, 0x20, 0x80,
                                     0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  static const uint8_t kH264Idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  static const uint8_t kH264Slice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
  const uint32_t kind = korvo::KindBits(type);
  const uint8_t* head = kH264Slice;
  size_t headSize = sizeof kH264Slice;
  if (korvo::IsGopStartKind(kind)) {
    head = kH264Sps;
    headSize = sizeof kH264Sps;
  } else if (korvo::IsKeyPictureKind(kind)) {
    head = kH264Idr;
    headSize = sizeof kH264Idr;
  }
  for (uint32_t i = 0; i < written; ++i) {
    data.push_back(korvo::IsAudioType(type) ? static_cast<uint8_t>(0xFF - (i & 0x7F))
                   : i < headSize         ? head[i]
                                          : static_cast<uint8_t>(seed + i * 7));
  }
}

// Reads one recording's description and appends its segments.
Segments BuildRecording(FuzzedDataProvider& fdp, uint32_t* seconds, uint32_t* millis) {
  Segments s;
  const uint8_t channelPick = fdp.ConsumeIntegral<uint8_t>();
  uint32_t channel = channelPick < 200 ? channelPick % 36u : channelPick;
  if (channelPick == 255) channel = fdp.ConsumeIntegral<uint32_t>();
  const bool dls = fdp.ConsumeIntegralInRange(0, 3) == 0;
  const uint32_t dlsStart = *seconds + fdp.ConsumeIntegralInRange<uint32_t>(0, 120);
  const uint32_t dlsEnd = dlsStart + fdp.ConsumeIntegralInRange<uint32_t>(0, 120);
  const uint32_t header[10] = {0, channel, dls ? 1u : 0u, dlsStart, dlsEnd, 0, 0, 0, 0, 0};
  for (uint32_t v : header) PutU32(s.index, v);

  const int entries = fdp.ConsumeIntegralInRange(0, 48);
  for (int e = 0; e < entries && fdp.remaining_bytes() > 0; ++e) {
    // Time of the entry: mostly forward in small steps, sometimes back,
    // sometimes a gap, rarely any time at all.
    const uint8_t step = fdp.ConsumeIntegral<uint8_t>();
    if (step < 200) {
      *millis += step;
    } else if (step < 240) {
      const uint32_t back = (step - 200u) * 25u;
      *millis = *millis >= back ? *millis - back : 0;
    } else if (step < 255) {
      *seconds += (step - 239u) * 30u;
    } else {
      *seconds = fdp.ConsumeIntegral<uint32_t>();
    }
    *seconds += *millis / 1000;
    *millis %= 1000;
    uint32_t micros = *millis * 1000 + fdp.ConsumeIntegralInRange<uint32_t>(0, 999);
    if (fdp.ConsumeIntegralInRange(0, 63) == 0) micros = 1000000 + fdp.ConsumeIntegralInRange<uint32_t>(0, 0xFFFFF);

    // Kind: a group (parameter sets, then its key picture at the same
    // time), a lone key picture or group start, pictures, sound, or any
    // type word at all.
    const int kindPick = fdp.ConsumeIntegralInRange(0, 15);
    std::vector<uint32_t> types;
    switch (kindPick) {
      case 0: case 1: types = {0x1C00, 0x1400}; break;
      case 2: types = {0x4000 | 0x0000, 0x5000}; break;
      case 3: types = {0x4400, 0x1400}; break;
      case 4: types = {0x1400}; break;
      case 5: types = {0x1C00}; break;
      case 6: case 7: types = {0xFC00}; break;
      case 8: types = {fdp.ConsumeIntegral<uint32_t>()}; break;
      default: types = {kindPick % 2 ? 0x0000u : 0x4800u}; break;
    }
    for (const uint32_t type : types) {
      const uint8_t sizePick = fdp.ConsumeIntegral<uint8_t>();
      static const uint32_t kOddSizes[] = {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 600000, 1};
      uint32_t size = korvo::IsAudioType(type) && sizePick < 128 ? 320
                      : sizePick < 250                           ? sizePick * 5u
                                                                 : kOddSizes[sizePick - 250];
      uint32_t offset = static_cast<uint32_t>(s.data.size());
      if (fdp.ConsumeIntegralInRange(0, 31) == 0) offset = fdp.ConsumeIntegral<uint32_t>();
      const uint32_t written = std::min(size, kMaxWrittenFrame);
      AppendFrameBytes(s.data, type, written, sizePick);
      const uint32_t record[5] = {type, size, offset, *seconds, micros};
      for (uint32_t v : record) PutU32(s.index, v);
    }
  }
  return s;
}

// Writes the clip and fills the payload table; false when nothing is left
// to read.
bool BuildClip(FuzzedDataProvider& fdp) {
  const int recordings = fdp.ConsumeIntegralInRange(1, 4);
  uint32_t seconds = kBaseSeconds, millis = 0;
  std::vector<Segments> segments;
  for (int r = 0; r < recordings; ++r) {
    // Recordings start near each other, as channels of one recorder do.
    seconds = kBaseSeconds + fdp.ConsumeIntegralInRange<uint32_t>(0, 5);
    millis = fdp.ConsumeIntegralInRange<uint32_t>(0, 999);
    segments.push_back(BuildRecording(fdp, &seconds, &millis));
  }
  const int extraPairs = fdp.ConsumeIntegralInRange(0, 2);

  std::vector<uint8_t> file(kImageBytes, 0x7F);
  for (const Segments& s : segments) {
    file.insert(file.end(), s.data.begin(), s.data.end());
    file.insert(file.end(), s.index.begin(), s.index.end());
  }
  PutU64(file, kImageBytes);
  for (const Segments& s : segments) {
    PutU64(file, s.data.size());
    PutU64(file, s.index.size());
  }
  for (int k = 0; k < extraPairs; ++k) {
    PutU64(file, 0);
    PutU64(file, 0);
  }
  PutU32(file, static_cast<uint32_t>(recordings));
  PutU32(file, static_cast<uint32_t>(recordings + extraPairs));
  const size_t trailerBytes = 16u * (recordings + extraPairs + 1);

  // Byte patches: anywhere in the file or within the trailer.
  const int patches = fdp.ConsumeIntegralInRange(0, 4);
  for (int p = 0; p < patches; ++p) {
    const bool inTrailer = fdp.ConsumeBool();
    const uint32_t where = fdp.ConsumeIntegral<uint32_t>();
    const size_t at = inTrailer ? file.size() - 1 - where % trailerBytes : where % file.size();
    file[at] ^= fdp.ConsumeIntegralInRange<uint8_t>(1, 255);
  }
  if (!WriteFile(file)) return false;

  korvo::CLIP_PAYLOAD_TABLE& table = korvo::GetClipPayloadTable();
  if (fdp.ConsumeBool()) {
    // The table the start-up check accepts, or none.
    korvo::PayloadCheck check = korvo::ReadClipPayload(ClipPath(), nullptr, 0);
    if (check.status != korvo::PayloadStatus::Ok) return false;
    table = check.table;
  } else {
    // A table that disagrees with the file: segments shorter, longer or
    // past its end.
    table = korvo::CLIP_PAYLOAD_TABLE{};
    table.fileCount = recordings;
    table.imageSize = kImageBytes;
    for (const Segments& s : segments) {
      const int64_t dataSkew = fdp.ConsumeIntegralInRange<int64_t>(-64, 64);
      const int64_t indexSkew = fdp.ConsumeIntegralInRange<int64_t>(-64, 64);
      table.dataSize.push_back(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.data.size()) + dataSkew)));
      table.indexSize.push_back(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.index.size()) + indexSkew)));
    }
  }
  return true;
}

bool BuildRawClip(const uint8_t* bytes, size_t size) {
  if (size < 2) return false;
  const size_t payload = size - 2;
  const size_t split = payload ? (bytes[0] | bytes[1] << 8) % (payload + 1) : 0;
  std::vector<uint8_t> file(kImageBytes, 0x7F);
  file.insert(file.end(), bytes + 2, bytes + size);
  PutU64(file, kImageBytes);
  PutU64(file, split);
  PutU64(file, payload - split);
  PutU32(file, 1);
  PutU32(file, 1);
  if (!WriteFile(file)) return false;
  korvo::CLIP_PAYLOAD_TABLE& table = korvo::GetClipPayloadTable();
  table.fileCount = 1;
  table.imageSize = kImageBytes;
  table.dataSize = {split};
  table.indexSize = {payload - split};
  return true;
}

// A range names entries of the file: [first, last) within its time table.
void CheckRange(const korvo::CIndexFile& index, korvo::FrameRange r) {
  if (r.IsNone()) return;
  Trap(r.first >= r.last || static_cast<size_t>(r.last) > index.timeTable().size());
}

// Reads the entries and frames of a range the way a playback step does, and
// checks what a full read holds.
void ReadRange(korvo::CIndexFile& index, korvo::CDataFile& data, korvo::FrameRange r, bool audioOnly) {
  CheckRange(index, r);
  if (r.IsNone() || !index.ReadEntries(r) || index.entries().empty()) return;
  Trap(index.entries().size() > static_cast<size_t>(r.last - r.first));
  if (!data.ReadFrames(index.entries(), audioOnly)) return;
  uint64_t video = 0, audio = 0;
  for (const korvo::FrameIndexEntry& e : index.entries()) {
    if (korvo::IsAudioType(e.type)) {
      audio += e.size;
    } else if (!audioOnly) {
      video += e.size;
    }
  }
  Trap(data.videoLength() != video || data.audioLength() != audio);
}

// A seek as the engine makes it: every file to the same time, then cursors
// cleared and a group start required.
void Seek(korvo::CIndexFileManager& indexes, korvo::CDataFileManager& datas, korvo::StreamTime t, bool reverse) {
  for (int i = 0; i < indexes.count(); ++i) {
    const auto index = indexes.FileAt(i);
    const auto data = datas.FileAt(i);
    index->GroupStartFor(t);
    index->GroupWindowHolds(t);
    Trap(index->LowerBound(t) > index->UpperBound(t) || index->UpperBound(t) > index->VideoCount());
    ReadRange(*index, *data, index->SeekRange(t, reverse), false);
    Trap(index->forwardCursor() > index->VideoCount() || index->reverseCursor() > index->VideoCount());
    index->SetForwardCursor(index->VideoCount());
    index->SetReverseCursor(index->VideoCount());
    index->SetNeedsGopStart(true);
  }
}

korvo::StreamTime Advance(korvo::StreamTime t, int64_t milliseconds) {
  int64_t ms = static_cast<int64_t>(t.seconds) * 1000 + t.microseconds / 1000 + milliseconds;
  ms = std::clamp<int64_t>(ms, 0, int64_t{0xFFFFFFFF} * 1000);
  return korvo::StreamTime{static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
}

// Steps of playback at `speed` from t: the selected recording (the first)
// is trimmed to a group only backwards, the others always, as on screen.
void Play(korvo::CIndexFileManager& indexes, korvo::CDataFileManager& datas, korvo::StreamTime t, int speed,
          int steps) {
  const int visible = indexes.count();
  for (int s = 0; s < steps; ++s) {
    for (int i = 0; i < indexes.count(); ++i) {
      const auto index = indexes.FileAt(i);
      const auto data = datas.FileAt(i);
      const bool trim = i == 0 ? speed <= 0 : true;
      ReadRange(*index, *data, index->NextRange(t, speed, visible, trim), i != 0 && s % 3 == 0);
      Trap(index->forwardCursor() > index->VideoCount() || index->reverseCursor() > index->VideoCount());
    }
    if (indexes.IsPastEnd(t, speed > 0)) break;
    t = Advance(t, static_cast<int64_t>(speed) * 40);
  }
}

void CheckIndex(const korvo::CIndexFile& index) {
  Trap(index.VideoCount() > index.timeTable().size());
  for (size_t p = 0; p < index.VideoCount(); ++p) {
    Trap(static_cast<size_t>(index.EntryNumberAt(p)) >= index.timeTable().size());
  }
}

void Exercise(FuzzedDataProvider& fdp, int recordings) {
  const std::vector<std::string> paths(static_cast<size_t>(recordings), ClipPath());
  korvo::CIndexFileManager indexes;
  korvo::CDataFileManager datas;
  if (!korvo::LoadIndexFiles(indexes, paths) || !korvo::LoadDataFiles(datas, paths)) return;
  for (const auto& index : indexes.files()) CheckIndex(*index);
  for (int i = 0; i < indexes.count(); ++i) {
    indexes.FindByChannel(indexes.FileAt(i)->channel());
    Trap(datas.FindByOrdinal(indexes.FileAt(i)->fileOrdinal()) == nullptr);
  }

  const korvo::StreamTime begin = indexes.beginTime();
  const korvo::StreamTime end = indexes.endTime();
  const bool hasSpan = begin <= end;
  std::vector<korvo::StreamTime> probes = {Advance(begin, -1500), Advance(end, 1500)};
  if (hasSpan) {
    probes.push_back(begin);
    probes.push_back(end);
    probes.push_back(Advance(begin, (static_cast<int64_t>(end.seconds) - begin.seconds) * 500));
  }
  const auto first = indexes.FileAt(0);
  if (first->VideoCount() > 0) {
    probes.push_back(first->TimeAt(fdp.ConsumeIntegralInRange<size_t>(0, first->VideoCount() - 1)));
  }
  static const int kSpeeds[] = {1, 2, 4, 8, 16, 0, -1, -2, -4, -8, -16};
  for (const korvo::StreamTime probe : probes) {
    const int speed = kSpeeds[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kSpeeds) - 1)];
    Seek(indexes, datas, probe, speed < 0);
    Play(indexes, datas, probe, speed, fdp.ConsumeIntegralInRange(1, 40));
    indexes.ResetCursorsAll();
    Play(indexes, datas, probe, speed, 3);
  }
  korvo::ClipInfo info;
  std::string error;
  if (korvo::DescribeClip(ClipPath(), &info, &error)) korvo::FormatClipInfoJson(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  korvo::GetClipPayloadTable() = korvo::CLIP_PAYLOAD_TABLE{};
  FuzzedDataProvider fdp(bytes + 1, size - 1);
  if ((bytes[0] & 1) != 0) {
    if (!BuildRawClip(bytes + 1, size - 1)) return 0;
  } else if (!BuildClip(fdp)) {
    return 0;
  }
  const int recordings = korvo::GetClipPayloadTable().fileCount;
  if (recordings <= 0) return 0;
  Exercise(fdp, recordings);
  return 0;
}
