/*
 * Fans notifications out to webhook, ntfy and MQTT, each on a lane of its own with a thread and a
 * bounded in-memory queue. A fourth lane, "", writes items spilled from full queues into the
 * outbox, trims the outbox, and retries jobs of channels that have no lane of their own. Notify
 * fills the lanes; RunLane pops items into Deliver and calls RetryDue when outbox jobs fall due; a
 * delivery that may be retried goes to the outbox through Keep. mutex_ covers lanes, channels, the
 * MQTT link and the control-message state, and outbox_mutex_ covers the outbox; only WaitIdle
 * holds both together. Control messages from the broker arrive in OnControl, wait in remote_ until
 * TakeRemoteDetection, and Heartbeat publishes camera states.
 */
#include "notify/notifier.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "core/camera_events.h"
#include "core/event_log.h"
#include "core/json_text.h"
#include "core/notify_address.h"
#include "media/jpeg_writer.h"
#include "notify/http_channels.h"
#include "notify/mqtt_link.h"
#include "notify/notification_text.h"
#include "platform/clock.h"

namespace korvane {

namespace {

// Notifications waiting for one channel, by count and by the memory their pictures hold; beyond,
// the oldest go to the outbox (webhook, ntfy), or are dropped with a row each (MQTT, or when as
// many wait for the outbox already).
constexpr size_t kMaxQueued = 256;
// 16 MiB, i.e. 16,777,216 bytes.
constexpr size_t kMaxQueuedBytes = 16u << 20;
constexpr char kTooMany[] = "too many were waiting";
// What Stop may spend keeping the channels' queues in the outbox.
constexpr auto kStopTime = std::chrono::seconds(1);
// Detection requests waiting for the heartbeat; a flood beyond is ignored.
constexpr size_t kMaxRemote = 64;
// Event rows for bad control messages, at most this many a minute.
constexpr int kMaxBadRows = 20;
// Quality passed to EncodeJpeg for every picture sent or kept.
constexpr int kJpegQuality = 85;

// The form a notification takes in an outbox job; NotificationFrom reads it back. The picture
// itself is not part of it: callers keep it as a separate "jpg" blob.
nlohmann::json DescriptionOf(const Notification& n) {
  return {{"event", n.event},
          {"camera", n.camera},
          {"camera_id", n.camera_id},
          {"camera_name", TextJson(n.camera_name)},
          {"topic", n.topic},
          {"time_ms", n.time_ms},
          {"difference", n.difference},
          {"picture", n.picture},
          {"event_id", n.event_id},
          {"more", n.more},
          {"more_since_ms", n.more_since_ms}};
}

// The notification a webhook or ntfy job holds; false when a field has the wrong type.
bool NotificationFrom(const nlohmann::json& d, Notification& n) {
  try {
    // A missing field takes the default given; a field present with the wrong type makes value()
    // throw, which the catch below turns into false.
    n.event = d.value("event", std::string("motion"));
    n.camera = d.value("camera", 0);
    n.camera_id = d.value("camera_id", 0u);
    if (d.contains("camera_name") && !TextFromJson(d["camera_name"], n.camera_name)) return false;
    n.topic = d.value("topic", std::string());
    n.time_ms = d.value("time_ms", int64_t{0});
    n.difference = d.value("difference", 0.0);
    n.picture = d.value("picture", std::string());
    n.event_id = d.value("event_id", int64_t{0});
    n.more = d.value("more", 0);
    n.more_since_ms = d.value("more_since_ms", int64_t{0});
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Whose a job is, for its rows: what can be read of it.
Notification AboutJob(const nlohmann::json& d) {
  Notification n;
  // A half-read notification is discarded so a row never mixes read fields with defaults.
  if (!NotificationFrom(d, n)) n = Notification{};
  return n;
}

// Whole seconds, truncated: 1500 ms gives "1 s".
std::string Seconds(int64_t ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

Notifier::Notifier(Clock& clock, EventLog* events, const std::string& program_folder)
    : clock_(clock), events_(events), outbox_(program_folder + "outbox/") {
  // The outbox is read on the lanes' threads, so a large one never delays the start.
  std::lock_guard<std::mutex> lock(mutex_);
  // Held while the lanes are made: each new thread starts in RunLane, which takes mutex_ first, so
  // none runs before lanes_ is complete.
  for (const char* channel : {"webhook", "ntfy", "mqtt", ""}) AddLane(channel);
}

Notifier::~Notifier() {
  // Sets stopping_ and wakes every lane, so each RunLane loop ends and its thread can be joined.
  Stop();
  // A delivery under way was aborted by Stop: its thread ends within about a second.
  for (auto& [channel, lane] : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

Notifier::Lane& Notifier::AddLane(const std::string& channel) {
  // operator[] makes an empty entry for a new channel; a channel that already has a lane keeps it
  // and gets no second thread. The unique_ptr keeps the Lane's address fixed for the raw pointer
  // the thread holds.
  std::unique_ptr<Lane>& lane = lanes_[channel];
  if (!lane) {
    lane = std::make_unique<Lane>();
    lane->channel = channel;
    lane->thread = std::thread([this, raw = lane.get()] { RunLane(*raw); });
  }
  return *lane;
}

// Needs mutex_ held, as lanes_ is read. A named lane sees only its own jobs; the lane "" sees jobs
// with no channel and jobs of any channel without a lane.
Outbox::ChannelFilter Notifier::FilterFor(const Lane& lane) const {
  if (!lane.channel.empty()) {
    return [mine = lane.channel](const std::string& channel) { return channel == mine; };
  }
  std::set<std::string> others;
  for (const auto& [channel, other] : lanes_) others.insert(channel);
  return [others = std::move(others)](const std::string& channel) {
    return channel.empty() || !others.count(channel);
  };
}

void Notifier::Configure(const ProgramSettings& settings) {
  settings_ = settings;
  // Widened before the multiplication so a large motion_off_s cannot overflow int.
  motion_off_ms_ = int64_t{settings.motion_off_s} * 1000;
  std::shared_ptr<MqttLink> old_link;
  bool new_link = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The HTTP channels are rebuilt at every call; a delivery under way keeps its old channel
    // alive through the lane's sending_on.
    webhook_ = settings.webhook_url.empty()
                   ? nullptr
                   : std::make_shared<WebhookChannel>(settings.webhook_url, settings.webhook_token,
                                                      settings.webhook_picture);
    ntfy_ = settings.ntfy_url.empty()
                ? nullptr
                : std::make_shared<NtfyChannel>(settings.ntfy_url, settings.ntfy_token,
                                                settings.ntfy_picture);
    // The link is rebuilt only when the URL or the prefix changes; the newline keeps the two parts
    // apart in the key.
    const std::string link_key = settings.mqtt_url + "\n" + settings.mqtt_prefix;
    if (link_key != mqtt_url_) {
      // The old link is destroyed at the very end, without the lock, because its destructor waits
      // for its thread, whose callbacks take mutex_.
      old_link = std::move(mqtt_);
      mqtt_url_ = link_key;
      prefix_ = settings.mqtt_prefix;
      new_link = true;
      // So that the first Heartbeat on the new link publishes every camera again, discovery
      // included.
      published_.clear();
    }
  }
  MqttAddress address;
  // An empty or unparsable URL leaves mqtt_ null, which switches MQTT off for Notify, Heartbeat
  // and WantsStatus.
  if (new_link && ParseMqttAddress(settings.mqtt_url, address)) {
    MqttLink::Handlers handlers;
    handlers.on_message = [this](const std::string& topic, const std::string& payload,
                                 bool retained) { OnControl(topic, payload, retained); };
    handlers.on_connected = [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      // The next Heartbeat then republishes everything, since retained values and motion ON
      // published while away may never have reached the broker.
      republish_ = true;
    };
    handlers.on_state = [this](bool connected, const std::string& words) {
      Log(Notification{}, "mqtt", connected, words);
      Say("MQTT: " + words);
    };
    // Made without the lock: the link's callbacks take it while they hold the library's.
    auto link = std::make_shared<MqttLink>(address, settings.mqtt_prefix, std::move(handlers));
    std::lock_guard<std::mutex> lock(mutex_);
    mqtt_ = std::move(link);
  }
  {
    // Taken by the channels' thread, which may be busy with a large outbox meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    // The lane "" reads these limits at each turn of its loop; until configured_ is set no lane
    // touches the outbox.
    outbox_limits_ = {settings.outbox_keep_h, settings.outbox_max_mb, settings.outbox_max_jobs};
    configured_ = true;
  }
  // Lanes apply new limits and channels without waiting out their one-second poll.
  wake_.notify_all();
  old_link.reset();
}

void Notifier::Notify(Notification notification) {
  std::shared_ptr<MqttLink> mqtt;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mqtt = mqtt_;
    wanted = (webhook_ && notification.webhook) || (ntfy_ && notification.ntfy) ||
             (mqtt_ && notification.mqtt);
  }
  // Held notifications still set the motion state. Only the first of a run publishes ON; later
  // ones push the deadline on, e.g. time 10000 ms with motion_off_s 30 ends at 40000 ms, when
  // Heartbeat publishes OFF.
  if (mqtt && notification.mqtt && notification.event == "motion") {
    // The motion state is never held back.
    if (!motion_on_until_.count(notification.topic)) {
      mqtt->Publish(Topic(notification.topic, "motion"), "ON", true);
    }
    motion_on_until_[notification.topic] = notification.time_ms + motion_off_ms_;
  }
  // Held notifications only ever touch the motion state above.
  if (notification.held || !wanted) return;
  auto item = std::make_shared<Item>();
  item->notification = std::move(notification);
  const Notification& n = item->notification;
  // An estimate of the memory the item pins, counted against kMaxQueuedBytes on each lane it
  // joins; one Item is shared by all of them.
  item->bytes = sizeof(Item) + n.camera_name.size() + n.picture.size() +
                (n.picture_data ? n.picture_data->pixels.size() : 0);
  std::vector<std::pair<std::string, Notification>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After Stop nothing is queued, so nothing can be lost silently behind it.
    if (stopping_) return;
    for (auto& [channel, lane] : lanes_) {
      const bool to_lane = (channel == "webhook" && webhook_ && n.webhook) ||
                           (channel == "ntfy" && ntfy_ && n.ntfy) ||
                           (channel == "mqtt" && mqtt_ && n.mqtt);
      if (!to_lane) continue;
      // The oldest make room: into the outbox when the channel has one and the lane "" keeps
      // up with writing them there, else dropped (with a row each, the lane says how many).
      while (!lane->queue.empty() && (lane->queue.size() >= kMaxQueued ||
                                      lane->queued_bytes + item->bytes > kMaxQueuedBytes)) {
        std::shared_ptr<Item> oldest = std::move(lane->queue.front());
        lane->queue.pop_front();
        lane->queued_bytes -= oldest->bytes;
        // MQTT items have no outbox; other channels' items are spilled to the lane "" unless as
        // many or as large a backlog already waits there.
        if (channel != "mqtt" && spilled_.size() < kMaxQueued &&
            spilled_bytes_ + oldest->bytes <= kMaxQueuedBytes) {
          spilled_bytes_ += oldest->bytes;
          spilled_.push_back({channel, std::move(oldest)});
        } else {
          // Copies are logged after the lock is released, since Log writes to the event log.
          dropped.push_back({channel, oldest->notification});
          ++lane->dropped;
        }
      }
      lane->queue.push_back(item);
      lane->queued_bytes += item->bytes;
    }
  }
  wake_.notify_all();
  for (const auto& [channel, about] : dropped)
    Log(about, channel, false, "dropped: " + std::string(kTooMany));
}

bool Notifier::WantsStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mqtt_ != nullptr;
}

bool Notifier::WantsPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mqtt_ || (webhook_ && webhook_->SendsPicture()) || (ntfy_ && ntfy_->SendsPicture());
}

// Uses the configured prefix from settings_, while OnControl and Deliver use prefix_.
std::string Notifier::Topic(const std::string& camera, const char* leaf) const {
  return settings_.mqtt_prefix + "/" + camera + "/" + leaf;
}

void Notifier::PublishCamera(const CameraStatus& camera, bool discovery) {
  std::shared_ptr<MqttLink> mqtt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mqtt = mqtt_;
  }
  if (!mqtt) return;
  // Both retained, so a client subscribing later gets the latest state at once.
  mqtt->Publish(Topic(camera.topic, "state"), camera.state, true);
  mqtt->Publish(Topic(camera.topic, "detection"), camera.detecting ? "ON" : "OFF", true);
  // Only cameras new to published_ get the motion state and discovery configs; later changes
  // publish state and detection only.
  if (!discovery) return;
  // After a reconnection too: an ON published while the broker was away never arrived.
  mqtt->Publish(Topic(camera.topic, "motion"), motion_on_until_.count(camera.topic) ? "ON" : "OFF",
                true);
  if (!settings_.mqtt_discovery) return;
  const std::string& prefix = settings_.mqtt_prefix;
  // The id comes from the camera's topic, so the discovery entries stay the same across renames of
  // the camera.
  const std::string id = "korvane_" + camera.topic;
  const nlohmann::json device = {{"identifiers", {id}},
                                 {"name", camera.name},
                                 {"manufacturer", "Korvane"},
                                 {"model", "network camera"}};
  const nlohmann::json motion = {{"name", "Motion"},
                                 {"unique_id", id + "_motion"},
                                 {"object_id", id + "_motion"},
                                 {"device_class", "motion"},
                                 {"state_topic", Topic(camera.topic, "motion")},
                                 {"payload_on", "ON"},
                                 {"payload_off", "OFF"},
                                 {"availability_topic", prefix + "/status"},
                                 {"device", device}};
  const nlohmann::json detection = {{"name", "Motion detection"},
                                    {"unique_id", id + "_detection"},
                                    {"object_id", id + "_detection"},
                                    {"state_topic", Topic(camera.topic, "detection")},
                                    {"command_topic", Topic(camera.topic, "detection/set")},
                                    {"payload_on", "ON"},
                                    {"payload_off", "OFF"},
                                    {"availability_topic", prefix + "/status"},
                                    {"device", device}};
  // Replaces bytes that are not valid UTF-8, as camera names may come from an 8-bit record.
  const auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  mqtt->Publish("homeassistant/binary_sensor/" + id + "/motion/config", dump(motion), true);
  mqtt->Publish("homeassistant/switch/" + id + "/detection/config", dump(detection), true);
}

void Notifier::Heartbeat(const std::vector<CameraStatus>& cameras) {
  std::shared_ptr<MqttLink> mqtt;
  bool everything = false;
  std::set<std::string> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mqtt = mqtt_;
    // Nothing is published while the broker is away; the reconnection sets republish_ for that.
    if (!mqtt || !mqtt->Connected()) return;
    everything = republish_;
    republish_ = false;
    // Cameras that received a control request get their state published even when unchanged, as
    // the answer to the request.
    answer.swap(answer_state_);
    // known_topics_ is what OnControl checks camera names against; it is rebuilt when the count of
    // cameras changes or everything is republished.
    if (known_topics_.size() != cameras.size() || everything) {
      known_topics_.clear();
      for (const CameraStatus& camera : cameras) known_topics_.insert(camera.topic);
    }
  }
  if (everything) published_.clear();
  for (const CameraStatus& camera : cameras) {
    auto found = published_.find(camera.topic);
    const bool fresh = found == published_.end();
    if (fresh || found->second.state != camera.state ||
        found->second.detecting != camera.detecting || answer.count(camera.topic)) {
      // A camera with MQTT off is neither published nor recorded, so it is checked again at every
      // heartbeat.
      if (!camera.mqtt) continue;
      PublishCamera(camera, fresh);
      published_[camera.topic] = camera;
    }
  }
  const int64_t now = clock_.EpochMs();
  for (auto it = motion_on_until_.begin(); it != motion_on_until_.end();) {
    // Motion turns OFF at the first heartbeat at or after its deadline, so OFF can come up to one
    // heartbeat late.
    if (now >= it->second) {
      mqtt->Publish(Topic(it->first, "motion"), "OFF", true);
      it = motion_on_until_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<RemoteDetection> Notifier::TakeRemoteDetection() {
  const int64_t now = clock_.EpochMs();
  std::vector<RemoteDetection> taken;
  int replaced = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most one change a second per camera: a flood of valid words would otherwise switch
    // detection (and write rows) as fast as anyone may publish.
    for (auto it = remote_.begin(); it != remote_.end();) {
      auto last = applied_ms_.find(it->topic);
      // A camera changed less than a second ago keeps its request waiting: applied at 5000 ms, a
      // request seen at 5600 ms waits, at 6000 ms it is taken. A clock that went back (now before
      // the last) does not hold requests.
      if (last != applied_ms_.end() && now >= last->second && now - last->second < 1000) {
        ++it;
        continue;
      }
      applied_ms_[it->topic] = now;
      if (it->topic == "all") {
        // "all" asks for an answer from every known camera.
        answer_state_.insert(known_topics_.begin(), known_topics_.end());
      } else {
        answer_state_.insert(it->topic);
      }
      taken.push_back(std::move(*it));
      it = remote_.erase(it);
    }
    // Replaced requests are reported in one row at most once a minute, and at once when the clock
    // went back.
    if (replaced_ > 0 && (now - replaced_since_ms_ >= 60000 || now < replaced_since_ms_)) {
      replaced = std::exchange(replaced_, 0);
    }
  }
  if (replaced > 0) {
    Log(Notification{}, "mqtt", false,
        std::to_string(replaced) +
            " control messages not applied: more than one a second came for a camera; the "
            "last of each second was applied");
  }
  return taken;
}

void Notifier::OnControl(const std::string& topic, const std::string& payload, bool retained) {
  static_cast<void>(retained);
  std::string why;
  std::string camera;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string head = prefix_ + "/";
    const std::string tail = "/detection/set";
    // The topic must be longer than both ends together, so the camera is never empty: prefix
    // "home" and "home/garage/detection/set" give "garage".
    if (topic.size() > head.size() + tail.size() && topic.starts_with(head) &&
        topic.ends_with(tail)) {
      camera = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    }
    if (retained) {
      // It would switch the camera again at every connection, long after it was meant.
      why = "a retained message is never applied; publish control messages without retain";
    } else if (camera.empty() || camera.find('/') != std::string::npos) {
      why = "not a control topic";
    } else if (camera != "all" && !known_topics_.count(camera)) {
      why = "no camera '" + camera + "'";
    } else if (payload != "ON" && payload != "OFF") {
      why = "the message must be ON or OFF";
    } else if (remote_.size() >= kMaxRemote) {
      why = "too many requests waiting";
    } else {
      // One request per camera waits for its turn; a newer one takes its place.
      const auto waiting =
          std::find_if(remote_.begin(), remote_.end(),
                       [&camera](const RemoteDetection& r) { return r.topic == camera; });
      // A newer request for the same camera replaces the waiting one; replaced_since_ms_ marks
      // when the current count began.
      if (waiting != remote_.end()) {
        remote_.erase(waiting);
        if (replaced_ == 0) replaced_since_ms_ = clock_.EpochMs();
        ++replaced_;
      }
      remote_.push_back(RemoteDetection{camera, payload == "ON"});
      return;
    }
    const int64_t now = clock_.EpochMs();
    // Counts rejected messages in one-minute windows; beyond 20 in a window they are ignored
    // without a row.
    if (now - bad_window_ms_ >= 60000 || now < bad_window_ms_) {
      bad_window_ms_ = now;
      bad_in_window_ = 0;
    }
    if (++bad_in_window_ > kMaxBadRows) return;
  }
  std::string shown;
  // At most 32 bytes of the payload are shown, control and non-ASCII bytes as '?', and at most 200
  // characters of the topic.
  for (const char c : payload.substr(0, 32)) {
    shown +=
        (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) ? '?' : c;
  }
  Log(Notification{}, "mqtt", false,
      "ignored a message on " + topic.substr(0, 200) + " (\"" + shown + "\"): " + why);
}

void Notifier::SetResender(const std::string& channel, Resender resend, Protocol protocol) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The resender sends this channel's outbox jobs when it has no NotifyChannel of its own; the
  // protocol receives every result reported for its jobs.
  resenders_[channel] = std::move(resend);
  protocols_[channel] = std::move(protocol);
  // A lane of its own also takes the channel's jobs away from the lane "", whose filter skips
  // channels that have lanes.
  AddLane(channel);
}

