#include "mail/smtp_address.h"

#include "core/address_user.h"
#include "mail/smtp_client.h"

namespace korvane {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool ParseSmtpAddress(const std::string& text, uint16_t default_port, SmtpAddress& address,
                      std::string& error) {
  // Both outputs are reset first, so a failure leaves defaults plus whatever was parsed before the
  // error.
  address = SmtpAddress{};
  error.clear();
  std::string rest;
  if (StartsWith(text, "smtp://")) {
    address.security = SmtpAddress::Security::kStartTls;
    rest = text.substr(7);
    default_port = 587;
  } else if (StartsWith(text, "smtps://")) {
    address.security = SmtpAddress::Security::kImplicitTls;
    rest = text.substr(8);
    default_port = 465;
  } else {
    SplitHostPort(text, default_port, address.host, address.port);
    return true;
  }
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    // Only the exact text "insecure-auth=1" is accepted after "?"; e.g. "?insecure-auth=1&x"
    // fails.
    if (rest.substr(query + 1) != "insecure-auth=1") {
      error = "unknown option in the mail server address";
      return false;
    }
    address.insecure_auth = true;
    rest.resize(query);
  }
  // The last "@" ends the user part: a host never holds one, a password may.
  const size_t at = UserPartEnd(rest, {});
  if (at != std::string::npos) {
    const std::string user_part = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (!SplitUserPart(user_part, address.user, address.password)) {
      error = "bad percent-escape in the mail server address";
      return false;
    }
    if (address.user.empty()) {
      error = "no user name before \"@\" in the mail server address";
      return false;
    }
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  SplitHostPort(rest, default_port, address.host, address.port);
  if (address.host.empty() || address.host.find_first_of("/@?#") != std::string::npos ||
      (rest.find(':') != std::string::npos && rest.front() != '[' && address.host == rest)) {
    error = "no valid host in the mail server address";
    return false;
  }
  return true;
}

}  // namespace korvane
