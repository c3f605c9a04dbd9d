#include "mail/smtp_client.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mail/base64.h"
#include "mail/mail_message.h"
#include "platform/tls_stream.h"

namespace korvane {
namespace {

struct ReplyRow {
  int code;
  const char* text;
};
// Indexed by CSMTP::Reply.
constexpr ReplyRow kReplies[] = {
    {250, "SMTP server error"},
    {220, "SMTP server not available"},
    {354, "SMTP server not ready for data"},
    {221, "SMTP server didn't terminate session"},
    {235, "SMTP server refused the logon"},
    {334, "SMTP server refused the logon"},
};

constexpr size_t kReceiveSize = 1024;
// A reply longer than this is not an SMTP server talking.
constexpr size_t kMaxReply = 64 * 1024;
// After a reply went wrong the server's goodbye is only waited for briefly.
constexpr int kQuitAfterFailureMs = 3000;

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// The number in the first three characters: digits up to the first non-digit.
int ReplyCode(const std::string& reply) {
  int code = 0;
  for (size_t i = 0; i < 3 && i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

}  // namespace

void SplitHostPort(const std::string& text, uint16_t default_port, std::string& host,
                   uint16_t& port) {
  host = text;
  port = default_port;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || colon + 6 < text.size()) return;
  long number = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return;
    number = number * 10 + (text[i] - '0');
  }
  if (number < 1 || number > 65535) return;
  std::string name = text.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    return;  // a bare IPv6 address: its last group is no port
  }
  host = name;
  port = static_cast<uint16_t>(number);
}

std::string DotStuff(const std::string& body) {
  std::string out;
  out.reserve(body.size() + 16);
  DotStuffer stuffer;
  stuffer.Append(body.data(), body.size(), out);
  return out;
}

void DotStuffer::Append(const char* data, size_t size, std::string& out) {
  const char* end = data + size;
  while (data < end) {
    if (line_start_ && *data == '.') out += '.';
    const void* found = std::memchr(data, '\n', static_cast<size_t>(end - data));
    const char* stop = found ? static_cast<const char*>(found) + 1 : end;
    out.append(data, static_cast<size_t>(stop - data));
    line_start_ = found != nullptr;
    data = stop;
  }
}

CSMTP::CSMTP(TcpStreamFactory& streams, const std::string& host, uint16_t port)
    : streams_(streams) {
  SetServer(host.c_str(), port);
}

CSMTP::~CSMTP() { Disconnect(); }

void CSMTP::SetDeadlines(const NetworkDeadlines& limits, int64_t job_deadline_ms) {
  limits_ = limits;
  job_deadline_ms_ = job_deadline_ms;
}

void CSMTP::SetServer(const char* host, uint16_t port) {
  if (host == nullptr) return;
  ParseSmtpAddress(host, port, address_, address_error_);
  host_ = address_.host;
  port_ = address_.port;
}

void CSMTP::Drop() {
  if (socket_) socket_->Close();
  socket_.reset();
  pending_.clear();
  connected_ = false;
  broken_ = false;
}

int CSMTP::SendText(const std::string& text) { return SendBytes(text.data(), text.size()); }

