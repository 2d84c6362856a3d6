#include "ui/go_to_time.h"

#include <cctype>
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

// A forward-only reader over the typed text: every step looks at the next
// characters once, so any length of input costs one pass and no stack.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  size_t Position() const { return at_; }
  void Rewind(size_t at) { at_ = at; }
  bool AtEnd() const { return at_ == text_.size(); }

  bool SkipBlanks() {
    const size_t from = at_;
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    return at_ != from;
  }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool TakeOneOf(const char* set) {
    for (const char* c = set; *c; ++c)
      if (Take(*c)) return true;
    return false;
  }
  bool TakeWordIgnoringCase(const char* word) {
    size_t i = at_;
    for (const char* c = word; *c; ++c, ++i)
      if (i >= text_.size() || std::toupper(static_cast<unsigned char>(text_[i])) != *c) return false;
    at_ = i;
    return true;
  }
  // Between `least` and `most` decimal digits.
  bool TakeDigits(size_t least, size_t most, std::string* digits) {
    size_t i = at_;
    while (i < text_.size() && i - at_ < most && std::isdigit(static_cast<unsigned char>(text_[i]))) ++i;
    if (i - at_ < least || (i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])))) return false;
    *digits = text_.substr(at_, i - at_);
    at_ = i;
    return true;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

// "Y-M-D", "M/D/Y" and the like, then the blank or the time line's " / "
// before the clock. Leaves the scanner where it was when there is none.
bool ReadTypedDate(Scanner* in, int code, TypedTime* out) {
  const size_t from = in->Position();
  std::string a, b, c;
  if (in->TakeDigits(1, 4, &a) && in->TakeOneOf("-/") && in->TakeDigits(1, 2, &b) && in->TakeOneOf("-/") &&
      in->TakeDigits(1, 4, &c)) {
    const bool blank = in->SkipBlanks();
    const bool slash = in->Take('/');
    in->SkipBlanks();
    if ((blank || slash) && ReadDate(a, b, c, code, out)) return true;
  }
  in->Rewind(from);
  return false;
}

bool ReadTypedClock(Scanner* in, TypedTime* out) {
  std::string h, m, s;
  if (!in->TakeDigits(1, 2, &h)) return false;
  out->apostrophe = in->Take('\'');
  if (!in->Take(':') || !in->TakeDigits(1, 2, &m) || !in->Take(':') || !in->TakeDigits(1, 2, &s)) return false;
  out->hour = std::stoi(h);
  out->minute = std::stoi(m);
  out->second = std::stoi(s);
  return true;
}

// "(DLS)" with blanks allowed inside and before it.
bool ReadDlsMark(Scanner* in) {
  const size_t from = in->Position();
  in->SkipBlanks();
  if (in->Take('(')) {
    in->SkipBlanks();
    if (in->TakeWordIgnoringCase("DLS")) {
      in->SkipBlanks();
      if (in->Take(')')) return true;
    }
  }
  in->Rewind(from);
  return false;
}

// [date (blank | " / ")] hh['][:]mm:ss [(DLS)], or the time line's text for
// a date-format code that shows no date: "/ hh:mm:ss".
bool ReadTyped(const std::string& text, int code, TypedTime* out) {
  if (text.size() > kMaxGoToTimeLength) return false;
  Scanner in(text);
  in.SkipBlanks();
  if (!ReadTypedDate(&in, code, out) && in.Take('/')) in.SkipBlanks();
  if (!ReadTypedClock(&in, out)) return false;
  out->dlsMark = ReadDlsMark(&in);
  in.SkipBlanks();
  return in.AtEnd();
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

// The typed text as a message quotes it: trimmed, and cut short with "..."
// when it is longer than any time.
std::string Quoted(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return "\"\"";
  std::string said = text.substr(from, text.find_last_not_of(" \t") - from + 1);
  if (said.size() > kMaxGoToTimeLength) said = said.substr(0, kMaxGoToTimeLength) + "...";
  return "\"" + said + "\"";
}

// Guards the cast to 32 bits: taking an hour off a time early on the first day gives a negative
// value.
bool InRecorderRange(int64_t t) { return t >= 0 && t <= int64_t{UINT32_MAX}; }

// A recorder time whose shown form is `kind` at the typed clock.
struct Candidate {
  int64_t t;
  DlsKind kind;
};

// The recorder times the time line shows as `typed`, earliest first.
std::vector<uint32_t> TimesShownAs(const TypedTime& typed, const GoToTimeRequest& r) {
  const int64_t shown = ShownClockSeconds(typed, r);
  std::vector<Candidate> forms;
  if (typed.apostrophe) {
    forms.push_back({shown, kDlsLastHour});
  } else if (typed.dlsMark) {
    forms.push_back({shown - kHour, kDlsShifted});
  } else {
    forms = {{shown - kHour, kDlsShifted}, {shown, kDlsPlain}, {shown, kDlsLastHour}};
  }
  std::vector<uint32_t> times;
  for (const Candidate& c : forms)
    if (InRecorderRange(c.t) && TimeLineDlsKind(static_cast<uint32_t>(c.t), r.range) == c.kind)
      times.push_back(static_cast<uint32_t>(c.t));
  return times;
}

}  // namespace

bool ParseGoToTime(const GoToTimeRequest& r, uint32_t* t, std::string* message) {
  TypedTime typed;
  if (!ReadTyped(r.text, r.dateFormat, &typed) || !ValidFields(typed)) {
    if (message) *message = Quoted(r.text) + " is not a time. " + kHowToType;
    return false;
  }
  const std::vector<uint32_t> shownAs = TimesShownAs(typed, r);
  if (shownAs.empty()) {
    if (message) *message = "The time line never shows " + Quoted(r.text) + " in this clip.";
    return false;
  }
  // A time shown twice is ambiguous only when both lie in the clip; the
  // choices offered are the time line's own texts, which read back as typed.
  std::vector<uint32_t> inClip;
  for (uint32_t found : shownAs)
    if (found >= r.clipBegin && found <= r.clipEnd) inClip.push_back(found);
  if (inClip.empty()) {
    if (message)
      *message = FormatTimeLineText(shownAs.front(), r.range, r.dateFormat) + " is outside the clip, which runs from " +
                 FormatTimeLineText(r.clipBegin, r.range, r.dateFormat) + " to " +
                 FormatTimeLineText(r.clipEnd, r.range, r.dateFormat) + ".";
    return false;
  }
  if (inClip.size() > 1) {
    if (message)
      *message = Quoted(r.text) + " was recorded twice (the clock went back an hour). Type \"" +
                 FormatTimeLineText(inClip[0], r.range, r.dateFormat) + "\" or \"" +
                 FormatTimeLineText(inClip[1], r.range, r.dateFormat) + "\".";
    return false;
  }
  if (t) *t = inClip.front();
  return true;
}

std::string FormatGoToTimeText(uint32_t t, OverlapRange range) {
  const std::string line = FormatTimeLineText(t, range, 0);  // "YYYY-MM-DD / clock"
  const size_t slash = line.find(" / ");
  return slash == std::string::npos ? line : line.substr(0, slash) + " " + line.substr(slash + 3);
}

}  // namespace korvo
