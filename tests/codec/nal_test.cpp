// Start-code helpers, called both through their bounded forms and through
// the names the executable exports.
#include "codec/nal.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Each row passes one input through the exported DecodeNal. A 03 after two zeros is dropped only
// when another byte follows, so {0, 0, 3} comes back whole. Dropping one also restarts the zero
// count: in {0, 0, 3, 3} the first 03 goes and the second stays as data.
TEST(DecodeNal, RemovesEmulationPreventionBytes) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"03 before a byte", {0, 0, 3, 1}, {0, 0, 1}},
      {"03 ending the input", {0, 0, 3}, {0, 0, 3}},
      {"two in a row", {0, 0, 3, 0, 0, 3, 5}, {0, 0, 0, 0, 5}},
      {"03 followed by 03", {0, 0, 3, 3}, {0, 0, 3}},
      {"single zero before 03", {7, 0, 3, 1}, {7, 0, 3, 1}},
      {"empty", {}, {}},
      {"last three bytes", {9, 0, 0, 3}, {9, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes src = c.in;
    // Output never grows beyond the input, so one extra byte is enough for a guard. It also gives
    // the empty case a real destination pointer.
    Bytes dst(src.size() + 1, 0xEE);
    const unsigned n = ::DecodeNal(src.data(), dst.data(), static_cast<unsigned>(src.size()));
    // Must be an ASSERT: the next line builds a range from n, which has to lie inside dst.
    ASSERT_EQ(n, c.out.size());
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + n), c.out);
    EXPECT_EQ(dst[src.size()], 0xEE) << "wrote past the source length";
  }
}

