// Annex B parsing: NAL units, access units and their index entries.
//
// Entries follow what a recorder writes: a key picture becomes a GopStart
// entry holding the parameter sets (H.264: SPS, PPS; H.265: VPS, SPS, PPS)
// and a KeyPicture entry holding the rest of the access unit, both at the
// same time; every other access unit is one Picture entry. Every NAL unit is
// written behind a four-byte start code whatever its length in the input.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "clip_model.h"
#include "recording_writer.h"

namespace korvo::clip {

// Splits an Annex B byte stream into NAL units (without start codes or
// trailing zero bytes). Bytes before the first start code are ignored.
std::vector<ByteSpan> SplitNalUnits(const uint8_t* data, size_t size);

// nal_unit_type of a NAL unit (H.264: header AND 0x1F; H.265: bits 1..6).
int NalUnitType(Codec codec, const ByteSpan& nal);

// Groups a stream of NAL units into access units.
class AccessUnitSplitter {
 public:
  using Sink = std::function<bool(const std::vector<ByteSpan>&)>;
  AccessUnitSplitter(Codec codec, Sink sink) : codec_(codec), sink_(std::move(sink)) {}
  bool Add(const ByteSpan& nal);
  // Hands over the last access unit; an access unit without a picture is dropped.
  bool Flush();

 private:
  Codec codec_;
  Sink sink_;
  std::vector<ByteSpan> current_;
  bool hasPicture_ = false;
};

// Turns access units into entries of a RecordingWriter.
class AccessUnitEmitter {
 public:
  AccessUnitEmitter(Codec codec, RecordingWriter& writer) : codec_(codec), writer_(writer) {}

  // Writes one access unit at `time`. Sets `written` false when the unit is
  // left out: pictures before the first key picture with known parameter
  // sets cannot be decoded by anyone. Access unit delimiters are dropped; a
  // key picture without parameter sets gets the last ones seen.
  bool Emit(const std::vector<ByteSpan>& accessUnit, Micros time, bool& written);

  int64_t gopStarts() const { return gopStarts_; }
  // Parameter sets and key picture of the first group, with four-byte start codes.
  const std::vector<uint8_t>& firstKeyBytes() const { return firstKey_; }

 private:
  Codec codec_;
  RecordingWriter& writer_;
  // Copies of the last VPS, SPS and PPS units seen, by rank (VPS, SPS, PPS).
  std::vector<std::vector<uint8_t>> parameterSets_[3];
  bool keySeen_ = false;
  int64_t gopStarts_ = 0;
  std::vector<uint8_t> firstKey_;
};

}  // namespace korvo::clip
