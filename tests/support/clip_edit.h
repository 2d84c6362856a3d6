// Opens a clip made by korvo-clip into its parts (player image, per
// recording the index header, entries and data segment), lets a test change
// them, and writes them back as a clip, with a trailer that fits unless the
// test breaks it on purpose.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/frame_index.h"

namespace korvo::test {

struct EditableRecording {
  std::vector<uint8_t> header;             // the 40-byte index header
  std::vector<FrameIndexEntry> entries;
  std::vector<uint8_t> indexTail;          // bytes behind the last whole entry
  std::vector<uint8_t> data;               // the data segment

  uint32_t Channel() const { return Get32(1); }
  void SetChannel(uint32_t channel) { Set32(4, channel); }

  // The bytes of entry i (empty when it does not lie inside the segment).
  std::vector<uint8_t> FrameBytes(size_t i) const {
    const FrameIndexEntry& e = entries[i];
    if (uint64_t{e.offset} + e.size > data.size()) return {};
    return {data.begin() + e.offset, data.begin() + e.offset + e.size};
  }
  // Replaces entry i's bytes; the data segment is laid out afresh, entry by
  // entry in index order, so every offset and size fits again.
  void ReplaceFrameBytes(size_t i, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> rebuilt;
    for (size_t j = 0; j < entries.size(); ++j) {
      const std::vector<uint8_t> b = j == i ? bytes : FrameBytes(j);
      entries[j].offset = static_cast<uint32_t>(rebuilt.size());
      entries[j].size = static_cast<uint32_t>(b.size());
      rebuilt.insert(rebuilt.end(), b.begin(), b.end());
    }
    data = std::move(rebuilt);
  }
  // The first entry of a kind (ClassifyFrame) at or after `from`, or size().
  size_t Find(FrameKind kind, size_t from = 0) const {
    for (size_t i = from; i < entries.size(); ++i) {
      if (ClassifyFrame(entries[i].type) == kind) return i;
    }
    return entries.size();
  }

  uint32_t Get32(size_t word) const {
    uint32_t v;
    std::memcpy(&v, header.data() + word * 4, 4);
    return v;
  }
  void Set32(size_t at, uint32_t v) { std::memcpy(header.data() + at, &v, 4); }
};

struct EditableClip {
  std::vector<uint8_t> image;
  std::vector<EditableRecording> recordings;
  int extraPairs = 0;  // unused trailer pairs behind the used ones (all zero)

  // Reads a clip whose trailer and segments are consistent; false otherwise.
  bool Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 16) return false;
    const int32_t n = static_cast<int32_t>(U32(b, b.size() - 8));
    const int32_t e = static_cast<int32_t>(U32(b, b.size() - 4));
    if (n < 0 || e < n || 16u * (uint64_t(e) + 1) > b.size()) return false;
    size_t t = b.size() - 16u * (static_cast<size_t>(e) + 1);
    const uint64_t imageSize = U64(b, t);
    image.assign(b.begin(), b.begin() + static_cast<ptrdiff_t>(imageSize));
    uint64_t at = imageSize;
    recordings.clear();
    for (int32_t k = 0; k < n; ++k) {
      const uint64_t d = U64(b, t + 8 + 16u * k), i = U64(b, t + 16 + 16u * k);
      if (at + d + i > b.size() || i < 40) return false;
      EditableRecording r;
      r.data.assign(b.begin() + at, b.begin() + at + d);
      const size_t indexStart = at + d;
      r.header.assign(b.begin() + indexStart, b.begin() + indexStart + 40);
      const size_t count = (i - 40) / 20;
      for (size_t j = 0; j < count; ++j) {
        FrameIndexEntry entry;
        std::memcpy(&entry, b.data() + indexStart + 40 + j * 20, 20);
        r.entries.push_back(entry);
      }
      r.indexTail.assign(b.begin() + indexStart + 40 + count * 20, b.begin() + indexStart + i);
      recordings.push_back(std::move(r));
      at += d + i;
    }
    extraPairs = e - n;
    return true;
  }

  // The clip's bytes with a trailer that adds up.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b = image;
    std::vector<uint64_t> sizes;
    for (const EditableRecording& r : recordings) {
      b.insert(b.end(), r.data.begin(), r.data.end());
      const size_t indexStart = b.size();
      b.insert(b.end(), r.header.begin(), r.header.end());
      for (const FrameIndexEntry& e : r.entries) {
        const auto* p = reinterpret_cast<const uint8_t*>(&e);
        b.insert(b.end(), p, p + sizeof e);
      }
      b.insert(b.end(), r.indexTail.begin(), r.indexTail.end());
      sizes.push_back(r.data.size());
      sizes.push_back(b.size() - indexStart);
    }
    Put64(b, image.size());
    for (uint64_t s : sizes) Put64(b, s);
    for (int k = 0; k < extraPairs; ++k) {
      Put64(b, 0);
      Put64(b, 0);
    }
    Put32(b, static_cast<uint32_t>(recordings.size()));
    Put32(b, static_cast<uint32_t>(recordings.size() + extraPairs));
    return b;
  }

  static bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out.good() && chmod(path.c_str(), 0755) == 0;
  }
  bool Save(const std::string& path) const { return Write(path, Bytes()); }

  // Recording k as a recorder's local backup holds it: "<names[k]>.h264"
  // (the data segment) and "<names[k]>.index" (header, entries, tail) in
  // `folder`. An empty name leaves the recording out.
  bool SaveRecordingFiles(const std::string& folder, const std::vector<std::string>& names) const {
    for (size_t k = 0; k < recordings.size() && k < names.size(); ++k) {
      if (names[k].empty()) continue;
      const EditableRecording& r = recordings[k];
      std::vector<uint8_t> index = r.header;
      for (const FrameIndexEntry& e : r.entries) {
        const auto* p = reinterpret_cast<const uint8_t*>(&e);
        index.insert(index.end(), p, p + sizeof e);
      }
      index.insert(index.end(), r.indexTail.begin(), r.indexTail.end());
      if (!Write(folder + "/" + names[k] + ".h264", r.data) || !Write(folder + "/" + names[k] + ".index", index)) {
        return false;
      }
    }
    return true;
  }

  static uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  static uint64_t U64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
  }
  static void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void Put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

}  // namespace korvo::test
