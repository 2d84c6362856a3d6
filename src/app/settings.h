// The player's folders, its settings file and the date-format codes.
//
// Folders: base is the user's documents folder + "/"; below it
// "Korvo Player/" (application folder) with "tmp/" (work folder, holds the
// settings file), "Capture", "Backup" and "natmp/" (leftover folder,
// deleted whenever the main window closes).
#pragma once

#include <string>

namespace korvo {

// The base used when no documents folder is known: a folder of the user's
// own, never a shared one ($XDG_DATA_HOME/, else the account's home +
// "/.local/share/", else a private /tmp/korvo-data-<uid>/), with a
// trailing "/". Empty when none can be had.
std::string FallbackBaseFolder();

std::string GetBaseFolder();      // documents folder + "/"
std::string GetAppFolder();       // base + "Korvo Player/"
std::string GetWorkFolder();      // application folder + "tmp/"
std::string GetCaptureFolder();   // application folder + "Capture"
std::string GetBackupFolder();    // application folder + "Backup"
std::string GetLeftoverFolder();  // application folder + "natmp/"
std::string GetSettingsPath();    // work folder + the settings file name

// Creates a folder and any missing parents; failures are ignored.
void CreateFolderTree(const std::string& path);
// Deletes a folder with everything in it, going on past entries that cannot
// be deleted (the folder itself then stays).
void DeleteFolderTree(const std::string& path);

// Section and key names.
namespace setting {
inline constexpr const char* kGeneral = "GENERAL";
inline constexpr const char* kCapture = "CAPTURE";
inline constexpr const char* kPrint = "PRINT";
inline constexpr const char* kEtc = "ETC";
inline constexpr const char* kVolume = "VOLUME";
inline constexpr const char* kAutoSkipMode = "AUTOSKIPMODE";
inline constexpr const char* kSkipFrameCount = "SKIPFRAMECOUNT";
inline constexpr const char* kOpenFolderPath = "OPENFOLDERPATH";
inline constexpr const char* kBackupPath = "BACKUPPATH";
// The backup dialog's container: "avi", "mkv" or "mp4".
inline constexpr const char* kBackupFormat = "BACKUPFORMAT";
inline constexpr const char* kSavePath = "SAVEPATH";
inline constexpr const char* kFileNameType = "FILENAMETYPE";
inline constexpr const char* kTimeText = "TIMETEXT";
inline constexpr const char* kNoteText = "NOTETEXT";
inline constexpr const char* kWm = "WM";
inline constexpr const char* kIFrameOnly = "IFRAMEONLY";
}  // namespace setting

// Reads a value (at most 1023 characters) from the settings file. An empty
// default becomes "N/A", which is then what a missing key reads as.
std::string ReadSetting(const std::string& defaultValue, const std::string& section,
                        const std::string& key);
// Integer settings: the decimal number the value starts with, 0 when it
// starts with no digits.
int ReadSettingInt(int defaultValue, const std::string& section, const std::string& key);
int ParseLeadingInt(const std::string& text);
bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);
bool WriteSetting(const std::string& section, const std::string& key, int value);

// An integer setting kept to its range: a value outside lo..hi reads as the
// default (a value without leading digits reads as 0, which may lie in it).
int ReadSettingInRange(int defaultValue, int lo, int hi, const std::string& section, const std::string& key);

// The start-up volume: GENERAL/VOLUME (default 12); a stored 0 (or a value
// that is not a number) is replaced by 15 in the file and used as 15; a
// number outside 0..15 is used as the default and left in the file.
int ReadStartupVolume();

// The main window's own settings as used at start and at close.
struct WindowSettings {
  int volume = 12;          // GENERAL/VOLUME, 0..15
  bool autoSkip = true;     // GENERAL/AUTOSKIPMODE
  int skipFrameCount = 30;  // GENERAL/SKIPFRAMECOUNT, 1..30
};
// Read with their ranges (values outside them as the defaults) and the
// volume's rule for a stored 0.
WindowSettings ReadWindowSettings();
// Writes the settings that differ from what start read, so a value the user
// left alone stays in the file as they wrote it. False when a write failed.
bool WriteChangedWindowSettings(const WindowSettings& asRead, const WindowSettings& now);

// The stored defaults of every setting.
struct SettingDefaults {
  static constexpr int kVolume = 12;
  static constexpr int kAutoSkipMode = 1;
  static constexpr int kSkipFrameCount = 30;
  static constexpr int kFileNameType = 0;
  static constexpr int kTimeText = 1;
  static constexpr int kNoteText = 0;
  static constexpr int kWm = 1;
  static constexpr int kIFrameOnly = 0;
};
std::string DefaultSavePath();    // the default capture folder
std::string DefaultBackupPath();  // the default backup folder

// Date-format codes 0..5: "YYYY-MM-DD", "MM-DD-YYYY", "DD-MM-YYYY",
// "YYYY/MM/DD", "MM/DD/YYYY", "DD/MM/YYYY".
std::string DatePattern(int code);  // empty outside 0..5
// The date as the time line shows it; empty for a code outside 0..5.
std::string FormatDisplayDate(int code, int year, int month, int day);
// The date as file names carry it: the code's field order joined by "-";
// codes other than 0, 1, 3 and 4 give day-month-year.
std::string FormatFileNameDate(int code, int year, int month, int day);

// A folder the user may save into: an absolute path without any of
// " * < > ? | and without a backslash, whose nearest existing ancestor lies
// on a local, writable file system (not NFS, SMB, sshfs, CD or DVD). This is
// the meaning here of the drive checks of the recorder's own platform.
bool IsValidSavePath(const std::string& path);

}  // namespace korvo
