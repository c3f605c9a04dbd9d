#include "notify/mqtt_link.h"

#include <mosquitto.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvane {

namespace {

std::once_flag library_once;

std::string ClientId() {
  char host[64] = {0};
  ::gethostname(host, sizeof host - 1);
  return "korvane-" + std::string(host).substr(0, 40) + "-" + std::to_string(::getpid());
}

std::string ConnackText(int rc) {
  switch (rc) {
    case 1:
      return "the broker refused the protocol version";
    case 2:
      return "the broker refused the client id";
    case 3:
      return "the broker is unavailable";
    case 4:
    case 5:
      return "the broker refused the user name or password";
    default:
      return "the broker refused the connection (" + std::to_string(rc) + ")";
  }
}

}  // namespace

MqttLink::MqttLink(MqttAddress address, std::string prefix, MessageHandler on_message,
                   std::function<void()> on_connected)
    : address_(std::move(address)),
      prefix_(std::move(prefix)),
      on_message_(std::move(on_message)),
      on_connected_(std::move(on_connected)) {
  std::call_once(library_once, [] { mosquitto_lib_init(); });
  mosq_ = mosquitto_new(ClientId().c_str(), true, this);
  if (!mosq_) {
    SetProblem("could not start an MQTT client");
    return;
  }
  mosquitto_threaded_set(mosq_, true);
  if (!address_.user.empty()) {
    mosquitto_username_pw_set(mosq_, address_.user.c_str(),
                              address_.password.empty() ? nullptr : address_.password.c_str());
  }
  const std::string status = prefix_ + "/status";
  mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true);
  if (address_.tls) {
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file) {
      mosquitto_tls_set(mosq_, file, nullptr, nullptr, nullptr, nullptr);
    } else {
      mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
  }
  mosquitto_reconnect_delay_set(mosq_, 1, 60, true);
  mosquitto_connect_callback_set(mosq_, &MqttLink::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttLink::OnDisconnect);
  mosquitto_message_callback_set(mosq_, &MqttLink::OnMessage);
  thread_ = std::thread([this] { Run(); });
}

MqttLink::~MqttLink() {
  stopping_ = true;
  if (mosq_) {
    if (connected_) {
      const std::string status = prefix_ + "/status";
      mosquitto_publish(mosq_, nullptr, status.c_str(), 7, "offline", 1, true);
    }
    mosquitto_disconnect(mosq_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (mosq_) mosquitto_destroy(mosq_);
}

void MqttLink::Run() {
  // The first connection: a refused one is tried again with a growing delay, as the library
  // does for a connection lost later.
  int delay_s = 1;
  while (!stopping_) {
    const int rc = mosquitto_connect_async(mosq_, address_.host.c_str(), address_.port, 30);
    if (rc == MOSQ_ERR_SUCCESS) break;
    SetProblem("cannot reach " + address_.host + ":" + std::to_string(address_.port) + ": " +
               (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                     : std::string(mosquitto_strerror(rc))));
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(delay_s), [this] { return stopping_.load(); });
    delay_s = std::min(delay_s * 2, 60);
  }
  if (stopping_) return;
  // Returns once disconnected on purpose; reconnects by itself until then.
  while (!stopping_) {
    const int rc = mosquitto_loop_forever(mosq_, 1000, 1);
    if (stopping_ || rc == MOSQ_ERR_SUCCESS) break;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(delay_s), [this] { return stopping_.load(); });
    delay_s = std::min(delay_s * 2, 60);
    lock.unlock();
    mosquitto_reconnect_async(mosq_);
  }
}

void MqttLink::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0) {
    link->SetProblem(ConnackText(rc));
    return;
  }
  link->SetProblem("");
  const std::string status = link->prefix_ + "/status";
  mosquitto_publish(mosq, nullptr, status.c_str(), 6, "online", 1, true);
  const std::string control = link->prefix_ + "/+/detection/set";
  mosquitto_subscribe(mosq, nullptr, control.c_str(), 1);
  link->connected_ = true;
  if (link->on_connected_) link->on_connected_();
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  link->connected_ = false;
  // A refused logon keeps its own words.
  if (rc != 0 && !link->stopping_ && link->Problem().empty()) {
    link->SetProblem("the connection to the broker was lost");
  }
}

void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<MqttLink*>(self);
  if (!link->on_message_ || !message->topic) return;
  // Control payloads are a few bytes; a large one is handed on cut short, as the bad message
  // it is.
  const size_t size = std::min<size_t>(static_cast<size_t>(std::max(message->payloadlen, 0)), 64);
  std::string payload(static_cast<const char*>(message->payload ? message->payload : ""), size);
  if (message->payloadlen > 64) payload += "...";
  link->on_message_(message->topic, payload);
}

bool MqttLink::Publish(const std::string& topic, const void* payload, size_t size, bool retain,
                       int qos) {
  if (!mosq_ || !connected_) return false;
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(size), payload, qos,
                           retain) == MOSQ_ERR_SUCCESS;
}

std::string MqttLink::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

void MqttLink::SetProblem(const std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  problem_ = problem;
}

}  // namespace korvane
