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

// The audio bytes of `channel`'s recording in index order, read straight
// from the clip with the loaded payload table.
inline std::vector<uint8_t> AudioOfChannel(const std::string& clip, int channel) {
  const std::vector<uint8_t> file = ReadWholeFile(clip);
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  std::vector<uint8_t> audio;
  for (int k = 0; k < t.fileCount; ++k) {
    const uint64_t index = GetIndexOffset(k);
    const uint64_t data = GetDataOffset(k);
    IndexHeader header;
    std::memcpy(&header, file.data() + index, sizeof header);
    if (static_cast<int>(header.channel) != channel) continue;
    const uint64_t count = (t.indexSize[k] - sizeof header) / sizeof(FrameIndexEntry);
    for (uint64_t i = 0; i < count; ++i) {
      FrameIndexEntry e;
      std::memcpy(&e, file.data() + index + sizeof header + i * sizeof e, sizeof e);
      if (!IsAudioType(e.type)) continue;
      audio.insert(audio.end(), file.begin() + static_cast<std::ptrdiff_t>(data + e.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(data + e.offset + e.size));
    }
  }
  return audio;
}

// The audio bytes that playback from the start presents for `channel`:
// a start lands on the second group of pictures (the seek goes to the group
// after the first picture later than the begin time), and the last picture
// of a recording, with the sound behind it, is never presented.
inline std::vector<uint8_t> AudioPlayedFromStart(const std::string& clip, int channel) {
  const std::vector<uint8_t> file = ReadWholeFile(clip);
  const CLIP_PAYLOAD_TABLE& t = GetClipPayloadTable();
  std::vector<uint8_t> audio;
  for (int k = 0; k < t.fileCount; ++k) {
    const uint64_t index = GetIndexOffset(k);
    const uint64_t data = GetDataOffset(k);
    IndexHeader header;
    std::memcpy(&header, file.data() + index, sizeof header);
    if (static_cast<int>(header.channel) != channel) continue;
    const uint64_t count = (t.indexSize[k] - sizeof header) / sizeof(FrameIndexEntry);
    std::vector<FrameIndexEntry> entries(count);
    std::memcpy(entries.data(), file.data() + index + sizeof header, count * sizeof(FrameIndexEntry));
    int64_t secondGroup = -1, lastVideo = -1, groups = 0;
    for (uint64_t i = 0; i < count; ++i) {
      if (IsAudioType(entries[i].type)) continue;
      lastVideo = static_cast<int64_t>(i);
      if (IsGopStartKind(KindBits(entries[i].type)) && ++groups == 2) secondGroup = static_cast<int64_t>(i);
    }
    for (int64_t i = secondGroup + 1; secondGroup >= 0 && i < lastVideo; ++i) {
      const FrameIndexEntry& e = entries[static_cast<size_t>(i)];
      if (!IsAudioType(e.type)) continue;
      audio.insert(audio.end(), file.begin() + static_cast<std::ptrdiff_t>(data + e.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(data + e.offset + e.size));
    }
  }
  return audio;
}

}  // namespace korvo::test
