// The e-mail and FTP actions against small scripted servers on 127.0.0.1 that misbehave the
// way real ones do: replies that never end, replies that come too late, a data connection
// broken with a reason, an active-mode refusal. Each server writes what it received, and "EOF"
// when the client closed the connection, into a log file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/camera.h"
#include "ftp/ftp_upload.h"
#include "mail/email_action.h"
#include "mail/list_file.h"
#include "platform/tcp_stream.h"
#include "tests/support/fakes.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/status_protocol_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;

// Long enough that a client waiting out a whole socket timeout would outlive the server.
constexpr int kServerLimitS = 30;

// Arguments after the helper's "--port 0 --exit-after <s>": mode, log file, upload folder.
constexpr const char* kHostileServer = R"PY(#!/usr/bin/python3
# argv: --port 0 --exit-after <s> <mode> <log> <folder>
import os, socket, socketserver, ssl, struct, sys, threading, time

limit, mode, log_path, folder = float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
lock = threading.Lock()
first_type = [True]

def log(text):
    with lock, open(log_path, "a") as f:
        f.write(text + "\n")

class Handler(socketserver.StreamRequestHandler):
    def send(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    def handle(self):
        try:
            if mode.startswith("smtps"):
                # TLS from the first byte, with the certificate the test made in the folder.
                context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
                context.load_cert_chain(os.path.join(folder, "server.pem"),
                                        os.path.join(folder, "server.key"))
                conn = context.wrap_socket(self.request, server_side=True)
                self.rfile, self.wfile = conn.makefile("rb"), conn.makefile("wb")
            if mode == "smtp_tls_trickle":
                self.trickle()
            else:
                (self.smtp if mode.startswith("smtp") else self.ftp)()
        except OSError:
            pass
        log("EOF")

    def trickle(self):
        # Takes the client's hello, announces a 16 KB handshake record and sends it one byte
        # at a time: every read gets something, the handshake never ends.
        self.request.recv(65536)
        self.request.sendall(b"\x16\x03\x03\x40\x00")
        while True:
            time.sleep(0.2)
            self.request.sendall(b"\x02")

    def lines(self):
        for raw in self.rfile:
            line = raw.decode("latin-1").rstrip("\r\n")
            log(line)
            yield line

    def smtp(self):
        if mode == "smtp_endless_greeting":
            while True:
                self.send("220-" + "x" * 60)
                time.sleep(0.1)
        self.send("220 ready")
        in_data = False
        mail = b""
        for line in self.lines():
            verb = line[:4].upper()
            if in_data:
                if line == ".":
                    in_data = False
                    with open(os.path.join(folder, "mail.eml"), "wb") as f:
                        f.write(mail)
                    self.send("250 stored")
                else:
                    mail += line.encode("latin-1") + b"\r\n"
            elif verb == "DATA":
                in_data = True
                self.send("354 go ahead")
            elif verb == "QUIT" and mode == "smtps_flood_after_quit":
                # The goodbye, then talk that never ends.
                self.send("221 bye")
                while True:
                    self.wfile.write(b"z" * 100)
                    self.wfile.flush()
                    time.sleep(1)
            elif verb == "RCPT" and mode == "smtp_rcpt_flood":
                for _ in range(1200):
                    self.wfile.write(b"250-" + b"y" * 60 + b"\r\n")
                self.wfile.flush()
            elif verb == "QUIT":
                if mode != "smtp_rcpt_flood":
                    self.send("221 bye")
            else:
                self.send("250 ok")

    def ftp(self):
        if mode == "ftp_endless_greeting":
            while True:
                self.send("220-" + "x" * 60)
                time.sleep(0.1)
        self.send("220 ready")
        listener = None
        for line in self.lines():
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "AUTH" and mode == "ftp_tls_trickle":
                self.send("234 go ahead")
                self.trickle()
            elif verb == "USER":
                self.send("331 password please")
            elif verb == "PASS":
                self.send("230 logged in")
            elif verb == "TYPE":
                with lock:
                    late, first_type[0] = first_type[0] and mode == "ftp_late_type", False
                if late:
                    time.sleep(1.5)
                    self.send("200 late")
                else:
                    self.send("200 type set")
            elif verb == "PASV" and mode == "ftp_no_pasv":
                self.send("500 PASV not understood")
            elif verb in ("PASV", "EPSV"):
                # Listens on 127.0.0.1 only: a client that followed another address finds
                # nobody there.
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                port = listener.getsockname()[1]
                if verb == "EPSV":
                    self.send("229 Entering Extended Passive Mode (|||%d|)" % port)
                else:
                    host = "127,0,0,2" if mode == "ftp_pasv_elsewhere" else "127,0,0,1"
                    self.send("227 Entering Passive Mode (%s,%d,%d)" % (host, port // 256, port % 256))
            elif verb == "PORT":
                self.send("200 PORT ok")
            elif verb == "STOR":
                if mode == "ftp_refuse_active":
                    self.send("150 opening data connection")
                    self.send("425 Can't open data connection.")
                    continue
                self.send("150 ok to send")
                data, peer = listener.accept()
                listener.close()
                log("DATA FROM " + peer[0])
                if mode == "ftp_disk_full":
                    got = 0
                    while got < 65536:
                        block = data.recv(65536)
                        if not block:
                            break
                        got += len(block)
                    data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    data.close()
                    self.send("552 Disk full")
                    continue
                with open(os.path.join(folder, os.path.basename(arg)), "wb") as f:
                    while True:
                        block = data.recv(65536)
                        if not block:
                            break
                        f.write(block)
                data.close()
                self.send("226 done")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("250 ok")

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

server = Server(("127.0.0.1", 0), Handler)
threading.Timer(limit, lambda: os._exit(0)).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class HostileServerTest : public ::testing::Test {
 protected:
  HostileServerTest() {
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    std::filesystem::create_directory(folder_.File("stored"));
  }

  // Starts the server in mode; the camera's SMTP and FTP settings point at it.
  void Serve(const std::string& mode) {
    const std::string script = folder_.File("hostile.py");
    WriteFileBytes(script, kHostileServer);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    server_ = std::make_unique<testing::TestcamProcess>(
        script, std::vector<std::string>{mode, folder_.File("server.log"), folder_.File("stored")},
        kServerLimitS);
    ASSERT_TRUE(server_->running()) << mode;
    camera_->EditSettings([&](CameraSettings& s) {
      s.smtp_host = "127.0.0.1:" + std::to_string(server_->port());
      s.ftp_host = "127.0.0.1";
      s.ftp_port = server_->port();
    });
  }
  // Uses a socket timeout of timeout_ms for the actions.
  void Timeout(int timeout_ms) {
    tcp_ = std::make_unique<PosixTcpStreamFactory>(timeout_ms);
    test_.program.services.tcp = tcp_.get();
  }
  Lines ServerLog() {
    std::istringstream in(ReadFileBytes(folder_.File("server.log")));
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // True once the server saw the client close count connections: the client gave up by
  // itself, not because the server ended.
  bool ClientClosed(long count) {
    return testing::WaitUntil(
        [&] {
          const Lines log = ServerLog();
          return std::count(log.begin(), log.end(), "EOF") >= count;
        },
        10000);
  }
  Lines Protocol(const char* name) { return testing::StatusProtocolLines(folder_.File(name)); }
  // The fixture's camera mails through smtp_host, a second camera through healthy; both to
  // one address. Returns the second.
  std::shared_ptr<QZ_IPcamera> TwoMailCameras(const std::string& smtp_host,
                                              const testing::SmtpTestServer& healthy) {
    EXPECT_TRUE(SaveListBox({"a@korvane.test"}, folder_.File("address.dat")).ok());
    std::shared_ptr<QZ_IPcamera> second = test_.AddCamera();
    for (QZ_IPcamera* camera : {camera_.get(), second.get()}) {
      camera->EditSettings([&](CameraSettings& s) {
        s.action_email = true;
        s.email_address_file = "address.dat";
        s.email_sender = "cam@korvane.test";
        s.smtp_host = camera == camera_.get() ? smtp_host : healthy.HostAndPort();
      });
    }
    return second;
  }
  bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempDir folder_;
  testing::TestProgram test_;
  std::unique_ptr<PosixTcpStreamFactory> tcp_;
  std::unique_ptr<testing::TestcamProcess> server_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

TEST_F(HostileServerTest, EndlessGreetingsEndEachAttemptInTime) {
  // A greeting of continuation lines that never ends, one line each 100 ms: every reply is
  // bounded by the socket timeout as a whole, not per piece.
  for (const bool mail : {true, false}) {
    SCOPED_TRACE(mail ? "smtp" : "ftp");
    Serve(mail ? "smtp_endless_greeting" : "ftp_endless_greeting");
    Timeout(1000);
    ASSERT_TRUE(SaveListBox({"a@korvane.test"}, folder_.File("address.dat")).ok());
    camera_->EditSettings([&](CameraSettings& s) { s.email_address_file = "address.dat"; });
    if (mail) {
      EXPECT_FALSE(SendEmail(*camera_, MakeEmailJob(*camera_), [](uint32_t) {}));
      EXPECT_EQ(Protocol("email_protocol.txt").back(), "can't establish a connection !");
    } else {
      EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
      EXPECT_EQ(Protocol("ftp_protocol.txt").back(), "quit without connection !");
    }
    EXPECT_TRUE(ClientClosed(3));
    server_.reset();
    std::filesystem::remove(folder_.File("server.log"));
  }
}

TEST_F(HostileServerTest, RecipientReplyThatNeverEndsStopsBeforeData) {
  // 72 KB of continuation lines answer RCPT; QUIT is never answered. The full socket timeout
  // stays: the reply's size ends the wait, and QUIT is waited for only briefly after it.
  Serve("smtp_rcpt_flood");
  Timeout(60000);
  ASSERT_TRUE(SaveListBox({"a@korvane.test", "b@korvane.test"}, folder_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) { s.email_address_file = "address.dat"; });
  EXPECT_FALSE(SendEmail(*camera_, MakeEmailJob(*camera_), [](uint32_t) {}));
  EXPECT_EQ(Protocol("email_protocol.txt").back(), "sending error !");
  ASSERT_TRUE(ClientClosed(1));
  const Lines log = ServerLog();
  EXPECT_FALSE(Has(log, "DATA"));
  EXPECT_FALSE(Has(log, "RCPT TO: <b@korvane.test>"));
}

TEST_F(HostileServerTest, TimedOutReplyClosesTheConnectionAndTheNextFileLogsOnAgain) {
  // The first TYPE I is answered after 1.5 s, past the client's 1 s: that late "200" must
  // never be read as the answer to a later command.
  Serve("ftp_late_type");
  Timeout(1000);
  WriteFileBytes(folder_.File("one.bin"), "first file");
  WriteFileBytes(folder_.File("two.bin"), std::string(300000, 't'));
  ASSERT_TRUE(SaveListBox({"one.bin", "two.bin"}, folder_.File("send.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_send_list_file = "send.dat";
    s.ftp_directory = "pics";
  });
  EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
  EXPECT_EQ(
      Protocol("ftp_protocol.txt"),
      (Lines{"", "login to FTP server !", "login OK !", "change directory !",
             "change directory OK !", "uploading file(s) !", "upload: one.bin", "Network error",
             "no reply within 1 s", "upload: two.bin", "login to FTP server !", "login OK !",
             "change directory !", "change directory OK !", "uploading file(s) finished !",
             "logout from FTP server !"}));
  EXPECT_EQ(ReadFileBytes(folder_.File("stored/two.bin")), std::string(300000, 't'));
  EXPECT_FALSE(std::filesystem::exists(folder_.File("stored/one.bin")));
}

TEST_F(HostileServerTest, ServersReasonIsKept) {
  // A data connection broken by the server with "552 Disk full", and an active-mode STOR
  // answered "150" and then "425" without the server ever connecting.
  const struct {
    const char* mode;
    bool passive;
    const char* line;
  } cases[] = {
      {"ftp_disk_full", true, "552 Disk full"},
      {"ftp_refuse_active", false, "425 Can't open data connection."},
  };
  WriteFileBytes(folder_.File("big.bin"), std::string(32u << 20, 'b'));
  ASSERT_TRUE(SaveListBox({"big.bin"}, folder_.File("send.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_send_list_file = "send.dat";
    s.ftp_delete_after_sending = true;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Serve(c.mode);
    Timeout(60000);
    camera_->EditSettings([&](CameraSettings& s) { s.ftp_passive = c.passive; });
    test_.program.ftp_protocol_first_line = true;
    EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
    const Lines lines = Protocol("ftp_protocol.txt");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], "upload: big.bin");
    EXPECT_EQ(lines[lines.size() - 3], c.line);
    EXPECT_TRUE(std::filesystem::exists(folder_.File("big.bin")));  // not sent: kept
    server_.reset();
  }
}

TEST_F(HostileServerTest, TricklingTlsHandshakeEndsAtItsDeadline) {
  // The server answers the TLS hello with a record header for 16 KB and then one byte every
  // 200 ms: no single read ever waits long, so only a deadline over the whole handshake (or
  // over the whole job) ends it. Each case says which one did.
  const struct {
    const char* mode;
    bool mail;
    int handshake_ms, job_ms;
    const char* line;  // written once per attempt
    long attempts;
  } cases[] = {
      {"smtp_tls_trickle", true, 1000, 600000, "TLS handshake with 127.0.0.1 took over 1 s", 3},
      {"ftp_tls_trickle", false, 1000, 600000, "TLS handshake with 127.0.0.1 took over 1 s", 3},
      {"smtp_tls_trickle", true, 60000, 1500, "e-mail job over its deadline of 1 s !", 1},
      {"ftp_tls_trickle", false, 60000, 1500, "FTP job over its deadline of 1 s !", 1},
  };
  ASSERT_TRUE(SaveListBox({"a@korvane.test"}, folder_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) { s.email_address_file = "address.dat"; });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.line);
    Serve(c.mode);
    Timeout(60000);
    test_.program.network_deadlines.tls_handshake_ms = c.handshake_ms;
    test_.program.network_deadlines.job_ms = c.job_ms;
    camera_->EditSettings([&](CameraSettings& s) {
      s.smtp_host = "smtps://127.0.0.1:" + std::to_string(server_->port());
      s.ftp_host = "ftps://127.0.0.1";
    });
    const char* file = c.mail ? "email_protocol.txt" : "ftp_protocol.txt";
    if (c.mail) {
      EXPECT_FALSE(SendEmail(*camera_, MakeEmailJob(*camera_), [](uint32_t) {}));
    } else {
      EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
    }
    const Lines lines = Protocol(file);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), c.attempts)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(),
              c.mail ? "can't establish a connection !" : "quit without connection !");
    EXPECT_TRUE(ClientClosed(c.attempts));
    server_.reset();
    std::filesystem::remove(folder_.File("server.log"));
    std::filesystem::remove(folder_.File(file));
    test_.program.email_protocol_first_line = test_.program.ftp_protocol_first_line = true;
  }
}

TEST_F(HostileServerTest, MailDeliveredBeforeAFloodAfterGoodbyeIsSentAndOthersGoOn) {
  // Over TLS the server takes the mail, answers QUIT with 221 and then sends 100 bytes a
  // second for ever. The mail counts as sent, and the next camera's mail, waiting for the one
  // sending at a time, goes out to its own healthy server.
  // The server finds its certificate in its folder.
  ASSERT_TRUE(testing::MakeTestCertificates(folder_.File("stored"), "KorvaneTestCA"));
  setenv("SSL_CERT_FILE", folder_.File("stored/ca.pem").c_str(), 1);
  Serve("smtps_flood_after_quit");
  Timeout(60000);
  testing::SmtpTestServer healthy;
  ASSERT_TRUE(healthy.running());
  std::shared_ptr<QZ_IPcamera> second =
      TwoMailCameras("smtps://localhost:" + std::to_string(server_->port()), healthy);
  ASSERT_TRUE(StartEmailJob(*camera_, [](uint32_t) {}));
  ASSERT_TRUE(StartEmailJob(*second, [](uint32_t) {}));
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(test_.program.email_jobs_mutex);
        return test_.program.email_jobs == 0;
      },
      30000));
  unsetenv("SSL_CERT_FILE");
  const Lines lines = Protocol("email_protocol.txt");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "email sending OK !"), 2)
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::filesystem::exists(folder_.File("stored/mail.eml")));
  EXPECT_EQ(healthy.Mails().size(), 1u);
  EXPECT_TRUE(ClientClosed(1));
}

