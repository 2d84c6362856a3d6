// The evidence sheet written next to every export's AVI and SAMI files:
//
// - "SHA256SUMS": the SHA-256 of every file the export wrote (the reports
//   below included), by name in the folder, so that `sha256sum -c` checks
//   them there and in a copy of the folder alone;
// - "SOURCE.sha256": the clip's SHA-256 with the clip's file name, checked
//   next to the clip;
// - "export-report.json": the clip's name, size and hash, the range asked
//   for, and per channel the first and last picture time, the pictures the
//   clip holds in the range and those written (with why any were left out),
//   the gaps longer than two picture intervals, the daylight-saving marks
//   used, the files and the marks in the range;
// - "export-report.pdf": the same on one or two A4 pages, with a coverage
//   chart (one bar per channel over the range, gaps drawn as gaps).
//
// An earlier export's sheet in the same folder is never replaced: the new
// one takes the first free numbered names ("export-report (2).json", ...),
// since the earlier one may cover files this export did not touch.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/clip_marks.h"
#include "export/avi_backup_thread.h"
#include "export/file_hash.h"
#include "export/source_evidence.h"
#include "store/clip_verify.h"

namespace korvo {

inline constexpr const char* kSheetSums = "SHA256SUMS";
inline constexpr const char* kSheetJson = "export-report.json";
inline constexpr const char* kSheetPdf = "export-report.pdf";

struct EvidenceSheetInput {
  std::string clipPath;  // the clip (the running executable in the player)
  BackupRequest request;
  BackupJobResult result;
  // The reviewer's marks in the range (time, channel, note), listed in the
  // JSON and the PDF.
  std::vector<ClipMark> marks;
  // The clip's hash and check when they were taken already (ExamineSource,
  // beside the export); else the sheet takes them.
  bool sourceExamined = false;
  SourceEvidence source;
  // Filled while the sheet is written: each exported file's SHA-256 by path,
  // and the names the sheet's checksum files take.
  std::map<std::string, std::string> fileHashes;
  std::string sumsName, sourceName;
  // Filled while the sheet is written: the findings of the clip's check
  // (VerifyClip) that concern the exported channels and range, or why the
  // check could not run.
  bool verified = false;
  std::string verifyError;
  std::vector<VerifyFinding> findings;
};

// The findings of `report` about the channels and the range of `request`:
// those of the clip as a whole, and those of an exported channel's
// recording without a time or with a time in the range's seconds.
std::vector<VerifyFinding> FindingsOfExport(const VerifyReport& report, const BackupRequest& request);

// The report as JSON text (`sums` gives each file's hash by path; the clip's
// hash and size are passed in).
std::string FormatEvidenceJson(const EvidenceSheetInput& input, const std::string& clipHash,
                               uint64_t clipSize);

// Writes the four files into the request's output folder. On success
// `paths` holds them (SHA256SUMS, JSON, PDF, SOURCE.sha256); on failure `error` names the
// file and the reason, and no part of the sheet is left behind. A Qt GUI
// application object must exist (the PDF needs fonts).
bool WriteEvidenceSheet(const EvidenceSheetInput& input, std::vector<std::string>* paths,
                        std::string* error);

}  // namespace korvo