bool Notifier::Keep(OutboxJob job, const std::vector<std::pair<std::string, std::string>>& blobs) {
  std::vector<OutboxJob> dropped;
  std::string error;
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    const int64_t now = clock_.EpochMs();
    // Zero means a new job, dated now; a job kept again keeps its first date.
    if (job.created_ms == 0) job.created_ms = now;
    try {
      kept = outbox_.Add(job, blobs, now, dropped, error);
    } catch (const std::exception& e) {
      // Errors from writing the outbox are caught and reported below, so the caller still learns
      // kept is false.
      error = e.what();  // never a reason to end the program, nor to lose the job unsaid
    }
  }
  // Problems and rows are reported after the outbox lock is released.
  ReportOutboxProblems();
  for (const OutboxJob& old : dropped) {
    Report(old, false, "dropped from the outbox to stay within outbox_max_mb and outbox_max_jobs");
  }
  Report(job, false,
         kept ? "kept in the outbox; next try in " + Seconds(Outbox::DelayMs(job.attempts))
              : "could not be kept in the outbox: " + error);
  // Wakes one waiting lane thread; the others poll at least once a second.
  wake_.notify_one();
  return kept;
}

std::shared_ptr<NotifyChannel> Notifier::ChannelNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the webhook and ntfy channels are named here; for any other name RetryDue falls back to
  // the resenders.
  if (name == "webhook") return webhook_;
  if (name == "ntfy") return ntfy_;
  return nullptr;
}

