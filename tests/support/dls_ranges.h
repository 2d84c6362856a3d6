// Daylight-saving overlap ranges the time tests share.
#pragma once

#include "app/dls_range.h"
#include "support/recorder_time.h"

namespace korvo::test {

inline const OverlapRange kNoRange{0, 0};
// Northern summer time, ending at 03:00:00 on 2018-10-28.
inline const OverlapRange kNorthRange{RecorderTime(2018, 3, 1, 0, 0, 0), RecorderTime(2018, 10, 28, 3, 0, 0)};
// The same with its end inside its hour.
inline const OverlapRange kHalfHourRange{RecorderTime(2018, 3, 1, 0, 0, 0), RecorderTime(2018, 10, 28, 3, 30, 0)};
// Southern summer: starts in October, ends in April; the start lies after the end.
inline const OverlapRange kSouthRange{RecorderTime(2018, 10, 7, 2, 0, 0), RecorderTime(2018, 4, 1, 3, 0, 0)};

}  // namespace korvo::test
