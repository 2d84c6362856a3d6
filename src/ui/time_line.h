// Texts of the main window's time line (control 1031) and speed display
// (control 1039).
//
// The time line shows a recorder time with the date in the chosen
// date-format code and the daylight-saving marks of the clip's overlap
// range: a shifted time one hour later with " (DLS)", a time of the hour
// recorded twice as recorded with an apostrophe after the hour and " (DLS)".
#pragma once

#include <cstdint>
#include <string>

#include "app/dls_range.h"

namespace korvo {

// "DATE / hh:mm:ss" for `t` under `range`, the date in code `dateFormat`
// (empty for a code outside 0..5).
std::string FormatTimeLineText(uint32_t t, OverlapRange range, int dateFormat);

// "DATE / hh:mm:ss", "DATE / hh':mm:ss (DLS)" or, for the shifted kind, the
// date and hour of t + 1 hour with " (DLS)".
std::string FormatTimeLineText(uint32_t t, DlsKind kind, int dateFormat);

// "X1" for speed 1, "FF X4" for 4, "REW X2" for -2 (any speed below 1 is
// reverse play).
std::string FormatSpeedText(int speed);

}  // namespace korvo
