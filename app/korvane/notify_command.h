#pragma once
// `korvane notify test webhook|ntfy|mqtt [--folder DIR]`: one test message through a channel
// of the program settings, for servers without the desktop's test buttons.
// Thread-safety: main thread.

#include <string>
#include <vector>

namespace korvane {

// Returns the exit status: 0 when the server took the message, 1 when not, 2 for bad usage.
int RunNotifyCommand(std::vector<std::string> args);

}  // namespace korvane
