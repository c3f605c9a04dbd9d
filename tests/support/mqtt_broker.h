#pragma once
// Debian's mosquitto broker for tests, on a free port of 127.0.0.1, started through a small
// Python keeper that prints the port and ends the broker when the test's process goes or after
// limit_s seconds. With a user, the broker takes only that user and password.
// Thread-safety: one object per thread.

#include <memory>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane::testing {

class MqttBroker {
 public:
  // port 0: a free one; another: that one (a broker started again where the last one was).
  explicit MqttBroker(const std::string& user = "", const std::string& password = "",
                      int limit_s = 300, int port = 0);
  bool running() const { return process_ && process_->running(); }
  int port() const { return process_ ? process_->port() : 0; }
  // mqtt://[user:password@]127.0.0.1:<port>
  std::string Url(const std::string& user = "", const std::string& password = "") const;
  // Arguments for mosquitto_sub / mosquitto_pub: -h, -p and the user when one is set.
  std::string ClientArgs() const;

 private:
  TempDir dir_;
  std::string user_, password_;
  std::unique_ptr<TestcamProcess> process_;
};

}  // namespace korvane::testing
