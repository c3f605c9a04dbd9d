#pragma once
// The outcome of an operation that can fail: ok, or a message saying why, with the errno when
// a system call was the cause. Returned by value; a Status that is dropped unread is a warning.
// Thread-safety: a value type; copies are independent.

#include <string>
#include <string_view>
#include <utility>

namespace korvane {

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), 0); }
  // message: "what: <strerror text>", or the text alone when what is empty.
  static Status FromErrno(std::string_view what, int error_number);

  bool ok() const { return !failed_; }
  // Empty when ok.
  const std::string& message() const { return message_; }
  // The errno behind the failure; 0 when ok or when none was involved.
  int error_number() const { return error_number_; }

 private:
  Status() = default;
  Status(std::string message, int error_number)
      : failed_(true), message_(std::move(message)), error_number_(error_number) {}

  bool failed_ = false;
  std::string message_;
  int error_number_ = 0;
};

// strerror's text for an errno.
std::string ErrorText(int error_number);

}  // namespace korvane
