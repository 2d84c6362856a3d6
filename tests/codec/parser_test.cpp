// Parameter-set parsers on hand-built parameter sets and on parameter sets
// written by libx264 and libx265.
#include "codec/codec_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "codec/codec_fixtures.h"
#include "codec/nal.h"
#include "codec/shown_picture_size.h"

namespace korvo {
namespace {

using test::Bytes;
using test::H264SpsFields;

// Drives the H.264 and H.265 parsers from single header bytes up to whole key frames, checking
// return codes, sizes and outputs that must stay untouched. The first tests use byte arrays
// written in place. The hand-built SPS tests edit an H264SpsFields, let BuildH264KeyFrame turn it
// into a payload and parse that. The encoder tests get their payload from EncodeKeyFrame and
// compare coded size, shown size and codec on the same bytes. Where a test must tell an output
// left alone from one set to 0, the output starts at kUnset.
constexpr int kUnset = -7;

TEST(GetNalKind, MapsHeaderBytesOfBothCodecs) {
  struct Case {
    uint8_t header;
    int h264;
    int h265;
  };
  // H.264 keeps the type in the low five bits of the header, H.265 in the six bits below the top
  // one, so one byte can be valid in both. 0x45 is type 5 (IDR) in H.264 and 0x45 >> 1 = 34 (PPS)
  // in H.265; 0x26 is 6 (SEI) and 19 (IDR).
  const Case cases[] = {
      {0x67, kNalSps, kNalOther}, {0x68, kNalPps, kNalOther}, {0x06, kNalSei, kNalOther},
      {0x65, kNalIdr, kNalOther}, {0x45, kNalIdr, kNalPps},   {0x25, kNalIdr, kNalOther},
      {0x41, kNalSlice, kNalVps}, {0x40, kNalOther, kNalVps}, {0x42, kNalOther, kNalSps},
      {0x44, kNalOther, kNalPps}, {0x4E, kNalOther, kNalSei}, {0x26, kNalSei, kNalIdr},
      {0x02, kNalOther, kNalSlice}, {0x18, kNalAggregation, kNalOther},
      {0x1C, kNalFragment, kNalOther}, {0x62, kNalOther, kNalFragment},
      {0x00, kNalOther, kNalOther},
  };
  CH264Parser h264;
  CH265Parser h265;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.header));
    EXPECT_EQ(h264.GetNalKind(&c.header), c.h264);
    EXPECT_EQ(h265.GetNalKind(&c.header), c.h265);
  }
  EXPECT_EQ(h264.GetCodecId(), VideoCodec::kH264);
  EXPECT_EQ(h265.GetCodecId(), VideoCodec::kH265);
}

TEST(FragmentsAndSlices, RebuildHeadersAndStartBits) {
  CH264Parser h264;
  CH265Parser h265;
  const uint8_t fuA[] = {0x7C, 0x85};  // nri 3, FU-A; start bit, IDR
  uint8_t out[2] = {};
  EXPECT_EQ(h264.BuildFragmentHeader(fuA, sizeof fuA, out), 1);
  // The rebuilt byte joins the nri bits of the first byte with the type from the second: 0x60 | 5
  // = 0x65.
  EXPECT_EQ(out[0], 0x65);
  const uint8_t fu[] = {0x62, 0x01, 0x93};  // FU, start bit, type 19
  EXPECT_EQ(h265.BuildFragmentHeader(fu, sizeof fu, out), 2);
  // H.265 has a two-byte NAL header: type 19 shifted left by one gives 0x26, and the second byte
  // is carried over. With only two bytes there is no FU header to take the type from, so the call
  // below returns 0.
  EXPECT_EQ(out[0], 0x26);
  EXPECT_EQ(out[1], 0x01);
  EXPECT_EQ(h265.BuildFragmentHeader(fu, 2, out), 0);

  const uint8_t slice264[] = {0x65, 0xB8};
  // The top bit of the byte after the header marks the first slice of a picture in both codecs:
  // H.264 codes first_mb_in_slice 0 as a single 1 bit, H.265 has a flag there. The header is one
  // byte in H.264 and two in H.265, so a one-byte H.264 slice has nothing to read and gives 0.
  EXPECT_EQ(h264.GetSliceStartBits(slice264, 2), 0xA0);
  EXPECT_EQ(h264.GetSliceStartBits(slice264, 1), 0);
  const uint8_t slice265[] = {0x26, 0x01, 0xAF};
  EXPECT_EQ(h265.GetSliceStartBits(slice265, 3), 0x80);
}

