// Helpers of the AVI writer tests: real coded pictures made by the ffmpeg
// program, a reader of the files we write, and ffprobe/ffmpeg as judges.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "export/avi_message_sink.h"

namespace korvo::test {

struct AccessUnit {
  std::vector<uint8_t> bytes;  // Annex B with 4-byte start codes
  bool key = false;            // opens with the parameter sets
};

enum class TestCodec { H264, H265, Mpeg4 };

// Encodes a test pattern and splits it into access units (cached per run).
// gop 1 gives key pictures only.
const std::vector<AccessUnit>& EncodedPictures(TestCodec codec, int width, int height, int frames,
                                               int gop);

// Runs `command` through the shell; stdout (and stderr when asked) into *out.
int RunCommand(const std::string& command, std::string* out, bool withStderr = true);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);
std::string MakeTempDir(const std::string& tag);

struct AviChunk {
  std::string tag;
  uint32_t flags = 0;
  uint32_t offset = 0;  // absolute position of the chunk header, as in idx1
  uint32_t length = 0;
  std::vector<uint8_t> data;
};

struct ParsedAvi {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> bytes;
  std::vector<AviChunk> chunks;  // in idx1 order, data read at the indexed offsets
  uint32_t idx1Position = 0;
  uint32_t Get32(size_t pos) const;
  uint16_t Get16(size_t pos) const;
  std::string Tag(size_t pos) const;
  std::vector<const AviChunk*> Video() const;
  std::vector<const AviChunk*> Audio() const;
};
// Walks the movi chunks from 2048 and the idx1 index and checks that they agree.
ParsedAvi ParseAvi(const std::string& path);

// `ffprobe -v error FILE` output (empty when the file reads cleanly).
std::string ProbeErrors(const std::string& path);
// key=value of the first stream of `type` ("v" or "a").
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& type);
// The bytes of all video packets in order, as ffmpeg demuxes them.
std::vector<uint8_t> DemuxedVideo(const std::string& path);

// Records the writer's messages (thread-safe).
class RecordingSink : public IAviMessageSink {
 public:
  struct Message {
    uint32_t id;
    uintptr_t wParam;
    intptr_t lParam;
  };
  void OnAviMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;
  std::vector<Message> Messages();
  int Count(uint32_t id, uintptr_t wParam, intptr_t lParam);

 private:
  std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace korvo::test
