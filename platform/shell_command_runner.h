#pragma once
// Runs a command line through the POSIX shell and waits for its end.
// Thread-safety: Run may be called from several threads at once.

#include <string>

#include "platform/command_runner.h"

namespace korvane {

class ShellCommandRunner : public CommandRunner {
 public:
  // shell_path is the interpreter started with "-c command_line".
  explicit ShellCommandRunner(std::string shell_path = "/bin/sh");

  // The command line goes to the shell as it is, unquoted, so a program path holding a blank
  // is split by the shell. Returns the exit status, 128 + signal number when the command was
  // killed by a signal, and -1 when the shell could not be started or waited for.
  int Run(const std::string& command_line) override;

 private:
  std::string shell_path_;
};

}  // namespace korvane
