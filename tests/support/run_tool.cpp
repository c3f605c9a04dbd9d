#include "tests/support/run_tool.h"

#include <sys/wait.h>

#include <cstdio>

#include "tests/support/test_support.h"

namespace korvane::testing {

int RunTool(const std::string& command_line, std::string& output) {
  output.clear();
  std::FILE* pipe = popen(command_line.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int RunPython(const std::string& script, const std::string& args, std::string& output) {
  TempDir dir;
  const std::string path = dir.File("script.py");
  WriteFileBytes(path, script);
  return RunTool(std::string(KORVANE_PYTHON) + " " + ShellQuote(path) + " " + args, output);
}

}  // namespace korvane::testing
