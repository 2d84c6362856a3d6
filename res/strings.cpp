/*
 * Turns numeric text ids into fixed strings. The texts sit in one constant table, and
 * LoadStringById walks it from the top until an id matches. Nothing is built or changed at run
 * time, so lookups share no mutable state and need no setup call first.
 */
#include "strings.h"

namespace korvo {
namespace {

// The text is a string literal, so a pointer taken from an entry stays valid for the whole run and
// must not be freed.
struct StringEntry {
  int id;
  const char* text;
};

// The ids have gaps, for instance 134 is followed by 137, so an id is not an index into the table.
// Lookup does not depend on the order, but if an id appeared twice the later entry would never be
// reached.
constexpr StringEntry kStrings[] = {
    {131, "h264 Files (*.h264) |*.h264||"},
    {132, "index"},
    {133, "h264"},
    {134, "Korvo-DVR Localbackup folder"},
    {137, "Korvo Player"},
    {139, "Cannot find file. Please Check file path is valid."},
    {140, "Path is not valid."},
    {141, "Save completed."},
    {144, "config_kvpclip_7E2D90B4C1F85A3695D0E2C7B1A06F38.ini"},
    {145, "YYYY-MM-DD"},
    {146, "MM-DD-YYYY"},
    {147, "DD-MM-YYYY"},
    {148, "YYYY/MM/DD"},
    {149, "MM/DD/YYYY"},
    {150, "DD/MM/YYYY"},
    {151, "Cannot open index file(s)."},
    {152, "Cannot open media file(s). "},
    {153, "Setup"},
    {154, "About"},
    {155, "Cannot find default printer."},
    {157, "GENERAL"},
    {158, "VOLUME"},
    {159, "AUTOSKIPMODE"},
    {160, "SKIPFRAMECOUNT"},
    {161, "OPENFOLDERPATH"},
    {162, "BACKUPPATH"},
    {163, "CAPTURE"},
    {164, "SAVEPATH"},
    {165, "Full Screen"},
    {166, "Maximize"},
    {167, "Minimize"},
    {168, "Exit"},
    {169, "Play"},
    {170, "Pause"},
    {171, "REW"},
    {172, "Huge difference between begin time and end time."},
    {173, "FF"},
    {174, "Jump to 3 sec. before"},
    {175, "Jump to 3 sec. after"},
    {176, "Open file with audio"},
    {177, "Open files in folder"},
    {178, "Print Screen"},
    {179, "Set up"},
    {180, "Full screen view"},
    {181, "4 Split View"},
    {182, "9 Split View"},
    {183, "16 Split View"},
    {184, "Capture completed."},
    {185, "Capture failed."},
    {187, "No Picture"},
    {188, "Print"},
    {189, "Note here."},
    {190, "Frames are not sorted completely. Cannot play file(s)."},
    {191, "Cannot find files in folder."},
    {192, "FILENAMETYPE"},
    {193, "PRINT"},
    {194, "10 Split View"},
    {195, "TIMETEXT"},
    {196, "Autodetect optimal skip frame"},
    {197, "NOTETEXT"},
    {198, "ETC"},
    {199, "WM"},
    {203, "36 Split View"},
    {236, "Invalid time."},
    {237, "No channel selected."},
    {238, "Invalid path."},
    {240, "IFRAMEONLY"},
    {320, "Open a clip or recording"},
    {321, "Clips and recordings (*.exe *.clip *.h264 *.h265 *.index)"},
    {322, "All files (*)"},
    {323, "These files of the folder were left out:"},
    {324, "The clip holds no recordings."},
};

}  // namespace

// Compares ids one by one, so the cost grows with the position in the table: 131 matches at once,
// 324 only at the last entry.
const char* LoadStringById(int id) {
  for (const StringEntry& e : kStrings) {
    if (e.id == id) return e.text;
  }
  // An unknown id such as 135 gives an empty text, not null, so callers can use the result as a C
  // string unchecked.
  return "";
}

}  // namespace korvo
