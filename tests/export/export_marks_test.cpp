// An export whose range holds marks lists them, time, channel and note, in
// the report's JSON and PDF; marks outside the range or of channels not
// exported are not listed.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <map>
#include <string>

#include "app/clip_marks.h"
#include "export/avi_test_support.h"
#include "support/clip_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// As calendar time this is 2018-05-03 14:25:30 when read as UTC, so a mark at kStart + 3 s plus
// 480000 us must show as 14:25:33.480.
constexpr int64_t kStart = 1525357530;  // korvo-clip's default start

// Runs the whole path across processes: marks are saved to disk under a temporary home, the clip
// exports itself with that HOME, and the results are read back from the JSON, the PDF text and the
// media chapters. Two of the four marks must survive, one for each exported channel.
TEST(ExportMarks, TheReportListsTheMarksOfTheRange) {
  test::TempDir dir;
  const std::string home = dir / "home";
  const std::string out = dir / "out";
  std::filesystem::create_directories(home);
  const std::string clip = dir / "clip";
  // Twelve seconds reach past the mark at second 11, so only the export range can leave that mark
  // out.
  const test::ProcessResult made = test::MakeClip(
      clip, {"--synth", "channel=0,duration=12,audio=0", "--synth", "channel=1,duration=12,audio=0"});
  ASSERT_EQ(made.status, 0) << made.err;

  // Where the player keeps marks with this HOME (no documents folder in it).
  ClipMarks marks;
  std::string error;
  // The folder does not exist yet in the fresh home, and Load must still succeed. The path has to
  // match the one the exporting process derives from HOME, or that process finds no marks.
  ASSERT_TRUE(marks.Load(clip, &error, home + "/Korvo Player/tmp/marks/")) << error;
  // Marks count channels from 0 and time in microseconds, while --channels and the report count
  // from 1: channel 0 here is listed as channel 1.
  marks.Add({0, (kStart + 3) * 1000000 + 480000, "the gate opens"});
  marks.Add({1, (kStart + 6) * 1000000, ""});
  marks.Add({0, (kStart + 11) * 1000000, "after the range"});
  // Its time lies inside the range, so only its channel can exclude it.
  marks.Add({2, (kStart + 4) * 1000000, "a channel not exported"});
  // The export is a separate process and sees only what has been written to disk.
  ASSERT_TRUE(marks.Save(&error)) << error;

  const test::ProcessResult exported = test::RunProcess(
      {clip, "--export-avi", out, "--channels", "1,2", "--from", std::to_string(kStart + 2), "--to",
       std::to_string(kStart + 8)},
      {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"}, 120000);
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string folder;
  // Expects one job folder in `out`; with several, the last one visited would be used.
  for (const auto& entry : std::filesystem::directory_iterator(out)) folder = entry.path().string();
  ASSERT_FALSE(folder.empty());

  const QJsonObject report =
      QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadText(folder + "/export-report.json"))).object();
  const QJsonArray listed = report["marks"].toArray();
  // Stops before the indexing below. A report that does not parse also ends here, as an empty
  // array, and its text is printed.
  ASSERT_EQ(listed.size(), 2) << test::ReadText(folder + "/export-report.json");
  EXPECT_EQ(listed[0].toObject()["time"].toString(), QString("2018-05-03 14:25:33.480"));
  EXPECT_EQ(listed[0].toObject()["channel"].toInt(), 1);
  EXPECT_EQ(listed[0].toObject()["note"].toString(), QString("the gate opens"));
  EXPECT_EQ(listed[1].toObject()["time"].toString(), QString("2018-05-03 14:25:36.000"));
  EXPECT_EQ(listed[1].toObject()["channel"].toInt(), 2);

  // The final "-" sends the extracted text to standard output, where the checks search it.
  const test::ProcessResult text =
      test::RunProcess({"/usr/bin/pdftotext", "-layout", folder + "/export-report.pdf", "-"}, {}, 30000);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Marks"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2018-05-03 14:25:33.480"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("the gate opens"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2018-05-03 14:25:36.000"), std::string::npos) << text.out;
  // The absence checks mean something because the finds above have shown that the PDF yields text.
  EXPECT_EQ(text.out.find("after the range"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("a channel not exported"), std::string::npos) << text.out;

  // In Matroska and MP4 each mark of a file's channel is a chapter of its own.
  for (const char* format : {"mkv", "mp4"}) {
    // A folder for each format keeps the recursive scan below to the files of one run.
    const std::string to = dir / (std::string("out-") + format);
    const test::ProcessResult media = test::RunProcess(
        {clip, "--export", to, "--format", format, "--channels", "1,2", "--from", std::to_string(kStart + 2), "--to",
         std::to_string(kStart + 8)},
        {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"}, 120000);
    ASSERT_EQ(media.status, 0) << format << ": " << media.err;
    std::map<std::string, std::string> chapters;  // the file's channel -> its chapter titles
    for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) {
      if (entry.path().extension() != std::string(".") + format) continue;
      const test::ProcessResult probe = test::RunProcess(
          {"/usr/bin/ffprobe", "-v", "error", "-show_chapters", "-of", "compact", entry.path().string()}, {}, 30000);
      ASSERT_EQ(probe.status, 0) << probe.err;
      // The first six characters of the file name, such as "[CH01]", are the key; a second file of
      // the same channel would replace the first one's chapters.
      chapters[entry.path().filename().string().substr(0, 6)] = probe.out;
    }
    ASSERT_EQ(chapters.size(), 2u) << format;
    // A missing key would give an empty string here, so this check fails for a wrongly named file
    // even when the count is right.
    EXPECT_NE(chapters["[CH01]"].find("14:25:33.480: the gate opens"), std::string::npos)
        << format << ": " << chapters["[CH01]"];
    EXPECT_EQ(chapters["[CH01]"].find("14:25:36.000"), std::string::npos) << format << ": " << chapters["[CH01]"];
    // The mark without a note still needs a title of its own.
    EXPECT_NE(chapters["[CH02]"].find("title=Mark "), std::string::npos) << format;
    EXPECT_NE(chapters["[CH02]"].find("14:25:36.000"), std::string::npos)
        << format << ": " << chapters["[CH02]"];
    EXPECT_EQ(chapters["[CH02]"].find("the gate opens"), std::string::npos) << format;
  }
}

}  // namespace
}  // namespace korvo