// The eight source bytes decode to seven, since the 03 before 4 is dropped. Capacities 0 to 6 cut
// the output short, while 7 and 8 both yield 7.
TEST(DecodeNal, StopsAtTheDestinationCapacity) {
  const Bytes src = {1, 2, 0, 0, 3, 4, 5, 6};
  for (size_t capacity = 0; capacity <= 8; ++capacity) {
    // Four guard bytes follow the stated capacity, so an overrun lands in memory the test owns and
    // can be checked.
    Bytes dst(capacity + 4, 0xEE);
    const size_t n = DecodeNal(src.data(), src.size(), dst.data(), capacity);
    EXPECT_EQ(n, std::min<size_t>(capacity, 7));
    for (size_t i = capacity; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << capacity;
  }
}

// A 160-byte buffer beginning with an SPS header, with a second NAL unit
// placed as a case asks.
Bytes SpsBuffer(int secondAt, uint8_t secondHeader, bool threeByteCode, size_t size = 160) {
  // The filler is non-zero, so no start code can appear by accident. Size must be at least 5 for
  // the first header.
  Bytes b(size, 0x5A);
  b[0] = 0; b[1] = 0; b[2] = 0; b[3] = 1; b[4] = 0x67;
  // A negative position means no second unit. Otherwise the caller must leave room for the start
  // code and header, as these writes are not bounds checked.
  if (secondAt >= 0) {
    size_t at = static_cast<size_t>(secondAt);
    if (threeByteCode) {
      b[at] = 0; b[at + 1] = 0; b[at + 2] = 1; b[at + 3] = secondHeader;
    } else {
      b[at] = 0; b[at + 1] = 0; b[at + 2] = 0; b[at + 3] = 1; b[at + 4] = secondHeader;
    }
  }
  return b;
}

// Types are compared after masking, without a shift: 0x67 AND 0x1F is 7, 0x68 AND 0x1F is 8. With
// the H.265 mask 0x7E, the same 0x67 becomes 0x66 and 0x44 stays 68. The length limit applies to
// where the next start code begins, so a PPS at 127 counts although its header sits at 131.
TEST(CalcNalLength, MeasuresUpToTheNextUnitOfTheAskedType) {
  struct Case {
    const char* name;
    Bytes buffer;
    int maxLength, first, next, mask;
    int expected;
  };
  Bytes threeByteStart = SpsBuffer(20, 0x68, false);
  // Dropping one zero leaves a three-byte start code at the front, which is answered with -1
  // rather than a length.
  threeByteStart.erase(threeByteStart.begin());  // 00 00 01 67 ...
  const Case cases[] = {
      {"PPS at 20", SpsBuffer(20, 0x68, false), 128, 7, 8, 0x1F, 20},
      {"no PPS within 128", SpsBuffer(-1, 0, false), 128, 7, 8, 0x1F, 128},
      {"three-byte start code at B", threeByteStart, 128, 7, 8, 0x1F, -1},
      {"PPS behind a three-byte start code", SpsBuffer(20, 0x68, true), 128, 7, 8, 0x1F, 128},
      {"first type differs", SpsBuffer(20, 0x68, false), 128, 8, 8, 0x1F, -1},
      {"next unit of another type", SpsBuffer(20, 0x65, false), 128, 7, 8, 0x1F, 128},
      {"PPS at 127 is inside", SpsBuffer(127, 0x68, false), 128, 7, 8, 0x1F, 127},
      {"PPS at 128 is outside", SpsBuffer(128, 0x68, false), 128, 7, 8, 0x1F, 128},
      {"max length 0", SpsBuffer(20, 0x68, false), 0, 7, 8, 0x1F, 0},
      {"max length negative", SpsBuffer(20, 0x68, false), -5, 7, 8, 0x1F, 0},
      {"H.265 mask", SpsBuffer(20, 0x44, false), 128, 0x66 & 0x7E, 68, 0x7E, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.buffer;
    // The exported form returns unsigned, so the cast is needed to compare its failure value with
    // -1. It is given no buffer size; the 160-byte buffers leave room to read a header beyond
    // offset 128.
    EXPECT_EQ(static_cast<int>(::CalcNalLength(b.data(), c.maxLength, c.first, c.next, c.mask)),
              c.expected);
    EXPECT_EQ(CalcNalLength(b.data(), b.size(), c.maxLength, c.first, c.next, c.mask), c.expected);
  }
}

// Here the buffer is shorter than the 128-byte range, so its size becomes the limit. A unit counts
// only if its header is inside too: in 40 bytes, a start code at 35 has its header at 39 and is
// found, but one at 36 needs byte 40 and the result is 40.
TEST(CalcNalLength, BoundedFormStopsAtTheBufferEnd) {
  struct Case {
    const char* name;
    size_t size;
    int secondAt;
    int expected;
  };
  const Case cases[] = {
      {"shorter than the range, no PPS", 40, -1, 40},
      {"PPS header is the last byte", 40, 35, 35},
      {"PPS header would be past the end", 40, 36, 40},
      {"only the start code and header", 5, -1, 5},
      {"start code without header", 4, -1, -1},
      {"empty", 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built at 64 bytes and trimmed afterwards, so a second unit can be written across the point
    // where the tested buffer ends.
    Bytes b = SpsBuffer(-1, 0, false, 64);
    if (c.secondAt >= 0) {
      size_t at = static_cast<size_t>(c.secondAt);
      b[at] = 0; b[at + 1] = 0; b[at + 2] = 0; b[at + 3] = 1;
      if (at + 4 < b.size()) b[at + 4] = 0x68;
    }
    // An exactly sized copy, so a sanitizer build sees any read beyond it.
    Bytes exact(b.begin(), b.begin() + static_cast<long>(c.size));
    EXPECT_EQ(CalcNalLength(exact.data(), exact.size(), 128, 7, 8, 0x1F), c.expected);
  }
}

TEST(GetCodecType, ClassifiesStartCodesAndKeyFrames) {
  // Differs from both flag values, 0 and 1, so it shows that an unrecognised payload leaves the
  // caller's flag alone.
  constexpr int kUntouched = 77;
  struct Case {
    Bytes payload;
    int codec;
    int flag;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0x67}, 2, 1},  // H.264 SPS
      {{0, 0, 0, 1, 0x06}, 2, 1},  // H.264 SEI
      {{0, 0, 0, 1, 0x40}, 2, 1},  // H.265 VPS
      {{0, 0, 0, 1, 0x42}, 2, 1},  // H.265 SPS
      {{0, 0, 0, 1, 0x41}, 2, 1},  // 0x41 AND 0x7E is 0x40
      {{0, 0, 0, 1, 0x65}, 2, 0},  // H.264 IDR slice: not a GOP start
      {{0, 0, 0, 1, 0x61}, 2, 0},
      {{0, 0, 0, 1, 0x02}, 2, 0},  // H.265 TRAIL_R slice
      {{0, 0, 0, 1, 0x26}, 2, 1},  // H.265 IDR slice: 0x26 AND 0x1F is the H.264 SEI
      {{0, 0, 1, 0xB0}, 0, 1},     // visual object sequence
      {{0, 0, 1, 0xB2}, 0, 0},
      {{0, 0, 1, 0xB3}, 0, 0},
      {{0, 0, 1, 0xB6}, 0, 0},
      {{0, 0, 1, 0xB5}, -1, kUntouched},
      {{1, 0, 0, 1, 0x67}, -1, kUntouched},
      {{0, 1, 0, 1, 0x67}, -1, kUntouched},
      {{0, 0, 2, 1, 0x67}, -1, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.payload));
    Bytes padded = c.payload;
    // The exported form takes no length, so short payloads are padded to keep its reads inside the
    // buffer. The bounded call below gets the unpadded bytes.
    padded.resize(8, 0xAA);
    int flag = kUntouched;
    EXPECT_EQ(::GetCodecType(reinterpret_cast<char*>(padded.data()), &flag), c.codec);
    EXPECT_EQ(flag, c.flag);
    // Reset so that a flag written by the first call cannot pass for one written by the second.
    flag = kUntouched;
    EXPECT_EQ(static_cast<int>(GetCodecType(c.payload.data(), c.payload.size(), &flag)), c.codec);
    EXPECT_EQ(flag, c.flag);
  }
}

