#pragma once
// One connection to an MQTT broker through libmosquitto, on a thread of its own that runs the
// library's non-blocking loop: connects, keeps the last will ("offline" on <prefix>/status),
// reconnects with a growing delay (1 s to 1 min), gives up a logon the broker does not answer,
// and hands messages on the control topics to a callback. Publishing never waits for the
// broker: a message while the connection is down is dropped. Ending never waits long either,
// whatever the broker (or the name lookup) does.
// Thread-safety: Publish, Connected and Problem from any thread; the callbacks run on the
// link's thread and never after the destructor returned.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/notify_address.h"

namespace korvane {

class MqttLink {
 public:
  using MessageHandler =
      std::function<void(const std::string& topic, const std::string& payload, bool retained)>;
  // The link's state in words, once at each change: "connected to host:port", or the problem.
  using StateHandler = std::function<void(bool connected, const std::string& words)>;
  enum class Role {
    kProgram,  // the running program: status, last will, control topics
    kProbe,    // a test message: none of these, so the running program's status is left alone
  };
  struct Handlers {
    MessageHandler on_message;
    // After each (re)connection, once "online" and the subscription are out.
    std::function<void()> on_connected;
    StateHandler on_state;
  };
  // prefix: the topic prefix; the program's link subscribes to <prefix>/+/detection/set.
  MqttLink(MqttAddress address, std::string prefix, Handlers handlers, Role role = Role::kProgram);
  // Publishes "offline" (the program's link), disconnects and ends, within about a second.
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  bool Connected() const;
  // False when the message could not be queued (not connected).
  bool Publish(const std::string& topic, const void* payload, size_t size, bool retain,
               int qos = 0);
  bool Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0) {
    return Publish(topic, payload.data(), payload.size(), retain, qos);
  }
  // The last connection problem, without the password; empty while connected.
  std::string Problem() const;

  // A logon the broker does not answer within this is given up and tried again later.
  static constexpr int kLogonTimeoutS = 10;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace korvane
