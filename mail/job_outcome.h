#pragma once
// How an e-mail or FTP job went, and what a job that failed for now leaves for a later try.
// Thread-safety: values.

#include <string>

namespace korvane {

enum class JobOutcome {
  kDone,
  kForNow,   // the server could not be reached, timed out or answered 4xx: may pass later
  kForGood,  // refused (5xx) or wrong here (settings, files): another try would fail the same
};

// One file of a job kept for a later try, with its own copy of the bytes.
struct HeldFile {
  std::string shown;  // as the protocol names it (a list entry, the picture's shown name)
  std::string name;   // the file name it is sent under
  std::string bytes;
};

}  // namespace korvane
