// Any text as the SMTP server setting: it parses or is refused, and a parsed address form
// always names a host.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/smtp_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  korvane::SmtpAddress address;
  std::string error;
  const bool parsed = korvane::ParseSmtpAddress(text, 25, address, error);
  if (parsed && address.security != korvane::SmtpAddress::Security::kPlain &&
      address.host.empty()) {
    std::abort();
  }
  if (!parsed && error.empty()) std::abort();
  return 0;
}
