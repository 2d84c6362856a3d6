// Hashes of exported files: piece by piece as written, and the hash a
// writer noted, which holds only while the file is the one it wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "export/file_hash.h"
#include "support/temp_dir.h"

namespace korvo {
namespace {

// "abc": the FIPS 180-2 example.
constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(Sha256StreamTest, PiecesHashAsTheWholeAndResetStartsOver) {
  Sha256Stream stream;
  stream.Update("a", 1);
  stream.Update("", 0);
  stream.Update("bc", 2);
  std::string hex;
  ASSERT_TRUE(stream.Finish(&hex));
  EXPECT_EQ(hex, kAbcHash);
  EXPECT_EQ(Sha256OfText("abc"), kAbcHash);
  stream.Reset();
  stream.Update("abc", 3);
  ASSERT_TRUE(stream.Finish(&hex));
  EXPECT_EQ(hex, kAbcHash);
}

TEST(WrittenFileHashTest, HoldsOnlyWhileTheFileIsTheOneNoted) {
  test::TempDir dir;
  const std::string path = dir / "part.avi";
  struct Case {
    const char* name;
    std::function<void()> change;  // what happens to the file after its hash was noted
    bool holds;
  } cases[] = {
      {"untouched", [] {}, true},
      {"grown", [&] { std::ofstream(path, std::ios::app) << "d"; }, false},
      {"replaced by another file", [&] {
         WriteFile(path + ".new", "abc");
         std::rename((path + ".new").c_str(), path.c_str());
       }, false},
      {"removed", [&] { ::unlink(path.c_str()); }, false},
  };
  for (const Case& c : cases) {
    WriteFile(path, "abc");
    NoteWrittenFileHash(path, kAbcHash);
    c.change();
    std::string hex;
    EXPECT_EQ(WrittenFileHash(path, &hex), c.holds) << c.name;
    if (c.holds) {
      EXPECT_EQ(hex, kAbcHash) << c.name;
    }
  }
  std::string hex;
  EXPECT_FALSE(WrittenFileHash(dir / "never-noted", &hex));
}

}  // namespace
}  // namespace korvo
