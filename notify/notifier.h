#pragma once
// The program's notification channels: webhook, ntfy and MQTT behind the engine's one seam.
// Notify hands the notification to each channel's own queue and returns: every channel (and
// every kind of outbox job: e-mail, FTP) has a thread of its own, so a server that hangs holds
// up only its own channel. That thread delivers, logs each result as an event row, keeps what
// may yet arrive in the outbox and retries its own outbox jobs. The picture is encoded once, by
// the first channel that wants it. MQTT states, motion ON/OFF and discovery go out at the
// heartbeat without waiting; control messages arrive on the MQTT thread and reach the cameras
// at the next heartbeat, on the main thread.
// Thread-safety: the Notifications methods, Configure and Stop on the main thread; the rest
// as noted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/notifications.h"
#include "core/program_state.h"
#include "notify/notify_channel.h"
#include "notify/outbox.h"

namespace korvane {

class Clock;
class EventLog;
class MqttLink;

class Notifier : public Notifications {
 public:
  // events may be null. program_folder ends in "/"; the outbox lives in its "outbox/".
  Notifier(Clock& clock, EventLog* events, const std::string& program_folder);
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Takes the channels' addresses and switches from the program settings; a channel whose
  // address did not change keeps its connection.
  void Configure(const ProgramSettings& settings);

  void Notify(Notification notification) override;
  bool WantsStatus() const override;
  bool WantsPicture() const override;
  void Heartbeat(const std::vector<CameraStatus>& cameras) override;
  std::vector<RemoteDetection> TakeRemoteDetection() override;
  void SettingsChanged(const ProgramSettings& settings) override { Configure(settings); }

  // Jobs of another kind in the outbox (e-mail, FTP): resend tries one again from its
  // description and its own copies of the files, and may change the description (what is
  // done already); protocol, when given, receives each line the event log gets about such a
  // job (kept, each try, given up, dropped). Set before the first Configure, which lets the
  // outbox start. Any thread.
  using Resender = std::function<Delivery(OutboxJob&)>;
  using Protocol = std::function<void(const std::string& line)>;
  void SetResender(const std::string& channel, Resender resend, Protocol protocol = {});
  // Keeps a job of such a kind (channel and description set; created_ms now unless set) with
  // copies of blobs (file name extension and bytes); false when the outbox could not take it.
  // Any thread.
  bool Keep(OutboxJob job, const std::vector<std::pair<std::string, std::string>>& blobs);
  // Where what the user must hear goes (standard error): the broker's state at each change.
  // Any thread.
  void SetSay(std::function<void(const std::string&)> say);
  // Wakes the channels' thread to look at the outbox again (tests move a fake clock).
  void Wake();
  // Until the queue is empty, nothing is being sent and no outbox job is due. Tests and
  // benchmarks; never the heartbeat.
  void WaitIdle();
  // The jobs in the outbox (read from the folder when not yet read).
  size_t OutboxCount();
  bool MqttConnected() const;
  // Says "offline" and leaves the broker; the other channels go on.
  void StopMqtt();
  // The end of the program, without waiting for any server: what waits in the channels' queues
  // (and a delivery under way) goes to the outbox, as much as fits in about a second; the rest
  // is counted in one row per channel. MQTT goes too.
  void Stop();

  // Sends one test message through channel ("webhook", "ntfy", "mqtt") of settings and waits
  // for the answer (at most timeout_s for MQTT): true with the server's words, or false with
  // the reason.
  static bool SendTest(const ProgramSettings& settings, const std::string& channel,
                       std::string& answer, int timeout_s = 10);

