#pragma once
// A real FTP server for tests and benchmarks: Debian's pyftpdlib run with /usr/bin/python3 on
// 127.0.0.1 on a free port (or the port given), serving a given root folder to one user with
// full rights, except its subfolder "readonly", where every upload is refused (550). It ends
// when this object is destroyed (its standard input closes) and by itself after limit_s seconds
// in any case. With a command log, the server appends the name of every command it receives
// (USER, PASV, PORT, STOR ...) to that file, one a line, so tests see what the server saw; with
// a received log, "<name> <sha1 of its bytes>" of every file it received. Header-only so
// benchmarks can use it without the test library.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

namespace korvane::testing {

inline constexpr const char* kFtpTestServerScript = R"PY(
import logging, os, sys, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

import hashlib
root, user, password, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
command_log, port, received_log = sys.argv[5], int(sys.argv[6]), sys.argv[7]
logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
# A folder the user may only read: every upload there is answered 550.
if os.path.isdir(os.path.join(root, "readonly")):
    authorizer.override_perm(user, os.path.join(root, "readonly"), perm="elr", recursive=True)
class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if command_log:
            with open(command_log, "a") as log:
                log.write(cmd + "\n")
        return super().pre_process_command(line, cmd, arg)
    def on_file_received(self, file):
        if received_log:
            with open(file, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()
            with open(received_log, "a") as log:
                log.write(os.path.basename(file) + " " + digest + "\n")
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0.01
server = FTPServer(("127.0.0.1", port), Handler)
def stop_when_parent_goes():
    sys.stdin.buffer.read()
    os._exit(0)
threading.Thread(target=stop_when_parent_goes, daemon=True).start()
threading.Timer(limit, lambda: os._exit(0)).start()
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)PY";

class FtpTestServer {
 public:
  FtpTestServer(const std::string& root, const std::string& user = "lucky_user",
                const std::string& password = "plomkis", int limit_s = 300,
                const std::string& command_log = "", uint16_t port = 0,
                const std::string& received_log = "") {
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string limit = std::to_string(limit_s);
    const std::string port_text = std::to_string(port);
    const char* argv[] = {"/usr/bin/python3",
                          "-c",
                          kFtpTestServerScript,
                          root.c_str(),
                          user.c_str(),
                          password.c_str(),
                          limit.c_str(),
                          command_log.c_str(),
                          port_text.c_str(),
                          received_log.c_str(),
                          nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    if (pid_ > 0) {
      std::FILE* out = fdopen(from_child[0], "r");
      int port = 0;
      if (out && std::fscanf(out, "%d", &port) == 1) port_ = static_cast<uint16_t>(port);
      if (out) std::fclose(out);
    } else {
      close(from_child[0]);
    }
  }

  ~FtpTestServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ <= 0) return;
    // Closing its input ends the server; a server that hangs is ended after a few seconds.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  // 0 when the server did not start.
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace korvane::testing
