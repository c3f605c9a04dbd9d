/*
 * Builds failure values from an errno: strerror's text, prefixed by the operation's name and a
 * colon when one is given.
 */
#include "platform/status.h"

#include <cstring>

namespace korvane {

Status Status::FromErrno(std::string_view what, int error_number) {
  std::string message = ErrorText(error_number);
  if (!what.empty()) message = std::string(what) + ": " + message;
  return Status(std::move(message), error_number);
}

std::string ErrorText(int error_number) { return std::strerror(error_number); }

}  // namespace korvane
