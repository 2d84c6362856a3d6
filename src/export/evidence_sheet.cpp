/*
 * Writes the four files that document a finished export: a JSON report, a PDF report, a checksum
 * of the source clip, and the checksums of what the export wrote. WriteEvidenceSheet drives the
 * work: it examines the clip unless the caller already has, narrows the findings to the exported
 * channels and range, hashes the exported files, claims four names under one number and then fills
 * them. The sums file comes last because it lists the other three. DrawReport lays out the PDF
 * through ReportPainter and runs twice, first to count the pages. A failure after the names are
 * claimed removes all four files.
 */
#include "export/evidence_sheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QFile>
#include <QPdfWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "app/calendar_time.h"
#include "platform/output_file.h"

namespace korvo {
namespace {

// Sheets of earlier exports are kept: numbered names up to this one.
constexpr int kMaxSheetNumber = 999;
// The PDF lists this many gaps per channel; the JSON holds them all.
constexpr size_t kPdfGapsPerChannel = 6;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing file and an empty one both give 0, and WritePdf relies on that to treat either as a
// failed write.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string SystemError(const char* what, const std::string& path, int error) {
  return std::string("cannot ") + what + " '" + path + "': " + std::strerror(error);
}

// "YYYY-MM-DD HH:MM:SS" (recorder clock), with ".mmm" when asked.
std::string TimeText(uint32_t seconds, int64_t microseconds = -1) {
  const CalendarTime t = CalendarFromSeconds(seconds);
  char text[64];
  // The default of -1 means no fraction is wanted. Microseconds are cut to milliseconds, not
  // rounded: 999999 prints as ".999", so a carry into the seconds cannot arise.
  if (microseconds < 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, static_cast<int>(microseconds / 1000));
  }
  return text;
}
std::string TimeText(const StreamTime& t) { return TimeText(t.seconds, t.microseconds); }

// A double is wide enough for this: 32 bits of whole seconds and 20 bits of microseconds stay
// within its 53 bits of precision.
double SecondsOf(const StreamTime& t) { return t.seconds + t.microseconds / 1e6; }

std::string LocalNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[40];
  // The %z offset keeps the stamp clear across time zones and clock changes. The text takes 25
  // characters, well within the buffer.
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

const char* DlsModeText(int mode) {
  switch (mode) {
    case 1: return "the range lies in the shifted part of the daylight-saving overlap: times shown one hour later";
    case 2: return "the range begins in the hour before the overlap's end: times shown as recorded, marked with an apostrophe after the hour";
    case 3: return "the range begins in the shifted part and leaves it at the switch time";
    case 4: return "the range begins outside and enters the shifted part at the switch time";
    default: return "no daylight-saving part in the range";
  }
}

const char* NamingText(int mode) {
  switch (mode) {
    case 1: return "file names one hour later, with \" (DLS)\"";
    case 2: return "file names with an apostrophe after the hour, with \" (DLS)\"";
    default: return "plain file names";
  }
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A line `sha256sum -c` reads: names holding a backslash or a line break
// are escaped and the line starts with a backslash.
std::string SumsLine(const std::string& hex, const std::string& name) {
  // The name a\b gives a line that starts with a backslash and ends in a\\b. Without the leading
  // backslash a reader would take the doubled one as part of the name.
  if (name.find_first_of("\\\n") == std::string::npos) return hex + "  " + name + "\n";
  std::string escaped;
  for (const char c : name) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return "\\" + hex + "  " + escaped + "\n";
}

// Writes `text` to the claimed file `fd` and closes it.
bool WriteText(int fd, const std::string& path, const std::string& text, std::string* error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted call is repeated from the same offset, and a short write only moves `done`
    // forward. A result of 0 counts as an I/O error, so the loop cannot spin without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = SystemError("write", path, n < 0 ? errno : EIO);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = SystemError("write", path, errno);
    return false;
  }
  return true;
}

// WriteText, noting the text's hash for the file's line in the sums.
bool WriteHashedText(int fd, const std::string& path, const std::string& text, std::string* error) {
  if (!WriteText(fd, path, text, error)) return false;
  // Noted only after the write succeeded, and computed from the text in memory. HashOfFileWritten
  // asks for it later under the same path.
  NoteWrittenFileHash(path, Sha256OfText(text));
  return true;
}

// The hash its writer noted for a file it wrote, else the file's own.
bool HashOfFileWritten(const std::string& path, std::string* hex, std::string* error) {
  return WrittenFileHash(path, hex) || Sha256OfFile(path, hex, error);
}

// Every AVI and SAMI file the export left, by channel order.
std::vector<std::string> ExportedFiles(const BackupJobResult& result) {
  std::vector<std::string> files;
  // Within a channel the AVI files come before the SAMI files. The hashing pass, the PDF's file
  // list and the sums all use this function, so they agree on the set and its order.
  for (const auto& c : result.channels) {
    files.insert(files.end(), c.aviPaths.begin(), c.aviPaths.end());
    files.insert(files.end(), c.samiPaths.begin(), c.samiPaths.end());
  }
  return files;
}

// The sheet's three files, created new under one number; -1 once a file
// was handed on (closed by its writer).
struct SheetNames {
  std::string sums, json, pdf, source;
  // The struct closes nothing by itself. ClaimSheetNames closes the descriptors of a number it
  // gives up, and `undo` in WriteEvidenceSheet closes those still held when a later step fails.
  int sumsFd = -1, jsonFd = -1, pdfFd = -1, sourceFd = -1;
};

// A negative descriptor means this claim did not create the file. Whatever lies at `path` then
// belongs to someone else and must stay.
void CloseAndRemove(int* fd, const std::string& path) {
  if (*fd < 0) return;
  ::close(*fd);
  *fd = -1;
  ::unlink(path.c_str());
}

