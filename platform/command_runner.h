#pragma once
// Runs a command line through the shell and waits for its end.
// Thread-safety: may be called from any thread.

#include <string>

namespace korvane {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `/bin/sh -c command_line` and waits; returns the exit status, -1 if it did not start.
  virtual int Run(const std::string& command_line) = 0;
};

}  // namespace korvane
