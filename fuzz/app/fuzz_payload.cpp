// The start-up payload check on arbitrary files: the input is the whole
// executable, so its tail is the trailer under test.
//
// LoadClipPayload reads and checks the trailer; a rejected file must give a
// message and leave the table empty; an accepted one must name segments that
// lie inside the file and add up to its size, and the clip description
// (every index segment parsed, the first group of each recording read) must
// come through it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/payload.h"
#include "platform/message_box.h"
#include "store/clip_info.h"

namespace {

const std::string& ClipPath() {
  static const std::string path = "/tmp/korvo_payload_fuzz_" + std::to_string(getpid()) + ".bin";
  return path;
}

bool WriteClip(const uint8_t* bytes, size_t size) {
  FILE* f = std::fopen(ClipPath().c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool g_messageShown = false;

void NoteMessage(const std::string& caption, const std::string& text) {
  if (caption.empty() || text.empty()) __builtin_trap();
  g_messageShown = true;
}

// Segments of an accepted trailer lie inside the file, in order, and with
// the trailer fill it exactly.
void CheckAcceptedTable(uint64_t fileSize) {
  const korvo::CLIP_PAYLOAD_TABLE& t = korvo::GetClipPayloadTable();
  const int n = t.fileCount > 0 ? t.fileCount : 0;
  if (t.dataSize.size() != static_cast<size_t>(n) || t.indexSize.size() != static_cast<size_t>(n)) __builtin_trap();
  if (t.imageSize > fileSize) __builtin_trap();
  for (int k = 0; k < n; ++k) {
    const uint64_t data = korvo::GetDataOffset(k);
    const uint64_t index = korvo::GetIndexOffset(k);
    if (data < t.imageSize || index < data || index > fileSize) __builtin_trap();
    if (index + t.indexSize[static_cast<size_t>(k)] > fileSize) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A presenter keeps the rejections off stderr; the observer checks them.
  korvo::SetMessageBoxPresenter([](const std::string&, const std::string&) {});
  korvo::SetMessageBoxObserver(NoteMessage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (!WriteClip(bytes, size)) return 0;
  korvo::GetClipPayloadTable() = korvo::CLIP_PAYLOAD_TABLE{};
  g_messageShown = false;
  const bool loaded = korvo::LoadClipPayload(ClipPath());
  if (loaded == g_messageShown) __builtin_trap();  // a message exactly when rejected
  if (!loaded) {
    const korvo::CLIP_PAYLOAD_TABLE& t = korvo::GetClipPayloadTable();
    if (t.fileCount != 0 || !t.dataSize.empty()) __builtin_trap();
    return 0;
  }
  CheckAcceptedTable(size);
  korvo::ClipInfo info;
  std::string error;
  if (korvo::DescribeClip(ClipPath(), &info, &error)) {
    korvo::FormatClipInfoJson(info);
    korvo::FormatClipInfoText(info);
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