// Claims the first number whose three names are all free by creating the
// files: a name another export takes at the same moment, or a link planted
// under it, is never written through. False with `error` when no number
// is free or a file cannot be created.
bool ClaimSheetNames(const std::string& folder, SheetNames* names, std::string* error) {
  for (int k = 1; k <= kMaxSheetNumber; ++k) {
    // All four names carry the same number, so the files of one export can be told from those of
    // another in the same folder.
    SheetNames c{NumberedName(folder + "/SHA256SUMS", k), NumberedName(folder + "/export-report.json", k),
                 NumberedName(folder + "/export-report.pdf", k), NumberedName(folder + "/SOURCE.sha256", k)};
    struct Claim {
      const std::string* path;
      int* fd;
    } claims[] = {{&c.sums, &c.sumsFd}, {&c.json, &c.jsonFd}, {&c.pdf, &c.pdfFd}, {&c.source, &c.sourceFd}};
    int failure = 0;
    const std::string* failed = nullptr;
    // Stops at the first name that cannot be created, and the later claims keep their -1. If
    // SHA256SUMS was created but the JSON name is taken, the clean-up below removes only
    // SHA256SUMS before the next number is tried.
    for (Claim& claim : claims) {
      *claim.fd = CreateNewFile(*claim.path);
      if (*claim.fd < 0) {
        // Saved here because the closing and unlinking below may change errno.
        failure = errno;
        failed = claim.path;
        break;
      }
    }
    if (failed == nullptr) {
      *names = c;
      return true;
    }
    for (Claim& claim : claims) CloseAndRemove(claim.fd, *claim.path);
    // A taken name is a reason to try the next number. Another error, such as a folder without
    // write permission, would meet the next number as well, so it is reported at once.
    if (failure != EEXIST) {
      *error = SystemError("create", *failed, failure);
      return false;
    }
  }
  *error = "no free name for the export report in '" + folder + "'";
  return false;
}

// --- The PDF ------------------------------------------------------------

// Draws in points (1/72 inch) on A4 portrait. Every line is wrapped to the
// page's width (a word wider than the line, such as a path or a hash, is
// broken between characters), and every page carries its number.
class ReportPainter {
 public:
  static constexpr double kPageWidth = 595.0, kPageHeight = 842.0, kMargin = 42.0;
  static constexpr double kFooter = 18.0;  // the page number's band above the bottom margin

  // `totalPages` 0: not known yet (the first of the two passes).
  ReportPainter(QPagedPaintDevice* device, int totalPages)
      : device_(device), painter_(device), totalPages_(totalPages) {
    // At 300 dots per inch the factor is 300 / 72, about 4.17, so 72 points cover 300 device
    // pixels. It has to be set before the first MakeFont, which divides by it.
    scale_ = device->logicalDpiX() / 72.0;
    painter_.scale(scale_, scale_);
  }
  // A font of `points` in the painter's point units (the device already
  // scales point sizes by its resolution).
  QFont MakeFont(double points, bool bold = false, bool mono = false) const {
    QFont f(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("Liberation Sans"));
    // A 9-point font at 300 dots per inch becomes 9 / 4.17 = 2.16 points, which is 9 device
    // pixels. The painter's scale then enlarges it to the wanted size, and Wrap can read the
    // unscaled metrics as points.
    f.setPointSizeF(points / scale_);
    f.setBold(bold);
    return f;
  }
  bool ok() const { return painter_.isActive(); }
  int pages() const { return page_; }

  void Font(double points, bool bold = false, bool mono = false) {
    painter_.setFont(MakeFont(points, bold, mono));
    // Line takes both its wrapping font and its row height from the last call of Font, so the two
    // are set together. 9 points give rows of 12.15.
    lineHeight_ = points * 1.35;
  }
  void Line(const std::string& text, double indent = 0) {
    const double width = kPageWidth - 2 * kMargin - indent;
    for (const QString& line : Wrap(QString::fromStdString(text), width)) {
      // Room is asked for row by row, so a long paragraph can continue on the next page instead of
      // moving there as a whole.
      NeedRoom(lineHeight_);
      painter_.setPen(Qt::black);
      painter_.drawText(QPointF(kMargin + indent, y_ + lineHeight_ * 0.8), line);
      y_ += lineHeight_;
    }
  }
  void Space(double points) { y_ += points; }
  void NeedRoom(double points) {
    // Text may reach down to 842 - 42 - 18 = 782 points. A row of 12.15 starting at 770 would end
    // at 782.15 and goes to the next page. The footer has to be drawn before newPage, because the
    // finished page cannot be drawn on afterwards.
    if (y_ + points <= kPageHeight - kMargin - kFooter) return;
    Footer();
    device_->newPage();
    ++page_;
    y_ = kMargin;
  }
  // The last page's number; called once at the end.
  void Finish() { Footer(); }
  QPainter& painter() { return painter_; }
  double y() const { return y_; }
  void Advance(double points) { y_ += points; }