TEST(CalcPpsLength, FallsBackToTheSliceBehindALongPps) {
  // SPS, then a PPS and an SEI at 30, or a long PPS with the IDR at 280.
  auto build = [](bool longPps) {
    // The 0x11 filler can't form a start code, so the only NAL starts in the buffer are at 0 and
    // at nextAt.
    Bytes b(300, 0x11);
    const uint8_t pps[] = {0, 0, 0, 1, 0x68};
    std::copy(std::begin(pps), std::end(pps), b.begin());
    const size_t nextAt = longPps ? 280 : 30;
    const uint8_t next[] = {0, 0, 0, 1, static_cast<uint8_t>(longPps ? 0x65 : 0x06)};
    std::copy(std::begin(next), std::end(next), b.begin() + static_cast<long>(nextAt));
    return b;
  };
  CH264Parser h264;
  int kind = 0;
  Bytes shortPps = build(false);
  EXPECT_EQ(h264.CalcPpsLength(shortPps.data(), shortPps.size(), &kind), 30);
  EXPECT_EQ(kind, kNalSei);
  Bytes longPps = build(true);
  // The length for the long PPS is 260, not the 280 bytes up to the IDR, while the short one gives
  // the exact distance of 30. The kind is that of the NAL found behind the PPS in both cases.
  EXPECT_EQ(h264.CalcPpsLength(longPps.data(), longPps.size(), &kind), 260);
  EXPECT_EQ(kind, kNalIdr);
}

// ---- H.264 SPS, hand-built ----

struct SpsCase {
  const char* name;
  H264SpsFields fields;
  int parseResult;
  int width;   // kUnset: outputs unchanged
  int height;
};