void Notifier::Log(const Notification& about, const std::string& action, bool ok,
                   const std::string& result) {
  // Without an event log there are no rows.
  if (!events_) return;
  EventCamera who;
  who.log = events_;
  who.clock = &clock_;
  who.number = about.camera;
  who.id = about.camera_id;
  who.name = about.camera_name;
  who.detection_id = about.event_id;
  LogAction(who, action.c_str(), ok, result);
}

void Notifier::Report(const OutboxJob& job, bool ok, const std::string& result) {
  // The protocol callback is copied under the lock and called without it, so it may call back into
  // the Notifier.
  Log(AboutJob(job.description), job.channel, ok, result);
  Protocol protocol;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = protocols_.find(job.channel);
    if (found != protocols_.end()) protocol = found->second;
  }
  if (protocol) protocol(result);
}

void Notifier::ReportOutboxProblems() {
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    problems = outbox_.TakeProblems();
  }
  for (const std::string& problem : problems) Log(Notification{}, "outbox", false, problem);
}

size_t Notifier::OutboxCount() {
  std::lock_guard<std::mutex> lock(outbox_mutex_);
  return outbox_.LoadedCount();
}

void Notifier::Wake() { wake_.notify_all(); }

void Notifier::SetSay(std::function<void(const std::string&)> say) {
  std::lock_guard<std::mutex> lock(mutex_);
  say_ = std::move(say);
}