 private:
  // `text` in lines no wider than `width` points in the current font.
  std::vector<QString> Wrap(const QString& text, double width) const {
    const QFontMetricsF metrics(painter_.font(), device_);
    // The font is sized so that one of its pixels on the device is one point here.
    auto fits = [&](const QString& s) { return metrics.horizontalAdvance(s) <= width; };
    std::vector<QString> lines;
    QString line;
    // Fills each line with as many words as fit. Splitting keeps the empty parts between repeated
    // spaces, so the wide gaps that set values apart, as before a byte count, survive inside a
    // line.
    for (const QString& word : text.split(QLatin1Char(' '))) {
      const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (fits(joined)) {
        line = joined;
        continue;
      }
      if (!line.isEmpty()) lines.push_back(line);
      line = word;
      while (!fits(line)) {
        // The whole word is known not to fit, so the search starts one unit shorter and goes down
        // until the piece fits. The rest is cut again by the outer loop, and its last piece stays
        // in `line` for the following words to join.
        int n = static_cast<int>(line.size()) - 1;
        while (n > 1 && !fits(line.left(n))) --n;
        // A character outside the basic plane takes two QChar units. Cutting between them would
        // spoil it, so the cut moves in front of the pair.
        if (n > 1 && line.at(n - 1).isHighSurrogate()) --n;
        lines.push_back(line.left(n));
        line = line.mid(n);
      }
    }
    // An empty text still yields one empty line, so Line("") moves down by one row.
    if (!line.isEmpty() || lines.empty()) lines.push_back(line);
    return lines;
  }
  void Footer() {
    // The saved state brings back the caller's font after the footer, so text that runs over a
    // page break goes on in the font it was wrapped for.
    painter_.save();
    painter_.setFont(MakeFont(8));
    painter_.setPen(Qt::black);
    // The counting pass has no total and prints the shorter form. This does not shift any page
    // break, as the footer has its own band and moves nothing in the text flow.
    const QString text = totalPages_ > 0 ? QStringLiteral("Page %1 of %2").arg(page_).arg(totalPages_)
                                         : QStringLiteral("Page %1").arg(page_);
    painter_.drawText(QRectF(kMargin, kPageHeight - kMargin - 12, kPageWidth - 2 * kMargin, 12),
                      Qt::AlignRight | Qt::AlignVCenter, text);
    painter_.restore();
  }

  QPagedPaintDevice* device_;
  QPainter painter_;
  int totalPages_ = 0;
  int page_ = 1;
  double y_ = kMargin;
  double lineHeight_ = 12;
  double scale_ = 1;
};

// One bar per channel over [from, to): recorded stretches filled, gaps and
// the time outside a channel's pictures left empty.
void DrawCoverageChart(ReportPainter& r, const EvidenceSheetInput& in) {
  const auto& channels = in.result.channels;
  const double rowHeight = 14, labelWidth = 44;
  const double chartLeft = ReportPainter::kMargin + labelWidth;
  const double chartWidth = ReportPainter::kPageWidth - ReportPainter::kMargin - chartLeft;
  // The end second belongs to the range in full, hence the added 1: a request from 100 to 109
  // spans [100, 110), and time 105 lands in the middle of the chart. Times outside are clamped to
  // its edges.
  const double from = in.request.begin, to = in.request.end + 1.0;
  auto x = [&](double t) { return chartLeft + std::clamp((t - from) / (to - from), 0.0, 1.0) * chartWidth; };
  // Reserves the rows and the axis together so that the chart is not split. It has to come before
  // y is read, since a page break sets the position back to the top.
  r.NeedRoom(rowHeight * static_cast<double>(channels.size()) + 40);
  QPainter& p = r.painter();
  double y = r.y();
  p.setFont(r.MakeFont(8));
  for (const auto& c : channels) {
    p.setPen(Qt::black);
    p.drawText(QRectF(ReportPainter::kMargin, y, labelWidth - 4, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("CH-%1").arg(c.channel + 1));
    const QRectF track(chartLeft, y + 2, chartWidth, rowHeight - 4);
    p.setPen(QPen(QColor(150, 150, 150), 0.5));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(track);
    if (c.picturesInRange > 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(40, 110, 190));
      double spanStart = SecondsOf(c.firstPicture);
      auto fill = [&](double a, double b) {
        // A stretch is drawn at least 0.6 points wide. In a range of a whole day, a single picture
        // of 40 ms would otherwise be far too thin to see on a chart 467 points wide.
        const double left = x(a), right = std::max(x(b), left + 0.6);
        p.drawRect(QRectF(left, track.top(), right - left, track.height()));
      };
      for (const auto& g : c.gaps) {
        // A picture lasts for one interval, so the bar runs that much past the gap's start. With a
        // first picture at 10.0, an interval of 0.04 and a gap from 12.0 to 20.0, the first bar
        // covers 10.0 to 12.04 and the next starts at 20.0. This needs the gaps in ascending
        // order.
        fill(spanStart, SecondsOf(g.from) + c.pictureIntervalUs / 1e6);
        spanStart = SecondsOf(g.to);
      }
      fill(spanStart, SecondsOf(c.lastPicture) + c.pictureIntervalUs / 1e6);
    }
    y += rowHeight;
  }
  // Time axis: the range's start, middle and end.
  p.setPen(QPen(Qt::black, 0.5));
  p.drawLine(QPointF(chartLeft, y + 2), QPointF(chartLeft + chartWidth, y + 2));
  const double ticks[] = {from, (from + to) / 2, to};
  for (int k = 0; k < 3; ++k) {
    const double tx = x(ticks[k]);
    p.drawLine(QPointF(tx, y + 2), QPointF(tx, y + 5));
    // The outer labels are aligned inwards so that they stay inside the chart. Each box is 120
    // points wide and starts at, is centred on, or ends at its tick. The last tick shows the
    // second after the requested end.
    const Qt::Alignment align = k == 0 ? Qt::AlignLeft : k == 1 ? Qt::AlignHCenter : Qt::AlignRight;
    const double left = k == 0 ? tx : k == 1 ? tx - 60 : tx - 120;
    p.drawText(QRectF(left, y + 6, 120, 12), align | Qt::AlignTop,
               QString::fromStdString(TimeText(static_cast<uint32_t>(ticks[k]))));
  }
  // The chart draws straight through QPainter, which leaves the report's own position where it
  // was. This moves it below the rows, the axis and the labels.
  r.Advance(y + 22 - r.y());
}

#ifndef KORVO_VERSION
#define KORVO_VERSION "0.0.0"
#endif
#ifndef KORVO_BUILD
#define KORVO_BUILD "no revision"
#endif

