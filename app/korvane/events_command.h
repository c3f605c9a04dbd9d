#pragma once
// korvane events: what happened, from events.db of a program folder; readable while Korvane
// runs there.

#include <string>
#include <vector>

namespace korvane {

// args: what follows "events" on the command line. Returns the exit status: 0 done, 1 failed,
// 2 wrong usage.
int RunEventsCommand(const std::vector<std::string>& args);

}  // namespace korvane