TEST(GetCodecType, TooShortPayloadsAreNotRecognised) {
  // {0, 0, 0, 1} is a complete start code but lacks the fifth byte that would hold the header.
  // Four bytes suffice only for the 00 00 01 form, whose code is the fourth byte.
  const Bytes payloads[] = {{}, {0}, {0, 0}, {0, 0, 0}, {0, 0, 0, 1}};
  for (const Bytes& p : payloads) {
    Bytes exact = p;
    int flag = 5;
    EXPECT_EQ(GetCodecType(exact.data(), exact.size(), &flag), VideoCodec::kUnknown) << exact.size();
    EXPECT_EQ(flag, 5);
  }
}

// The header must equal 0x40 exactly. 0x41 gives 0 here, whereas GetCodecType masks it to 0x40 and
// sets its flag. A three-byte start code is not accepted either.
TEST(ParseCodecType, RecognisesAnH265VpsOnly) {
  struct Case {
    Bytes payload;
    unsigned expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0x40, 0x01}, 1},
      {{0, 0, 0, 1, 0x42, 0x01}, 0},
      {{0, 0, 0, 1, 0x41, 0x01}, 0},
      {{0, 0, 1, 0x40, 0x01, 0x00}, 0},
      {{0, 0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    Bytes exact = c.payload;
    EXPECT_EQ(ParseCodecType(exact.data(), exact.size()), c.expected);
    Bytes padded = c.payload;
    // Zero padding supplies a header of 0 for the bare start code, so the form without a length
    // also answers 0.
    padded.resize(8, 0);
    EXPECT_EQ(::ParseCodecType(padded.data()), c.expected);
  }
}

// The player executable exports these four by name; any executable that
// links the codec library does, this test included.
TEST(ExportedFunctions, AreFoundByNameInTheDynamicSymbolTable) {
  using DecodeNalFn = unsigned (*)(unsigned char*, unsigned char*, unsigned);
  using CalcNalLengthFn = unsigned (*)(unsigned char*, int, int, int, int);
  using ParseCodecTypeFn = unsigned (*)(unsigned char*);
  using GetCodecTypeFn = int (*)(char*, int*);

  // The cast is unchecked, so each pointer type has to match the exported signature by hand. The
  // lookup uses the plain name, so it fails if the function is exported under a C++ mangled one.
  auto decodeNal = reinterpret_cast<DecodeNalFn>(dlsym(RTLD_DEFAULT, "DecodeNal"));
  auto calcNalLength = reinterpret_cast<CalcNalLengthFn>(dlsym(RTLD_DEFAULT, "CalcNalLength"));
  auto parseCodecType = reinterpret_cast<ParseCodecTypeFn>(dlsym(RTLD_DEFAULT, "ParseCodecType"));
  auto getCodecType = reinterpret_cast<GetCodecTypeFn>(dlsym(RTLD_DEFAULT, "GetCodecType"));
  // Stop here on a missing symbol, because the calls below would go through a null pointer.
  ASSERT_NE(decodeNal, nullptr);
  ASSERT_NE(calcNalLength, nullptr);
  ASSERT_NE(parseCodecType, nullptr);
  ASSERT_NE(getCodecType, nullptr);

  unsigned char src[] = {0, 0, 3, 1};
  unsigned char dst[4] = {};
  EXPECT_EQ(decodeNal(src, dst, 4), 3u);
  Bytes sps = SpsBuffer(20, 0x68, false);
  EXPECT_EQ(static_cast<int>(calcNalLength(sps.data(), 128, 7, 8, 0x1F)), 20);
  unsigned char vps[] = {0, 0, 0, 1, 0x40, 1};
  EXPECT_EQ(parseCodecType(vps), 1u);
  // 0x41 reaches the key-frame flag only through the 0x7E mask, and flag starts at 0, so reading 1
  // afterwards proves that the call wrote it.
  char key[] = {0, 0, 0, 1, 0x41, 0};
  int flag = 0;
  EXPECT_EQ(getCodecType(key, &flag), 2);
  EXPECT_EQ(flag, 1);
}

}  // namespace
}  // namespace korvo
