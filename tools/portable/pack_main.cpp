// korvo-pack-bundle: puts the launcher and a staged folder together into
// the portable image (layout: bundle_format.h).
//
//   korvo-pack-bundle --launcher FILE --stage DIR --out IMAGE [--level N]
//
// The folder is walked in name order, so the same staged files give the
// same bytes and the same cache folder name.

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "bundle_format.h"

namespace {

namespace fs = std::filesystem;
using namespace korvo::portable;

int Fail(const std::string& text) {
  std::fprintf(stderr, "korvo-pack-bundle: %s\n", text.c_str());
  return 1;
}

// Holds the whole file in memory. An empty file gives true with empty bytes; only a failed open or
// a read error gives false.
bool ReadWhole(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One entry of the staged tree, turned into one record by main. The path is relative to the stage
// and has passed IsSafeRecordPath; mode holds the permission bits.
struct Staged {
  std::string path;  // relative
  bool folder;
  uint32_t mode;
};

// Collects the tree first and sorts it afterwards, because a directory iterator promises no order.
// The unpacker makes each folder with a single mkdir and creates no parents, so a folder's record
// has to come before those of its contents: "lib" sorts before "lib/a" as its prefix.
bool ListStage(const fs::path& stage, std::vector<Staged>& out, std::string& error) {
  std::error_code code;
  fs::recursive_directory_iterator it(stage, fs::directory_options::follow_directory_symlink, code), end;
  // A failed increment also moves the iterator to the end, so only the code tells a broken walk
  // from a finished one; it is checked after the loop.
  for (; !code && it != end; it.increment(code)) {
    const fs::file_status st = fs::status(it->path(), code);
    if (code) break;
    const std::string rel = fs::relative(it->path(), stage, code).generic_string();
    if (code) break;
    if (!IsSafeRecordPath(rel)) {
      error = "unsafe name in the stage: " + rel;
      return false;
    }
    // Records know only folders and files, so a socket, pipe or device stops the packing rather
    // than being left out silently.
    if (st.type() != fs::file_type::directory && st.type() != fs::file_type::regular) {
      error = it->path().string() + " is neither a file nor a folder";
      return false;
    }
    out.push_back({rel, st.type() == fs::file_type::directory, static_cast<uint32_t>(st.permissions())});
  }
  if (code) {
    error = "cannot walk " + stage.string() + ": " + code.message();
    return false;
  }
  // A folder's name sorts before everything inside it.
  std::sort(out.begin(), out.end(), [](const Staged& a, const Staged& b) { return a.path < b.path; });
  return true;
}

// Collects one zstd frame in memory. The order is: check setupError, call Add for each piece, call
// Finish once, then read output. Before Finish the output is incomplete, since zstd holds back
// data of its own.
class Compressor {
 public:
  explicit Compressor(int level) : context_(ZSTD_createCCtx()) {
    // setupError stays empty in this case; the first Run reports the missing context.
    if (context_ == nullptr) return;
    Set(ZSTD_c_compressionLevel, level);
    // Makes the decoder compare the contents with a checksum at the end of the frame, so
    // StreamReader gets an error for altered data.
    Set(ZSTD_c_checksumFlag, 1);
    // Libraries repeat each other's code and tables far apart.
    Set(ZSTD_c_enableLongDistanceMatching, 1);
    // A window of 2^26 bytes, 64 MiB. zstd's streaming decoder by default refuses windows above
    // 2^27, and StreamReader leaves that limit alone, so a value over 27 would make bundles it
    // cannot unpack.
    Set(ZSTD_c_windowLog, 26);
    // Jobs of 16 MiB keep every core busy on a bundle of about 100 MiB
    // (a job of the default size would take it whole). A library built
    // without threads compresses on this one.
    ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    ZSTD_CCtx_setParameter(context_, ZSTD_c_jobSize, 16 << 20);
  }
  ~Compressor() { ZSTD_freeCCtx(context_); }
  // A copy would free the same context twice.
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  bool Add(const std::string& bytes, std::string& error) { return Run(bytes, ZSTD_e_continue, error); }
  const std::string& setupError() const { return setupError_; }
  bool Finish(std::string& error) { return Run({}, ZSTD_e_end, error); }
  const std::string& output() const { return output_; }

 private:
  // Feeds the input in and drains the output chunk by chunk, since one call may neither take all
  // the input nor give out all its output.
  bool Run(const std::string& bytes, ZSTD_EndDirective mode, std::string& error) {
    if (context_ == nullptr) {
      error = "cannot make a zstd context";
      return false;
    }
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    std::vector<char> chunk(ZSTD_CStreamOutSize());
    while (true) {
      ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
      const size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
      if (ZSTD_isError(left)) {
        error = std::string("zstd: ") + ZSTD_getErrorName(left);
        return false;
      }
      output_.append(chunk.data(), out.pos);
      // The return value counts only at the end, where 0 means the frame is complete and flushed.
      // While adding, it is enough that the input is used up; the rest may stay inside the context
      // until a later call.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
    }
  }

  // Keeps the first failure only, as the constructor cannot return one; main asks for it before
  // packing.
  void Set(ZSTD_cParameter parameter, int value) {
    const size_t rc = ZSTD_CCtx_setParameter(context_, parameter, value);
    if (ZSTD_isError(rc) && setupError_.empty()) setupError_ = std::string("zstd: ") + ZSTD_getErrorName(rc);
  }

  ZSTD_CCtx* context_;
  std::string output_;
  std::string setupError_;
};

bool Sha256(const std::string& bytes, uint8_t (&digest)[32]) {
  unsigned int length = 0;
  return EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

// Writes beside the target and renames at the end, so the final name never shows a half-written
// image. The order launcher, header, stream is the one OpenBundle relies on.
bool WriteImage(const fs::path& out, const std::string& launcher, const BundleHeader& header,
                const std::string& stream, std::string& error) {
  const fs::path temporary = out.string() + ".part";
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file.write(launcher.data(), static_cast<std::streamsize>(launcher.size()));
  file.write(reinterpret_cast<const char*>(&header), sizeof header);
  file.write(stream.data(), static_cast<std::streamsize>(stream.size()));
  file.close();
  // One check covers the open, the writes and the close, because a stream that has failed stays
  // failed.
  if (!file) {
    error = "cannot write " + temporary.string();
    return false;
  }
  // The mode is set before the rename, so the image is already executable when it appears under
  // its final name.
  if (chmod(temporary.c_str(), 0755) != 0 || rename(temporary.c_str(), out.c_str()) != 0) {
    error = "cannot finish " + out.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string launcherPath, stagePath, outPath;
  int level = 19;
  // Options come in pairs, so with the program name argc must be odd. With argc 8 the loop takes
  // three pairs and leaves one argument over, which the argc % 2 test turns into the usage text.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--launcher") launcherPath = argv[i + 1];
    else if (arg == "--stage") stagePath = argv[i + 1];
    else if (arg == "--out") outPath = argv[i + 1];
    else if (arg == "--level") level = std::atoi(argv[i + 1]);
    else return Fail("unknown option " + arg);
  }
  if (launcherPath.empty() || stagePath.empty() || outPath.empty() || argc % 2 == 0)
    return Fail("usage: korvo-pack-bundle --launcher FILE --stage DIR --out IMAGE [--level N]");

  std::string launcher, error;
  if (!ReadWhole(launcherPath, launcher)) return Fail("cannot read " + launcherPath);
  const int fd = open(launcherPath.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t elfEnd = 0;
  const bool elf = fd >= 0 && ElfFileEnd(fd, elfEnd, error);
  if (fd >= 0) close(fd);
  if (!elf) return Fail(launcherPath + ": " + error);
  // The launcher finds the header where its ELF file ends.
  if (elfEnd != launcher.size())
    return Fail(launcherPath + " has " + std::to_string(launcher.size() - elfEnd) +
                " bytes after its ELF data: the launcher could not find its bundle");

  std::vector<Staged> staged;
  if (!ListStage(stagePath, staged, error)) return Fail(error);
  Compressor compressor(level);
  if (!compressor.setupError().empty()) return Fail(compressor.setupError());
  // Zeroed first, so the reserved field and the counters start at 0 and equal input gives equal
  // header bytes.
  BundleHeader header{};
  std::memcpy(header.magic, kBundleMagic, sizeof kBundleMagic);
  for (const Staged& entry : staged) {
    std::string contents;
    if (!entry.folder && !ReadWhole(fs::path(stagePath) / entry.path, contents))
      return Fail("cannot read " + (fs::path(stagePath) / entry.path).string());
    std::string record;
    // ReadRecordHead reads these fields back in the same order and widths, so both must change
    // together. A folder "lib" takes 1 + 4 + 2 + 3 + 8 = 18 bytes and has no contents.
    AppendLe(record, static_cast<uint8_t>(entry.folder ? RecordKind::Folder : RecordKind::File), 1);
    AppendLe(record, entry.mode, 4);
    // Two bytes are enough: ListStage has refused paths longer than kMaxPathLength, 1024.
    AppendLe(record, entry.path.size(), 2);
    record += entry.path;
    AppendLe(record, contents.size(), 8);
    if (!compressor.Add(record, error) || !compressor.Add(contents, error)) return Fail(error);
    header.unpackedSize += contents.size();
    ++header.recordCount;
  }
  // Must come before the size and the hash are taken, as it adds the last bytes of the stream.
  if (!compressor.Finish(error)) return Fail(error);
  header.streamSize = compressor.output().size();
  if (!Sha256(compressor.output(), header.sha256)) return Fail("SHA-256 failed");
  if (!WriteImage(outPath, launcher, header, compressor.output(), error)) return Fail(error);
  std::printf("%s: %u files and folders, %llu bytes packed into %llu\n", outPath.c_str(), header.recordCount,
              static_cast<unsigned long long>(header.unpackedSize),
              static_cast<unsigned long long>(header.streamSize));
  return 0;
}
