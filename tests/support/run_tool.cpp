/*
 * Shell helpers for tests: run a command line and capture its standard output and exit code, quote
 * text for the shell, run a Python script from a temporary file, and create a small CA and server
 * certificate with openssl.
 */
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
  // A command ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Each quote ends the quoted run, adds an escaped quote and opens a new run, so it's becomes
      // 'it'\''s'.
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
  // args are appended unchanged, so callers must quote them. The script's TempDir is removed only
  // after the run has finished.
  return RunTool(std::string(KORVANE_PYTHON) + " " + ShellQuote(path) + " " + args, output);
}

bool MakeTestCertificates(const std::string& folder, const std::string& ca_name) {
  // The steps are joined with &&, so the first failing step ends the chain and the function
  // returns false. -CAcreateserial also leaves ca.srl in folder.
  const std::string command =
      "cd " + ShellQuote(folder) +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -days 2 -subj /CN=" +
      ca_name +
      " 2>/dev/null"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
      "server.key -out server.csr -subj /CN=localhost 2>/dev/null"
      " && printf 'subjectAltName=DNS:localhost\\n' > san.ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile san.ext 2>/dev/null";
  std::string output;
  return RunTool(command, output) == 0;
}

}  // namespace korvane::testing