// The PDF and the JSON list this many lead-in pictures, left-out pictures
// and findings; the counts of the rest follow.
constexpr size_t kListedItems = 20;

// Any value other than "mkv" and "mp4" is described as AVI, the default format of a request.
std::string FormatText(const std::string& format) {
  if (format == "mkv") return "MKV (Matroska): pictures at their exact recorded times, the recorded mu-law sound";
  if (format == "mp4") return "MP4: pictures at their exact recorded times, the sound converted to AAC";
  return "AVI: the recorder's layout, pictures on a time grid, the recorded mu-law sound";
}

std::string ChannelList(const BackupRequest& request) {
  // Channels the clip lacks are listed too, since this shows what was asked for. Stored numbers
  // start at 0 and printed ones at 1: channels 0 and 3 with 2 missing give "CH-1, CH-3, CH-4".
  std::vector<int> asked = request.channels;
  asked.insert(asked.end(), request.missingChannels.begin(), request.missingChannels.end());
  std::sort(asked.begin(), asked.end());
  std::string text;
  for (const int ch : asked) text += (text.empty() ? "CH-" : ", CH-") + std::to_string(ch + 1);
  return text.empty() ? "none" : text;
}

// How the channel's file places its pictures in time.
std::string TimingRule(const BackupChannelResult& c) {
  // Tested first, so that a channel with exact times is reported that way whatever its gridRate
  // holds. Only then does a rate of 0 or less mean that no file was written.
  if (c.exactTimes) return "timing: every picture at its exact recorded time (milliseconds), no grid";
  if (c.gridRate <= 0) return "timing: no file written";
  char text[160];
  std::snprintf(text, sizeof text,
                "timing: a grid of %d slots a second; largest offset of a picture from its recorded time %.1f ms",
                c.gridRate, static_cast<double>(c.largestOffsetUs) / 1000.0);
  return text;
}

// The first exported picture: the lead-in's first, else the range's first.
StreamTime FirstExported(const BackupChannelResult& c) {
  return c.leadIn.empty() ? c.firstPicture : std::min(c.leadIn.front(), c.firstPicture);
}

void DrawSignatureFields(ReportPainter& r) {
  // The block uses 10 points of space and four rows of 24, 106 in all, so the request for 110
  // keeps the fields together on one page.
  r.NeedRoom(110);
  r.Space(10);
  QPainter& p = r.painter();
  p.setFont(r.MakeFont(9));
  for (const char* label : {"Case number", "Examiner", "Signature", "Date"}) {
    const double y = r.y() + 18;
    p.setPen(Qt::black);
    p.drawText(QPointF(ReportPainter::kMargin, y), QString::fromUtf8(label) + QStringLiteral(":"));
    p.setPen(QPen(Qt::black, 0.5));
    p.drawLine(QPointF(ReportPainter::kMargin + 80, y + 2),
               QPointF(ReportPainter::kPageWidth - ReportPainter::kMargin, y + 2));
    r.Advance(24);
  }
}

