#pragma once
// CSMTP delivers one composed message to one SMTP server over a TcpStream: greeting, HELO,
// MAIL, RCPT for every recipient, DATA, QUIT. A plain host setting speaks exactly that; an
// address form (smtp://, smtps://) says EHLO, runs TLS (STARTTLS or from the first byte) and
// logs on (AUTH PLAIN or LOGIN). No pipelining.
// Every call returns 1 or 0; the last failure is kept as text in ErrorText().
// Thread-safety: an object belongs to one thread for its whole life.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/smtp_address.h"
#include "platform/network_deadlines.h"
#include "platform/tcp_stream.h"

namespace korvane {

class CMailMessage;

// Splits "host:port" (or "[v6 address]:port"); without a port part, or when it is not a
// number in 1..65535, the whole text is the host and the port is default_port.
void SplitHostPort(const std::string& text, uint16_t default_port, std::string& host,
                   uint16_t& port);

class CSMTP {
 public:
  // host may carry its own ":port", which then wins over port, or be one of the address forms
  // of SmtpAddress (TLS and logon: EHLO, STARTTLS, AUTH PLAIN or LOGIN). The factory must
  // outlive the object.
  CSMTP(TcpStreamFactory& streams, const std::string& host, uint16_t port);
  virtual ~CSMTP();
  CSMTP(const CSMTP&) = delete;
  CSMTP& operator=(const CSMTP&) = delete;

  // Limits for what follows: the TLS handshake and close, and a steady-clock deadline (0 for
  // none) for every connection this object makes from now on.
  void SetDeadlines(const NetworkDeadlines& limits, int64_t job_deadline_ms);
  // After a failure: the time limit that ended it ("no reply within 60 s"), or "".
  const std::string& TimedOut() const { return timed_out_; }

  // Replaces host and port (same rule as the constructor); a null host changes nothing.
  void SetServer(const char* host, uint16_t port);
  int Connect();
  // REQUIRES: connected. Composes message (it must not have been composed before) and sends it.
  int SendMail(CMailMessage& message);
  int Disconnect();

  const std::string& ErrorText() const { return error_; }
  // Why the last call failed, for a person: the server's own reply line when it answered with
  // the wrong code, else ErrorText().
  const std::string& Reason() const { return refusal_.empty() ? error_ : refusal_; }
  // The recipients the server refused in the last SendMail, each as "<address>: reply line".
  const std::vector<std::string>& RefusedRecipients() const { return refused_; }
  bool IsConnected() const { return connected_; }
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  // True when the server setting is an address form, not a plain host.
  bool IsAddressForm() const { return address_.security != SmtpAddress::Security::kPlain; }
  // After Connect: whether TLS runs, and the user logged on as ("" for none).
  bool TlsStarted() const { return tls_started_; }
  const std::string& LoggedOnAs() const { return logged_on_as_; }

 protected:
  // Refuses a message without recipients or with a line break in an address, a display name
  // or the subject; otherwise composes it.
  virtual int CheckAndCompose(CMailMessage& message);
  virtual int Deliver(CMailMessage& message);

 private:
  enum Reply { kOk = 0, kGreeting = 1, kDataReady = 2, kClosing = 3, kLoggedOn = 4, kGoOn = 5 };

  // Reads one whole reply, however many pieces and lines it comes in, and compares its code.
  // A reply that does not come whole within the stream's timeout, or grows past a size cap,
  // marks the connection broken: it is out of step and only good for closing.
  int ExpectReply(Reply expected, int deadline_ms = -1);
  // Moves whole lines from pending_ to reply; true once the reply's last line is there.
  bool TakeReplyLines(std::string& reply);
  // EHLO, keeping the extensions the server names.
  bool Hello();
  bool Offers(const std::string& keyword) const;
  bool SwitchToTls();
  bool Authenticate();
  int SendText(const std::string& text);
  int SendBytes(const char* data, size_t size);
  void Drop();

  std::string error_ = "OK";
  bool connected_ = false;
  uint16_t port_ = 25;
  std::string host_;
  TcpStreamFactory& streams_;
  std::unique_ptr<TcpStream> socket_;
  std::string pending_;     // bytes received after the end of the last reply
  std::string last_line_;   // last line of the last reply, without its line break
  std::string last_reply_;  // the whole last reply
  SmtpAddress address_;
  std::string address_error_;            // why the setting is not a valid address
  std::vector<std::string> extensions_;  // of the last EHLO, upper-case keyword first
  bool tls_started_ = false;
  std::string logged_on_as_;
  bool broken_ = false;  // a reply timed out or could not be read
  NetworkDeadlines limits_;
  int64_t job_deadline_ms_ = 0;
  std::string timed_out_;
  std::string refusal_;  // the reply line of the last reply with the wrong code
  std::vector<std::string> refused_;
};

// Doubles the dot at the start of every line of body (the line ".", ".x" and ".." alike), so
// no line of the message can end the DATA phase.
std::string DotStuff(const std::string& body);

// DotStuff for a text handed over in pieces: a line may start in one piece and go on in the
// next.
class DotStuffer {
 public:
  // Appends the stuffed bytes of the next piece to out.
  void Append(const char* data, size_t size, std::string& out);

 private:
  bool line_start_ = true;
};

}  // namespace korvane