TEST_F(HostileServerTest, ATricklingServerHoldsBackOnlyItsOwnMail) {
  // One camera's server trickles its TLS handshake for as long as it lives; another camera's
  // healthy server gets its mail while the first is still stuck. The delay is printed, not judged.
  Serve("smtp_tls_trickle");
  Timeout(60000);
  test_.program.network_deadlines.tls_handshake_ms = 60000;
  testing::SmtpTestServer healthy;
  ASSERT_TRUE(healthy.running());
  std::shared_ptr<QZ_IPcamera> second =
      TwoMailCameras("smtps://127.0.0.1:" + std::to_string(server_->port()), healthy);
  ASSERT_TRUE(StartEmailJob(*camera_, [](uint32_t) {}));
  // The slow server has the first mail's connection before the second mail starts.
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return Has(Protocol("email_protocol.txt"), "try to connect to smtp server !"); }));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartEmailJob(*second, [](uint32_t) {}));
  // Well within the slow server's life (kServerLimitS), which would end the first mail's try.
  ASSERT_TRUE(testing::WaitUntil([&] { return healthy.Mails().size() == 1; }, 20000));
  const auto delay_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  // The second job ends while the first is still in its handshake: its client has not
  // closed.
  EXPECT_TRUE(testing::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(test_.program.email_jobs_mutex);
    return test_.program.email_jobs == 1;
  }));
  EXPECT_FALSE(Has(ServerLog(), "EOF"));
  std::printf("healthy server's mail arrived %lld ms after its start, beside a trickling one\n",
              static_cast<long long>(delay_ms));
  RecordProperty("healthy_mail_delay_ms", std::to_string(delay_ms));
  server_.reset();  // the stuck handshake ends, and with it the first job
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(test_.program.email_jobs_mutex);
        return test_.program.email_jobs == 0;
      },
      30000));
}

