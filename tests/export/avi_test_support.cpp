/*
 * Makes coded test pictures with the ffmpeg program and reads finished AVI files back for
 * checking. EncodedPictures runs an encoder through RunCommand, loads its output with
 * ReadWholeFile, cuts it into pictures with SplitAnnexB or SplitMpeg4 and keeps the list in a
 * cache guarded by a mutex. ParseAvi loads a file the same way and accepts it when chunk headers
 * and index agree. The probe functions quote the path with ShellWord and collect what ffprobe or
 * ffmpeg prints, so the shell has to find both programs.
 */
#include "export/avi_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvo::test {
namespace {

// Half-open byte range into the stream it was cut from; it holds no bytes, so that stream has to
// outlive it.
struct Nal {
  size_t start;  // of the NAL header (after the start code)
  size_t end;
};

// Cuts at each 00 00 01 and drops zeros in front of the next one. In 00 00 00 01 67 42 00 00 00 01
// 68 the start codes are found at 1 and 7, which gives {4, 6} and {10, 11}. The last NAL runs to
// the end of the stream untrimmed.
std::vector<Nal> SplitNals(const std::vector<uint8_t>& s) {
  std::vector<Nal> nals;
  size_t i = 0;
  auto isStart = [&](size_t k) { return k + 3 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
  while (i < s.size() && !isStart(i)) ++i;
  while (i < s.size()) {
    const size_t header = i + 3;
    size_t j = header;
    while (j < s.size() && !isStart(j)) ++j;
    size_t end = j;
    if (j < s.size()) {
      while (end > header && s[end - 1] == 0) --end;  // the zero of a 4-byte start code
    }
    nals.push_back({header, end});
    i = j;
  }
  return nals;
}

// Writes a 4-byte start code whatever length the source had, so units compare byte for byte with
// what the writer was given.
void AppendNal(std::vector<uint8_t>* out, const std::vector<uint8_t>& s, const Nal& n) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStart, kStart + 4);
  out->insert(out->end(), s.begin() + static_cast<long>(n.start), s.begin() + static_cast<long>(n.end));
}

// Closes a unit at each slice NAL and puts the parameter sets and SEI before it into the same
// unit. This relies on one slice per picture, which the encoder options below ask for; a picture
// in two slices would count as two.
std::vector<AccessUnit> SplitAnnexB(const std::vector<uint8_t>& s, bool hevc) {
  std::vector<AccessUnit> units;
  AccessUnit current;
  for (const Nal& n : SplitNals(s)) {
    // H.265 keeps the type in bits 1 to 6 of the first byte, H.264 in the low five: 0x40 >> 1 is
    // 32 (VPS), 0x67 & 0x1F is 7 (SPS).
    const int type = hevc ? (s[n.start] >> 1) & 0x3F : s[n.start] & 0x1F;
    const bool vcl = hevc ? type < 32 : (type >= 1 && type <= 5);
    const bool suffix = hevc ? (type == 40) : false;
    const bool paramSet = hevc ? (type == 32) : (type == 7);
    // A suffix SEI belongs to the picture before it; left to the code below it would open the next
    // unit.
    if (suffix && !units.empty()) {
      AppendNal(&units.back().bytes, s, n);
      continue;
    }
    if (paramSet) current.key = true;
    AppendNal(&current.bytes, s, n);
    if (vcl) {
      units.push_back(std::move(current));
      // A moved-from bool keeps its value, so without a new object the pictures after a key
      // picture would be marked key as well.
      current = AccessUnit{};
    }
  }
  return units;
}

// MPEG-4 Part 2 elementary stream: a picture is everything up to its VOP.
std::vector<AccessUnit> SplitMpeg4(const std::vector<uint8_t>& s) {
  std::vector<AccessUnit> units;
  AccessUnit current;
  size_t i = 0;
  auto isStart = [&](size_t k) { return k + 4 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
  // End of the last unit. Headers between two VOPs thus fall into the unit of the later one.
  size_t begin = 0;
  while (i < s.size()) {
    if (isStart(i) && s[i + 3] == 0xB6) {
      size_t j = i + 4;
      while (j < s.size() && !isStart(j)) ++j;
      AccessUnit u;
      u.bytes.assign(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(j));
      // The unit opens with a start code, so byte 3 is its type; 0xB0 is the visual object
      // sequence header. An intra picture without that header in front is not marked.
      u.key = u.bytes.size() > 3 && u.bytes[3] == 0xB0;
      units.push_back(std::move(u));
      begin = j;
      i = j;
    } else {
      ++i;
    }
  }
  return units;
}

}  // namespace

