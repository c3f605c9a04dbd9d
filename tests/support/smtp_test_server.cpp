#include "tests/support/smtp_test_server.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace korvane::testing {
namespace {

// Started as an executable script so the child process helper can run it: its arguments are
// "--port 0 --exit-after <s>", then the mail folder and the port to listen on.
constexpr const char* kServerScript = R"PY(#!/usr/bin/python3
import asyncio, os, sys
from aiosmtpd.smtp import SMTP

limit, folder, port = float(sys.argv[4]), sys.argv[5], int(sys.argv[6])

class Store:
    count = 0
    # A recipient's local part may ask for a refusal: "refuse..." for good, "later..." for now.
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith("refuse"):
            return "550 5.1.1 no such mailbox"
        if address.startswith("later"):
            return "451 4.3.0 try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        base = os.path.join(folder, "mail_%d" % Store.count)
        with open(base + ".env", "w") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
        with open(base + ".part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".part", base + ".eml")
        return "250 Message accepted for delivery"

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Store(), data_size_limit=0), "127.0.0.1", port)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.call_later(limit, lambda: os._exit(0))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

}  // namespace

SmtpTestServer::SmtpTestServer(int limit_s, uint16_t port) {
  const std::string script = dir_.File("smtp_server.py");
  WriteFileBytes(script, kServerScript);
  chmod(script.c_str(), 0700);
  std::filesystem::create_directory(dir_.File("mails"));
  // The script reads the folder and the port after the leading options.
  process_ = std::make_unique<TestcamProcess>(
      script, std::vector<std::string>{dir_.File("mails"), std::to_string(port)}, limit_s);
}

std::string SmtpTestServer::HostAndPort() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> SmtpTestServer::Mails() const {
  std::vector<std::string> mails;
  // Each handler takes its number and renames its file with no await in between, so files appear
  // in order and the scan stops at the first gap.
  for (int n = 1;; ++n) {
    const std::string path = dir_.File("mails/mail_" + std::to_string(n) + ".eml");
    if (!std::filesystem::exists(path)) return mails;
    mails.push_back(path);
  }
}

std::vector<std::string> SmtpTestServer::Envelope(int n) const {
  // For example, a file holding "a@x\nb@y\nc@y\n" gives {"a@x", "b@y", "c@y"}.
  std::istringstream in(ReadFileBytes(dir_.File("mails/mail_" + std::to_string(n) + ".env")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvane::testing