 private:
  // One notification on its way, shared by the channels it goes to.
  struct Item {
    Notification notification;
    size_t bytes = 0;  // what it holds in memory
    std::once_flag encoded;
    std::vector<uint8_t> jpeg;  // set once, by the first channel that wants it
  };
  // A channel's queue and thread. channel "" takes the outbox jobs no other lane owns.
  struct Lane {
    std::string channel;
    std::deque<std::shared_ptr<Item>> queue;    // GUARDED_BY(mutex_)
    size_t queued_bytes = 0;                    // GUARDED_BY(mutex_)
    std::shared_ptr<Item> sending;              // GUARDED_BY(mutex_)
    std::shared_ptr<NotifyChannel> sending_on;  // GUARDED_BY(mutex_)
    bool busy = false;                          // GUARDED_BY(mutex_)
    bool abandoned = false;                     // GUARDED_BY(mutex_): Stop took `sending`
    int dropped = 0;                            // GUARDED_BY(mutex_): since last said
    std::thread thread;
  };
  Lane& AddLane(const std::string& channel);  // mutex_ held
  void RunLane(Lane& lane);
  // The outbox jobs lane takes: its channel's, or for lane "" those no other lane owns.
  Outbox::ChannelFilter FilterFor(const Lane& lane) const;  // mutex_ held
  void Deliver(Lane& lane, Item& item);
  void RetryDue(Lane& lane);
  // A notification a full lane passed on to the outbox, for lane "" to keep there.
  struct Spilled {
    std::string channel;
    std::shared_ptr<Item> item;
  };
  void KeepItem(Spilled& one);
  // One line on standard output about notifications dropped (each has its row already).
  void SayDropped(const std::string& channel, int dropped, const std::string& why);
  static const std::vector<uint8_t>& Jpeg(Item& item);
  void Log(const Notification& about, const std::string& action, bool ok,
           const std::string& result);
  // The outbox's lines about its folder and damaged jobs, as event rows.
  void ReportOutboxProblems();
  // An event row about an outbox job, and its protocol line when its channel has one.
  void Report(const OutboxJob& job, bool ok, const std::string& result);
  void OnControl(const std::string& topic, const std::string& payload, bool retained);
  void Say(const std::string& text);
  void PublishCamera(const CameraStatus& camera, bool discovery);
  std::string Topic(const std::string& camera, const char* leaf) const;
  std::shared_ptr<NotifyChannel> ChannelNamed(const std::string& name) const;

  Clock& clock_;
  EventLog* events_;

  // Main thread.
  ProgramSettings settings_;
  std::map<std::string, CameraStatus> published_;   // by topic: what MQTT last showed
  std::map<std::string, int64_t> motion_on_until_;  // by topic: epoch ms of motion OFF
  int64_t motion_off_ms_ = 30000;

  // Shared with the channels' threads and the MQTT thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::string, std::unique_ptr<Lane>> lanes_;  // GUARDED_BY(mutex_), never shrinks
  std::deque<Spilled> spilled_;                         // GUARDED_BY(mutex_)
  size_t spilled_bytes_ = 0;                            // GUARDED_BY(mutex_)
  bool stopping_ = false;                               // GUARDED_BY(mutex_)
  std::shared_ptr<NotifyChannel> webhook_, ntfy_;       // GUARDED_BY(mutex_)
  std::shared_ptr<MqttLink> mqtt_;                      // GUARDED_BY(mutex_)
  std::string mqtt_url_;                                // main thread
  std::string prefix_ = "korvane";                      // GUARDED_BY(mutex_)
  std::map<std::string, Resender> resenders_;           // GUARDED_BY(mutex_)
  std::map<std::string, Protocol> protocols_;           // GUARDED_BY(mutex_)
  std::function<void(const std::string&)> say_;         // GUARDED_BY(mutex_)
  // No outbox job is tried before the channels and resenders are known: a job left by the
  // last run would otherwise meet no channel and be given up.
  bool configured_ = false;                    // GUARDED_BY(mutex_)
  std::set<std::string> known_topics_;         // GUARDED_BY(mutex_)
  std::vector<RemoteDetection> remote_;        // GUARDED_BY(mutex_): one per topic, in order
  std::map<std::string, int64_t> applied_ms_;  // GUARDED_BY(mutex_): by topic, the last taken
  int replaced_ = 0;                           // GUARDED_BY(mutex_): since replaced_since_ms_
  int64_t replaced_since_ms_ = 0;              // GUARDED_BY(mutex_)
  std::set<std::string> answer_state_;         // GUARDED_BY(mutex_): republish
  bool republish_ = false;                     // GUARDED_BY(mutex_)
  int64_t bad_window_ms_ = 0;                  // GUARDED_BY(mutex_)
  int bad_in_window_ = 0;                      // GUARDED_BY(mutex_)
  struct OutboxLimits {
    int keep_h = 24, max_mb = 200, max_jobs = 10000;
  };
  OutboxLimits outbox_limits_;  // GUARDED_BY(mutex_): applied by the lane "" thread
  std::mutex outbox_mutex_;
  Outbox outbox_;  // GUARDED_BY(outbox_mutex_)
};

}  // namespace korvane
