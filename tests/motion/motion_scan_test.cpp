// The motion scan on a clip made for it: a still scene with camera noise, a
// box moving only in known spans, light that drifts slowly and one cut to
// another scene. The scan must find the box's spans and nothing else, by
// region and by sensitivity, the same for any number of threads, and
// --motion --json must print the same.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cmath>
#include <memory>

#include "app/recording_source.h"
#include "motion/motion_scan.h"
#include "support/clip_maker.h"
#include "support/motion_scene.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// The clip's recorder start (korvo-clip's default) and the scene.
constexpr int64_t kStart = 1525357530;
constexpr double kCut = test::kSceneCut;
using Span = test::SceneSpan;
constexpr const Span* kBoxSpans = test::kSceneBoxSpans;
constexpr MotionRegion kOverBox{140, 110, 100, 60};
constexpr MotionRegion kAwayFromBox{20, 10, 300, 60};

class MotionScanTest : public ::testing::Test {
 protected:
  // The clip is made once for all the cases; a failure to make it fails
  // every case with its cause.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const std::string stream = *dir_ / "scene.h264";
    const test::ProcessResult encoded = test::EncodeMotionScene(stream);
    if (encoded.status != 0) {
      setupError_ = "ffmpeg could not make the scene: " + encoded.err;
      return;
    }
    clip_ = *dir_ / "scene.clip";
    const test::ProcessResult made = test::MakeClip(clip_, {"--annexb", stream + ",fps=25,channel=0"});
    if (made.status != 0) setupError_ = "korvo-clip could not make the clip: " + made.err;
  }
  void SetUp() override { ASSERT_TRUE(setupError_.empty()) << setupError_; }
  static void TearDownTestSuite() { dir_.reset(); }

  static MotionScanResult Scan(MotionRegion region, MotionSensitivity sensitivity, int threads = 0,
                               int channel = 0) {
    RecordingSource source;
    std::string error;
    EXPECT_TRUE(OpenRecordingSource(clip_, &source, &error)) << error;
    MotionScanRequest request;
    request.recordings = source.recordings;
    request.channel = channel;
    request.region = region;
    request.sensitivity = sensitivity;
    request.threads = threads;
    MotionScanResult result;
    EXPECT_TRUE(ScanMotion(request, nullptr, nullptr, nullptr, &result, &error)) << error;
    return result;
  }

  static double Offset(int64_t micros) { return static_cast<double>(micros - kStart * 1000000) / 1e6; }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::string clip_;
  static inline std::string setupError_;
};

std::string Describe(const MotionScanResult& r) {
  std::string out;
  for (const MotionSpan& s : r.spans) {
    out += std::to_string((s.start - kStart * 1000000) / 1e6) + ".." + std::to_string((s.end - kStart * 1000000) / 1e6) + " ";
  }
  return out;
}

struct SensitivityCase {
  const char* name;
  MotionSensitivity sensitivity;
};

// At every sensitivity the box is found and the noise, the drift and the
// cut are not motion; the cut is one scene change.
TEST_F(MotionScanTest, FindsTheBoxSpansAndTheCutOnly) {
  const SensitivityCase cases[] = {{"low", MotionSensitivity::Low},
                                   {"medium", MotionSensitivity::Medium},
                                   {"high", MotionSensitivity::High}};
  for (const SensitivityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionScanResult r = Scan(MotionRegion{}, c.sensitivity);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.pictures, 1500u);
    ASSERT_EQ(r.spans.size(), 2u) << Describe(r);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(Offset(r.spans[i].start), kBoxSpans[i].start, 0.5) << Describe(r);
      EXPECT_NEAR(Offset(r.spans[i].end), kBoxSpans[i].end, 0.5) << Describe(r);
      EXPECT_GT(r.spans[i].strength, 0.f);
    }
    ASSERT_EQ(r.sceneChanges.size(), 1u);
    EXPECT_NEAR(Offset(r.sceneChanges[0]), kCut, 0.1);
  }
}

TEST_F(MotionScanTest, ARegionSeesOnlyWhatCrossesIt) {
  EXPECT_TRUE(Scan(kAwayFromBox, MotionSensitivity::Medium).spans.empty());
  const MotionScanResult over = Scan(kOverBox, MotionSensitivity::Medium);
  ASSERT_EQ(over.spans.size(), 2u) << Describe(over);
  EXPECT_NEAR(Offset(over.spans[0].start), 5, 0.5);
  EXPECT_NEAR(Offset(over.spans[0].end), 6.25, 0.5);
  EXPECT_NEAR(Offset(over.spans[1].start), 40, 0.5);
  EXPECT_NEAR(Offset(over.spans[1].end), 41, 0.5);
  // The cut is a change of the whole picture, whichever region is searched.
  EXPECT_EQ(over.sceneChanges.size(), 1u);
}

