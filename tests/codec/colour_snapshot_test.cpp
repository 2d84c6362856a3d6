// --snapshot end to end on clips packaged by korvo-clip from Annex B
// streams of every range, matrix, chroma format and bit depth cameras send:
// the bitmap holds the picture the ffmpeg program decodes and converts to
// RGB from the same stream.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <string>

#include "decode_fixtures.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo::test {
namespace {

constexpr double kMinPsnr = 40.0;
// The snapshot's channel label (top left) and time stamp (bottom band)
// cover the picture there.
constexpr int kLabelRows = 30;
constexpr int kStampRows = 20;

struct SnapshotCase {
  const char* name;
  bool h265;
  EncodeExtras extras;
};

class ColourSnapshot : public ::testing::TestWithParam<SnapshotCase> {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};

TempDir* ColourSnapshot::dir_ = nullptr;

TEST_P(ColourSnapshot, BitmapEqualsTheReferencePicture) {
  const SnapshotCase& c = GetParam();
  // Four seconds of one still picture, so that the picture shown does not
  // depend on where the seek lands.
  EncodeExtras extras = c.extras;
  extras.still = true;
  EncodedStream s;
  ASSERT_TRUE(EncodeStream(std::string("snap_") + c.name, c.h265, 352, 288, 100, 25, &s, extras))
      << "the ffmpeg program failed";
  const auto ref = ReferenceDecode(s.path, s.width, s.height);
  ASSERT_FALSE(ref.empty());

  const std::string clip = *dir_ / (std::string(c.name) + ".clip");
  const ProcessResult made = MakeClip(
      clip, {"--annexb", s.path + (c.h265 ? ",codec=h265" : ",codec=h264") + ",channel=0,fps=25,start=2018-05-03 14:25:30"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string bmp = *dir_ / (std::string(c.name) + ".bmp");
  const ProcessResult r = RunProcess({clip, "--snapshot", bmp, "--channel", "1", "--at", "2018-05-03 14:25:31"},
                                     {"HOME=" + dir_->path(), "XDG_RUNTIME_DIR=" + dir_->path()}, 30000);
  ASSERT_EQ(r.status, 0) << r.err;
  const QImage image = QImage(QString::fromStdString(bmp)).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.width(), s.width);
  ASSERT_EQ(image.height(), s.height);
  Bytes shot(static_cast<size_t>(s.width) * s.height * 4);
  for (int y = 0; y < s.height; ++y) {
    std::memcpy(shot.data() + static_cast<size_t>(y) * s.width * 4, image.constScanLine(y),
                static_cast<size_t>(s.width) * 4);
  }
  // The encoder codes the still a little differently picture by picture:
  // the bitmap is compared with the reference picture it shows.
  double best = 0;
  for (const Bytes& picture : ref) {
    best = std::max(best, ColourPsnr(shot.data(), picture.data(), s.width, kLabelRows, s.height - kStampRows));
  }
  EXPECT_GE(best, kMinPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ColourSnapshot,
    ::testing::Values(SnapshotCase{"h264_limited", false, {"yuv420p", ""}},
                      SnapshotCase{"h264_full_range", false, {"yuvj420p", ""}},
                      SnapshotCase{"h265_full_range", true, {"yuv420p", "-color_range pc"}},
                      SnapshotCase{"h264_bt709", false, {"yuv420p", "-colorspace bt709"}},
                      SnapshotCase{"h264_yuv422p", false, {"yuv422p", ""}},
                      SnapshotCase{"h265_yuv444p", true, {"yuv444p", ""}},
                      SnapshotCase{"h264_yuv420p10", false, {"yuv420p10le", ""}},
                      SnapshotCase{"h265_yuv420p10", true, {"yuv420p10le", "-colorspace bt709"}},
                      // B pictures: the decoder holds pictures back until it is drained.
                      SnapshotCase{"h264_bframes3", false, {"yuv420p", "", 3}},
                      SnapshotCase{"h265_bframes4", true, {"yuv420p", "", 4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::test
