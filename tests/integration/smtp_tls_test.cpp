// The e-mail action with TLS and logon against aiosmtpd on 127.0.0.1: STARTTLS and TLS from
// the first byte, with a CA and a server certificate (for "localhost" only) made for the test
// with the openssl command; the client trusts the CA through SSL_CERT_FILE.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/camera.h"
#include "mail/email_action.h"
#include "mail/list_file.h"
#include "platform/tcp_stream.h"
#include "tests/support/fakes.h"
#include "tests/support/run_tool.h"
#include "tests/support/status_protocol_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;

// Arguments after "--port 0 --exit-after <s>": mode (starttls, implicit, plain), certificate,
// key, mail folder. The one account is "cam@home.test" with the password "p:ss@w".
constexpr const char* kTlsServer = R"PY(#!/usr/bin/python3
import asyncio, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

limit, mode, cert, key, folder = float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7], sys.argv[8]
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)

def check(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b"cam@home.test" and data.password == b"p:ss@w"
    return AuthResult(success=ok, handled=False)

class Store:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        with open(os.path.join(folder, "mail_%d.eml" % Store.count), "wb") as f:
            f.write(envelope.original_content)
        return "250 stored"

def make():
    if mode == "starttls":
        return SMTP(Store(), tls_context=context, require_starttls=True, authenticator=check,
                    auth_required=True)
    return SMTP(Store(), authenticator=check, auth_required=True, auth_require_tls=False)

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(make, "127.0.0.1", 0,
                                      ssl=context if mode == "implicit" else None)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.call_later(limit, lambda: os._exit(0))
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

// A CA, and a server certificate it signed for the name "localhost" only.
class SmtpTlsTest : public ::testing::Test {
 protected:
  SmtpTlsTest() : tcp_(10000) {
    test_.program.services.tcp = &tcp_;
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    camera_->EditSettings([&](CameraSettings& s) {
      s.email_sender = "camera@korvane.test";
      s.email_address_file = "address.dat";
      s.email_attach_list_file = "attach.dat";
      s.email_attach_files = true;
    });
    EXPECT_TRUE(SaveListBox({"one@korvane.test"}, folder_.File("address.dat")).ok());
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 31 + 7));
    WriteFileBytes(folder_.File("picture.bin"), bytes);
    EXPECT_TRUE(SaveListBox({"picture.bin"}, folder_.File("attach.dat")).ok());
    std::filesystem::create_directory(folder_.File("mails"));
  }
  void SetUp() override {
    ASSERT_TRUE(testing::MakeTestCertificates(certs_.path(), "KorvaneTestCA"));
    ASSERT_TRUE(testing::MakeTestCertificates(other_.path(), "SomeoneElsesCA"));
    setenv("SSL_CERT_FILE", certs_.File("ca.pem").c_str(), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Starts aiosmtpd in mode; its port.
  int Serve(const std::string& mode) {
    const std::string script = folder_.File("tls_server.py");
    WriteFileBytes(script, kTlsServer);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    server_ = std::make_unique<testing::TestcamProcess>(
        script,
        std::vector<std::string>{mode, certs_.File("server.pem"), certs_.File("server.key"),
                                 folder_.File("mails")},
        120);
    return server_->running() ? server_->port() : 0;
  }
  Lines Protocol() {
    Lines lines = testing::StatusProtocolLines(folder_.File("email_protocol.txt"));
    std::filesystem::remove(folder_.File("email_protocol.txt"));
    test_.program.email_protocol_first_line = true;
    return lines;
  }
  // The attachment of the one stored mail, decoded by Python's email package, equals the
  // file. The mail is removed for the next server, which counts from 1 again.
  bool ArrivedWhole() {
    const std::string eml = folder_.File("mails/mail_1.eml");
    std::string output;
    testing::RunPython(
        "import email, sys\nm = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "p = [x.get_payload(decode=True) for x in m.walk() if x.get_filename() == "
        "'picture.bin']\nprint(p == [open(sys.argv[2], 'rb').read()])",
        ShellQuote(eml) + " " + ShellQuote(folder_.File("picture.bin")), output);
    const bool whole =
        output == "True\n" && !std::filesystem::exists(folder_.File("mails/mail_2.eml"));
    std::filesystem::remove(eml);
    return whole;
  }

  TempDir folder_;
  TempDir certs_;
  TempDir other_;
  PosixTcpStreamFactory tcp_;
  testing::TestProgram test_;
  std::unique_ptr<testing::TestcamProcess> server_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

TEST_F(SmtpTlsTest, StartTlsAndImplicitTlsWithLogonDeliverTheMail) {
  // And a relay without STARTTLS, where the address allows the logon in clear.
  const struct {
    const char* mode;
    const char* scheme;
    const char* query;
    bool tls;
  } cases[] = {
      {"starttls", "smtp", "", true},
      {"implicit", "smtps", "", true},
      {"plain", "smtp", "?insecure-auth=1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const int port = Serve(c.mode);
    ASSERT_NE(port, 0);
    camera_->EditSettings([&](CameraSettings& s) {
      s.smtp_host = std::string(c.scheme) +
                    "://cam%40home.test:p%3Ass%40w@localhost:" + std::to_string(port) + c.query;
    });
    ASSERT_TRUE(SendEmail(*camera_, MakeEmailJob(*camera_), [](uint32_t) {}))
        << ReadFileBytes(folder_.File("email_protocol.txt"));
    Lines expected{"",
                   "prepare email sending !",
                   "attach: picture.bin",
                   "try to connect to smtp server !",
                   "connection OK !",
                   "TLS started",
                   "logged on as cam@home.test",
                   "email sending OK !"};
    if (!c.tls) expected.erase(expected.begin() + 5);
    EXPECT_EQ(Protocol(), expected);
    EXPECT_TRUE(ArrivedWhole());
  }
}

TEST_F(SmtpTlsTest, RefusalsSayWhyAndSendNothing) {
  const struct {
    const char* name;
    const char* mode;
    std::string address;  // "PORT" is replaced by the server's port
    const char* line;
    bool other_ca;
  } cases[] = {
      {"wrong password", "starttls", "smtp://cam%40home.test:wrong@localhost:PORT",
       "535 5.7.8 Authentication credentials invalid", false},
      {"untrusted certificate", "starttls", "smtp://cam%40home.test:p%3Ass%40w@localhost:PORT",
       "certificate not trusted for localhost", true},
      {"host name mismatch", "implicit", "smtps://cam%40home.test:p%3Ass%40w@127.0.0.1:PORT",
       "certificate does not match 127.0.0.1", false},
      {"no STARTTLS with a user", "plain", "smtp://cam%40home.test:p%3Ass%40w@localhost:PORT",
       "server offers no STARTTLS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = Serve(c.mode);
    ASSERT_NE(port, 0);
    std::string address = c.address;
    address.replace(address.find("PORT"), 4, std::to_string(port));
    camera_->EditSettings([&](CameraSettings& s) { s.smtp_host = address; });
    setenv("SSL_CERT_FILE", (c.other_ca ? other_ : certs_).File("ca.pem").c_str(), 1);
    EXPECT_FALSE(SendEmail(*camera_, MakeEmailJob(*camera_), [](uint32_t) {}));
    const Lines lines = Protocol();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 3) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "can't establish a connection !");
    for (const std::string& line : lines) EXPECT_EQ(line.find("ss@w"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.File("mails")));
  }
}

}  // namespace
}  // namespace korvane