// Runs once to count pages and once to draw them, so its layout must depend on nothing but the
// arguments; otherwise the printed totals would not match. The sections run top to bottom, and
// each sets its font before its lines.
void DrawReport(ReportPainter& r, const EvidenceSheetInput& in, const std::string& sumsName,
                const std::string& clipHash, uint64_t clipSize) {
  const BackupJobResult& res = in.result;
  r.Font(16, true);
  r.Line("Export report");
  r.Font(9);
  r.Line(std::string("Korvo Player ") + KORVO_VERSION + " (build " + KORVO_BUILD + ")");
  r.Line("All times are the recorder's clock as the recorder showed them, with its daylight-saving marks; "
         "only \"written at\" is this PC's clock.");
  r.Line("Written at " + LocalNow() + " (this PC's clock)");
  r.Space(6);
  r.Font(10, true);
  r.Line("Clip");
  r.Font(9);
  r.Line("File: " + BaseName(in.clipPath) + "   (" + std::to_string(clipSize) + " bytes)", 8);
  r.Line("Path: " + in.clipPath, 8);
  r.Font(8, false, true);
  r.Line("SHA-256: " + clipHash, 8);
  r.Space(4);
  r.Font(10, true);
  r.Line("Request");
  r.Font(9);
  r.Line("Channels: " + ChannelList(in.request), 8);
  r.Line("Range: " + TimeText(in.request.begin) + " to " + TimeText(in.request.end) +
             " (every picture of both seconds)",
         8);
  r.Line("Format: " + FormatText(in.request.format), 8);
  r.Line(std::string("Names: ") + NamingText(in.request.dlsNamingMode), 8);
  r.Line(std::string("Outcome: ") + BackupJobStatusName(res.status) + (res.error.empty() ? "" : " (" + res.error + ")"),
         8);
  r.Space(6);

  r.Font(10, true);
  r.Line("Channels");
  r.Font(8.5);
  for (const auto& c : res.channels) {
    // A channel that was not found has no pictures or times to report, so its outcome is the only
    // line it gets.
    if (!c.found) {
      r.Line("CH-" + std::to_string(c.channel + 1) + ": " + ChannelOutcomeText(c.outcome), 8);
      continue;
    }
    std::string line = "CH-" + std::to_string(c.channel + 1) + ": " + ChannelOutcomeText(c.outcome) +
                       "; pictures in the range " + std::to_string(c.picturesInRange) + ", written " +
                       std::to_string(c.picturesWrittenInRange);
    if (c.PicturesLeftOut() > 0) line += ", LEFT OUT " + std::to_string(c.PicturesLeftOut());
    r.Line(line, 8);
    if (c.pictures > 0) {
      r.Line("exported pictures: " + std::to_string(c.pictures) + ", from " + TimeText(FirstExported(c)) + " to " +
                 TimeText(c.lastPicture) + ", " + std::to_string(c.gaps.size()) +
                 " gap(s) longer than two picture intervals",
             20);
    }
    if (!c.leadIn.empty()) {
      std::string lead = "lead-in: " + std::to_string(c.leadIn.size()) +
                         " picture(s) before the range, of the group it starts in (so that the first pictures "
                         "decode):";
      // At most 20 times are printed and the rest are counted: 25 lead-in pictures give 20 times
      // and "and 5 more".
      for (size_t k = 0; k < c.leadIn.size() && k < kListedItems; ++k) lead += " " + TimeText(c.leadIn[k]);
      if (c.leadIn.size() > kListedItems) lead += " and " + std::to_string(c.leadIn.size() - kListedItems) + " more";
      r.Line(lead, 20);
    }
    // A channel that opened no writer and met no error gets no timing line. After an error,
    // TimingRule itself can say that no file was written.
    if (!c.error.empty() || c.writerOpened) r.Line(TimingRule(c), 20);
    if (!c.soundNote.empty()) r.Line(c.soundNote, 20);
    // The index into `lost` doubles as the PictureLoss value, so the kinds have to run from 0 to
    // kPictureLossKinds - 1 without a hole.
    for (int k = 0; k < kPictureLossKinds; ++k) {
      if (c.lost[k] > 0) {
        r.Line(std::to_string(c.lost[k]) + " left out: " + PictureLossText(static_cast<PictureLoss>(k)), 20);
      }
    }
    for (size_t k = 0; k < c.leftOut.size() && k < kListedItems; ++k) {
      r.Line("left out: " + TimeText(c.leftOut[k].time) + ", entry " + std::to_string(c.leftOut[k].entry) + " (" +
                 PictureLossText(c.leftOut[k].why) + ")",
             32);
    }
    if (c.leftOut.size() > kListedItems) {
      r.Line("and " + std::to_string(c.leftOut.size() - kListedItems) + " more left out (see the JSON report)", 32);
    }
    for (size_t g = 0; g < c.gaps.size() && g < kPdfGapsPerChannel; ++g) {
      r.Line("gap " + TimeText(c.gaps[g].from) + " to " + TimeText(c.gaps[g].to), 20);
    }
    if (c.gaps.size() > kPdfGapsPerChannel) {
      r.Line("and " + std::to_string(c.gaps.size() - kPdfGapsPerChannel) + " more gaps (see the JSON report)", 20);
    }
    r.Line(std::string("daylight saving: ") + DlsModeText(c.dlsMode) +
               (c.dlsSwitch != 0 ? "; switch " + TimeText(c.dlsSwitch) : ""),
           20);
  }
  r.Space(8);

  r.Font(10, true);
  r.Line("Check of the clip (as --verify does) for the exported channels and range");
  r.Font(8.5);
  // A check that could not run is kept apart from one that found nothing, so that an unreadable
  // clip does not appear as one without findings.
  if (!in.verified) {
    r.Line("not checked: " + in.verifyError, 8);
  } else if (in.findings.empty()) {
    r.Line("no finding", 8);
  } else {
    for (size_t k = 0; k < in.findings.size() && k < kListedItems; ++k) {
      const VerifyFinding& f = in.findings[k];
      std::string line = std::string(f.severity == VerifySeverity::Fault ? "fault" : "note") + " " + f.kind;
      // A negative recording marks a finding that is tied to no recording and so has no channel to
      // name; likewise a negative entry means there is no entry number to print.
      if (f.recording >= 0) line += ", CH-" + std::to_string(f.channel + 1);
      if (f.hasTime) line += ", " + TimeText(f.time);
      if (f.entry >= 0) line += ", entry " + std::to_string(f.entry);
      r.Line(line + ": " + f.text, 8);
    }
    if (in.findings.size() > kListedItems) {
      r.Line("and " + std::to_string(in.findings.size() - kListedItems) + " more (see the JSON report)", 8);
    }
  }
  r.Space(8);

  r.Font(10, true);
  r.Line("Coverage");
  r.Space(2);
  DrawCoverageChart(r, in);
  r.Font(7.5);
  r.Line("Blue: recorded pictures; grey: no picture (gaps longer than two picture intervals, or outside the "
         "channel's recording).");
  r.Space(8);

  if (!in.marks.empty()) {
    r.Font(10, true);
    r.Line("Marks");
    r.Font(8.5);
    for (const ClipMark& m : in.marks) {
      // Mark times are in microseconds and are split for TimeText: 90500000 becomes second 90 and
      // 500000 microseconds, printed with ".500".
      r.Line(TimeText(static_cast<uint32_t>(m.time / 1000000), m.time % 1000000) + "   CH-" +
                 std::to_string(m.channel + 1) + (m.note.empty() ? "" : "   " + m.note),
             8);
    }
    r.Space(8);
  }

  r.Font(10, true);
  r.Line("Files (their SHA-256 sums are also in " + sumsName + ")");
  for (const auto& f : ExportedFiles(res)) {
    r.Font(8.5);
    r.Line(BaseName(f) + "   (" + std::to_string(FileSize(f)) + " bytes)", 8);
    r.Font(8, false, true);
    // Hashes are stored under the file's full path, while the reports print only its base name.
    const auto hash = in.fileHashes.find(f);
    r.Line("SHA-256: " + (hash == in.fileHashes.end() ? std::string("not computed") : hash->second), 20);
  }
  r.Font(8.5);
  if (ExportedFiles(res).empty()) r.Line("none", 8);
  DrawSignatureFields(r);
  r.Finish();
}

