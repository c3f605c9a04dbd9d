#pragma once
// One e-mail: sender, recipients, subject and body, and the header built from them.
// The owner fills the public fields and the recipients; Compose() formats the message once
// (it is not idempotent in CMIMEMessage); CSMTP then sends Header() and body.
// Thread-safety: a message belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace korvane {

// "Sat, 04 Aug 2012 08:32:39 +0200": English names whatever the process locale, four-digit
// year and the numeric zone of the local time at epoch_seconds.
std::string MailDateText(int64_t epoch_seconds);

// This machine's name as it greets a server; "localhost" when it has none.
std::string LocalHostName();

// A new "<epoch_seconds.random@domain>" for the Message-ID: header: the domain of sender's
// address ("Name <a@example.org>" or "a@example.org"), else this machine's name. Unique
// enough that a receiver may drop a second copy with the same one.
std::string NewMessageId(int64_t epoch_seconds, const std::string& sender);

// Takes the next piece of a body being sent; false stops the sending.
using BodySink = std::function<bool(const char* data, size_t size)>;

class CMailMessage {
 public:
  struct CRecipient {
    std::string address;
    std::string name;  // may be empty
  };

  // clock gives the Date: header's time; null means the system clock. The clock must outlive
  // the message.
  explicit CMailMessage(Clock* clock = nullptr);
  virtual ~CMailMessage() = default;

  void AddReceiver(const std::string& address, const std::string& name);
  // Adds the entries of a ";"-separated list: "address" or "name <address>". Returns 0 at the
  // first malformed entry (entries before it stay added), else 1.
  int AddReceiverList(const std::string& text);
  int ReceiverCount() const { return static_cast<int>(recipients_.size()); }
  // 0 when index is outside 0 .. count - 1.
  int ReceiverAt(int index, std::string& address, std::string& name) const;

  // ClearHeader, BuildHeader, CloseHeader, BuildBody.
  void Compose();

  // After Compose: hands the complete body to sink in pieces, in order. False when sink
  // refused a piece or a part could not be read whole; then the body was not complete.
  virtual bool WriteBody(const BodySink& sink);

  const std::string& Header() const { return header_; }
  int64_t DateTime() const { return date_time_; }

  std::string sender;
  std::string subject;
  std::string body;  // after Compose: the complete body to transmit
  // Set by the caller to send a mail again under the id of its first try; Compose makes a new
  // one when empty.
  std::string message_id;

 protected:
  virtual void BuildHeader();
  virtual void BuildBody();
  virtual void CloseHeader();
  virtual void ClearHeader();
  virtual void AppendHeaderLine(const std::string& text);

  int CharsPerLine() const { return chars_per_line_; }

 private:
  Clock* clock_;
  std::string mailer_name_ = "QZ Mail";
  std::string header_;
  int64_t date_time_ = 0;
  int chars_per_line_ = 76;
  std::vector<CRecipient> recipients_;
};

}  // namespace korvane