void Notifier::Say(const std::string& text) {
  std::function<void(const std::string&)> say;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    say = say_;
  }
  if (say) say(text);
}

// Returns when every lane is empty and not busy, nothing is spilled and, once configured, no
// outbox job is due. RunLane notifies idle_ whenever it goes idle, at least once a second, so the
// predicate is checked again even on a fake clock.
void Notifier::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] {
    for (const auto& [channel, lane] : lanes_) {
      if (!lane->queue.empty() || lane->busy) return false;
    }
    if (!spilled_.empty()) return false;
    if (!configured_) return true;
    std::lock_guard<std::mutex> guard(outbox_mutex_);
    return outbox_.NextDue() > clock_.EpochMs();
  });
}

bool Notifier::MqttConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mqtt_ && mqtt_->Connected();
}

// Clearing mqtt_url_ makes the next Configure build a new link even if the URL is the same; the
// old link is destroyed without the lock.
void Notifier::StopMqtt() {
  std::shared_ptr<MqttLink> mqtt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mqtt = std::move(mqtt_);
    mqtt_url_.clear();
  }
  mqtt.reset();
}

void Notifier::Stop() {
  std::vector<Spilled> left;
  std::vector<std::pair<std::string, int>> dropped;
  std::shared_ptr<MqttLink> mqtt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, e.g. from the destructor after an explicit Stop, does nothing.
    if (stopping_) return;
    stopping_ = true;
    mqtt = std::move(mqtt_);
    mqtt_url_.clear();
    for (auto& [channel, lane] : lanes_) {
      // A delivery under way is not waited for: it is kept, and sent again at worst.
      if (lane->sending && (channel == "webhook" || channel == "ntfy")) {
        left.push_back({channel, lane->sending});
        lane->abandoned = true;
      }
      // Aborts the channel the delivery actually uses, which may be an older one than webhook_ or
      // ntfy_ below.
      if (lane->sending_on) lane->sending_on->Abort();
      for (std::shared_ptr<Item>& item : lane->queue) left.push_back({channel, std::move(item)});
      lane->queue.clear();
      lane->queued_bytes = 0;
      if (lane->dropped > 0) dropped.emplace_back(channel, std::exchange(lane->dropped, 0));
    }
    for (Spilled& one : spilled_) left.push_back(std::move(one));
    spilled_.clear();
    spilled_bytes_ = 0;
    for (const auto& channel : {webhook_, ntfy_}) {
      if (channel) channel->Abort();
    }
  }
  wake_.notify_all();
  idle_.notify_all();
  for (const auto& [channel, count] : dropped) SayDropped(channel, count, kTooMany);
  // Keeping items in the outbox gets one second in all; once it has passed, every item left is
  // dropped with a row, and a count per channel is said.
  const auto deadline = std::chrono::steady_clock::now() + kStopTime;
  std::map<std::string, int> not_kept;
  constexpr char kEnded[] = "the program ended before they went out";
  for (Spilled& one : left) {
    // MQTT items have no outbox and are always dropped here.
    const bool keeps = one.channel != "mqtt";
    if (!keeps || std::chrono::steady_clock::now() >= deadline) {
      ++not_kept[one.channel];
      Log(one.item->notification, one.channel, false, std::string("dropped: ") + kEnded);
      continue;
    }
    KeepItem(one);
  }
  for (const auto& [channel, count] : not_kept) SayDropped(channel, count, kEnded);
  // Destroyed last, without the lock, since its thread's callbacks take mutex_.
  mqtt.reset();  // publishes "offline" and ends its thread
}

