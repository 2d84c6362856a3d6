// Builds one recording: its data segment in a temporary file next to the clip
// and its index entries in memory (20 bytes each, small next to the data).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clip_model.h"

namespace korvo::clip {

// A run of bytes that is not owned.
struct ByteSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Supplies the audio blocks of a recording in time order.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Time of the next block; false when there is none left.
  virtual bool Peek(Micros& time) = 0;
  // Moves the next block into `bytes`; false on a read failure.
  virtual bool Take(std::vector<uint8_t>& bytes) = 0;
};

class RecordingWriter {
 public:
  RecordingWriter() = default;
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Creates the unnamed temporary data file inside `directory`.
  bool Open(const std::string& directory, std::string& error);
  // Audio blocks earlier than a video entry are written before it, so blocks
  // sit between the pictures in time order (a block at a picture's time follows it).
  void SetAudioSource(AudioSource* audio) { audio_ = audio; }
  // A video entry whose bytes are the given NAL units, each behind a
  // four-byte start code.
  bool AddVideoNals(uint32_t type, const std::vector<ByteSpan>& nals, Micros time);
  // A text-listed entry: byte i of entry j (`seed`) is (j*31 + i) & 0xFF;
  // time and type are written exactly as given.
  bool AddPatternEntry(uint32_t type, uint32_t seconds, uint32_t micros, uint32_t size, uint32_t seed);
  // Writes the audio blocks that are left; call once after the last picture.
  bool Finish();

  const std::vector<IndexEntry>& entries() const { return entries_; }
  std::vector<IndexEntry>& entries() { return entries_; }
  uint64_t dataBytes() const { return dataBytes_; }
  int64_t videoEntries() const { return videoCount_; }
  // The temporary file, flushed; valid until the writer is destroyed.
  int DataFd();
  const std::string& error() const { return error_; }

 private:
  bool WriteAudioBefore(Micros limit, bool all);
  bool WriteBytes(const void* p, size_t n);
  bool BeginEntry(uint32_t type, Micros time, uint64_t size);

  FILE* file_ = nullptr;
  AudioSource* audio_ = nullptr;
  std::vector<IndexEntry> entries_;
  std::vector<uint8_t> audioBlock_;
  std::vector<uint8_t> buffer_;  // stdio buffer of file_
  uint64_t dataBytes_ = 0;
  int64_t videoCount_ = 0;
  std::string error_;
};

// The tone of a synthesised recording: one block every 40 ms from `start`
// for `blocks` blocks, leaving out the blocks whose time after `start` falls
// in [gapBegin, gapEnd). Only the blocks with times in [from, to) are
// supplied, so a recording can be made in pieces.
class ToneAudioSource : public AudioSource {
 public:
  ToneAudioSource(Micros start, int64_t blocks, Micros gapBegin, Micros gapEnd, int channel, Micros from,
                  Micros to, bool noise = false);
  bool Peek(Micros& time) override;
  bool Take(std::vector<uint8_t>& bytes) override;

 private:
  void SkipGap();
  Micros start_;
  int64_t blocks_;
  int64_t next_ = 0;
  Micros gapBegin_, gapEnd_;
  Micros to_;
  double frequency_;
  bool noise_;
};

// A raw mu-law file cut into 320-byte blocks every 40 ms from `start`; a
// shorter last block keeps its length.
class FileAudioSource : public AudioSource {
 public:
  ~FileAudioSource() override;
  bool Open(const std::string& path, Micros start, std::string& error);
  bool Peek(Micros& time) override;
  bool Take(std::vector<uint8_t>& bytes) override;

 private:
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  Micros start_ = 0;
  int64_t next_ = 0;
};

// G.711 mu-law of one 16-bit linear sample.
uint8_t EncodeMuLaw(int16_t sample);

}  // namespace korvo::clip
