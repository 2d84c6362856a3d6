// The main window's two helpers that work off the GUI thread: the coverage
// scanner on a clip made by korvo-clip, and the load sampler's owner with
// the message its thread posts.
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "app/payload.h"
#include "platform/posted_call.h"
#include "platform/win_message.h"
#include "ui/coverage_scanner.h"
#include "ui/load_sampler_owner.h"
#include "ui/ui_test_support.h"

namespace korvo {
namespace {

using test::PumpUntil;

// Every posted call and window message queued before this returns has
// been delivered: the GUI thread's queue runs in order.
bool DrainPosted() {
  bool drained = false;
  if (!PostGuiCall(nullptr, [&drained] { drained = true; })) return false;
  return PumpUntil([&] { return drained; }, 5000);
}

class CoverageScannerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    clip_ = *dir_ / "gaps.clip";
    // Channel 0 has eight seconds without pictures after its fifth second;
    // channel 2 records without a break.
    ASSERT_EQ(test::MakeClip(clip_, {"--synth", "channel=0,duration=20,fps=5,gap=5/8,audio=0", "--synth",
                                     "channel=2,duration=20,fps=5,audio=0"})
                  .status,
              0);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    const PayloadCheck check = ReadClipPayload(clip_);
    ASSERT_EQ(check.status, PayloadStatus::Ok) << check.message;
    GetClipPayloadTable() = check.table;
    recordings_.assign(static_cast<size_t>(check.table.fileCount), clip_);
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::string clip_;
  std::vector<std::string> recordings_;
  int readyCalls_ = 0;
  CoverageScanner scanner_{[this] { ++readyCalls_; }};
};

TEST_F(CoverageScannerTest, AGapSplitsTheChannelsSpansAndOtherChannelsHaveNone) {
  EXPECT_FALSE(scanner_.ready());
  scanner_.Start(recordings_);
  ASSERT_TRUE(PumpUntil([&] { return scanner_.ready(); }, 10000));
  EXPECT_EQ(readyCalls_, 1);

  const std::vector<RecordedSpan>* gapped = scanner_.SpansOf(0);
  ASSERT_NE(gapped, nullptr);
  ASSERT_EQ(gapped->size(), 2u);
  const RecordedSpan& before = (*gapped)[0];
  const RecordedSpan& after = (*gapped)[1];
  EXPECT_NEAR(static_cast<double>(after.first.seconds) - before.last.seconds, 8.0, 1.0);
  EXPECT_NEAR(static_cast<double>(after.last.seconds) - before.first.seconds, 20.0, 1.0);

  const std::vector<RecordedSpan>* whole = scanner_.SpansOf(2);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_NEAR(static_cast<double>(whole->front().last.seconds) - whole->front().first.seconds, 20.0, 1.0);
  EXPECT_EQ(scanner_.SpansOf(1), nullptr) << "no recording of channel 1";
  EXPECT_EQ(scanner_.SpansOf(-1), nullptr) << "an empty pane";

  // On the slider: seconds from the clip's begin; what lies before it
  // starts at 0.
  const auto positions = CoverageScanner::SliderPositions(*gapped, before.first.seconds + 2);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].from, 0);
  EXPECT_EQ(positions[0].to, int64_t{before.last.seconds} - (before.first.seconds + 2));
  EXPECT_EQ(positions[1].from, int64_t{after.first.seconds} - (before.first.seconds + 2));
}

// A new source while a scan runs: the old scan's spans never show, and the
// next scan's do.
TEST_F(CoverageScannerTest, AScanOfTheSourceBeforeTheLastLoadIsDropped) {
  scanner_.Start(recordings_);
  scanner_.Forget();  // waits for the scan: its hand-over is queued now
  ASSERT_TRUE(DrainPosted());
  EXPECT_FALSE(scanner_.ready());
  EXPECT_EQ(readyCalls_, 0);
  EXPECT_EQ(scanner_.SpansOf(0), nullptr);

  scanner_.Start(recordings_);
  ASSERT_TRUE(PumpUntil([&] { return scanner_.ready(); }, 10000));
  EXPECT_EQ(readyCalls_, 1);
  EXPECT_NE(scanner_.SpansOf(0), nullptr);
  scanner_.Forget();
  EXPECT_FALSE(scanner_.ready());
  EXPECT_EQ(scanner_.SpansOf(0), nullptr);
}

// Recordings that cannot be read give a scan without spans: the strip
// shows none rather than waiting for ever.
TEST_F(CoverageScannerTest, UnreadableRecordingsScanToNoSpans) {
  scanner_.Start({*dir_ / "missing.clip"});
  ASSERT_TRUE(PumpUntil([&] { return scanner_.ready(); }, 10000));
  EXPECT_EQ(scanner_.SpansOf(0), nullptr);
}

// A dying scanner drops its hand-over still in the queue.
TEST_F(CoverageScannerTest, AHandOverOutlivingItsScannerIsDropped) {
  int calls = 0;
  {
    CoverageScanner scanner([&calls] { ++calls; });
    scanner.Start(recordings_);
    scanner.Stop();
  }
  ASSERT_TRUE(DrainPosted());
  EXPECT_EQ(calls, 0);
}

// Records the window messages it receives, as the main window would act on
// them.
class MessageRecorder : public QObject {
 public:
  std::vector<uint32_t> ids;

 protected:
  bool event(QEvent* event) override {
    if (WinMessageEvent* message = WinMessageEvent::Received(event)) {
      ids.push_back(message->id);
      return true;
    }
    return QObject::event(event);
  }
};

constexpr uint32_t kReady = 1056;

// The sampler is made on its own thread, announced with the message, and
// taken over once; a counter that cannot be read gives an invalid one.
TEST(LoadSamplerOwnerTest, TheMadeSamplerIsTakenOverOnItsMessage) {
  const struct {
    const char* statPath;
    bool valid;
  } cases[] = {{ProcessorLoadSampler::kStatPath, true}, {"/nonexistent/stat", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statPath);
    MessageRecorder window;
    LoadSamplerOwner owner(c.statPath);
    EXPECT_EQ(owner.sampler(), nullptr);
    owner.Start(&window, kReady);
    ASSERT_TRUE(PumpUntil([&] { return !window.ids.empty(); }, 5000));
    EXPECT_EQ(window.ids, std::vector<uint32_t>{kReady});
    ASSERT_TRUE(owner.TakeOver());
    ASSERT_NE(owner.sampler(), nullptr);
    EXPECT_EQ(owner.sampler()->IsValid(), c.valid);
    EXPECT_FALSE(owner.TakeOver()) << "taken once";
    EXPECT_NE(owner.sampler(), nullptr) << "a second message keeps the sampler";
    owner.Stop();
    EXPECT_EQ(owner.sampler(), nullptr);
  }
}

// The window closes before the message is handled: the made sampler is let
// go (the leak checker sees it otherwise) and the late message takes none.
TEST(LoadSamplerOwnerTest, StoppedBeforeItsMessageTheOwnerTakesNothing) {
  MessageRecorder window;
  LoadSamplerOwner owner;
  owner.Start(&window, kReady);
  owner.Stop();
  EXPECT_EQ(owner.sampler(), nullptr);
  ASSERT_TRUE(DrainPosted());
  EXPECT_EQ(window.ids, std::vector<uint32_t>{kReady});
  EXPECT_FALSE(owner.TakeOver());
  EXPECT_EQ(owner.sampler(), nullptr);
}

}  // namespace
}  // namespace korvo