void Notifier::KeepItem(Spilled& one) {
  OutboxJob job;
  job.channel = one.channel;
  job.description = DescriptionOf(one.item->notification);
  std::vector<std::pair<std::string, std::string>> blobs;
  const std::shared_ptr<NotifyChannel> channel = ChannelNamed(one.channel);
  // A channel switched off meanwhile gives null: the job is kept without its picture, and RetryDue
  // later gives it up unless a resender serves that channel.
  if (channel && channel->SendsPicture()) {
    const std::vector<uint8_t>& jpeg = Jpeg(*one.item);
    if (!jpeg.empty()) blobs.emplace_back("jpg", std::string(jpeg.begin(), jpeg.end()));
  }
  Keep(std::move(job), blobs);
}

void Notifier::SayDropped(const std::string& channel, int dropped, const std::string& why) {
  Say(std::to_string(dropped) + " notification" + (dropped == 1 ? "" : "s") + " for " + channel +
      " dropped: " + why);
}

const std::vector<uint8_t>& Notifier::Jpeg(Item& item) {
  // call_once encodes the picture at most once per item, though several lanes and Stop may ask; a
  // failed encoding leaves it empty.
  std::call_once(item.encoded, [&item] {
    const Notification& n = item.notification;
    if (n.picture_data && n.picture_data->HasData() &&
        !EncodeJpeg(*n.picture_data, kJpegQuality, false, item.jpeg)) {
      item.jpeg.clear();
    }
  });
  return item.jpeg;
}