TEST(H264Sps, ReadsTheCodedSizeOrFails) {
  // Each case edits a fresh default H264SpsFields, so a row names just what differs from the
  // 352x288 baseline.
  auto fields = [](auto edit) {
    H264SpsFields f;
    edit(f);
    return f;
  };
  const SpsCase cases[] = {
      {"baseline 352x288", fields([](H264SpsFields&) {}), 0, 352, 288},
      {"level 0 needs emulation prevention",
       fields([](H264SpsFields& f) { f.levelIdc = 0; f.widthInMbsMinus1 = 0; }), 0, 16, 288},
      {"sps id 31", fields([](H264SpsFields& f) { f.spsId = 31; }), 0, 352, 288},
      {"sps id 32", fields([](H264SpsFields& f) { f.spsId = 32; }), -1, kUnset, kUnset},
      {"poc type 1 with a cycle",
       fields([](H264SpsFields& f) { f.pocType = 1; f.pocCycle = 5; }), 0, 352, 288},
      {"poc type 2", fields([](H264SpsFields& f) { f.pocType = 2; }), 0, 352, 288},
      {"poc type 3", fields([](H264SpsFields& f) { f.pocType = 3; }), -1, kUnset, kUnset},
      {"high profile with scaling lists",
       fields([](H264SpsFields& f) {
         // Profile 100 puts extra fields and the scaling lists ahead of the size, so a wrong step
         // through them would spoil the numbers: (119 + 1) * 16 = 1920 and (67 + 1) * 16 = 1088.
         f.profileIdc = 100; f.scalingMatrix = true;
         f.widthInMbsMinus1 = 119; f.heightInMapUnitsMinus1 = 67;
       }), 0, 1920, 1088},
      {"profile 44", fields([](H264SpsFields& f) { f.profileIdc = 44; }), 0, 352, 288},
      {"field coding reports map units",
       fields([](H264SpsFields& f) {
         // With frameMbsOnly false a map unit covers two macroblock rows of the frame, yet the
         // parser reports (17 + 1) * 16 = 288 without doubling it. The 720 rule is applied later,
         // by the probe functions.
         f.frameMbsOnly = false; f.widthInMbsMinus1 = 44; f.heightInMapUnitsMinus1 = 17;
       }), 0, 720, 288},
      {"16384x16384",
       fields([](H264SpsFields& f) {
         f.widthInMbsMinus1 = 1023; f.heightInMapUnitsMinus1 = 1023;
       }), 0, 16384, 16384},
      {"width beyond an int",
       fields([](H264SpsFields& f) { f.widthInMbsMinus1 = (uint64_t{1} << 32) - 2; }), -1,
       kUnset, kUnset},
  };
  CH264Parser parser;
  for (const SpsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes payload = test::BuildH264KeyFrame(c.fields);
    const int n = parser.CalcSpsLength(payload.data(), payload.size());
    ASSERT_GT(n, 5);
    int w = kUnset;
    int h = kUnset;
    // ParseSps starts at the NAL header, hence the step over the four-byte start code. On -1 both
    // outputs must still hold kUnset.
    EXPECT_EQ(parser.ParseSps(payload.data() + 4, n, &w, &h), c.parseResult);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    // GetPictureSize reports the parameter sets even when the SPS gives no
    // size; the outputs then keep what they held.
    w = kUnset;
    h = kUnset;
    EXPECT_EQ(parser.GetPictureSize(payload.data(), payload.size(), &w, &h), 1);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

// The profile line is debug output: silent by default, on with KORVO_DEBUG.
TEST(H264Sps, WritesTheProfileLineToTheDebugLogOnly) {
  H264SpsFields f;
  f.profileIdc = 100;
  const Bytes payload = test::BuildH264KeyFrame(f);
  int w = 0;
  int h = 0;
  // A KORVO_DEBUG inherited from the shell would make the first half fail, so it is removed before
  // the first capture.
  unsetenv("KORVO_DEBUG");
  ::testing::internal::CaptureStderr();
  CH264Parser().GetPictureSize(payload.data(), payload.size(), &w, &h);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The variable changes between two calls in one process, so the test fails if the setting is
  // read once and cached.
  setenv("KORVO_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  CH264Parser().GetPictureSize(payload.data(), payload.size(), &w, &h);
  // The match is exact, spelling and newline included, so any other output on stderr fails as
  // well.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "i_progile_idc = 100\n");
  // Later tests in the same process would otherwise run with debug output on.
  unsetenv("KORVO_DEBUG");
}

TEST(H264Sps, TruncatedPayloadsNeverReadPastTheirEnd) {
  H264SpsFields f;
  f.profileIdc = 100;
  f.scalingMatrix = true;
  const Bytes full = test::BuildH264KeyFrame(f);
  CH264Parser parser;
  // Goes through each prefix, from empty to the whole payload. As each copy has its own
  // allocation, a memory checker can catch a read past the cut.
  for (size_t size = 0; size <= full.size(); ++size) {
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(size));  // exact allocation
    int w = 0;
    int h = 0;
    const int found = parser.GetPictureSize(cut.data(), cut.size(), &w, &h);
    // Five bytes are the four-byte start code plus the NAL header, enough to recognise the SPS.
    // The size may still be missing then, so w and h are only required not to turn negative.
    EXPECT_EQ(found, size >= 5 ? 1 : 0) << size;
    EXPECT_GE(w, 0);
    EXPECT_GE(h, 0);
  }
}

TEST(H264Sps, PayloadsWithoutALeadingSpsGiveNoSize) {
  const Bytes payloads[] = {
      {0, 0, 0, 1, 0x65, 0x88, 0x84},           // IDR slice
      {0, 0, 1, 0x67, 0x42, 0, 0x1E, 0xF4},     // three-byte start code
      {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01},     // H.265 VPS
  };
  CH264Parser parser;
  for (const Bytes& p : payloads) {
    int w = kUnset;
    int h = kUnset;
    // 0 means no SPS was recognised at the front, unlike the 1 that GetPictureSize gives for an
    // SPS it recognises but can't get a size from.
    EXPECT_EQ(parser.GetPictureSize(p.data(), p.size(), &w, &h), 0);
    EXPECT_EQ(w, kUnset);
  }
}

TEST(ProbeH264PictureSize, CopiesTheSpsAndAppliesThe720Rule) {
  struct Case {
    const char* name;
    H264SpsFields fields;
    int result, width, height;
  };
  H264SpsFields d1;
  // 45 * 16 = 720 wide and the default 288 high, which the 720 rule turns into 576.
  d1.frameMbsOnly = false;
  d1.widthInMbsMinus1 = 44;
  H264SpsFields badId;
  badId.spsId = 32;
  H264SpsFields cif;
  const Case cases[] = {
      {"CIF", cif, 0, 352, 288},
      {"interlaced D1", d1, 0, 720, 576},
      {"sps id 32 gives no size", badId, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes payload = test::BuildH264KeyFrame(c.fields);
    uint8_t rbsp[kNalRbspBufferSize];
    NalRbsp nal;
    // The caller supplies the buffer for the unescaped SPS, so rbsp has to outlive the use of nal.
    nal.rbsp = rbsp;
    int w = kUnset;
    int h = kUnset;
    EXPECT_EQ(ProbeH264PictureSize(payload.data(), payload.size(), &nal, &w, &h), c.result);
    // For sps id 32 the probe still returns 0 but sets both outputs to 0, where ParseSps returns
    // -1 and leaves them alone.
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(nal.nalUnitType, 7);
    EXPECT_EQ(nal.nalRefIdc, 3);
    EXPECT_GT(nal.length, 3);
    // The copy starts behind the NAL header, so its first byte is the profile; type and nri are
    // reported in nal instead.
    EXPECT_EQ(rbsp[0], c.fields.profileIdc);
  }
}

TEST(ProbeH264PictureSize, NeedsAnSpsFollowedByAPps) {
  Bytes noPps(200, 0x55);
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
  std::copy(std::begin(sps), std::end(sps), noPps.begin());
  Bytes ppsTooFar = noPps;
  const uint8_t pps[] = {0, 0, 0, 1, 0x68};
  // The PPS lies whole inside the 200 bytes, so its distance from the start is what makes the
  // probe fail, not a cut-off NAL.
  std::copy(std::begin(pps), std::end(pps), ppsTooFar.begin() + 129);
  const Bytes notSps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  uint8_t rbsp[kNalRbspBufferSize];
  for (const Bytes* p : std::vector<const Bytes*>{&noPps, &ppsTooFar, &notSps}) {
    NalRbsp nal;
    nal.rbsp = rbsp;
    int w = kUnset;
    int h = kUnset;
    EXPECT_EQ(ProbeH264PictureSize(p->data(), p->size(), &nal, &w, &h), -1);
    EXPECT_EQ(w, kUnset);
  }
}

// ---- real encoders ----

struct EncodedCase {
  const char* name;
  bool h265;
  const char* size;
  const char* args;
  int codedWidth, codedHeight;  // GetPictureSize
  int shownWidth, shownHeight;  // ProbePictureSize
};

// GoogleTest finds PrintTo by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class EncodedSps : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedSps, ReportsTheSizeOfTheEncoder) {
  const EncodedCase& c = GetParam();
  const Bytes payload = test::EncodeKeyFrame(c.size, c.args, c.h265);
  ASSERT_FALSE(payload.empty()) << "ffmpeg could not encode " << c.name;

  int w = kUnset;
  int h = kUnset;
  if (c.h265) {
    EXPECT_EQ(CH265Parser().GetPictureSize(payload.data(), payload.size(), &w, &h), 1);
  } else {
    EXPECT_EQ(CH264Parser().GetPictureSize(payload.data(), payload.size(), &w, &h), 1);
  }
  EXPECT_EQ(w, c.codedWidth);
  EXPECT_EQ(h, c.codedHeight);

  w = kUnset;
  h = kUnset;
  EXPECT_TRUE(ProbePictureSize(payload.data(), payload.size(), c.h265, &w, &h));
  EXPECT_EQ(w, c.shownWidth);
  EXPECT_EQ(h, c.shownHeight);

  // The other codec's parser finds no parameter sets of its own.
  int other = kUnset;
  // The same variable can serve as both outputs because neither may be written.
  EXPECT_FALSE(ProbePictureSize(payload.data(), payload.size(), !c.h265, &other, &other));
  EXPECT_EQ(other, kUnset);

  int key = 0;
  // GetCodecType is expected to answer kH264 for the H.265 streams too; ParseCodecType below is
  // the call that tells them apart, with 1 for H.265.
  EXPECT_EQ(GetCodecType(payload.data(), payload.size(), &key), VideoCodec::kH264);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(ParseCodecType(payload.data(), payload.size()), c.h265 ? 1u : 0u);

  if (!c.h265) {
    uint8_t rbsp[kNalRbspBufferSize];
    NalRbsp nal;
    nal.rbsp = rbsp;
    EXPECT_EQ(ProbeH264PictureSize(payload.data(), payload.size(), &nal, &w, &h), 0);
    EXPECT_EQ(w, c.codedWidth);
    // Here the field rule applies but not the display rule: interlaced 720x288 becomes 576, while
    // 1920x1088 stays 1088 although its shown height is 1080.
    EXPECT_EQ(h, ApplyFieldHeightRule(c.codedWidth, c.codedHeight));
  }
}

constexpr const char* kX264 = "-c:v libx264 -preset ultrafast";
constexpr const char* kX264High = "-c:v libx264 -preset ultrafast -profile:v high -x264-params cqm=jvt";
// Interlaced coding clears the frame-only flag, so 576 lines are stored as 18 map units and the
// coded height reads 18 * 16 = 288.
constexpr const char* kX264Interlaced = "-c:v libx264 -preset ultrafast -x264-params interlaced=1:tff=1";
constexpr const char* kX265 = "-c:v libx265 -preset ultrafast -x265-params log-level=error";

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedSps,
    ::testing::Values(
        EncodedCase{"x264_1080p", false, "1920x1080", kX264, 1920, 1088, 1920, 1080},
        EncodedCase{"x264_1088", false, "1920x1088", kX264, 1920, 1088, 1920, 1080},
        EncodedCase{"x264_d1_interlaced", false, "720x576", kX264Interlaced, 720, 288, 720, 576},
        EncodedCase{"x264_704x288", false, "704x288", kX264, 704, 288, 704, 288},
        EncodedCase{"x264_high_cqm", false, "640x368", kX264High, 640, 368, 640, 360},
        // libx265 pads 1080 lines to 1088 and crops with its conformance window.
        EncodedCase{"x265_1080p", true, "1920x1080", kX265, 1920, 1088, 1920, 1080},
        EncodedCase{"x265_704x576", true, "704x576", kX265, 704, 576, 704, 576}),
    [](const ::testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

TEST(H265Sps, PayloadStartingWithTheSpsGivesNoSize) {
  const Bytes payload = test::EncodeKeyFrame("704x576", kX265, true);
  ASSERT_FALSE(payload.empty());
  std::vector<Bytes> units = test::SplitNalUnits(payload);
  ASSERT_GE(units.size(), 3u);
  // The type sits in bits 1 to 6, so 0x7E masks it in place: VPS is 32 << 1 = 0x40 and SPS is 33
  // << 1 = 0x42. Checking the order first makes sure that the erase below removes the VPS.
  ASSERT_EQ(units[0][0] & 0x7E, 0x40);  // VPS first
  ASSERT_EQ(units[1][0] & 0x7E, 0x42);
  units.erase(units.begin());
  const Bytes spsFirst = test::JoinNalUnits(units);

  int w = kUnset;
  int h = kUnset;
  EXPECT_EQ(CH265Parser().GetPictureSize(spsFirst.data(), spsFirst.size(), &w, &h), 0);
  EXPECT_EQ(w, kUnset);
  EXPECT_EQ(h, kUnset);

  // A VPS too long for the 64-byte search hides the SPS as well.
  std::vector<Bytes> padded = test::SplitNalUnits(payload);
  // At 80 bytes the VPS pushes the next start code out of the search window, and the 0x5A padding
  // can't form a start code itself.
  padded[0].resize(80, 0x5A);
  const Bytes longVps = test::JoinNalUnits(padded);
  EXPECT_EQ(CH265Parser().GetPictureSize(longVps.data(), longVps.size(), &w, &h), 0);
}

TEST(H265Sps, TruncatedPayloadsNeverReadPastTheirEnd) {
  const Bytes full = test::EncodeKeyFrame("704x576", kX265, true);
  ASSERT_FALSE(full.empty());
  CH265Parser parser;
  // Stops at 160 bytes or at the end of a shorter stream. The return value is left open; the sizes
  // just must not go negative.
  for (size_t size = 0; size <= 160 && size <= full.size(); ++size) {
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(size));
    int w = 0;
    int h = 0;
    parser.GetPictureSize(cut.data(), cut.size(), &w, &h);
    EXPECT_GE(w, 0);
    EXPECT_GE(h, 0);
  }
}

TEST(PictureSizeRules, FieldHeightAndDisplayHeight) {
  struct Case {
    int width, height, field, display;
  };
  // The field rule needs the width: 720x288 doubles to 576, but 704x288 stays. The display rule
  // looks at the height alone, for example 1088 to 1080 and 368 to 360, and leaves 288, 480 and
  // 576 as they are.
  const Case cases[] = {
      {720, 288, 576, 288}, {720, 240, 480, 240}, {704, 288, 288, 288},
      {720, 576, 576, 576}, {1920, 1088, 1088, 1080}, {640, 368, 368, 360},
      {960, 544, 544, 540}, {256, 192, 192, 180}, {160, 128, 128, 120}, {720, 480, 480, 480},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyFieldHeightRule(c.width, c.height), c.field) << c.width << "x" << c.height;
    EXPECT_EQ(DisplayHeight(c.height), c.display) << c.height;
  }
}

}  // namespace
}  // namespace korvo
