/*
 * Turns typed text into the recorder second to seek to. The text is split by a regular expression,
 * its fields are checked, and the typed clock becomes one to three candidate recorder times, one
 * for each form the time line could have shown it in. A candidate counts only if the time line's
 * own rule gives it that form; exactly one must remain, and it must lie within the clip. All state
 * is local to the call, and each kind of failure has its own message.
 */
#include "ui/go_to_time.h"

#include <cctype>
#include <regex>
#include <vector>

#include "app/calendar_time.h"
#include "ui/time_line.h"

namespace korvo {
namespace {

constexpr int64_t kHour = 3600;
constexpr const char* kHowToType = "Type a time as HH:MM:SS or YYYY-MM-DD HH:MM:SS.";

struct TypedTime {
  bool hasDate = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  bool apostrophe = false;  // "02':30:00"
  bool dlsMark = false;     // " (DLS)"
};

// Date fields in the typed order: a four-digit first field is the year
// (year-month-day); otherwise the code's order (month first for codes 1
// and 4, day first for 2 and 5).
bool ReadDate(const std::string& a, const std::string& b, const std::string& c, int code, TypedTime* out) {
  // The expression in ReadTyped allows one to four digits per field, so stoi neither throws nor
  // overflows.
  const int x = std::stoi(a), y = std::stoi(b), z = std::stoi(c);
  if (a.size() == 4) {
    out->year = x, out->month = y, out->day = z;
  } else if (c.size() == 4 && (code == 1 || code == 4)) {
    out->month = x, out->day = y, out->year = z;
  } else if (c.size() == 4 && (code == 2 || code == 5)) {
    out->day = x, out->month = y, out->year = z;
  } else {
    // With code 0, 07/01/2018 ends here, since its field order is not known.
    return false;
  }
  out->hasDate = true;
  return true;
}

bool ReadTyped(const std::string& text, int code, TypedTime* out) {
  // Compiled on the first call and reused. Groups 1 to 3 are the optional date, 4, 6 and 7 the
  // clock, 5 the apostrophe and 8 the mark.
  static const std::regex kForm(
      R"(^\s*(?:(\d{1,4})[-/](\d{1,2})[-/](\d{1,4})\s+)?(\d{1,2})(')?:(\d{1,2}):(\d{1,2})\s*(\(\s*DLS\s*\))?\s*$)",
      std::regex::icase);
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return false;
  if (m[1].matched && !ReadDate(m[1], m[2], m[3], code, out)) return false;
  out->hour = std::stoi(m[4]);
  out->apostrophe = m[5].matched;
  out->minute = std::stoi(m[6]);
  out->second = std::stoi(m[7]);
  out->dlsMark = m[8].matched;
  return true;
}

bool ValidFields(const TypedTime& t) {
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  uint32_t midnight = 0;
  // A typed date is checked by converting its midnight; the result is thrown away.
  return !t.hasDate || RecorderSecondsFromFields(t.year, t.month, t.day, 0, 0, 0, &midnight);
}

// The seconds of the clock as shown: the typed date, else the date the
// time line shows now.
int64_t ShownClockSeconds(const TypedTime& typed, const GoToTimeRequest& r) {
  CalendarTime c = CalendarFromSeconds(ShownSeconds(r.shownTime, TimeLineDlsKind(r.shownTime, r.range)));
  if (typed.hasDate) {
    c.wYear = static_cast<uint16_t>(typed.year);
    c.wMonth = static_cast<uint16_t>(typed.month);
    c.wDay = static_cast<uint16_t>(typed.day);
  }
  c.wHour = static_cast<uint16_t>(typed.hour);
  c.wMinute = static_cast<uint16_t>(typed.minute);
  c.wSecond = static_cast<uint16_t>(typed.second);
  return SecondsFromCalendar(c);
}

std::string Trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

// Guards the cast to 32 bits: taking an hour off a time early on the first day gives a negative
// value.
bool InRecorderRange(int64_t t) { return t >= 0 && t <= int64_t{UINT32_MAX}; }

// A recorder time whose shown form is `kind` at the typed clock.
struct Candidate {
  int64_t t;
  DlsKind kind;
};

}  // namespace

bool ParseGoToTime(const GoToTimeRequest& r, uint32_t* t, std::string* message) {
  TypedTime typed;
  if (!ReadTyped(r.text, r.dateFormat, &typed) || !ValidFields(typed)) {
    if (message) *message = "\"" + Trimmed(r.text) + "\" is not a time. " + kHowToType;
    return false;
  }
  const int64_t shown = ShownClockSeconds(typed, r);
  std::vector<Candidate> forms;
  // The apostrophe decides alone, so 02':30:00 needs no (DLS) after it.
  if (typed.apostrophe) {
    forms.push_back({shown, kDlsLastHour});
  } else if (typed.dlsMark) {
    // A shifted time is shown an hour late, so 11:00:00 (DLS) is looked up at 10:00:00.
    forms.push_back({shown - kHour, kDlsShifted});
  } else {
    forms = {{shown, kDlsPlain}, {shown - kHour, kDlsShifted}, {shown, kDlsLastHour}};
  }
  std::vector<uint32_t> matches;
  for (const Candidate& c : forms)
    if (InRecorderRange(c.t) && TimeLineDlsKind(static_cast<uint32_t>(c.t), r.range) == c.kind)
      matches.push_back(static_cast<uint32_t>(c.t));
  const std::string said = Trimmed(r.text);
  if (matches.empty()) {
    if (message) *message = "The time line never shows \"" + said + "\" in this clip.";
    return false;
  }
  // The plain and last-hour candidates are the same second, which has a single kind, so two
  // matches is the most there can be.
  if (matches.size() > 1) {
    if (message)
      *message = "\"" + said + "\" was recorded twice (the clock went back an hour). Type \"" +
                 FormatTimeLineText(matches[0], r.range, r.dateFormat) + "\" or \"" +
                 FormatTimeLineText(matches[1], r.range, r.dateFormat) + "\".";
    return false;
  }
  const uint32_t found = matches.front();
  if (found < r.clipBegin || found > r.clipEnd) {
    if (message)
      *message = FormatTimeLineText(found, r.range, r.dateFormat) + " is outside the clip, which runs from " +
                 FormatTimeLineText(r.clipBegin, r.range, r.dateFormat) + " to " +
                 FormatTimeLineText(r.clipEnd, r.range, r.dateFormat) + ".";
    return false;
  }
  // Written only on success; a null t merely checks the text.
  if (t) *t = found;
  return true;
}

std::string FormatGoToTimeText(uint32_t t, OverlapRange range) {
  const std::string line = FormatTimeLineText(t, range, 0);  // "YYYY-MM-DD / clock"
  const size_t slash = line.find(" / ");
  return slash == std::string::npos ? line : line.substr(0, slash) + " " + line.substr(slash + 3);
}

}  // namespace korvo