void Notifier::RunLane(Lane& lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Adds up across turns while trimming goes on, then gives one row when a turn trims nothing.
  size_t trimmed = 0;  // jobs dropped since the outbox last was within its limits
  while (!stopping_) {
    int64_t next_due = INT64_MAX;
    bool trimming = false;
    if (configured_) {
      const OutboxLimits limits = outbox_limits_;
      // FilterFor reads lanes_, so it is made while mutex_ is still held.
      const Outbox::ChannelFilter mine = FilterFor(lane);
      const bool trims = lane.channel.empty();  // one lane keeps the outbox within its limits
      // Read and trimmed without the queue's lock: a large outbox never holds up the heartbeat.
      lock.unlock();
      {
        std::lock_guard<std::mutex> guard(outbox_mutex_);
        if (trims) {
          outbox_.SetLimits(limits.keep_h, limits.max_mb, limits.max_jobs);
          const size_t now_trimmed = outbox_.Trim();  // the limits may have been lowered
          trimming = now_trimmed > 0;
          trimmed += now_trimmed;
        }
        next_due = outbox_.NextDue(mine);
      }
      if (!trimming && trimmed > 0) {
        Log(Notification{}, "outbox", false,
            std::to_string(trimmed) +
                " jobs dropped from the outbox to stay within outbox_max_mb and outbox_max_jobs");
        trimmed = 0;
      }
      if (trims) ReportOutboxProblems();
      lock.lock();
      // Stop may have run while the lock was released.
      if (stopping_) break;
    }
    const int64_t now = clock_.EpochMs();
    const bool due = next_due <= now;
    // Only the lane "" writes spilled items into the outbox.
    const bool spills = lane.channel.empty() && !spilled_.empty();
    if (lane.queue.empty() && !due && !trimming && !spills) {
      idle_.notify_all();
      // A fake clock does not wake anybody: look again at least once a second.
      const int64_t wait = std::min<int64_t>(next_due - now, 1000);
      wake_.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    std::shared_ptr<Item> item;
    if (!lane.queue.empty()) {
      item = std::move(lane.queue.front());
      lane.queue.pop_front();
      lane.queued_bytes -= item->bytes;
      // Recorded so Stop can keep this item if the program ends during its delivery.
      lane.sending = item;
    }
    std::deque<Spilled> spilled;
    if (spills) {
      // Takes the whole spilled backlog at once, so Notify can spill again meanwhile.
      spilled.swap(spilled_);
      spilled_bytes_ = 0;
    }
    const int dropped = std::exchange(lane.dropped, 0);
    // busy keeps WaitIdle waiting while the work below runs without the lock.
    lane.busy = true;
    lock.unlock();
    if (dropped > 0) SayDropped(lane.channel, dropped, kTooMany);
    for (Spilled& one : spilled) KeepItem(one);
    if (item) Deliver(lane, *item);
    if (due) RetryDue(lane);
    lock.lock();
    // Cleared under the lock so Stop sees either the delivery or nothing.
    lane.sending.reset();
    lane.sending_on.reset();
    lane.busy = false;
  }
  idle_.notify_all();
}

void Notifier::Deliver(Lane& lane, Item& item) {
  const Notification& n = item.notification;
  std::shared_ptr<NotifyChannel> channel;
  std::shared_ptr<MqttLink> mqtt;
  std::string prefix;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lane.channel == "mqtt") {
      mqtt = mqtt_;
    } else {
      channel = lane.channel == "webhook" ? webhook_ : ntfy_;
      // Lets Stop abort this exact channel even after Configure replaced webhook_ or ntfy_.
      lane.sending_on = channel;
    }
    prefix = prefix_;
  }
  if (channel) {
    static const std::vector<uint8_t> kNone;
    // The picture is encoded only when the channel sends pictures.
    const Delivery delivery = channel->Deliver(n, channel->SendsPicture() ? Jpeg(item) : kNone);
    {
      // Stop kept it already: the program is ending.
      std::lock_guard<std::mutex> lock(mutex_);
      if (lane.abandoned) return;
    }
    Log(n, channel->Name(), delivery.outcome == Delivery::Outcome::kDelivered, delivery.detail);
    // Delivered and refused notifications end here; only a retry goes to the outbox. item.jpeg is
    // already encoded when the channel sends pictures, as Jpeg ran above.
    if (delivery.outcome != Delivery::Outcome::kRetry) return;
    OutboxJob job;
    job.channel = channel->Name();
    job.description = DescriptionOf(n);
    job.created_ms = clock_.EpochMs();
    std::vector<std::pair<std::string, std::string>> blobs;
    if (channel->SendsPicture() && !item.jpeg.empty()) {
      blobs.emplace_back("jpg", std::string(item.jpeg.begin(), item.jpeg.end()));
    }
    Keep(std::move(job), blobs);
  }
  if (mqtt) {
    const std::string base = prefix + "/" + n.topic + "/";
    // Neither event nor picture is retained; the picture goes as raw JPEG bytes, and only the
    // event's publish decides the row.
    const bool sent = mqtt->Publish(base + "event", NotificationJson(n), false);
    const std::vector<uint8_t>& jpeg = Jpeg(item);
    if (!jpeg.empty()) mqtt->Publish(base + "picture", jpeg.data(), jpeg.size(), false);
    if (!sent) Log(n, "mqtt", false, "not connected to the broker: " + mqtt->Problem());
  }
}

