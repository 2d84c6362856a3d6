// CDataFile: reads the bytes of frames from one recording's data segment.
//
// Contract:
// - SetFileOrdinal(k) before Open; Open is a plain open of the container, the
//   segment start and size come from the clip payload table.
// - ReadFrames(entries, audioOnly) empties both buffers and appends, in index
//   order, the bytes of every audio entry to the audio buffer and of every
//   other entry to the video buffer (video entries skipped when audioOnly).
//   It returns false as soon as a frame cannot be read in full from the
//   segment (one reaching past its end counts as unreadable: the bytes behind
//   it belong to another segment); the buffers then hold a partial batch
//   that must not be presented.
// - The buffers start at 512 KiB and only grow, to a batch's total size when
//   it does not fit; growth never exceeds what the file can hold.
// - Pointers into the buffers are valid until the next ReadFrames.
// Not internally locked: the owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/frame_index.h"

namespace korvo {

struct FrameBuffer {
  uint32_t capacity = 0;
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> bytes;
};

class CDataFile : public CFile {
 public:
  static constexpr uint32_t kInitialBufferCapacity = 0x80000;

  CDataFile();
  ~CDataFile() override = default;

  bool Open(const std::string& path, unsigned flags) override;
  bool ReadFrames(const std::vector<FrameIndexEntry>& entries, bool audioOnly);
  bool ReadFrames(const FrameIndexEntry* entries, size_t count, bool audioOnly);

  const uint8_t* videoBytes() const { return videoBuffer_.bytes.get(); }
  uint32_t videoLength() const { return videoBuffer_.length; }
  uint32_t videoCapacity() const { return videoBuffer_.capacity; }
  const uint8_t* audioBytes() const { return audioBuffer_.bytes.get(); }
  uint32_t audioLength() const { return audioBuffer_.length; }
  uint32_t audioCapacity() const { return audioBuffer_.capacity; }
  bool hasGopStart() const { return hasGopStart_; }

  int fileOrdinal() const { return fileOrdinal_; }
  void SetFileOrdinal(int k) { fileOrdinal_ = k; }

 private:
  bool EnsureCapacity(FrameBuffer& buffer, uint64_t total);

  int fileOrdinal_ = -1;
  uint64_t dataStart_ = 0;   // file offset of the segment
  uint64_t fileLength_ = 0;  // container size at Open
  uint64_t segmentLength_ = 0;  // bytes of the segment inside the container
  FrameBuffer videoBuffer_;
  FrameBuffer audioBuffer_;
  bool hasGopStart_ = false;
};

}  // namespace korvo
