#pragma once
// List files: the e-mail receivers, the e-mail attachments and the FTP upload list. A text
// file holding a count line ("%d\n") and then one entry per line ("%s\n"). Lines end in LF;
// readers drop a CR before the LF, so files written on Windows read cleanly. An empty list is
// not stored: saving it deletes the file. A missing file reads as an empty list; a file that
// exists but cannot be read is never replaced or deleted by a save.
// Thread-safety: the functions keep no state; concurrent writers of one file are the caller's
// business (the settings pages write them on the main thread, the actions only read).
// The functions take the path as given; callers resolve names in the program folder.

#include <string>
#include <vector>

#include "platform/status.h"

namespace korvane {

class ProgramState;

// The UI-free model behind the list boxes of the settings pages.
using ListModel = std::vector<std::string>;

// Longest entry kept when reading; longer lines are cut (a full path fits).
constexpr size_t kMaxListEntry = 4095;

// The entries that the file really holds: at most the number of its count line (a count
// larger than the lines that follow does not invent empty entries, so a damaged file cannot
// make a reader allocate without bound).
int ListCount(const std::string& file);
// Entry index, or "" when index is outside 0 .. ListCount - 1.
std::string ListEntry(int index, const std::string& file);
// All entries joined with ";" (none after the last).
std::string ListJoined(const std::string& file);
// Clears list and fills it from the file. Fails (with the errno) when the file exists but
// cannot be read; the list is then empty. A missing file is an empty list.
Status LoadListBox(ListModel& list, const std::string& file);
// Writes list to file through a temporary file renamed into place; an empty list deletes the
// file. Fails when the file could not be written (the old file is then left as it was), and
// for a file that exists but cannot be read.
Status SaveListBox(const ListModel& list, const std::string& file);

// The same for the settings pages (main thread): a file that cannot be read is reported and
// remembered in program, and later saves of it in this run are refused.
void LoadListBox(ProgramState& program, ListModel& list, const std::string& file);
Status SaveListBox(ProgramState& program, const ListModel& list, const std::string& file);

}  // namespace korvane
