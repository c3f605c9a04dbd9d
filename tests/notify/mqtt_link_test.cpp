// The MQTT link against a broker that misbehaves: answers with garbage, accepts the logon and
// drops the connection a second later, or never answers the logon. The link must keep trying at
// a growing delay, hold its memory, say what is wrong and end while the broker misbehaves.

#include "notify/mqtt_link.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane {
namespace {

// Arguments: "--port 0 --exit-after <s>", then the file that gets one line per connection.
// Odd connections get random bytes in place of a CONNACK; even ones a valid CONNACK, then the
// connection is closed a second later.
constexpr const char* kHostileBroker = R"PY(#!/usr/bin/python3
import os, socket, sys, threading, time
limit, log = float(sys.argv[4]), sys.argv[5]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
def serve(connection, number):
    try:
        connection.settimeout(5)
        connection.recv(4096)
        if number % 2:
            connection.sendall(os.urandom(300))
        else:
            connection.sendall(b"\x20\x02\x00\x00")
            time.sleep(1)
    except OSError:
        pass
    connection.close()
number = 0
server.settimeout(0.5)
end = time.time() + limit
while time.time() < end and os.getppid() != 1:
    try:
        connection, _ = server.accept()
    except socket.timeout:
        continue
    number += 1
    with open(log, "a") as f:
        f.write("connection\n")
    threading.Thread(target=serve, args=(connection, number), daemon=True).start()
)PY";

TEST(MqttLink, AGarbageOrFlappingBrokerIsRetriedAtABoundedPaceWithBoundedMemory) {
  testing::TempDir dir;
  const std::string script = dir.File("broker.py");
  testing::WriteFileBytes(script, kHostileBroker);
  chmod(script.c_str(), 0700);
  const std::string log = dir.File("connections.txt");
  testing::TestcamProcess broker(script, {log}, 60);
  ASSERT_TRUE(broker.running());

  MqttAddress address;
  ASSERT_TRUE(ParseMqttAddress("mqtt://127.0.0.1:" + std::to_string(broker.port()), address));
  int messages = 0;
  const size_t heap_before = mallinfo2().uordblks;
  constexpr int kSeconds = 10;
  {
    MqttLink::Handlers handlers;
    handlers.on_message = [&](const std::string&, const std::string&, bool) { ++messages; };
    MqttLink link(address, "korvane", std::move(handlers));
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  }  // ends while the broker misbehaves
  const size_t heap_after = mallinfo2().uordblks;

  const size_t count = testing::CountOf(testing::ReadFileBytes(log), "\n");
  // It keeps trying, at a delay that grows: 1, 2, 4 s between garbage answers (6 connections in
  // 10 s; without the delay it would be about 14).
  EXPECT_GE(count, 2u) << count;
  EXPECT_LE(count, static_cast<size_t>(kSeconds) / 2 + 2);
  EXPECT_EQ(messages, 0);
  EXPECT_LT(heap_after, heap_before + 1024 * 1024);
}

// Accepts connections and never answers a word.
constexpr const char* kSilentBroker = R"PY(#!/usr/bin/python3
import os, socket, sys, time
limit = float(sys.argv[4])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
held = []
server.settimeout(0.5)
end = time.time() + limit
while time.time() < end and os.getppid() != 1:
    try:
        held.append(server.accept()[0])
    except socket.timeout:
        pass
)PY";

TEST(MqttLink, ABrokerThatNeverAnswersTheLogonIsSaidSoAndTheLinkStillEnds) {
  testing::TempDir dir;
  const std::string script = dir.File("silent.py");
  testing::WriteFileBytes(script, kSilentBroker);
  chmod(script.c_str(), 0700);
  testing::TestcamProcess broker(script, {}, 120);
  ASSERT_TRUE(broker.running());
  MqttAddress address;
  ASSERT_TRUE(ParseMqttAddress("mqtt://127.0.0.1:" + std::to_string(broker.port()), address));

  std::mutex mutex;
  std::vector<std::string> said;
  MqttLink::Handlers handlers;
  handlers.on_state = [&](bool connected, const std::string& words) {
    std::lock_guard<std::mutex> lock(mutex);
    said.push_back((connected ? "up: " : "down: ") + words);
  };
  auto link = std::make_unique<MqttLink>(address, "korvane", std::move(handlers));
  const std::string expected =
      "down: 127.0.0.1:" + std::to_string(broker.port()) + " did not answer the logon within 10 s";
  for (int i = 0; i < 400 && link->Problem().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ("down: " + link->Problem(), expected);
  link.reset();  // while the broker is silent
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(said, std::vector<std::string>{expected});
}

}  // namespace
}  // namespace korvane