TEST_F(HostileServerTest, PassiveDataGoesWhereTheControlConnectionGoes) {
  // A PASV reply naming 127.0.0.2 (nothing listens there), and a server that refuses PASV
  // but takes EPSV: the file arrives either way, over a connection from the control
  // connection's address, and the protocol says what was ignored.
  const struct {
    const char* mode;
    const char* notice;  // "" for none
  } cases[] = {
      {"ftp_pasv_elsewhere", "passive address 127.0.0.2 ignored, data connection to 127.0.0.1"},
      {"ftp_no_pasv", ""},
  };
  WriteFileBytes(folder_.File("pic.bin"), std::string(100000, 'p'));
  ASSERT_TRUE(SaveListBox({"pic.bin"}, folder_.File("send.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_send_list_file = "send.dat";
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Serve(c.mode);
    Timeout(10000);
    test_.program.ftp_protocol_first_line = true;
    EXPECT_TRUE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
    const Lines lines = Protocol("ftp_protocol.txt");
    const auto notices = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("passive address", 0) == 0;
    });
    EXPECT_EQ(notices, *c.notice != 0 ? 1 : 0) << ::testing::PrintToString(lines);
    if (*c.notice != 0) {
      EXPECT_TRUE(Has(lines, c.notice)) << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(ReadFileBytes(folder_.File("stored/pic.bin")), std::string(100000, 'p'));
    ASSERT_TRUE(ClientClosed(1));
    EXPECT_TRUE(Has(ServerLog(), "DATA FROM 127.0.0.1"));
    server_.reset();
    std::filesystem::remove(folder_.File("server.log"));
    std::filesystem::remove(folder_.File("stored/pic.bin"));
  }
}

}  // namespace
}  // namespace korvane
