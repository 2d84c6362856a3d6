// Go to time: the recorder time a user types, read the way the time line
// shows it.
//
// Accepted: "HH:MM:SS" (on the date the time line shows now) or a date and
// a time, "YYYY-MM-DD HH:MM:SS" or the date in the chosen date-format code
// ("07/01/2018 10:00:00" for code 4), and the time line's own text as it
// stands ("07/01/2018 / 11:00:00 (DLS)"). Daylight-saving times are typed as
// shown: "11:00:00 (DLS)" is the picture recorded at 10:00:00 of a shifted
// day, "02':30:00 (DLS)" a picture of the hour recorded twice. Without a
// mark the time is taken in whichever form the time line shows it; a time
// the time line shows twice inside the clip must then be typed with its mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/dls_range.h"

namespace korvo {

// The longest text read as a time: the time line's longest form
// ("DD/MM/YYYY / hh':mm:ss (DLS)", 28 characters) with room for blanks. The
// field takes no more, and longer text is no time.
constexpr size_t kMaxGoToTimeLength = 40;

struct GoToTimeRequest {
  std::string text;
  OverlapRange range;
  int dateFormat = 0;
  uint32_t shownTime = 0;  // recorder time shown now; its shown date is used when none is typed
  uint32_t clipBegin = 0;
  uint32_t clipEnd = 0;
};

// The recorder seconds to seek to. False with a message for the user when
// the text is no time, names a time the time line never shows, is
// ambiguous, or lies outside the clip.
bool ParseGoToTime(const GoToTimeRequest& request, uint32_t* t, std::string* message);

// `t` as the field offers it to be edited: "YYYY-MM-DD hh:mm:ss" with the
// time line's marks ("2018-10-28 02':30:00 (DLS)"); ParseGoToTime reads it
// back as `t`.
std::string FormatGoToTimeText(uint32_t t, OverlapRange range);

}  // namespace korvo
