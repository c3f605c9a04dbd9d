#pragma once
// Reads a status protocol file ("email_protocol.txt", "ftp_protocol.txt") back as its
// messages: one entry per line, without the " [ date at time ]" stamp.

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace korvane::testing {

inline std::vector<std::string> StatusProtocolLines(const std::string& path) {
  std::istringstream in(ReadFileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const size_t stamp = line.find(" [ ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(0, stamp));
  }
  return lines;
}

}  // namespace korvane::testing