void Notifier::RetryDue(Lane& lane) {
  const int64_t now = clock_.EpochMs();
  std::vector<OutboxJob> expired, due;
  Outbox::ChannelFilter mine;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mine = FilterFor(lane);
  }
  {
    std::lock_guard<std::mutex> guard(outbox_mutex_);
    // Due also returns the jobs past outbox_keep_h in expired, which are only reported.
    due = outbox_.Due(now, expired, mine);
  }
  for (const OutboxJob& job : expired) {
    Report(job, false,
           "given up after " + std::to_string(job.attempts) + " tries in outbox_keep_h");
  }
  for (OutboxJob& job : due) {
    std::function<Delivery(OutboxJob&)> send;
    if (std::shared_ptr<NotifyChannel> channel = ChannelNamed(job.channel)) {
      Notification about;
      // A job whose description does not read back is moved aside; ReportOutboxProblems at the end
      // reports it.
      if (!NotificationFrom(job.description, about)) {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        outbox_.MoveAside(job.number, "a field of the wrong type");
        continue;
      }
      std::vector<uint8_t> jpeg;
      if (!job.files.empty()) {
        std::string bytes;
        if (const Status read = Outbox::ReadCopy(job.files.front(), bytes); !read.ok()) {
          {
            std::lock_guard<std::mutex> lock(outbox_mutex_);
            // Dropped to stay within the limits since it was read: it has its row.
            if (!outbox_.Holds(job.number)) continue;
            outbox_.Remove(job);
          }
          Report(job, false, "given up: its copy of the picture cannot be read: " + read.message());
          continue;
        }
        jpeg.assign(bytes.begin(), bytes.end());
      }
      send = [channel, about, jpeg](OutboxJob&) { return channel->Deliver(about, jpeg); };
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = resenders_.find(job.channel);
      if (found != resenders_.end()) {
        send = found->second;
      }
    }
    if (!send) {
      {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        outbox_.Remove(job);
      }
      Report(job, false, "given up: the channel is switched off");
      continue;
    }
    std::string unmarked;
    {
      std::lock_guard<std::mutex> lock(outbox_mutex_);
      // The job may have been trimmed for the limits since Due returned it.
      if (!outbox_.Holds(job.number)) continue;  // dropped since it was read, with its row
      // A mark that cannot be written (a full disk) does not stop the try: the job on disk is
      // then due again as it was, which after a crash sends it once more, as the mark would.
      (void)outbox_.MarkSending(job, unmarked);
    }
    // Sent without any lock, so a slow channel holds up neither the queue nor the outbox.
    const Delivery delivery = send(job);
    const std::string attempt = "try " + std::to_string(job.attempts) + " from the outbox";
    switch (delivery.outcome) {
      case Delivery::Outcome::kDelivered: {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        outbox_.Remove(job);
      }
        Report(job, true, attempt + ": " + delivery.detail);
        break;
      case Delivery::Outcome::kRefused: {
        std::lock_guard<std::mutex> lock(outbox_mutex_);
        outbox_.Remove(job);
      }
        Report(job, false, attempt + " refused for good: " + delivery.detail);
        break;
      case Delivery::Outcome::kRetry: {
        bool kept = false, held = false;
        std::string unsaved;
        {
          std::lock_guard<std::mutex> lock(outbox_mutex_);
          held = outbox_.Holds(job.number);
          // Failed reschedules the job; false means outbox_keep_h has run out and the job is given
          // up.
          kept = held && outbox_.Failed(job, clock_.EpochMs(), unsaved);
        }
        // Without a save problem from Failed, the one from MarkSending is shown.
        if (unsaved.empty()) unsaved = unmarked;
        Report(job, false,
               attempt + " failed: " + delivery.detail +
                   (!held  ? "; it was dropped from the outbox meanwhile"
                    : kept ? "; next in " + Seconds(Outbox::DelayMs(job.attempts)) +
                                 (unsaved.empty() ? "" : " (kept in memory: " + unsaved + ")")
                           : "; given up after outbox_keep_h"));
        break;
      }
    }
  }
  ReportOutboxProblems();  // damaged jobs the reading or the loop moved aside
}

