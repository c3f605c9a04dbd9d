// The e-mail and FTP actions against small scripted servers on 127.0.0.1 that misbehave the
// way real ones do: replies that never end, replies that come too late, a data connection
// broken with a reason, an active-mode refusal. Each server writes what it received, and "EOF"
// when the client closed the connection, into a log file.

#include <gtest/gtest.h>

#include <algorithm>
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
import os, socket, socketserver, struct, sys, threading, time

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
            (self.smtp if mode.startswith("smtp") else self.ftp)()
        except OSError:
            pass
        log("EOF")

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
        for line in self.lines():
            verb = line[:4].upper()
            if verb == "RCPT" and mode == "smtp_rcpt_flood":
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
            if verb == "USER":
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
            elif verb == "PASV":
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                port = listener.getsockname()[1]
                self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif verb == "PORT":
                self.send("200 PORT ok")
            elif verb == "STOR":
                if mode == "ftp_refuse_active":
                    self.send("150 opening data connection")
                    self.send("425 Can't open data connection.")
                    continue
                self.send("150 ok to send")
                data, _ = listener.accept()
                listener.close()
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
    camera_->smtp_host = "127.0.0.1:" + std::to_string(server_->port());
    camera_->ftp_host = "127.0.0.1";
    camera_->ftp_port = server_->port();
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
    ASSERT_TRUE(SaveListBox({"a@korvane.test"}, folder_.File("address.dat")));
    camera_->email_address_file = "address.dat";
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
  ASSERT_TRUE(SaveListBox({"a@korvane.test", "b@korvane.test"}, folder_.File("address.dat")));
  camera_->email_address_file = "address.dat";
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
  ASSERT_TRUE(SaveListBox({"one.bin", "two.bin"}, folder_.File("send.dat")));
  camera_->ftp_send_files = true;
  camera_->ftp_send_list_file = "send.dat";
  camera_->ftp_directory = "pics";
  EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {}));
  EXPECT_EQ(
      Protocol("ftp_protocol.txt"),
      (Lines{"", "login to FTP server !", "login OK !", "change directory !",
             "change directory OK !", "uploading file(s) !", "upload: one.bin", "Network error",
             "upload: two.bin", "login to FTP server !", "login OK !", "change directory !",
             "change directory OK !", "uploading file(s) finished !", "logout from FTP server !"}));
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
  ASSERT_TRUE(SaveListBox({"big.bin"}, folder_.File("send.dat")));
  camera_->ftp_send_files = true;
  camera_->ftp_send_list_file = "send.dat";
  camera_->ftp_delete_after_sending = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Serve(c.mode);
    Timeout(60000);
    camera_->ftp_passive = c.passive;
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

}  // namespace
}  // namespace korvane