// Returns the exit code, or -1 when the shell could not be started or was ended by a signal.
// Output is appended to *out, and a null `out` discards it.
int RunCommand(const std::string& command, std::string* out, bool withStderr) {
  const std::string full = command + (withStderr ? " 2>&1" : "");
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[65536];
  size_t n;
  // Reads to the end even when nothing is kept, as closing the pipe early could break the command
  // off.
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
    if (out != nullptr) out->append(buf, n);
  }
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  const auto b = ReadWholeFile(path);
  return std::string(b.begin(), b.end());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = "/tmp/korvo-export-" + tag + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy. On
  // failure the caller gets an empty string.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* dir = ::mkdtemp(buf.data());
  return dir ? std::string(dir) : std::string();
}

const std::vector<AccessUnit>& EncodedPictures(TestCodec codec, int width, int height, int frames,
                                               int gop) {
  static std::mutex mutex;
  // References to map elements stay valid while others are added, so callers may keep the returned
  // list.
  static std::map<std::string, std::vector<AccessUnit>> cache;
  // The encoded streams live for the run of the test program.
  static const struct StreamDir {
    std::string path = MakeTempDir("streams");
    ~StreamDir() { RunCommand("rm -rf '" + path + "'", nullptr); }
  } streams;
  const std::string& dir = streams.path;
  // Held during the encoding too, so two threads asking for the same stream encode it once.
  std::lock_guard<std::mutex> lock(mutex);
  const char* name = codec == TestCodec::H264 ? "h264" : codec == TestCodec::H265 ? "h265" : "m4v";
  std::ostringstream key;
  key << name << "_" << width << "x" << height << "_" << frames << "_" << gop;
  auto it = cache.find(key.str());
  if (it != cache.end()) return it->second;

  const std::string file = dir + "/" + key.str() + "." + name;
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" << width << "x" << height
      << ":rate=15 -frames:v " << frames << " -pix_fmt yuv420p ";
  if (codec == TestCodec::H264) {
    cmd << "-c:v libx264 -preset ultrafast -bf 0 -g " << gop
        << " -keyint_min " << gop << " -x264-params repeat-headers=1:sliced-threads=0:threads=1 -f h264 ";
  } else if (codec == TestCodec::H265) {
    cmd << "-c:v libx265 -preset ultrafast -x265-params "
        << "repeat-headers=1:bframes=0:keyint=" << gop << ":min-keyint=" << gop
        << ":log-level=error:frame-threads=1:pools=none -f hevc ";
  } else {
    cmd << "-c:v mpeg4 -bf 0 -g " << gop << " -f m4v ";
  }
  cmd << "'" << file << "'";
  std::string log;
  std::vector<AccessUnit> units;
  // A failed encoding is cached as an empty list, which is why tests check the size before they
  // index into it.
  if (RunCommand(cmd.str(), &log) == 0) {
    const auto bytes = ReadWholeFile(file);
    units = codec == TestCodec::Mpeg4 ? SplitMpeg4(bytes) : SplitAnnexB(bytes, codec == TestCodec::H265);
  } else {
    std::fprintf(stderr, "encoding failed: %s\n%s\n", cmd.str().c_str(), log.c_str());
  }
  return cache.emplace(key.str(), std::move(units)).first->second;
}

uint32_t ParsedAvi::Get32(size_t pos) const {
  if (pos + 4 > bytes.size()) return 0;
  // Widened before the shift: a top byte of 0x80 or more would otherwise reach the sign bit of an
  // int.
  return static_cast<uint32_t>(bytes[pos]) | static_cast<uint32_t>(bytes[pos + 1]) << 8 |
         static_cast<uint32_t>(bytes[pos + 2]) << 16 | static_cast<uint32_t>(bytes[pos + 3]) << 24;
}
uint16_t ParsedAvi::Get16(size_t pos) const {
  if (pos + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(bytes[pos] | bytes[pos + 1] << 8);
}
std::string ParsedAvi::Tag(size_t pos) const {
  if (pos + 4 > bytes.size()) return std::string();
  return std::string(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos) + 4);
}
// The pointers lead into `chunks` and hold as long as this object does. Empty chunks are included.
std::vector<const AviChunk*> ParsedAvi::Video() const {
  std::vector<const AviChunk*> v;
  for (const auto& c : chunks) if (c.tag == "00db") v.push_back(&c);
  return v;
}
std::vector<const AviChunk*> ParsedAvi::Audio() const {
  std::vector<const AviChunk*> v;
  for (const auto& c : chunks) if (c.tag == "01wb") v.push_back(&c);
  return v;
}

