// The command line's export glue over the backup worker, in process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "app/payload.h"
#include "app/settings.h"
#include "cli/cli_options.h"
#include "cli/export_command.h"
#include "export/backup_test_support.h"
#include "support/clip_maker.h"
#include "support/temp_dir.h"

#if defined(KORVO_CLIP_PATH)

namespace korvo {
namespace {

// Runs the export command inside the test process and checks its return code, its stderr text and
// the output folder when the source recordings do not exist. SetUp points the home and config
// variables at one temporary folder and creates the export folder in another. The test makes a
// real two-channel clip and loads its payload, then starts the export with paths that lead
// nowhere.
class ExportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    out_ = dir_ / "out";
    CreateFolderTree(out_);
  }

  test::TempDir home_, dir_;
  std::string out_;
};

TEST_F(ExportCommandTest, UnreadableRecordingsFailWithTheCauseAndWriteNothing) {
  const std::string clip = dir_ / "clip";
  auto made = test::MakeClip(clip, {"--synth", "channel=0,size=160x128,duration=2", "--synth",
                                    "channel=1,size=160x128,duration=2"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The load has to come first, because fileCount from the payload table sizes the list of paths
  // below.
  ASSERT_TRUE(test::LoadPayloadOf(clip));
  CliOptions options;
  options.mode = CliMode::ExportAvi;
  options.exportDir = out_;
  // The trailer is that of the clip, but its recordings cannot be read.
  const std::vector<std::string> recordings(static_cast<size_t>(GetClipPayloadTable().fileCount),
                                            dir_ / "missing-clip");
  ::testing::internal::CaptureStderr();
  const int rc = RunExportCommand(options, recordings);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, kExportFailed);
  EXPECT_NE(err.find("korvo-player: "), std::string::npos);
  // A failed export must not leave even a partial file behind.
  EXPECT_TRUE(test::FilesBelow(out_).empty());
}

}  // namespace
}  // namespace korvo

#endif