// Both passes use these settings, because a different page size or resolution would change the
// breaks and with them the page count. The margins are zero since ReportPainter keeps its own of
// 42 points.
void SetUpPdf(QPdfWriter* writer) {
  writer->setPageSize(QPageSize(QPageSize::A4));
  writer->setPageMargins(QMarginsF(0, 0, 0, 0));
  writer->setResolution(300);
  writer->setTitle(QStringLiteral("Korvo Player export report"));
  writer->setCreator(QStringLiteral("Korvo Player"));
}

bool WritePdf(const EvidenceSheetInput& in, int* fd, const std::string& path, const std::string& sumsName,
              const std::string& clipHash, uint64_t clipSize, std::string* error) {
  // A first pass in memory counts the pages, so that each can say "of N".
  int pages = 0;
  {
    QBuffer scratch;
    if (!scratch.open(QIODevice::WriteOnly)) {
      *error = SystemError("write", path, ENOMEM);
      return false;
    }
    // Local objects go in reverse order, so the painter ends before the writer it draws on, and
    // the writer before its buffer. Only the page count outlives this block.
    QPdfWriter counting(&scratch);
    SetUpPdf(&counting);
    ReportPainter r(&counting, 0);
    if (!r.ok()) {
      *error = SystemError("create", path, ENOMEM);
      return false;
    }
    DrawReport(r, in, sumsName, clipHash, clipSize);
    pages = r.pages();
  }
  // Drawn into the claimed file itself, never reopened by name.
  QFile device;
  // With AutoCloseHandle the QFile owns the descriptor once it is open, and the caller's copy is
  // then set to -1 so that it is not closed twice. If opening fails, the descriptor stays with the
  // caller, whose `undo` closes it.
  if (!device.open(*fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    *error = SystemError("write", path, EIO);
    return false;
  }
  *fd = -1;
  QPdfWriter writer(&device);
  SetUpPdf(&writer);
  {
    // The block ends the painter before the file is checked below. Qt writes the closing part of a
    // PDF only when painting ends, so an earlier flush would cover an incomplete document.
    ReportPainter r(&writer, pages);
    if (!r.ok()) {
      *error = SystemError("create", path, errno != 0 ? errno : EIO);
      return false;
    }
    DrawReport(r, in, sumsName, clipHash, clipSize);
  }
  // QPdfWriter reports no errors of its own: the file must be there, whole.
  if (!device.flush() || ::fsync(device.handle()) != 0 || FileSize(path) == 0) {
    *error = SystemError("write", path, errno != 0 ? errno : EIO);
    return false;
  }
  device.close();
  return true;
}

}  // namespace

namespace {

// What was asked for: every channel (also those the clip does not hold), the range, the format.
std::string RequestJson(const EvidenceSheetInput& in) {
  std::vector<int> asked = in.request.channels;
  asked.insert(asked.end(), in.request.missingChannels.begin(), in.request.missingChannels.end());
  std::sort(asked.begin(), asked.end());
  std::string j = "{\"channels\": [";
  for (size_t k = 0; k < asked.size(); ++k) j += (k == 0 ? "" : ", ") + std::to_string(asked[k] + 1);
  j += "], \"from\": " + JsonString(TimeText(in.request.begin)) + ", \"to\": " + JsonString(TimeText(in.request.end)) +
       ", \"format\": " + JsonString(in.request.format) + ", \"options\": {\"file_names\": " +
       JsonString(NamingText(in.request.dlsNamingMode)) + "}}";
  return j;
}

}  // namespace

// "  \"marks\": [...]\n": each mark's time, channel (from 1) and note.
std::string MarksJson(const std::vector<ClipMark>& marks) {
  // The text ends without a comma because the marks are the last member of the report's object. A
  // member added after them in FormatEvidenceJson needs one put in between.
  std::string j = "  \"marks\": [";
  for (size_t m = 0; m < marks.size(); ++m) {
    const ClipMark& mark = marks[m];
    j += (m == 0 ? "\n" : ",\n") + std::string("    {\"time\": ") +
         JsonString(TimeText(static_cast<uint32_t>(mark.time / 1000000), mark.time % 1000000)) +
         ", \"channel\": " + std::to_string(mark.channel + 1) + ", \"note\": " + JsonString(mark.note) + "}";
  }
  return j + (marks.empty() ? "]\n" : "\n  ]\n");
}