ParsedAvi ParseAvi(const std::string& path) {
  ParsedAvi avi;
  avi.bytes = ReadWholeFile(path);
  auto fail = [&](const std::string& why) {
    avi.ok = false;
    avi.error = why;
    return avi;
  };
  if (avi.bytes.size() < 2048 + 8) return fail("file too short");
  if (avi.Tag(0) != "RIFF" || avi.Tag(8) != "AVI ") return fail("no RIFF AVI");
  if (avi.Get32(4) != avi.bytes.size() - 8) return fail("RIFF size is not file size - 8");
  if (avi.Tag(2036) != "LIST" || avi.Tag(2044) != "movi") return fail("no movi list at 2036");
  // A list size counts from the byte after the size field, so it includes the "movi" tag: an empty
  // list has size 4 and ends at 2048.
  const uint32_t moviEnd = 2044 + avi.Get32(2040);
  if (avi.Tag(moviEnd) != "idx1") return fail("movi list does not end at idx1");
  avi.idx1Position = moviEnd;
  const uint32_t idxBytes = avi.Get32(moviEnd + 4);
  if (moviEnd + 8 + idxBytes != avi.bytes.size()) return fail("idx1 does not end the file");
  // Walk the chunks and compare with the index.
  uint32_t pos = 2048;
  size_t k = 0;
  while (pos < moviEnd) {
    if (k * 16 >= idxBytes) return fail("more chunks than index entries");
    const uint32_t e = moviEnd + 8 + static_cast<uint32_t>(k) * 16;
    AviChunk c;
    c.tag = avi.Tag(e);
    c.flags = avi.Get32(e + 4);
    c.offset = avi.Get32(e + 8);
    c.length = avi.Get32(e + 12);
    if (c.offset != pos) return fail("index entry " + std::to_string(k) + " not at the chunk");
    if (avi.Tag(pos) != c.tag || avi.Get32(pos + 4) != c.length) return fail("chunk header differs from index");
    c.data.assign(avi.bytes.begin() + pos + 8, avi.bytes.begin() + pos + 8 + c.length);
    if ((c.length & 1) && avi.bytes[pos + 8 + c.length] != 0) return fail("pad byte not zero");
    // The stored length leaves out the pad byte: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
    pos += 8 + c.length + (c.length & 1);
    avi.chunks.push_back(std::move(c));
    ++k;
  }
  if (pos != moviEnd) return fail("chunks overrun the movi list");
  if (k * 16 != idxBytes) return fail("index has entries without chunks");
  avi.ok = true;
  return avi;
}

// `path` as one shell word, whatever it holds (file names may carry an
// apostrophe: "[CH01]2018-05-03-10'3000 (DLS).avi").
std::string ShellWord(const std::string& path) {
  std::string word = "'";
  for (char ch : path) {
    if (ch == '\'') {
      // Ends the quoted part, adds an escaped apostrophe and opens a new quoted part: a'b becomes
      // 'a'\''b'.
      word += "'\\''";
    } else {
      word += ch;
    }
  }
  return word + "'";
}

std::string ProbeErrors(const std::string& path) {
  std::string out;
  const int rc = RunCommand("ffprobe -v error " + ShellWord(path), &out);
  // Turns a silent failure into text, so that an empty result also means exit code 0.
  if (rc != 0 && out.empty()) out = "ffprobe exit " + std::to_string(rc);
  return out;
}

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& type) {
  std::string out;
  // Error text is kept out, as it could be taken for key=value lines. With no such stream the map
  // lacks its keys.
  RunCommand("ffprobe -v error -select_streams " + type +
                 ":0 -count_packets -show_entries "
                 "stream=codec_name,codec_tag_string,width,height,r_frame_rate,time_base,nb_frames,nb_read_packets,"
                 "sample_rate,channels -of default=nw=1 " + ShellWord(path),
             &out, false);
  std::map<std::string, std::string> kv;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

std::vector<uint8_t> DemuxedVideo(const std::string& path) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i " + ShellWord(path) + " -map 0:v -c copy -f data -", &out, false);
  return std::vector<uint8_t>(out.begin(), out.end());
}

void RecordingSink::OnAviMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back({id, wParam, lParam});
}

std::vector<RecordingSink::Message> RecordingSink::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a test can walk it while further messages arrive.
  return messages_;
}

int RecordingSink::Count(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& m : messages_) n += m.id == id && m.wParam == wParam && m.lParam == lParam;
  return n;
}

}  // namespace korvo::test
