#pragma once
// A real SMTP server for tests and benchmarks: Debian's aiosmtpd run with /usr/bin/python3 on
// 127.0.0.1 on a free port (or the port given). Every accepted mail is stored whole in the
// server's folder as mail_<n>.eml (n from 1, written under another name and renamed, so a
// listed file is complete), with its envelope in mail_<n>.env ("from", then one line per
// recipient). A recipient whose address starts with "refuse" is refused for good (550), one
// starting with "later" for now (451). The server ends when this object goes and by itself
// after limit_s seconds.
// Thread-safety: one object per thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane::testing {

class SmtpTestServer {
 public:
  explicit SmtpTestServer(int limit_s = 300, uint16_t port = 0);
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  bool running() const { return process_ && process_->running(); }
  uint16_t port() const { return process_ ? static_cast<uint16_t>(process_->port()) : 0; }
  // "127.0.0.1:<port>", as a camera's smtp_host.
  std::string HostAndPort() const;
  // Paths of the stored mails in arrival order.
  std::vector<std::string> Mails() const;
  // The envelope of mail n (from 1): sender first, then the recipients.
  std::vector<std::string> Envelope(int n) const;

 private:
  TempDir dir_;
  std::unique_ptr<TestcamProcess> process_;
};

}  // namespace korvane::testing