// The JSON is joined by hand, so each piece of text has to go through JsonString, and the commas
// are placed by the loops. A value that does not exist is written as null, which a reader can tell
// from an empty text or a zero.
std::string FormatEvidenceJson(const EvidenceSheetInput& in, const std::string& clipHash, uint64_t clipSize) {
  const BackupJobResult& res = in.result;
  std::string j = "{\n";
  j += "  \"clip\": {\"file\": " + JsonString(BaseName(in.clipPath)) + ", \"path\": " + JsonString(in.clipPath) +
       ", \"size\": " + std::to_string(clipSize) + ", \"sha256\": " + JsonString(clipHash) + "},\n";
  j += "  \"range\": {\"from\": " + std::to_string(in.request.begin) + ", \"to\": " + std::to_string(in.request.end) +
       ", \"from_text\": " + JsonString(TimeText(in.request.begin)) + ", \"to_text\": " +
       JsonString(TimeText(in.request.end)) + "},\n";
  j += "  \"request\": " + RequestJson(in) + ",\n";
  j += std::string("  \"player\": {\"version\": ") + JsonString(KORVO_VERSION) + ", \"build\": " +
       JsonString(KORVO_BUILD) + "},\n";
  j += "  \"clock\": " +
       JsonString("times are the recorder's clock as the recorder showed them, with its daylight-saving marks; "
                  "written_at is this PC's clock") +
       ",\n";
  j += "  \"written_at\": " + JsonString(LocalNow()) + ",\n";
  j += "  \"check\": {\"run\": " + std::string(in.verified ? "true" : "false") + ", \"error\": " +
       (in.verifyError.empty() ? std::string("null") : JsonString(in.verifyError)) + ", \"findings\": [";
  for (size_t k = 0; k < in.findings.size(); ++k) {
    const VerifyFinding& f = in.findings[k];
    j += (k == 0 ? "" : ", ") + std::string("{\"severity\": ") +
         JsonString(f.severity == VerifySeverity::Fault ? "fault" : "note") + ", \"kind\": " + JsonString(f.kind) +
         ", \"channel\": " + (f.recording >= 0 ? std::to_string(f.channel + 1) : std::string("null")) +
         ", \"time\": " + (f.hasTime ? JsonString(TimeText(f.time)) : std::string("null")) +
         ", \"entry\": " + (f.entry >= 0 ? std::to_string(f.entry) : std::string("null")) +
         ", \"text\": " + JsonString(f.text) + "}";
  }
  j += "]},\n";
  j += std::string("  \"status\": ") + JsonString(BackupJobStatusName(res.status)) + ",\n";
  j += "  \"error\": " + (res.error.empty() ? std::string("null") : JsonString(res.error)) + ",\n";
  j += "  \"file_names\": " + JsonString(NamingText(in.request.dlsNamingMode)) + ",\n";
  j += "  \"channels\": [";
  for (size_t k = 0; k < res.channels.size(); ++k) {
    const BackupChannelResult& c = res.channels[k];
    j += k == 0 ? "\n" : ",\n";
    j += "    {\"channel\": " + std::to_string(c.channel + 1) + ", \"outcome\": " +
         JsonString(ChannelOutcomeText(c.outcome)) + ", \"found\": " + (c.found ? "true" : "false");
    // Without a picture in the range the two time fields describe nothing, so null is written
    // instead of a made-up time.
    if (c.picturesInRange > 0) {
      j += ", \"first_picture\": " + JsonString(TimeText(c.firstPicture)) + ", \"last_picture\": " +
           JsonString(TimeText(c.lastPicture));
    } else {
      j += ", \"first_picture\": null, \"last_picture\": null";
    }
    // `pictures` also counts the lead-in, so the difference is what was written from before the
    // range: 260 in all with 250 in the range give 10. The comparison keeps the result from
    // dropping below zero.
    j += ", \"pictures_in_range\": " + std::to_string(c.picturesInRange) +
         ", \"pictures_written\": " + std::to_string(c.picturesWrittenInRange) +
         ", \"pictures_before_range\": " +
         std::to_string(c.pictures > c.picturesWrittenInRange ? c.pictures - c.picturesWrittenInRange : 0) +
         ", \"pictures_left_out\": " + std::to_string(c.PicturesLeftOut()) + ", \"left_out\": {";
    // Kinds with a count of zero are skipped, so the index cannot tell whether a comma is due;
    // this flag does.
    bool first = true;
    for (int r = 0; r < kPictureLossKinds; ++r) {
      if (c.lost[r] == 0) continue;
      j += (first ? "" : ", ") + JsonString(PictureLossText(static_cast<PictureLoss>(r))) + ": " +
           std::to_string(c.lost[r]);
      first = false;
    }
    // std::to_string prints a double with six decimals, so an interval of 40000 microseconds
    // appears as 40.000000.
    j += "}, \"picture_interval_ms\": " + std::to_string(c.pictureIntervalUs / 1000.0) + ", \"gaps\": [";
    for (size_t g = 0; g < c.gaps.size(); ++g) {
      j += (g == 0 ? "" : ", ") + std::string("{\"from\": ") + JsonString(TimeText(c.gaps[g].from)) +
           ", \"to\": " + JsonString(TimeText(c.gaps[g].to)) + ", \"seconds\": " +
           std::to_string(SecondsOf(c.gaps[g].to) - SecondsOf(c.gaps[g].from)) + "}";
    }
    j += "], \"timing\": " + JsonString(TimingRule(c)) + ", \"sound\": " +
         (c.soundNote.empty() ? std::string("null") : JsonString(c.soundNote)) + ", \"lead_in\": [";
    for (size_t k = 0; k < c.leadIn.size(); ++k) j += (k == 0 ? "" : ", ") + JsonString(TimeText(c.leadIn[k]));
    j += "], \"left_out_pictures\": [";
    for (size_t k = 0; k < c.leftOut.size(); ++k) {
      j += (k == 0 ? "" : ", ") + std::string("{\"time\": ") + JsonString(TimeText(c.leftOut[k].time)) +
           ", \"entry\": " + std::to_string(c.leftOut[k].entry) + ", \"why\": " +
           JsonString(PictureLossText(c.leftOut[k].why)) + "}";
    }
    j += "], \"dls\": {\"mode\": " + std::to_string(c.dlsMode) + ", \"meaning\": " + JsonString(DlsModeText(c.dlsMode)) +
         ", \"switch\": " + (c.dlsSwitch != 0 ? JsonString(TimeText(c.dlsSwitch)) : std::string("null")) + "}";
    j += ", \"files\": [";
    std::vector<std::string> files = c.aviPaths;
    files.insert(files.end(), c.samiPaths.begin(), c.samiPaths.end());
    for (size_t f = 0; f < files.size(); ++f) j += (f == 0 ? "" : ", ") + JsonString(BaseName(files[f]));
    j += "], \"sha256\": {";
    for (size_t f = 0; f < files.size(); ++f) {
      const auto hash = in.fileHashes.find(files[f]);
      j += (f == 0 ? "" : ", ") + JsonString(BaseName(files[f])) + ": " +
           (hash == in.fileHashes.end() ? std::string("null") : JsonString(hash->second));
    }
    j += "}, \"error\": " + (c.error.empty() ? std::string("null") : JsonString(c.error)) + "}";
  }
  j += "\n  ],\n" + MarksJson(in.marks) + "}\n";
  return j;
}

