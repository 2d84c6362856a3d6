// Builds small clip containers byte by byte for the store's unit tests and
// loads their trailer into the payload table through the real reader.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/payload.h"
#include "store/frame_index.h"

namespace korvo::test {

using Bytes = std::vector<uint8_t>;

inline void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline FrameIndexEntry Entry(uint32_t type, uint32_t seconds, uint32_t micros = 0, uint32_t size = 4,
                             uint32_t offset = 0) {
  return FrameIndexEntry{type, size, offset, seconds, micros};
}

struct Segments {
  Bytes data;
  Bytes index;
};

// An index segment: header (channel, DLS) and entries, plus `tail` raw bytes.
inline Bytes IndexSegment(uint32_t channel, const std::vector<FrameIndexEntry>& entries, Bytes tail = {},
                          uint32_t dlsFlag = 0, uint32_t dlsStart = 0, uint32_t dlsEnd = 0) {
  Bytes b;
  PutU32(b, 0xA5A5A5A5);
  PutU32(b, channel);
  PutU32(b, dlsFlag);
  PutU32(b, dlsStart);
  PutU32(b, dlsEnd);
  for (int i = 0; i < 5; ++i) PutU32(b, 0x5A5A5A5A);
  for (const FrameIndexEntry& e : entries) {
    PutU32(b, e.type);
    PutU32(b, e.size);
    PutU32(b, e.offset);
    PutU32(b, e.seconds);
    PutU32(b, e.microseconds);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A data segment holding every entry's bytes at its offset, the pattern
// byte i of entry j = (j * 31 + i) & 0xFF; entries' offsets are assigned.
inline Bytes DataSegmentFor(std::vector<FrameIndexEntry>& entries) {
  Bytes b;
  for (size_t j = 0; j < entries.size(); ++j) {
    entries[j].offset = static_cast<uint32_t>(b.size());
    for (uint32_t i = 0; i < entries[j].size; ++i) b.push_back(static_cast<uint8_t>((j * 31 + i) & 0xFF));
  }
  return b;
}

inline std::string TempPath(const std::string& name) {
  return std::string("/tmp/korvo_store_test_") + std::to_string(getpid()) + "_" + name;
}

// Writes image + segments + trailer to `path`; returns false on I/O failure.
inline bool WriteContainer(const std::string& path, const std::vector<Segments>& recordings,
                           size_t imageBytes = 64) {
  Bytes all(imageBytes, 0x7F);
  for (const Segments& s : recordings) {
    all.insert(all.end(), s.data.begin(), s.data.end());
    all.insert(all.end(), s.index.begin(), s.index.end());
  }
  PutU64(all, imageBytes);
  for (const Segments& s : recordings) {
    PutU64(all, s.data.size());
    PutU64(all, s.index.size());
  }
  PutU32(all, static_cast<uint32_t>(recordings.size()));
  PutU32(all, static_cast<uint32_t>(recordings.size()));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
  return std::fclose(f) == 0 && ok;
}

// Reads the container's trailer into the process-wide table.
inline bool LoadTable(const std::string& path) {
  PayloadCheck check = ReadClipPayload(path, nullptr, 0);
  if (check.status != PayloadStatus::Ok) return false;
  GetClipPayloadTable() = check.table;
  return true;
}

}  // namespace korvo::test