int CSMTP::SendBytes(const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const long n = socket_->Send(data + sent, size - sent);
    if (n <= 0) {
      error_ = "Socket Error";
      broken_ = true;
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  return 1;
}

bool CSMTP::TakeReplyLines(std::string& reply) {
  size_t end = 0;
  while ((end = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, end + 1);
    pending_.erase(0, end + 1);
    reply += line;
    // "250-" announces another line of the same reply, "250 " is its last.
    if (line.size() < 4 || line[3] != '-') return true;
  }
  return false;
}

int CSMTP::ExpectReply(Reply expected, int deadline_ms) {
  std::string reply;
  refusal_.clear();
  const int wait_ms = deadline_ms >= 0 ? deadline_ms : socket_->TimeoutMs();
  const int64_t deadline = SteadyNowMs() + wait_ms;
  const auto fail = [this]() {
    error_ = "Socket Error";
    broken_ = true;
    return 0;
  };
  const auto late = [&]() {
    timed_out_ = "no reply within " + std::to_string((wait_ms + 999) / 1000) + " s";
    return fail();
  };
  while (!TakeReplyLines(reply)) {
    // A server that keeps talking without ending its reply must not hold the job for ever.
    if (reply.size() + pending_.size() > kMaxReply) return fail();
    const int64_t left = deadline - SteadyNowMs();
    if (left <= 0 || !socket_->WaitReadable(static_cast<int>(left))) return late();
    char buffer[kReceiveSize];
    const long n = socket_->Receive(buffer, sizeof buffer);
    if (n < 0) return fail();
    if (n == 0) {
      // The server went away: judge what it said (nothing reads as code 0).
      reply += pending_;
      pending_.clear();
      broken_ = true;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
  last_reply_ = reply;
  // The last line names the reason; kept for the protocol.
  std::string last = reply;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  const size_t start = last.rfind('\n');
  last_line_ = start == std::string::npos ? last : last.substr(start + 1);
  const ReplyRow& row = kReplies[expected];
  const int code = ReplyCode(reply);
  if (code == row.code) return 1;
  char text[96];
  std::snprintf(text, sizeof text, "%d:%s", code, row.text);
  error_ = text;
  refusal_ = last_line_;
  return 0;
}

int CSMTP::Connect() {
  if (connected_) return 1;
  if (!address_error_.empty()) {
    error_ = address_error_;
    return 0;
  }
  if (HasLineBreak(host_)) {
    error_ = "Line break in host name";
    return 0;
  }
  tls_started_ = false;
  logged_on_as_.clear();
  timed_out_.clear();
  socket_ = streams_.Create();
  if (!socket_) {
    error_ = "Unable to create the socket.";
    return 0;
  }
  socket_->SetDeadline(job_deadline_ms_);
  pending_.clear();
  if (!socket_->Connect(host_, port_)) {
    error_ = "Unable to connect to server";
    Drop();
    return 0;
  }
  if (address_.security == SmtpAddress::Security::kImplicitTls && !SwitchToTls()) {
    Drop();
    return 0;
  }
  if (!ExpectReply(kGreeting)) {
    error_ = "Server didn't respond.";
    Drop();
    return 0;
  }
  if (!IsAddressForm()) {
    if (!SendText("HELO " + LocalHostName() + "\r\n") || !ExpectReply(kOk)) {
      Drop();
      return 0;
    }
    connected_ = true;
    return 1;
  }
  bool ok = Hello();
  if (ok && !tls_started_) {
    if (Offers("STARTTLS")) {
      ok = SendText("STARTTLS\r\n") && ExpectReply(kGreeting) && SwitchToTls() && Hello();
    } else if (!address_.user.empty() && !address_.insecure_auth) {
      // A password never goes over a plain connection because the server did not offer TLS,
      // unless the address says so for a relay in the user's own network.
      error_ = "server offers no STARTTLS";
      ok = false;
    }
  }
  if (ok && !address_.user.empty()) {
    if (!tls_started_ && !address_.insecure_auth) {
      error_ = "no logon without TLS";
      ok = false;
    } else {
      ok = Authenticate();
    }
  }
  if (!ok) {
    Drop();
    return 0;
  }
  connected_ = true;
  return 1;
}

bool CSMTP::Hello() {
  if (!SendText("EHLO " + LocalHostName() + "\r\n") || !ExpectReply(kOk)) return false;
  extensions_.clear();
  size_t start = 0;
  for (size_t end; (end = last_reply_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = last_reply_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= 4) continue;
    std::string extension = line.substr(4);
    for (char& c : extension) {
      if (c == ' ') break;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    extensions_.push_back(extension);
  }
  return true;
}

bool CSMTP::Offers(const std::string& keyword) const {
  for (const std::string& extension : extensions_) {
    if (extension == keyword || extension.rfind(keyword + " ", 0) == 0) return true;
  }
  return false;
}

bool CSMTP::SwitchToTls() {
  std::string why;
  std::unique_ptr<TcpStream> tls = StartTls(std::move(socket_), host_, why, nullptr, limits_);
  if (!tls) {
    error_ = why;
    return false;
  }
  socket_ = std::move(tls);
  pending_.clear();  // nothing sent before the handshake may count after it
  tls_started_ = true;
  return true;
}

bool CSMTP::Authenticate() {
  const auto base64 = [](const std::string& text) {
    std::string out;
    CBase64::EncodeAppend(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    return out;
  };
  std::string methods;
  for (const std::string& extension : extensions_) {
    // append, not " " + text: GCC's -O3 sees a false overlap (-Wrestrict) in the latter.
    if (extension.rfind("AUTH ", 0) == 0) {
      methods.assign(1, ' ');
      methods.append(extension, 5).push_back(' ');
    }
  }
  for (char& c : methods) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  bool ok = false;
  if (methods.find(" PLAIN ") != std::string::npos) {
    ok = SendText("AUTH PLAIN " +
                  base64(std::string(1, '\0') + address_.user + '\0' + address_.password) +
                  "\r\n") &&
         ExpectReply(kLoggedOn);
  } else if (methods.find(" LOGIN ") != std::string::npos) {
    ok = SendText("AUTH LOGIN\r\n") && ExpectReply(kGoOn) &&
         SendText(base64(address_.user) + "\r\n") && ExpectReply(kGoOn) &&
         SendText(base64(address_.password) + "\r\n") && ExpectReply(kLoggedOn);
  } else {
    error_ = "server offers no logon by PLAIN or LOGIN";
    return false;
  }
  if (!ok) {
    // The server's own refusal says why; it never holds the password.
    if (!broken_ && !last_line_.empty()) error_ = last_line_;
    return false;
  }
  logged_on_as_ = address_.user;
  return true;
}

int CSMTP::SendMail(CMailMessage& message) {
  if (!connected_) {
    error_ = "Must be connected";
    return 0;
  }
  if (!CheckAndCompose(message)) return 0;
  return Deliver(message) ? 1 : 0;
}

int CSMTP::CheckAndCompose(CMailMessage& message) {
  if (message.ReceiverCount() < 1) {
    error_ = "No Recipients";
    return 0;
  }
  // Settings text must never reach the server as commands or header lines of its own.
  if (HasLineBreak(message.sender)) {
    error_ = "Line break in address";
    return 0;
  }
  for (int i = 0; i < message.ReceiverCount(); ++i) {
    std::string address, name;
    message.ReceiverAt(i, address, name);
    if (HasLineBreak(address) || HasLineBreak(name)) {
      error_ = "Line break in address";
      return 0;
    }
  }
  if (HasLineBreak(message.subject)) {
    error_ = "Line break in subject";
    return 0;
  }
  message.Compose();
  return 1;
}

int CSMTP::Deliver(CMailMessage& message) {
  if (!connected_) {
    error_ = "Must be connected";
    return 0;
  }
  refused_.clear();
  if (!SendText("MAIL From: <" + message.sender + ">\r\n") || !ExpectReply(kOk)) return 0;
  for (int i = 0; i < message.ReceiverCount(); ++i) {
    std::string address, name;
    message.ReceiverAt(i, address, name);
    if (!SendText("RCPT TO: <" + address + ">\r\n")) return 0;
    // A refused recipient does not stop the others; the server decides at the end of data.
    // A reply that never came does: the dialogue is out of step.
    if (!ExpectReply(kOk)) {
      if (broken_) return 0;
      refused_.push_back("<" + address + ">: " + last_line_);
    }
  }
  if (!SendText("DATA\r\n") || !ExpectReply(kDataReady)) return 0;
  if (!SendText(message.Header())) return 0;
  DotStuffer stuffer;
  std::string stuffed;
  bool sent = true;
  const bool whole = message.WriteBody([&](const char* data, size_t size) {
    stuffed.clear();
    stuffer.Append(data, size, stuffed);
    sent = SendBytes(stuffed.data(), stuffed.size()) != 0;
    return sent;
  });
  if (!whole) {
    // Without the end-of-data line the server drops what it got: a mail that lacks part of
    // what it was to carry never goes out.
    if (sent) error_ = "File error";
    Drop();
    return 0;
  }
  if (!SendText("\r\n.\r\n")) return 0;
  return ExpectReply(kOk);
}

int CSMTP::Disconnect() {
  if (!connected_) return 1;
  const int result =
      SendText("QUIT\r\n") && ExpectReply(kClosing, broken_ ? kQuitAfterFailureMs : -1);
  Drop();
  return result;
}

}  // namespace korvane