// Findings tied to no recording concern the clip as a whole and are kept. The others must belong
// to an exported channel and, if they have a time, lie within the range, whose end second counts
// in full: for 100 to 109, a finding at 109.9 stays and one at 110.0 goes. Findings without a time
// are kept too.
std::vector<VerifyFinding> FindingsOfExport(const VerifyReport& report, const BackupRequest& request) {
  std::vector<VerifyFinding> kept;
  for (const VerifyFinding& f : report.findings) {
    if (f.recording >= 0) {
      const bool exported = std::find(request.channels.begin(), request.channels.end(),
                                      static_cast<int>(f.channel)) != request.channels.end();
      if (!exported) continue;
      if (f.hasTime && (f.time.seconds < request.begin || f.time.seconds > request.end)) continue;
    }
    kept.push_back(f);
  }
  return kept;
}

SourceEvidence ExamineSource(const std::string& clipPath) {
  // The clip's own check, as --verify runs it (without the picture
  // decoder: the sheet states what the index and data say).
  SourceEvidence source;
  source.check = VerifyClip(clipPath, VerifyOptions{});
  // A clip that cannot be hashed does not fail here. The cause is kept in the result, and
  // WriteEvidenceSheet turns it into a refusal.
  source.hashed = Sha256OfFile(clipPath, &source.hash, &source.error);
  source.size = FileSize(clipPath);
  return source;
}

bool WriteEvidenceSheet(const EvidenceSheetInput& given, std::vector<std::string>* paths, std::string* error) {
  paths->clear();
  // Works on a copy because the findings, hashes and file names are filled in along the way, while
  // the caller's input is const.
  EvidenceSheetInput input = given;
  if (!input.sourceExamined) input.source = ExamineSource(input.clipPath);
  const VerifyReport& check = input.source.check;
  // An unread trailer does not stop the sheet; the reports then state that the clip was not
  // checked. A missing hash of the clip does stop it, below.
  input.verified = check.trailerRead;
  if (!check.trailerRead) {
    input.verifyError = "the clip's trailer could not be read";
  }
  input.findings = FindingsOfExport(check, input.request);
  const std::string& folder = input.request.outputFolder;
  if (!input.source.hashed) {
    *error = input.source.error;
    return false;
  }
  const std::string& clipHash = input.source.hash;
  const uint64_t clipSize = input.source.size;
  // The exported files' hashes first: the reports name them.
  for (const std::string& f : ExportedFiles(input.result)) {
    std::string hex;
    // Nothing has been claimed in the folder yet, so a plain return leaves no file behind. From
    // ClaimSheetNames on, each failure has to go through `undo`.
    if (!HashOfFileWritten(f, &hex, error)) return false;
    input.fileHashes[f] = hex;
  }
  SheetNames names;
  if (!ClaimSheetNames(folder, &names, error)) return false;

  // Only the files this export created go.
  auto undo = [&] {
    // Descriptors already handed on are -1 and are skipped, but all four names are removed,
    // including reports that were finished before the failure.
    for (int* fd : {&names.jsonFd, &names.pdfFd, &names.sumsFd, &names.sourceFd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    for (const std::string* p : {&names.json, &names.pdf, &names.sums, &names.source}) ::unlink(p->c_str());
  };
  // The names are known only after the claim, as their number depends on what the folder already
  // holds.
  input.sumsName = BaseName(names.sums);
  input.sourceName = BaseName(names.source);
  // The field becomes -1 as the descriptor is handed over. Otherwise `undo` could close a number
  // that WriteText has closed already and that may since belong to another open file.
  const int jsonFd = std::exchange(names.jsonFd, -1);
  if (!WriteHashedText(jsonFd, names.json, FormatEvidenceJson(input, clipHash, clipSize), error)) {
    undo();
    return false;
  }
  // Qt needs a QGuiApplication for fonts and text. With a plain QCoreApplication, or no
  // application object, the cast gives null and the sheet is given up before anything is drawn.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    *error = "cannot write '" + names.pdf + "': no graphical application object to draw it with";
    undo();
    return false;
  }
  if (!WritePdf(input, &names.pdfFd, names.pdf, BaseName(names.sums), clipHash, clipSize, error)) {
    undo();
    return false;
  }
  // The clip by its file name: the check runs next to it, wherever it lies.
  if (!WriteHashedText(std::exchange(names.sourceFd, -1), names.source, SumsLine(clipHash, BaseName(input.clipPath)),
                       error)) {
    undo();
    return false;
  }
  // Only what the export wrote, by name in the folder: the check runs there,
  // and on a copy of the folder alone.
  std::string sums;
  for (const std::string& f : ExportedFiles(input.result)) {
    // rfind with position 0 tests whether the path starts with the folder. For the folder
    // "/x/day", "/x/day/a.avi" is listed as "a.avi", while a file outside it keeps its whole path.
    sums += SumsLine(input.fileHashes[f], f.rfind(folder + "/", 0) == 0 ? f.substr(folder.size() + 1) : f);
  }
  // These three are complete by now, so their hashes are final. WritePdf notes no hash of its own,
  // so the PDF's is normally read back from the file.
  for (const std::string* f : {&names.json, &names.pdf, &names.source}) {
    std::string hex;
    if (!HashOfFileWritten(*f, &hex, error)) {
      undo();
      return false;
    }
    sums += SumsLine(hex, BaseName(*f));
  }
  // Written last, when each line is known. The sums file cannot list itself, so plain WriteText is
  // enough and no hash is noted.
  if (!WriteText(std::exchange(names.sumsFd, -1), names.sums, sums, error)) {
    undo();
    return false;
  }
  *paths = {names.sums, names.json, names.pdf, names.source};
  return true;
}

}  // namespace korvo
