#pragma once
// The SMTP server setting. A plain "host" or "host:port" means what it always meant: plain
// SMTP without logon. The address forms name a mail provider's server:
//   smtp://[user[:password]@]host[:port]   STARTTLS (required when a user is given), port 587
//   smtps://[user[:password]@]host[:port]  TLS from the first byte, port 465
// User and password may hold percent-escapes ("%40" for "@"). "?insecure-auth=1" after the
// host allows the logon without TLS (a relay in the user's own network).
// Thread-safety: pure functions.

#include <cstdint>
#include <string>

namespace korvane {

struct SmtpAddress {
  enum class Security { kPlain, kStartTls, kImplicitTls };
  Security security = Security::kPlain;
  std::string host;
  uint16_t port = 25;
  std::string user;  // empty: no logon
  std::string password;
  bool insecure_auth = false;
};

// False, with a reason in error that names no password, when text starts like an address
// form but is not a valid one. A plain setting always parses (default_port when it has none).
bool ParseSmtpAddress(const std::string& text, uint16_t default_port, SmtpAddress& address,
                      std::string& error);

}  // namespace korvane
