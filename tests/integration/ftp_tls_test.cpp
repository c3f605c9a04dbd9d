// The FTP upload action with "ftps://" against pyftpdlib's TLS handler on 127.0.0.1, which
// demands TLS on the control and the data connections; the certificate (for "localhost" only)
// comes from a CA made for the test with the openssl command, trusted through SSL_CERT_FILE.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/camera.h"
#include "ftp/ftp_upload.h"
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
using testing::TempDir;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;

// Arguments after "--port 0 --exit-after <s>": certificate, key, root folder.
constexpr const char* kFtpsServer = R"PY(#!/usr/bin/python3
import logging, os, sys, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer

limit, cert, key, root = float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user("lucky_user", "plomkis", root, perm="elradfmwMT")
class Handler(TLS_FTPHandler):
    pass
Handler.authorizer = authorizer
Handler.certfile = cert
Handler.keyfile = key
Handler.tls_control_required = True
Handler.tls_data_required = True
server = FTPServer(("127.0.0.1", 0), Handler)
threading.Timer(limit, lambda: os._exit(0)).start()
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)PY";

class FtpTlsTest : public ::testing::Test {
 protected:
  // Every upload in these tests sends the same 300000-byte clip.bin, named in send.dat.
  FtpTlsTest() : tcp_(10000) {
    test_.program.services.tcp = &tcp_;
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    camera_->EditSettings([&](CameraSettings& s) {
      s.ftp_send_files = true;
      s.ftp_send_list_file = "send.dat";
    });
    std::string bytes;
    // Each byte is i*13+5 truncated to a char, so the content repeats every 256 bytes and is the
    // same for every run.
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 13 + 5));
    WriteFileBytes(folder_.File("clip.bin"), bytes);
    EXPECT_TRUE(SaveListBox({"clip.bin"}, folder_.File("send.dat")).ok());
  }
  void SetUp() override {
    // A second, unrelated CA gives the certificate that the client must not trust.
    ASSERT_TRUE(testing::MakeTestCertificates(certs_.path(), "KorvaneTestCA"));
    ASSERT_TRUE(testing::MakeTestCertificates(other_.path(), "SomeoneElsesCA"));
    // The client verifies the server against the CA named by SSL_CERT_FILE, so this is what makes
    // the test certificate trusted.
    setenv("SSL_CERT_FILE", certs_.File("ca.pem").c_str(), 1);
    const std::string script = folder_.File("ftps_server.py");
    WriteFileBytes(script, kFtpsServer);
    // The script is run directly through its shebang line, so it needs execute permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Certificate, key and root folder go to the script, which exits on its own after the limit,
    // here 120 seconds.
    server_ = std::make_unique<testing::TestcamProcess>(
        script,
        std::vector<std::string>{certs_.File("server.pem"), certs_.File("server.key"),
                                 root_.path()},
        120);
    ASSERT_TRUE(server_->running());
    camera_->EditSettings([&](CameraSettings& s) {
      s.ftp_host = "ftps://localhost";
      s.ftp_port = server_->port();
    });
  }
  // Unsetting the variable keeps this test's CA from applying to later tests in the same process.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  Lines Protocol() {
    Lines lines = testing::StatusProtocolLines(folder_.File("ftp_protocol.txt"));
    // Removing the file and setting the first-line flag again lets each run write a fresh protocol
    // that starts with the same empty line.
    std::filesystem::remove(folder_.File("ftp_protocol.txt"));
    test_.program.ftp_protocol_first_line = true;
    return lines;
  }

  TempDir folder_;
  TempDir root_;
  TempDir certs_;
  TempDir other_;
  PosixTcpStreamFactory tcp_;
  testing::TestProgram test_;
  std::unique_ptr<testing::TestcamProcess> server_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

TEST_F(FtpTlsTest, PassiveAndActiveUploadsArriveWhole) {
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    camera_->EditSettings([&](CameraSettings& s) { s.ftp_passive = passive; });
    EXPECT_TRUE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}))
        << ReadFileBytes(folder_.File("ftp_protocol.txt"));
    // The "TLS started" line comes after the logon and before any upload, and the upload then
    // succeeds over a TLS data connection in both modes.
    EXPECT_EQ(Protocol(), (Lines{"", "login to FTP server !", "login OK !", "TLS started",
                                 "uploading file(s) !", "upload: clip.bin",
                                 "uploading file(s) finished !", "logout from FTP server !"}));
    EXPECT_TRUE(ReadFileBytes(root_.File("clip.bin")) == ReadFileBytes(folder_.File("clip.bin")))
        << ReadFileBytes(root_.File("clip.bin")).size();
    // Removing the upload lets the next pass show that its own copy arrived.
    std::filesystem::remove(root_.File("clip.bin"));
  }
}

TEST_F(FtpTlsTest, RefusalsSayWhyAndSendNothing) {
  const struct {
    const char* host;
    const char* password;
    bool other_ca;
    const char* line;
  } cases[] = {
      {"ftps://localhost", "plomkis", true, "certificate not trusted for localhost"},
      {"ftps://127.0.0.1", "plomkis", false, "certificate does not match 127.0.0.1"},
      {"ftps://localhost", "wrong", false, "530 Authentication failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    camera_->EditSettings([&](CameraSettings& s) {
      s.ftp_host = c.host;
      s.ftp_password = c.password;
    });
    // The CA file is set for each case, so only the first case runs with the other CA.
    setenv("SSL_CERT_FILE", (c.other_ca ? other_ : certs_).File("ca.pem").c_str(), 1);
    EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
    const Lines lines = Protocol();
    // Each refusal is retried, so its reason appears once for each of the three attempts, and the
    // job then quits without sending anything.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 3) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "quit without connection !");
    EXPECT_TRUE(std::filesystem::is_empty(root_.path()));
  }
}

}  // namespace
}  // namespace korvane