// The threads decode side by side; the test runs in time order, so the
// result cannot depend on how many there are.
TEST_F(MotionScanTest, TheResultDoesNotDependOnTheThreads) {
  const MotionScanResult one = Scan(kOverBox, MotionSensitivity::High, 1);
  const MotionScanResult many = Scan(kOverBox, MotionSensitivity::High, 7);
  ASSERT_EQ(one.spans.size(), many.spans.size());
  for (size_t i = 0; i < one.spans.size(); ++i) {
    EXPECT_EQ(one.spans[i].start, many.spans[i].start);
    EXPECT_EQ(one.spans[i].end, many.spans[i].end);
    EXPECT_EQ(one.spans[i].strength, many.spans[i].strength);
  }
  EXPECT_EQ(one.sceneChanges, many.sceneChanges);
  EXPECT_EQ(one.pictures, many.pictures);
}

TEST_F(MotionScanTest, ARangeHoldsOnlyItsSeconds) {
  RecordingSource source;
  std::string error;
  ASSERT_TRUE(OpenRecordingSource(clip_, &source, &error)) << error;
  MotionScanRequest request;
  request.recordings = source.recordings;
  request.hasFrom = request.hasTo = true;
  request.from = static_cast<uint32_t>(kStart + 30);
  request.to = static_cast<uint32_t>(kStart + 49);
  MotionScanResult r;
  ASSERT_TRUE(ScanMotion(request, nullptr, nullptr, nullptr, &r, &error)) << error;
  EXPECT_EQ(r.pictures, 20u * 25u);
  ASSERT_EQ(r.spans.size(), 1u) << Describe(r);
  EXPECT_NEAR(Offset(r.spans[0].start), 40, 0.5);
  EXPECT_TRUE(r.sceneChanges.empty());
}

// A cancel asked for while the scan runs ends it after the group being
// tested, keeping what was found so far.
TEST_F(MotionScanTest, ACancelEndsTheScanEarly) {
  RecordingSource source;
  std::string error;
  ASSERT_TRUE(OpenRecordingSource(clip_, &source, &error)) << error;
  MotionScanRequest request;
  request.recordings = source.recordings;
  request.threads = 2;
  std::atomic<bool> cancel{false};
  struct Seen {
    std::atomic<bool>* cancel;
    uint64_t calls = 0;
    uint64_t total = 0;
  } seen{&cancel};
  auto progress = [](uint64_t done, uint64_t total, void* context) {
    auto* s = static_cast<Seen*>(context);
    ++s->calls;
    s->total = total;
    if (done == 10) s->cancel->store(true);
  };
  MotionScanResult r;
  ASSERT_TRUE(ScanMotion(request, &cancel, progress, &seen, &r, &error)) << error;
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(seen.calls, 10u) << "no group is tested after the cancel";
  EXPECT_GT(seen.total, 10u);
  EXPECT_GT(r.pictures, 0u);
  EXPECT_LT(r.pictures, 1500u);
}

TEST_F(MotionScanTest, AChannelWithoutRecordingIsNamed) {
  RecordingSource source;
  std::string error;
  ASSERT_TRUE(OpenRecordingSource(clip_, &source, &error)) << error;
  MotionScanRequest request;
  request.recordings = source.recordings;
  request.channel = 4;
  MotionScanResult r;
  EXPECT_FALSE(ScanMotion(request, nullptr, nullptr, nullptr, &r, &error));
  EXPECT_EQ(error, "no recording of CH-5");
}

TEST_F(MotionScanTest, MotionJsonPrintsTheSpans) {
  const test::ProcessResult run = test::RunProcess(
      {test::PlayerPath(), "--motion", "--channel", "1", "--sensitivity", "medium", "--json", clip_}, {}, 120000);
  ASSERT_EQ(run.status, 0) << run.err;
  QJsonParseError parseError{};
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &parseError).object();
  ASSERT_EQ(parseError.error, QJsonParseError::NoError) << run.out;
  EXPECT_EQ(o["channel"].toInt(), 1);
  EXPECT_EQ(o["pictures"].toInt(), 1500);
  const QJsonArray spans = o["spans"].toArray();
  ASSERT_EQ(spans.size(), 2) << run.out;
  for (int i = 0; i < 2; ++i) {
    const QJsonObject s = spans[i].toObject();
    EXPECT_NEAR(s["start"].toDouble() - kStart, kBoxSpans[i].start, 0.5) << run.out;
    EXPECT_NEAR(s["end"].toDouble() - kStart, kBoxSpans[i].end, 0.5) << run.out;
  }
  EXPECT_EQ(spans[0].toObject()["start_shown"].toString().left(19), QString("2018-05-03 14:25:35"));
  ASSERT_EQ(o["scene_changes"].toArray().size(), 1);

  const test::ProcessResult away = test::RunProcess(
      {test::PlayerPath(), "--motion", "--channel", "1", "--region", "20,10,300,60", "--json", clip_}, {}, 120000);
  ASSERT_EQ(away.status, 0) << away.err;
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(away.out)).object()["spans"].toArray().size(), 0)
      << away.out;
}

}  // namespace
}  // namespace korvo
