// INI access with the semantics of the Windows profile functions: no cache
// (every call reads or rewrites the file), a write creates the file, section
// and key as needed, section and key names compare case-insensitively,
// values are at most 1023 characters, a missing file reads as defaults.
#pragma once

#include <string>

namespace korvo {

constexpr size_t kIniMaxValue = 1023;

// Returns the value of `key` in `section`, cut to 1023 characters, or
// `defaultValue` when the file, section or key is missing. Surrounding
// blanks of the value are dropped, as are one pair of enclosing quotes.
std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue);

// Writes `value` for `key` in `section`, keeping every other line of the
// file as it was. Returns false when the file cannot be written.
bool IniWriteString(const std::string& path, const std::string& section,
                    const std::string& key, const std::string& value);

}  // namespace korvo
