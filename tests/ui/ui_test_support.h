// Clips for the window tests and what they hold.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/payload.h"
#include "store/frame_index.h"
#include "support/clip_maker.h"
#include "support/temp_dir.h"

namespace korvo::test {

// Runs the event loop until `done` or `timeoutMs`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The index entries and the data segment offset of `channel`'s recording,
// read straight from the clip's bytes with the loaded payload table.
struct RecordingEntries {
  std::vector<FrameIndexEntry> entries;
  uint64_t dataOffset = 0;
};

inline bool ReadRecordingEntries(const std::vector<uint8_t>& file, int channel, RecordingEntries* out) {
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  for (int k = 0; k < t.fileCount; ++k) {
    const uint64_t index = GetIndexOffset(k);
    IndexHeader header;
    std::memcpy(&header, file.data() + index, sizeof header);
    if (static_cast<int>(header.channel) != channel) continue;
    const uint64_t count = (t.indexSize[k] - sizeof header) / sizeof(FrameIndexEntry);
    out->entries.resize(count);
    std::memcpy(out->entries.data(), file.data() + index + sizeof header, count * sizeof(FrameIndexEntry));
    out->dataOffset = GetDataOffset(k);
    return true;
  }
  return false;
}

// The bytes of the audio entries [first, last) of a recording, in order.
inline std::vector<uint8_t> AudioBytes(const std::vector<uint8_t>& file, const RecordingEntries& r, size_t first,
                                       size_t last) {
  std::vector<uint8_t> audio;
  for (size_t i = first; i < last && i < r.entries.size(); ++i) {
    const FrameIndexEntry& e = r.entries[i];
    if (!IsAudioType(e.type)) continue;
    audio.insert(audio.end(), file.begin() + static_cast<std::ptrdiff_t>(r.dataOffset + e.offset),
                 file.begin() + static_cast<std::ptrdiff_t>(r.dataOffset + e.offset + e.size));
  }
  return audio;
}

// The audio bytes of `channel`'s recording in index order.
inline std::vector<uint8_t> AudioOfChannel(const std::string& clip, int channel) {
  const std::vector<uint8_t> file = ReadWholeFile(clip);
  RecordingEntries r;
  if (!ReadRecordingEntries(file, channel, &r)) return {};
  return AudioBytes(file, r, 0, r.entries.size());
}

// The audio bytes that playback from the start presents for `channel`: the
// start is a seek, which shows the first group without its sound; every
// sound entry from the recording's second picture on follows, the sound
// behind its last picture included.
inline std::vector<uint8_t> AudioPlayedFromStart(const std::string& clip, int channel) {
  const std::vector<uint8_t> file = ReadWholeFile(clip);
  RecordingEntries r;
  if (!ReadRecordingEntries(file, channel, &r)) return {};
  int pictures = 0;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const uint32_t type = r.entries[i].type;
    if (IsAudioType(type) || IsGopStartKind(KindBits(type))) continue;
    if (++pictures == 2) return AudioBytes(file, r, i, r.entries.size());
  }
  return {};
}

}  // namespace korvo::test
