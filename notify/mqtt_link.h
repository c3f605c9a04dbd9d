#pragma once
// One connection to an MQTT broker through libmosquitto, on a thread of its own: connects,
// keeps the last will ("offline" on <prefix>/status), reconnects with a growing delay (1 s to
// 1 min), and hands messages on the control topics to a callback. Publishing never waits for
// the broker: a message while the connection is down is dropped.
// Thread-safety: Publish and Connected from any thread; the callbacks run on the link's thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/notify_address.h"

struct mosquitto;
struct mosquitto_message;

namespace korvane {

class MqttLink {
 public:
  using MessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;
  // prefix: the topic prefix; the link subscribes to <prefix>/+/detection/set.
  // on_connected runs after each (re)connection, once "online" and the subscription are out.
  MqttLink(MqttAddress address, std::string prefix, MessageHandler on_message,
           std::function<void()> on_connected);
  // Publishes "offline", disconnects and ends the thread.
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  bool Connected() const { return connected_.load(); }
  // False when the message could not be queued (not connected).
  bool Publish(const std::string& topic, const void* payload, size_t size, bool retain,
               int qos = 0);
  bool Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0) {
    return Publish(topic, payload.data(), payload.size(), retain, qos);
  }
  // The last connection problem, without the password; empty while connected.
  std::string Problem() const;

 private:
  void Run();
  static void OnConnect(mosquitto* mosq, void* self, int rc);
  static void OnDisconnect(mosquitto* mosq, void* self, int rc);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
  void SetProblem(const std::string& problem);

  MqttAddress address_;
  std::string prefix_;
  MessageHandler on_message_;
  std::function<void()> on_connected_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string problem_;  // GUARDED_BY(mutex_)
  std::thread thread_;
};

}  // namespace korvane
