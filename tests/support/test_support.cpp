/*
 * Small file and process helpers for the tests: a temporary folder that deletes itself, whole-file
 * reads and writes, substring counting, and running a check in a child process that cannot read a
 * given file.
 */
#include "tests/support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character past each match, so overlapping matches count: "aaa" contains
  // "aa" twice.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int RunWithoutReadPermission(const std::string& file, const std::function<int()>& check) {
  const bool root = geteuid() == 0;
  // Root ignores permission bits, so for root the file becomes owner-only and the child drops to
  // uid and gid 65534. Other users get mode 0.
  chmod(file.c_str(), root ? 0600 : 0);
  const pid_t child = fork();
  if (child < 0) return 102;
  if (child == 0) {
    // The group is changed first because after setuid the process can no longer change it. Exit
    // codes 100, 101 and 102 mean a failed drop, an abnormal end and a failed fork.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace korvane::testing
