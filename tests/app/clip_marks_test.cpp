// Marks kept per clip: added, noted, reloaded as after a restart, deleted;
// the clip known by its size and last bytes wherever it lies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/clip_marks.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ClipMarks, SurviveARestartWithTheirNotesAndGoWhenDeleted) {
  test::TempDir dir;
  const std::string clip = dir / "a.clip";
  WriteFile(clip, std::string(100000, 'x') + "trailer-a");
  const std::string store = dir / "marks/";
  std::string error;
  {
    // This object is gone after Save, as at a restart; what the next one knows can only come from
    // the store.
    ClipMarks marks;
    ASSERT_TRUE(marks.Load(clip, &error, store)) << error;
    EXPECT_TRUE(marks.marks().empty()) << "no store yet is no marks";
    marks.Add({1, 1525357540'120000, ""});
    // Added out of time order, with a tab, a newline and a backslash in the note, which the store
    // has to give back unchanged.
    marks.Add({0, 1525357535'000000, "a car\tstops\nat the gate \\ left"});
    marks.Add({3, 1525357540'120000, "same time, later channel"});
    // Index 1 counts in time order, not in order of adding: it is the channel 1 mark, which was
    // added first.
    ASSERT_TRUE(marks.SetNote(1, "noted later"));
    ASSERT_TRUE(marks.Save(&error)) << error;
  }
  ClipMarks again;
  ASSERT_TRUE(again.Load(clip, &error, store)) << error;
  const std::vector<ClipMark> expected = {{0, 1525357535'000000, "a car\tstops\nat the gate \\ left"},
                                          {1, 1525357540'120000, "noted later"},
                                          {3, 1525357540'120000, "same time, later channel"}};
  EXPECT_EQ(again.marks(), expected);
  // The bounds are whole seconds and the last one counts in full: both marks at 1525357540.12 fall
  // inside, while the one at 1525357535 lies before the range.
  EXPECT_EQ(again.InRange(1525357536, 1525357540).size(), 2u);
  EXPECT_EQ(again.InRange(1525357535, 1525357535).size(), 1u);
  EXPECT_EQ(again.InRange(1525357530, 1525357550, {3}).size(), 1u);

  ASSERT_TRUE(again.Remove(0));
  EXPECT_FALSE(again.Remove(5));
  ASSERT_TRUE(again.Save(&error)) << error;
  ClipMarks third;
  ASSERT_TRUE(third.Load(clip, &error, store)) << error;
  EXPECT_EQ(third.marks(), std::vector<ClipMark>(expected.begin() + 1, expected.end()));
}

TEST(ClipMarks, AClipIsKnownByItsSizeAndTrailerNotItsPath) {
  test::TempDir dir;
  const std::string body(200000, 'y');
  // The copy differs in path alone. The second case has the first clip's 200009 bytes but another
  // last byte; the third ends in the same trailer but is 200010 bytes long.
  const struct {
    const char* name;
    std::string bytes;
    bool sameAsFirst;
  } cases[] = {
      {"copy.clip", body + "trailer-1", true},
      {"other-trailer.clip", body + "trailer-2", false},
      {"longer.clip", body + "z" + "trailer-1", false},
  };
  WriteFile(dir / "first.clip", body + "trailer-1");
  const std::string first = ClipMarksKey(dir / "first.clip");
  // A missing clip gives an empty key, so an empty one here would make the comparisons below prove
  // nothing.
  ASSERT_FALSE(first.empty());
  for (const auto& c : cases) {
    WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(ClipMarksKey(dir / c.name) == first, c.sameAsFirst) << c.name;
  }
  EXPECT_TRUE(ClipMarksKey(dir / "missing.clip").empty());
  ClipMarks marks;
  std::string error;
  EXPECT_FALSE(marks.Load(dir / "missing.clip", &error, dir / "marks/"));
  EXPECT_NE(error.find("missing.clip"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvo
