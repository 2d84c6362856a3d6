// korvo-clip: writes a clip (player image + recordings + trailer).
//
// Recordings are prepared side by side, each on its own thread into an
// unnamed temporary file next to the clip; the clip is then written in one
// sequential pass, so nothing larger than the index entries is held in memory.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container.h"
#include "options.h"
#include "recording_writer.h"
#include "sources.h"
#include "synth.h"

namespace korvo::clip {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadOptions = 2;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "korvo-clip: %s\n", message.c_str());
  return status;
}

// One recording and the pieces it is made in; each piece has its own
// temporary data file and entries, joined in order once all are done.
struct RecordingJob {
  const RecordingRequest* request = nullptr;
  std::vector<ListedEntry> listed;  // --entries
  std::vector<SynthChunk> chunks;   // --synth; other sources are one piece
  std::vector<std::unique_ptr<RecordingWriter>> writers;
  std::vector<std::string> errors;  // per piece
  std::vector<char> done;           // per piece: finished without error
  Codec codec = Codec::Unknown;
  SourceSummary summary;
  std::vector<IndexEntry> entries;  // all pieces, offsets into the whole data segment
  uint64_t dataBytes = 0;
  int64_t videoEntries = 0;
};

struct PieceTask {
  RecordingJob* job = nullptr;
  size_t piece = 0;
};

void RunPiece(const PieceTask& task, const std::string& directory, int encoderThreads) {
  RecordingJob& job = *task.job;
  const RecordingRequest& request = *job.request;
  RecordingWriter& writer = *job.writers[task.piece];
  std::string& error = job.errors[task.piece];
  if (!writer.Open(directory, error)) return;
  bool ok = false;
  switch (request.source) {
    case SourceKind::Synth:
      ok = WriteSynthChunk(request, job.chunks[task.piece], encoderThreads, writer, error);
      break;
    case SourceKind::AnnexB:
      ok = WriteAnnexBRecording(request, writer, job.codec, job.summary, error);
      break;
    case SourceKind::Entries:
      ok = WriteListedEntries(job.listed, writer, error);
      break;
  }
  job.done[task.piece] = ok;
}

// Joins the pieces' entries; offsets move by the data of the pieces before.
void JoinPieces(RecordingJob& job) {
  for (const auto& w : job.writers) {
    for (IndexEntry e : w->entries()) {
      e.offset += static_cast<uint32_t>(job.dataBytes);
      job.entries.push_back(e);
    }
    job.dataBytes += w->dataBytes();
    job.videoEntries += w->videoEntries();
  }
}

// unsorted=K: video entry K (0-based among video entries) gets a time 1 ms
// before the video entry in front of it.
void ApplyUnsorted(std::vector<IndexEntry>& entries, int64_t k) {
  const IndexEntry* previous = nullptr;
  int64_t video = 0;
  for (IndexEntry& e : entries) {
    if (IsAudioType(e.type)) continue;
    if (video++ == k && previous) {
      const Micros t = static_cast<Micros>(previous->seconds) * 1000000 + previous->micros - 1000;
      e.seconds = static_cast<uint32_t>(t / 1000000);
      e.micros = static_cast<uint32_t>(t % 1000000);
      return;
    }
    previous = &e;
  }
}

// Fault positions can only be checked against what was produced.
bool CheckFaults(const RecordingJob& job, size_t ordinal, std::string& error) {
  const Faults& f = job.request->faults;
  const std::string who = "recording " + std::to_string(ordinal) + ": ";
  if (f.unsortedVideoEntry >= 0 && f.unsortedVideoEntry >= job.videoEntries) {
    error = who + "unsorted=" + std::to_string(f.unsortedVideoEntry) + " but there are only " +
            std::to_string(job.videoEntries) + " video entries";
    return false;
  }
  if (f.badEntry >= 0 && static_cast<size_t>(f.badEntry) >= job.entries.size()) {
    error = who + "badentry=" + std::to_string(f.badEntry) + " but there are only " +
            std::to_string(job.entries.size()) + " entries";
    return false;
  }
  if (f.truncateBytes > job.dataBytes) {
    error = who + "truncate=" + std::to_string(f.truncateBytes) + " but the data segment has only " +
            std::to_string(job.dataBytes) + " bytes";
    return false;
  }
  if (job.dataBytes > 0xFFFFFFFFull) {
    error = who + "the data segment is larger than 4 GiB";
    return false;
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int Run(int argc, char** argv) {
  ClipOptions options;
  std::string error;
  switch (ParseCommandLine(argc, argv, options, error)) {
    case ParseResult::Help:
      std::fputs(UsageText(), stdout);
      return 0;
    case ParseResult::Error:
      return Fail(kExitBadOptions, error + " (see --help)");
    case ParseResult::Ok:
      break;
  }
  if (access(options.playerPath.c_str(), R_OK) != 0)
    return Fail(kExitBadOptions, "--player: cannot read '" + options.playerPath + "'");
  std::vector<std::unique_ptr<RecordingJob>> jobs;
  std::vector<PieceTask> tasks;
  for (const RecordingRequest& request : options.recordings) {
    auto job = std::make_unique<RecordingJob>();
    job->request = &request;
    if (request.source != SourceKind::Synth && access(request.path.c_str(), R_OK) != 0)
      return Fail(kExitBadOptions, "cannot read '" + request.path + "'");
    if (!request.audioPath.empty() && access(request.audioPath.c_str(), R_OK) != 0)
      return Fail(kExitBadOptions, "cannot read '" + request.audioPath + "'");
    if (request.source == SourceKind::Entries && !ReadEntryList(request.path, job->listed, error))
      return Fail(kExitBadOptions, error);
    if (request.source == SourceKind::Synth) {
      job->chunks = PlanSynthChunks(request);
      job->codec = request.codec;
      job->summary.width = request.width;
      job->summary.height = request.height;
    }
    const size_t pieces = request.source == SourceKind::Synth ? job->chunks.size() : 1;
    for (size_t p = 0; p < pieces; ++p) {
      job->writers.push_back(std::make_unique<RecordingWriter>());
      tasks.push_back(PieceTask{job.get(), p});
    }
    job->errors.resize(pieces);
    job->done.resize(pieces, 0);
    jobs.push_back(std::move(job));
  }

  // Pieces run in parallel; the encoders share what is left of the processors.
  const int cpus = std::max(1u, std::thread::hardware_concurrency());
  const int workers = std::max(1, std::min<int>(cpus, static_cast<int>(tasks.size())));
  const int encoderThreads = std::clamp(cpus / workers, 1, 8);
  const std::string directory = DirectoryOf(options.outPath);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < workers && !tasks.empty(); ++w)
    pool.emplace_back([&] {
      for (size_t t = next++; t < tasks.size(); t = next++) RunPiece(tasks[t], directory, encoderThreads);
    });
  for (std::thread& t : pool) t.join();

  std::vector<RecordingSegments> segments;
  for (size_t k = 0; k < jobs.size(); ++k) {
    RecordingJob& job = *jobs[k];
    for (size_t p = 0; p < job.done.size(); ++p)
      if (!job.done[p]) return Fail(kExitFailed, "recording " + std::to_string(k) + ": " + job.errors[p]);
    JoinPieces(job);
    if (!CheckFaults(job, k, error)) return Fail(kExitBadOptions, error);
    if (job.request->faults.unsortedVideoEntry >= 0) ApplyUnsorted(job.entries, job.request->faults.unsortedVideoEntry);
    RecordingSegments s;
    for (auto& w : job.writers) {
      const int fd = w->DataFd();
      if (fd < 0) return Fail(kExitFailed, "recording " + std::to_string(k) + ": flushing its data failed");
      s.pieces.push_back(DataPiece{fd, w->dataBytes()});
    }
    s.dataBytes = job.dataBytes - job.request->faults.truncateBytes;
    s.channel = static_cast<uint32_t>(job.request->channel);
    s.dls = job.request->dls;
    s.entries = &job.entries;
    s.badEntry = job.request->faults.badEntry;
    s.codec = job.codec;
    s.width = job.summary.width;
    s.height = job.summary.height;
    segments.push_back(std::move(s));
  }
  WrittenClip written;
  if (!WriteClipFile(options, segments, written, error)) return Fail(kExitFailed, error);
  if (!options.manifestPath.empty()) {
    std::ofstream manifest(options.manifestPath, std::ios::binary | std::ios::trunc);
    manifest << DescribeClip(written, segments);
    manifest.close();
    if (!manifest) return Fail(kExitFailed, "cannot write '" + options.manifestPath + "'");
  }
  return 0;
}

}  // namespace
}  // namespace korvo::clip

int main(int argc, char** argv) { return korvo::clip::Run(argc, argv); }