// Sends one test message with the given settings, not the running ones, through a throwaway
// channel or link, so the program's own channels and MQTT status are not touched.
bool Notifier::SendTest(const ProgramSettings& settings, const std::string& channel,
                        std::string& answer, int timeout_s) {
  Notification test;
  test.event = "test";
  test.camera_name = "Korvane";
  test.topic = "test";
  test.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::unique_ptr<NotifyChannel> http;
  if (channel == "webhook" || channel == "ntfy") {
    const std::string& url = channel == "webhook" ? settings.webhook_url : settings.ntfy_url;
    if (url.empty()) {
      answer = channel + "_url is empty";
      return false;
    }
    if (channel == "webhook") {
      // No picture for the test: the test notification has none.
      http = std::make_unique<WebhookChannel>(url, settings.webhook_token, false);
    } else {
      http = std::make_unique<NtfyChannel>(url, settings.ntfy_token, false);
    }
    const Delivery delivery = http->Deliver(test, {});
    answer = delivery.detail;
    return delivery.outcome == Delivery::Outcome::kDelivered;
  }
  if (channel != "mqtt") {
    answer = "no channel '" + channel + "' (webhook, ntfy or mqtt)";
    return false;
  }
  MqttAddress address;
  if (!ParseMqttAddress(settings.mqtt_url, address)) {
    answer = settings.mqtt_url.empty() ? "mqtt_url is empty" : CheckMqttAddress(settings.mqtt_url);
    return false;
  }
  // The probe role leaves out status, last will and control topics; no handlers are given.
  MqttLink link(address, settings.mqtt_prefix, {}, MqttLink::Role::kProbe);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!link.Connected() && std::chrono::steady_clock::now() < deadline) {
    const std::string problem = link.Problem();
    // A refusal by the broker is final; an unreachable one gets the whole time.
    if (problem.rfind("the broker", 0) == 0) break;
    // Polls every 50 ms until connected, refused or timeout_s has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!link.Connected()) {
    answer = link.Problem().empty() ? "no answer from the broker" : link.Problem();
    return false;
  }
  const std::string topic = settings.mqtt_prefix + "/test";
  // QoS 1, and the plain message text rather than the JSON of events.
  if (!link.Publish(topic, NotificationMessage(test), false, 1)) {
    answer = "connected, but the test message could not be sent";
    return false;
  }
  answer = "connected to " + address.host + ":" + std::to_string(address.port) +
           " and sent a message to " + topic;
  return true;
}

}  // namespace korvane
