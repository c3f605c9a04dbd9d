#pragma once
// korvane config: lists, shows and edits the settings files of a program folder from the
// command line (cameras, program settings, JSON export and import, masks from images).
// A command that fails changes no file; writing is refused while Korvane runs in the folder.

#include <string>
#include <vector>

namespace korvane {

// args: what follows "config" on the command line. Returns the exit status: 0 done, 1 failed,
// 2 wrong usage.
int RunConfigCommand(const std::vector<std::string>& args);

}  // namespace korvane
