#include "notify/mqtt_link.h"

#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvane {

namespace {

std::once_flag library_once;

using Steady = std::chrono::steady_clock;

// How long the program's link may take to say "offline" and leave.
constexpr auto kLeaveTime = std::chrono::milliseconds(700);
// How long the destructor waits for the link's thread; beyond, the thread is left to end on
// its own (a name lookup that hangs), holding its own share of the link.
constexpr auto kEndTime = std::chrono::milliseconds(1200);
// A connection that held this long starts the retry delay afresh; a broker that drops every
// connection at once keeps the growing delay.
constexpr auto kSteadyConnection = std::chrono::seconds(60);

std::string ClientId(MqttLink::Role role) {
  char host[64] = {0};
  ::gethostname(host, sizeof host - 1);
  // A probe never takes the running program's id: the broker would drop the program.
  const char* kind = role == MqttLink::Role::kProbe ? "korvane-probe-" : "korvane-";
  return kind + std::string(host).substr(0, 40) + "-" + std::to_string(::getpid());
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

// Everything the link's thread uses, shared with the link so that a thread left to end on its
// own still has it.
struct MqttLink::Core {
  ~Core() {
    if (mosq) mosquitto_destroy(mosq);
  }
  void Run();
  void SetProblem(const std::string& problem);
  std::string Where() const { return address.host + ":" + std::to_string(address.port); }

  static void OnConnect(mosquitto* mosq, void* self, int rc);
  static void OnDisconnect(mosquitto* mosq, void* self, int rc);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);

  MqttAddress address;
  std::string prefix;
  Role role = Role::kProgram;
  mosquitto* mosq = nullptr;
  std::atomic<bool> connected{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> answered{false};  // the broker answered this try's logon

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::string problem;  // GUARDED_BY(mutex)
  std::string said;     // GUARDED_BY(mutex): the last words given to on_state
  bool ended = false;   // GUARDED_BY(mutex)

  // Emptied by the destructor: no callback runs after it returned.
  std::mutex handlers_mutex;
  Handlers handlers;  // GUARDED_BY(handlers_mutex)
};

MqttLink::MqttLink(MqttAddress address, std::string prefix, Handlers handlers, Role role)
    : core_(std::make_shared<Core>()) {
  Core& core = *core_;
  core.address = std::move(address);
  core.prefix = std::move(prefix);
  core.role = role;
  core.handlers = std::move(handlers);
  std::call_once(library_once, [] { mosquitto_lib_init(); });
  core.mosq = mosquitto_new(ClientId(role).c_str(), true, &core);
  if (!core.mosq) {
    core.SetProblem("could not start an MQTT client");
    return;
  }
  mosquitto_threaded_set(core.mosq, true);
  if (!core.address.user.empty()) {
    mosquitto_username_pw_set(
        core.mosq, core.address.user.c_str(),
        core.address.password.empty() ? nullptr : core.address.password.c_str());
  }
  if (role == Role::kProgram) {
    const std::string status = core.prefix + "/status";
    mosquitto_will_set(core.mosq, status.c_str(), 7, "offline", 1, true);
  }
  if (core.address.tls) {
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file) {
      mosquitto_tls_set(core.mosq, file, nullptr, nullptr, nullptr, nullptr);
    } else {
      mosquitto_int_option(core.mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    mosquitto_tls_opts_set(core.mosq, 1, nullptr, nullptr);
  }
  mosquitto_connect_callback_set(core.mosq, &Core::OnConnect);
  mosquitto_disconnect_callback_set(core.mosq, &Core::OnDisconnect);
  mosquitto_message_callback_set(core.mosq, &Core::OnMessage);
  thread_ = std::thread([core = core_] { core->Run(); });
}

MqttLink::~MqttLink() {
  {
    std::lock_guard<std::mutex> lock(core_->handlers_mutex);
    core_->handlers = Handlers{};
  }
  core_->stopping = true;
  core_->wake.notify_all();
  if (!thread_.joinable()) return;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(core_->mutex);
    ended = core_->wake.wait_for(lock, kEndTime, [this] { return core_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool MqttLink::Connected() const { return core_->connected.load(); }

void MqttLink::Core::Run() {
  int delay_s = 1;
  while (!stopping) {
    const Steady::time_point started = Steady::now();
    Steady::time_point connected_at{};
    answered = false;
    // Non-blocking: the logon is answered (or not) in the loop below.
    int rc = mosquitto_connect_async(mosq, address.host.c_str(), address.port, 30);
    int error = errno;
    bool timed_out = false;
    while (rc == MOSQ_ERR_SUCCESS && !stopping) {
      rc = mosquitto_loop(mosq, 100, 1);
      error = errno;
      if (rc != MOSQ_ERR_SUCCESS) break;
      if (connected) {
        if (connected_at == Steady::time_point{}) connected_at = Steady::now();
      } else if (!answered && Steady::now() - started >= std::chrono::seconds(kLogonTimeoutS)) {
        // The socket is closed by the next try.
        SetProblem(Where() + " did not answer the logon within " + std::to_string(kLogonTimeoutS) +
                   " s");
        timed_out = true;
        break;
      }
    }
    if (stopping) break;
    if (!answered && !timed_out) {
      SetProblem("cannot reach " + Where() + ": " +
                 (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(error))
                                       : std::string(mosquitto_strerror(rc))));
    }
    connected = false;
    if (connected_at != Steady::time_point{} && Steady::now() - connected_at >= kSteadyConnection) {
      delay_s = 1;
    }
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, std::chrono::seconds(delay_s), [this] { return stopping.load(); });
    delay_s = std::min(delay_s * 2, 60);
  }
  if (connected) {
    if (role == Role::kProgram) {
      const std::string status = prefix + "/status";
      mosquitto_publish(mosq, nullptr, status.c_str(), 7, "offline", 1, true);
    }
    mosquitto_disconnect(mosq);
    const Steady::time_point deadline = Steady::now() + kLeaveTime;
    while (Steady::now() < deadline && mosquitto_loop(mosq, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
    connected = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
  }
  wake.notify_all();
}

void MqttLink::Core::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* core = static_cast<Core*>(self);
  core->answered = true;
  if (rc != 0) {
    core->SetProblem(ConnackText(rc));
    return;
  }
  if (core->role == Role::kProgram) {
    const std::string status = core->prefix + "/status";
    mosquitto_publish(mosq, nullptr, status.c_str(), 6, "online", 1, true);
    const std::string control = core->prefix + "/+/detection/set";
    mosquitto_subscribe(mosq, nullptr, control.c_str(), 1);
  }
  core->connected = true;
  core->SetProblem("");
  std::lock_guard<std::mutex> lock(core->handlers_mutex);
  if (core->handlers.on_connected) core->handlers.on_connected();
}

void MqttLink::Core::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* core = static_cast<Core*>(self);
  const bool was_connected = core->connected.exchange(false);
  // A refused logon keeps its own words.
  if (rc != 0 && !core->stopping && was_connected) {
    core->SetProblem("the connection to the broker was lost");
  }
}

void MqttLink::Core::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* core = static_cast<Core*>(self);
  if (!message->topic) return;
  // Control payloads are a few bytes; a large one is handed on cut short, as the bad message
  // it is.
  const size_t size = std::min<size_t>(static_cast<size_t>(std::max(message->payloadlen, 0)), 64);
  std::string payload(static_cast<const char*>(message->payload ? message->payload : ""), size);
  if (message->payloadlen > 64) payload += "...";
  std::lock_guard<std::mutex> lock(core->handlers_mutex);
  if (core->handlers.on_message)
    core->handlers.on_message(message->topic, payload, message->retain);
}

bool MqttLink::Publish(const std::string& topic, const void* payload, size_t size, bool retain,
                       int qos) {
  if (!core_->mosq || !core_->connected) return false;
  return mosquitto_publish(core_->mosq, nullptr, topic.c_str(), static_cast<int>(size), payload,
                           qos, retain) == MOSQ_ERR_SUCCESS;
}

std::string MqttLink::Problem() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->problem;
}

void MqttLink::Core::SetProblem(const std::string& text) {
  std::string words;
  {
    std::lock_guard<std::mutex> lock(mutex);
    problem = text;
    words = text.empty() ? "connected to " + Where() : text;
    // Once at each change: a broker refusing every minute is said once.
    if (words == said) return;
    said = words;
  }
  std::lock_guard<std::mutex> lock(handlers_mutex);
  if (handlers.on_state) handlers.on_state(text.empty(), words);
}

}  // namespace korvane
