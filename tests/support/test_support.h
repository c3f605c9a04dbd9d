#pragma once
// Shared test helpers: temporary folders and a program with fakes for every seam.

#include <functional>
#include <string>

namespace korvane::testing {

// A fresh folder under /tmp removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// How often part occurs in text, overlapping occurrences counted.
size_t CountOf(const std::string& text, const std::string& part);

// Runs check in a child process that cannot read `file` although its folder lets it write:
// as root the file becomes root's 0600 and the child runs as nobody; otherwise the file
// becomes mode 000. Returns check's result (the child's exit status; 100 and up: the child
// could not be set up). The file stays in that state; make its folder writable for nobody.
int RunWithoutReadPermission(const std::string& file, const std::function<int()>& check);

}  // namespace korvane::testing
