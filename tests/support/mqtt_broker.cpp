/*
 * Runs a mosquitto broker through a Python keeper script. The keeper binds the requested port to
 * learn its number (0 lets the kernel choose) and writes a config that listens there, with or
 * without a password file. It then starts the broker and tries up to 200 connections before
 * printing the port. After that it watches until the time limit passes, its parent is gone
 * (getppid becomes 1) or the broker ends, and then stops the broker. The C++ side prepares the
 * password file and builds connection strings from the port.
 */
#include "tests/support/mqtt_broker.h"

#include <sys/stat.h>

#include "tests/support/run_tool.h"

namespace korvane::testing {
namespace {

// Arguments: "--port 0 --exit-after <s>", the folder, the password file or "-", then the port
// to listen on (0: a free one).
constexpr const char* kKeeper = R"PY(#!/usr/bin/python3
import os, signal, socket, subprocess, sys, time
limit, folder, passwords = float(sys.argv[4]), sys.argv[5], sys.argv[6]
probe = socket.socket()
probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
probe.bind(("127.0.0.1", int(sys.argv[7])))
port = probe.getsockname()[1]
probe.close()
conf = os.path.join(folder, "mosquitto.conf")
with open(conf, "w") as f:
    f.write("listener %d 127.0.0.1\npersistence false\nlog_dest none\n" % port)
    if os.geteuid() == 0:
        f.write("user root\n")  # else it drops to a user that cannot read the test's files
    if passwords == "-":
        f.write("allow_anonymous true\n")
    else:
        f.write("allow_anonymous false\npassword_file %s\n" % passwords)
import ctypes
libc = ctypes.CDLL("libc.so.6", use_errno=True)
# The broker goes with its keeper, however the keeper ends.
broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                          preexec_fn=lambda: libc.prctl(1, signal.SIGTERM))
def stop(*_):
    broker.terminate()
    broker.wait()
    os._exit(0)
signal.signal(signal.SIGTERM, stop)
for _ in range(200):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        break
    except OSError:
        time.sleep(0.05)
print(port, flush=True)
end = time.time() + limit
while time.time() < end and os.getppid() != 1 and broker.poll() is None:
    time.sleep(0.2)
stop()
)PY";

}  // namespace

MqttBroker::MqttBroker(const std::string& user, const std::string& password, int limit_s, int port)
    : user_(user), password_(password) {
  const std::string keeper = dir_.File("broker.py");
  WriteFileBytes(keeper, kKeeper);
  chmod(keeper.c_str(), 0700);
  std::string passwords = "-";
  // An empty user means anonymous access, passed to the keeper as "-". Otherwise mosquitto_passwd
  // -c creates a password file holding only that user; its output is not checked.
  if (!user.empty()) {
    passwords = dir_.File("passwords");
    std::string output;
    RunTool("mosquitto_passwd -b -c " + ShellQuote(passwords) + " " + ShellQuote(user) + " " +
                ShellQuote(password) + " 2>&1",
            output);
    chmod(passwords.c_str(), 0600);
  }
  process_ = std::make_unique<TestcamProcess>(
      keeper, std::vector<std::string>{dir_.path(), passwords, std::to_string(port)}, limit_s);
}

std::string MqttBroker::Url(const std::string& user, const std::string& password) const {
  std::string url = "mqtt://";
  if (!user.empty()) url += user + ":" + password + "@";
  return url + "127.0.0.1:" + std::to_string(port());
}

std::string MqttBroker::ClientArgs() const {
  std::string args = "-h 127.0.0.1 -p " + std::to_string(port());
  // Shell-quoted, because these arguments are meant for a shell command line.
  if (!user_.empty()) args += " -u " + ShellQuote(user_) + " -P " + ShellQuote(password_);
  return args;
}

}  // namespace korvane::testing
