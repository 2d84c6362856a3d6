// Where the capture command writes its bitmap and what it calls it.
//
// The folder is CAPTURE / SAVEPATH (default: the application folder +
// "Capture"). The name is the shown date in the file-name field order of the
// date-format code (year first for codes 0 and 3, month first for 1 and 4,
// day first otherwise), a hyphen and the time as hhmmss; a shifted time
// (daylight-saving kind 1) is named one hour later with " (DLS)", a time of
// the hour recorded twice (kind 2) as recorded with an apostrophe after the
// hour and " (DLS)". File names never hold ':'.
#pragma once

#include <cstdint>
#include <string>

namespace korvo {

// The name without folder or extension; empty for a kind other than 0..2.
std::string MakeCaptureName(uint32_t t, int kind, int dateFormat);

// CAPTURE / SAVEPATH, read now.
std::string ReadCaptureFolder();

// folder + "/" + name + ".bmp" (one separator however the folder ends).
std::string MakeCapturePath(const std::string& folder, const std::string& name);

}  // namespace korvo
