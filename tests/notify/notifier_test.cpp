// The notifier: deliveries on its own thread, their event rows, and the outbox that resends
// what failed, on a clock moved by hand, against a real HTTP server.

#include "notify/notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "core/event_log.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/http_recorder.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::HttpRecorder;

// An EventLog that keeps every record in memory behind one mutex, because the notifier logs from
// its own threads while the test reads rows from the main thread; the remaining EventLog hooks are
// no-ops.
class LockedLog : public EventLog {
 public:
  // The returned id is the row count after the push, so ids run 1, 2, 3 in logging order and no
  // two calls return the same one.
  int64_t Log(EventRecord record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(record);
    return static_cast<int64_t>(rows_.size());
  }
  // These overrides do nothing and return nothing, so calls into them leave no trace the tests
  // could check.
  void SetKeepDays(int) override {}
  void LogFile(WrittenFile) override {}
  void SetKeep(int64_t, bool) override {}
  std::vector<std::string> TakeMessages() override { return {}; }
  // Joins Rows() with newlines; in the shown tests it only feeds failure messages.
  std::string Text() {
    std::string text;
    for (const std::string& row : Rows()) text += row + "\n";
    return text;
  }
  // Hands back a copy taken under the lock, so the caller can iterate while the notifier keeps
  // logging.
  std::vector<EventRecord> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
  }
  // "action ok|failed: result" per row.
  std::vector<std::string> Rows() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> rows;
    for (const EventRecord& r : rows_) {
      // For example, action "webhook", ok false and result "HTTP 500" give "webhook failed: HTTP
      // 500", the form the tests match with starts-with checks.
      rows.push_back(r.action + (r.ok ? " ok: " : " failed: ") + r.result);
    }
    return rows;
  }

 private:
  std::mutex mutex_;
  std::vector<EventRecord> rows_;
};

// Builds a motion notification for camera 1 with a small picture; only event_id changes between
// calls, so each delivery can be told apart by it.
Notification Detection(int64_t event_id) {
  Notification n;
  n.camera = 1;
  n.camera_id = 5;
  n.camera_name = "Yard";
  n.topic = "yard";
  n.time_ms = 1765631109000;
  n.difference = 3.5;
  n.event_id = event_id;
  auto picture = std::make_shared<Picture>();
  picture->width = 16;
  picture->height = 16;
  // 16 × 16 pixels at three bytes each is 768 bytes, all set to 90.
  picture->pixels.assign(16 * 16 * 3, 90);
  n.picture_data = picture;
  return n;
}

// The clock starts at 1000 ms and moves only on AdvanceMs, so outbox due times can be hit to the
// millisecond; pictures are switched on so a plain webhook delivery carries one.
struct NotifierTest : ::testing::Test {
  NotifierTest() { settings.webhook_picture = true; }
  std::string Folder() const { return dir.path() + "/"; }
  std::vector<std::string> OutboxFiles() const {
    std::vector<std::string> files;
    // The notifier may never have made the folder, so a missing one gives an empty list rather
    // than an exception from directory_iterator.
    if (!std::filesystem::exists(dir.File("outbox"))) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("outbox"))) {
      files.push_back(entry.path().string());
    }
    return files;
  }
  // The one outbox file whose name ends in suffix; "" when there is none.
  std::string OutboxFileEndingIn(const std::string& suffix) const {
    std::string found;
    for (const std::string& file : OutboxFiles()) {
      // If more than one name matches, the last in iteration order wins; the tests use it where
      // one match is expected.
      if (file.ends_with(suffix)) found = file;
    }
    return found;
  }
  FakeClock clock{1000};
  LockedLog log;
  testing::TempDir dir;
  ProgramSettings settings;
};

TEST_F(NotifierTest, AFailedDeliveryWaitsInTheOutboxAndArrivesAtItsTimeWithItsPicture) {
  // The recorder answers in order: the first request gets 500, the next 200.
  HttpRecorder server({"500", "200"});
  settings.webhook_url = server.Url("/hook");
  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  notifier.Notify(Detection(11));
  notifier.WaitIdle();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(notifier.OutboxCount(), 1u);
  const std::vector<std::string> files = OutboxFiles();
  // Each file is checked for mode 0600, so neither the job description nor the picture copy is
  // readable by others.
  ASSERT_EQ(files.size(), 2u);  // the description and its own copy of the picture
  for (const std::string& file : files) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }

  // 29 s is one second short of the first retry delay of 30 s (Outbox::DelayMs(1)), so Wake must
  // find nothing due.
  clock.AdvanceMs(29000);
  notifier.Wake();
  notifier.WaitIdle();
  EXPECT_EQ(server.Requests().size(), 1u) << "retried before its 30 s";
  // Now 30 000 ms have passed since the failure, exactly the delay, so the job goes out.
  clock.AdvanceMs(1000);
  notifier.Wake();
  notifier.WaitIdle();
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(notifier.OutboxCount(), 0u);
  EXPECT_TRUE(OutboxFiles().empty());
  // Rebuilds the multipart body with Python's email package from the recorded request, then prints
  // the event part and a SHA-1 of the picture part; equal output for both requests shows the retry
  // resent the same description and the same picture bytes.
  const char* digest = R"PY(
import email, email.policy, hashlib
message = email.message_from_bytes(
    b"Content-Type: " + req["headers"]["content-type"].encode() + b"\r\n\r\n" + req["body"],
    policy=email.policy.HTTP)
event, picture = message.iter_parts()
print(event.get_content(), hashlib.sha1(picture.get_content()).hexdigest())
)PY";
  const std::string first = server.Read(1, digest);
  EXPECT_NE(first.find("\"event_id\":11"), std::string::npos) << first;
  EXPECT_EQ(server.Read(2, digest), first) << "the same message and picture";

  // Three rows in order: the HTTP failure, the note that the job was kept, and the delivery on try
  // 2.
  const std::vector<std::string> rows = log.Rows();
  ASSERT_EQ(rows.size(), 3u);
  // rfind with position 0 only matches at the start, so this is a starts-with check.
  EXPECT_EQ(rows[0].rfind("webhook failed: HTTP 500", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1], "webhook failed: kept in the outbox; next try in 30 s");
  EXPECT_EQ(rows[2].rfind("webhook ok: try 2 from the outbox: delivered", 0), 0u) << rows[2];
}

TEST_F(NotifierTest, TheOutboxOutlivesARestartAndARefusalIsNotRetried) {
  // Answers in order: event 1 gets 503, event 2 gets 404, and the later retry gets 200.
  HttpRecorder server({"503", "404", "200"});
  settings.webhook_url = server.Url("/hook");
  settings.webhook_picture = false;
  {
    Notifier notifier(clock, &log, Folder());
    notifier.Configure(settings);
    notifier.Notify(Detection(1));  // 503: kept
    notifier.Notify(Detection(2));  // 404: refused for good
    notifier.WaitIdle();
    EXPECT_EQ(notifier.OutboxCount(), 1u);
  }
  // 60 s is well past the 30 s first delay, so the reloaded job is due at once.
  clock.AdvanceMs(60000);
  // A new notifier on the same folder has to read the kept job back from disk; nothing is carried
  // over in memory.
  Notifier again(clock, &log, Folder());
  again.Configure(settings);
  again.Wake();
  again.WaitIdle();
  ASSERT_EQ(server.Requests().size(), 3u);
  // The third request is event 1, the one answered 503; event 2, refused with 404, was never
  // stored.
  EXPECT_EQ(server.Read(3, "print(json.loads(req['body'])['event_id'])"), "1\n");
  EXPECT_EQ(again.OutboxCount(), 0u);
}

TEST_F(NotifierTest, AJobMarkedAsSendingWhenTheProgramEndedGoesOnceMoreAtTheStart) {
  HttpRecorder server({"500", "200"});
  settings.webhook_url = server.Url("/hook");
  {
    Notifier notifier(clock, &log, Folder());
    notifier.Configure(settings);
    notifier.Notify(Detection(9));
    notifier.WaitIdle();
  }
  // As a crash between the send and the removal leaves it.
  const std::string description = OutboxFileEndingIn(".json");
  ASSERT_FALSE(description.empty());
  std::string text = testing::ReadFileBytes(description);
  // The 15 characters replaced are exactly "\"sending\":false" (9 for the quoted key, 1 for the
  // colon, 5 for false).
  const size_t mark = text.find("\"sending\":false");
  ASSERT_NE(mark, std::string::npos) << text;
  text.replace(mark, 15, "\"sending\":true");
  testing::WriteFileBytes(description, text);

  Notifier again(clock, &log, Folder());  // no time passed: due only because of the mark
  again.Configure(settings);
  // No Wake: the marked job has to go out during start-up alone.
  again.WaitIdle();
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(again.OutboxCount(), 0u);
}

TEST_F(NotifierTest, AHangingWebhookHoldsUpNoOtherChannelAndNothingItHoldsVanishesAtTheStop) {
  // The webhook server hangs on its answer while the ntfy server answers 200, so the two channels
  // can be watched apart.
  HttpRecorder webhook({"hang"}, 120);
  HttpRecorder ntfy({"200"});
  settings.webhook_url = webhook.Url("/hook");
  settings.ntfy_url = ntfy.Url("/topic");
  auto notifier = std::make_unique<Notifier>(clock, &log, Folder());
  notifier->Configure(settings);
  // These three go to both channels.
  for (int i = 1; i <= 3; ++i) notifier->Notify(Detection(i));
  // Each webhook request hangs for its full minute; ntfy's go out meanwhile.
  const auto delivered = [this] {
    const std::vector<std::string> rows = log.Rows();
    return std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.starts_with("ntfy ok: delivered");
    });
  };
  // All three ntfy deliveries must finish while the webhook is still stuck on its first request.
  ASSERT_TRUE(testing::WaitUntil([&] { return delivered() == 3; }, 30000)) << delivered();
  EXPECT_EQ(webhook.Requests().size(), 1u);
  // More than the webhook's queue holds.
  constexpr int kMore = 300;
  for (int i = 0; i < kMore; ++i) {
    Notification n = Detection(100 + i);
    // ntfy is switched off for these, so they load only the webhook's queue.
    n.ntfy = false;
    notifier->Notify(std::move(n));
  }
  // Stop comes first so the outbox count read next is final before the notifier is destroyed.
  notifier->Stop();
  const size_t kept = notifier->OutboxCount();
  notifier.reset();  // the hanging request is given up, not waited for

  // Every webhook notification is in the outbox or has a row saying it was dropped.
  std::map<int64_t, std::vector<std::string>> webhook_rows;
  // Groups webhook rows by detection id, so a notification with no row or with two rows shows up
  // below.
  for (const EventRecord& row : log.Records()) {
    if (row.action == "webhook") webhook_rows[row.detection_id].push_back(row.result);
  }
  size_t kept_rows = 0, dropped_rows = 0;
  std::vector<int64_t> ids = {1, 2, 3};
  for (int i = 0; i < kMore; ++i) ids.push_back(100 + i);
  // Each id must have exactly one row, either kept or dropped, so none is lost silently or
  // reported twice.
  for (const int64_t id : ids) {
    const std::vector<std::string>& rows = webhook_rows[id];
    ASSERT_EQ(rows.size(), 1u) << "event " << id << ": " << ::testing::PrintToString(rows);
    if (rows[0] == "kept in the outbox; next try in 30 s") {
      ++kept_rows;
    } else {
      EXPECT_TRUE(rows[0].starts_with("dropped: ")) << rows[0];
      ++dropped_rows;
    }
  }
  EXPECT_EQ(kept_rows, kept);
  // With kMore at 300 the bound is 1 + 44 = 45; the test takes the webhook's queue to hold 256.
  EXPECT_GE(kept, 1u + (kMore - 256)) << "the one under way, and those the full queue passed on";
  // Still one request: the hang never let a second webhook delivery start.
  EXPECT_EQ(webhook.Requests().size(), 1u);
}

// Runs mosquitto_pub on broker with one message per line of payloads.
void PublishLines(const testing::MqttBroker& broker, const std::string& topic,
                  const std::vector<std::string>& payloads, bool retain = false) {
  // One line per payload, because mosquitto_pub with -l publishes each input line as a separate
  // message; a fatal assert here only leaves this helper.
  std::string lines;
  for (const std::string& payload : payloads) lines += payload + "\n";
  std::string output;
  // Payloads and topic are shell-quoted, so spaces or quote marks in them cannot change the
  // command; -r makes the broker retain the message.
  ASSERT_EQ(testing::RunTool("printf %s " + testing::ShellQuote(lines) +
                                 " | /usr/bin/mosquitto_pub " + broker.ClientArgs() +
                                 (retain ? " -r" : "") + " -l -t " + testing::ShellQuote(topic),
                             output),
            0)
      << output;
}

CameraStatus Camera(const std::string& topic) {
  // Name and topic are the same text, and state "preview" is the value later read back from the
  // state topic.
  CameraStatus camera;
  camera.camera = 1;
  camera.name = topic;
  camera.topic = topic;
  camera.state = "preview";
  return camera;
}

size_t RowsWith(LockedLog& log, const std::string& text) {
  size_t count = 0;
  // The bool from the comparison adds 0 or 1 to the count.
  for (const std::string& row : log.Rows()) count += row.find(text) != std::string::npos;
  return count;
}

TEST_F(NotifierTest, ControlMessagesApplyAtMostOneChangeASecondPerCameraAndNeverARetainedOne) {
  testing::MqttBroker broker;
  ASSERT_TRUE(broker.running());
  // Left on the broker by someone: it would switch the gate off at every connection.
  PublishLines(broker, "korvane/gate/detection/set", {"OFF"}, true);
  settings.mqtt_url = broker.Url();
  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  ASSERT_TRUE(testing::WaitUntil([&] { return notifier.MqttConnected(); }, 30000));
  // The retained OFF must be reported exactly once, and only after the link is up.
  ASSERT_TRUE(testing::WaitUntil([&] { return RowsWith(log, "retained") == 1; })) << log.Text();
  // Names the two cameras, so yard and gate topics are known and anything else is unknown.
  notifier.Heartbeat({Camera("yard"), Camera("gate")});
  // Messages from one client arrive in order: a word on an unknown camera marks the end.
  const auto flush = [&](size_t marks) {
    PublishLines(broker, "korvane/nobody/detection/set", {"ON"});
    ASSERT_TRUE(testing::WaitUntil([&] { return RowsWith(log, "no camera 'nobody'") == marks; }));
  };

  std::vector<std::string> flood;
  // Fifty words alternating from OFF; i = 49 is odd, so the flood ends on ON.
  for (int i = 0; i < 50; ++i) flood.push_back(i % 2 ? "ON" : "OFF");  // ends ON
  PublishLines(broker, "korvane/yard/detection/set", flood);
  flush(1);
  // Drains the pending remote changes into one "topic ON;"/"topic OFF;" string, so an empty string
  // means nothing was waiting.
  const auto taken = [&] {
    std::string text;
    for (const RemoteDetection& r : notifier.TakeRemoteDetection()) {
      text += r.topic + (r.on ? " ON;" : " OFF;");
    }
    return text;
  };
  EXPECT_EQ(taken(), "yard ON;");  // the last word counts
  PublishLines(broker, "korvane/yard/detection/set", {"OFF"});
  flush(2);
  // Empty because less than a second has passed since the yard change just taken.
  EXPECT_EQ(taken(), "");  // within the second
  // After 1000 ms the held OFF is allowed through.
  clock.AdvanceMs(1000);
  EXPECT_EQ(taken(), "yard OFF;");
  clock.AdvanceMs(60000);
  EXPECT_EQ(taken(), "");
  // 49 is the flood's 50 messages minus the one that counted; the test expects them reported in a
  // single row.
  EXPECT_EQ(RowsWith(log, "49 control messages"), 1u) << log.Text();
  // Three ignored rows, as many as the retained message and the two unknown-camera marks.
  EXPECT_EQ(RowsWith(log, "mqtt failed: ignored"), 3u) << log.Text();
}

TEST_F(NotifierTest, AfterABrokerOutageEveryCameraIsShownAsItIsNowMotionToo) {
  auto broker = std::make_unique<testing::MqttBroker>();
  ASSERT_TRUE(broker->running());
  // The port is kept so the new broker can start on the address the notifier keeps reconnecting
  // to.
  const int port = broker->port();
  settings.mqtt_url = broker->Url();
  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  ASSERT_TRUE(testing::WaitUntil([&] { return notifier.MqttConnected(); }, 30000));
  notifier.Heartbeat({Camera("yard")});

  // Destroying the broker cuts the connection; the notifier must notice it is down.
  broker.reset();
  ASSERT_TRUE(testing::WaitUntil([&] { return !notifier.MqttConnected(); }));
  // This motion ON is published while no broker is listening, so only a full re-publish after
  // reconnecting can show it.
  notifier.Notify(Detection(7));  // motion ON while nobody hears it
  broker = std::make_unique<testing::MqttBroker>("", "", 300, port);  // no retained messages
  ASSERT_TRUE(broker->running());
  ASSERT_TRUE(testing::WaitUntil([&] { return notifier.MqttConnected(); }, 30000));
  notifier.Heartbeat({Camera("yard")});
  // Reads one retained message with mosquitto_sub (-C 1 stops after one, -W 1 waits a second) and
  // retries until a value arrives within 15000; if none does, it returns an empty string.
  const auto retained = [&](const std::string& topic) {
    std::string value;
    testing::WaitUntil(
        [&] {
          testing::RunTool("/usr/bin/mosquitto_sub " + broker->ClientArgs() + " -C 1 -W 1 -t " +
                               topic + " 2>/dev/null",
                           value);
          return !value.empty();
        },
        15000);
    return value;
  };
  EXPECT_EQ(retained("korvane/yard/motion"), "ON\n");
  EXPECT_EQ(retained("korvane/yard/state"), "preview\n");
  EXPECT_EQ(retained("korvane/status"), "online\n");
}

TEST_F(NotifierTest, ANameThatIsNotUtf8IsKeptAndGoesOutWithTheByteReplaced) {
  // The first answer fails so the name has to go through the outbox file and be read back before
  // it is sent.
  HttpRecorder server({"500", "200"});
  settings.webhook_url = server.Url("/hook");
  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  Notification latin1 = Detection(4);
  // 0xE9 on its own is not valid UTF-8.
  latin1.camera_name = "Caf\xe9";  // as the 8-bit record holds it
  notifier.Notify(latin1);
  notifier.WaitIdle();
  EXPECT_EQ(notifier.OutboxCount(), 1u);
  clock.AdvanceMs(30000);
  notifier.Wake();
  notifier.WaitIdle();
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Read(2, R"PY(
import email, email.policy
message = email.message_from_bytes(
    b"Content-Type: " + req["headers"]["content-type"].encode() + b"\r\n\r\n" + req["body"],
    policy=email.policy.HTTP)
print(ascii(json.loads(next(message.iter_parts()).get_content())["camera_name"]))
)PY"),
            "'Caf\\ufffd'\n");
}

TEST_F(NotifierTest, AJobThatIsNoJobIsMovedAsideWithARowAndTheStartGoesOn) {
  HttpRecorder server({"200"});
  settings.webhook_url = server.Url("/hook");
  settings.webhook_picture = false;
  // The clock's own time, so a job's next_ms equals now and every job is due as soon as it loads.
  const std::string now = std::to_string(clock.EpochMs());
  // Builds a job text with a good frame around the given description and file list; each case
  // below breaks one part of it.
  const auto job = [&now](const std::string& description, const std::string& files = "[]") {
    return R"({"channel":"webhook","description":)" + description + R"(,"files":)" + files +
           R"(,"attempts":1,"created_ms":)" + now + R"(,"next_ms":)" + now + R"(,"sending":false})";
  };
  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"cut short", job(R"({"event":"motion")").substr(0, 40)},
      {"a number as description", job("5")},
      {"no description", job("null")},
      {"a camera that is no number", job(R"({"camera":"one"})")},
      {"a name that is no text", job(R"({"camera_name":[1]})")},
      {"null", "null"},
      {"a file that is no name", job("{}", "[5]")},
      {"a file outside the outbox", job("{}", R"(["../cameras.dat"])")},
  };
  // The folder is made private beforehand so the notifier takes it as it is and loads the jobs in
  // it.
  ASSERT_EQ(mkdir(dir.File("outbox").c_str(), 0700), 0);
  int number = 0;
  for (const auto& d : damaged) {
    testing::WriteFileBytes(dir.File("outbox/" + std::to_string(++number) + ".json"), d.text);
  }
  // The good job comes after the eight damaged ones, so it is number 9 and is read last.
  const int good = ++number;
  testing::WriteFileBytes(dir.File("outbox/" + std::to_string(good) + ".json"),
                          job(R"({"event":"motion","camera":1,"event_id":77})"));

  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  // No Wake: the good job is due when loaded, so start-up alone must send it past the damaged
  // ones.
  notifier.WaitIdle();
  ASSERT_EQ(server.Requests().size(), 1u)
      << "the good job is sent all the same: " << ::testing::PrintToString(log.Rows());
  EXPECT_EQ(server.Read(1, "print(json.loads(req['body'])['event_id'])"), "77\n");
  EXPECT_EQ(notifier.OutboxCount(), 0u);
  const std::vector<std::string> rows = log.Rows();
  // For each damaged number n, the file must be renamed to n.json.damaged and get exactly one row
  // naming both the job and the move.
  for (int n = 1; n < good; ++n) {
    SCOPED_TRACE(damaged[n - 1].what);
    const std::string aside = dir.File("outbox/" + std::to_string(n) + ".json.damaged");
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const std::string& row) {
                              return row.find("outbox job " + std::to_string(n) + " is damaged") !=
                                         std::string::npos &&
                                     row.find("moved aside") != std::string::npos;
                            }),
              1);
  }
}

TEST_F(NotifierTest, AFullDiskAtARetryKeepsTheJobForTheNextTry) {
  HttpRecorder server({"500", "500", "200"});
  settings.webhook_url = server.Url("/hook");
  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  notifier.Notify(Detection(21));
  notifier.WaitIdle();
  ASSERT_EQ(notifier.OutboxCount(), 1u);
  {
    // Inside this scope files cannot be written, so the retry goes out but its bookkeeping cannot
    // be saved.
    testing::FileSizeLimit full_disk(0);  // neither the mark nor the next time can be written
    clock.AdvanceMs(30000);
    notifier.Wake();
    notifier.WaitIdle();
  }
  EXPECT_EQ(server.Requests().size(), 2u);
  // The failed write must not lose the job; it stays loaded for another try.
  EXPECT_EQ(notifier.OutboxCount(), 1u) << "kept, to be tried again";
  // After two failures the delay is 60 s (DelayMs(2)), so this is the earliest the third try may
  // go.
  clock.AdvanceMs(60000);
  notifier.Wake();
  notifier.WaitIdle();
  ASSERT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(notifier.OutboxCount(), 0u);
  // Exactly one occurrence of the event id, so the description was neither lost nor duplicated by
  // the failed writes.
  EXPECT_EQ(server.Read(3, "print(req['body'].count(b'\"event_id\":21'))"), "1\n");
}

TEST_F(NotifierTest, AHeldPictureReplacedByALinkIsNeverSent) {
  HttpRecorder server({"500", "200"});
  settings.webhook_url = server.Url("/hook");
  Notifier notifier(clock, &log, Folder());
  notifier.Configure(settings);
  notifier.Notify(Detection(31));
  notifier.WaitIdle();
  // The picture's own copy in the outbox, kept after the first failure.
  const std::string copy = OutboxFileEndingIn(".jpg");
  ASSERT_FALSE(copy.empty());
  testing::WriteFileBytes(dir.File("private.txt"), "OUTSIDE-SECRET");
  ASSERT_EQ(unlink(copy.c_str()), 0);
  // The copy is replaced by a symbolic link to a file outside the outbox before the retry reads
  // it.
  ASSERT_EQ(symlink(dir.File("private.txt").c_str(), copy.c_str()), 0);
  clock.AdvanceMs(30000);
  notifier.Wake();
  notifier.WaitIdle();
  // Every recorded request is checked, so the outside file's text must not appear in any of them.
  for (size_t n = 1; n <= server.Requests().size(); ++n) {
    EXPECT_EQ(server.Read(static_cast<int>(n), "print(b'OUTSIDE-SECRET' in req['body'])"),
              "False\n");
  }
  EXPECT_EQ(notifier.OutboxCount(), 0u);
  // The outside file must still hold its text after the job is removed.
  EXPECT_EQ(testing::ReadFileBytes(dir.File("private.txt")), "OUTSIDE-SECRET");
}

TEST_F(NotifierTest, AnOutboxFolderOthersMayUseIsMadePrivateOrRefused) {
  HttpRecorder server({"500"});
  settings.webhook_url = server.Url("/hook");
  settings.webhook_picture = false;
  testing::TempDir elsewhere;
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool kept;
    const char* row;
  } cases[] = {
      {"open to everyone",
       [](const std::string& f) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0777); }, true,
       "made private"},
      {"readable by the group",
       [](const std::string& f) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0750); }, true,
       "made private"},
      {"a link to another folder",
       [&](const std::string& f) { EXPECT_EQ(symlink(elsewhere.path().c_str(), f.c_str()), 0); },
       false, "the outbox is off"},
      {"another user's (when the test may give it away)",
       [](const std::string& f) {
         // Made 0700 first, so if chown is refused the folder is simply the test's own and
         // private.
         mkdir(f.c_str(), 0700);
         // Refused unless root: then the folder stays the test's own.
         [[maybe_unused]] const int refused = chown(f.c_str(), 65534, 65534);
       },
       geteuid() != 0, geteuid() != 0 ? "kept in the outbox" : "the outbox is off"},
  };
  // Each case gets a fresh folder and its own log, so rows and outbox counts do not carry across
  // cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir folder;
    c.make(folder.File("outbox"));
    LockedLog rows;
    Notifier notifier(clock, &rows, folder.path() + "/");
    notifier.Configure(settings);
    notifier.Notify(Detection(41));
    notifier.WaitIdle();
    struct stat info {};
    // lstat checks the name itself, so a link is seen as a link rather than as the folder it
    // points to.
    ASSERT_EQ(lstat(folder.File("outbox").c_str(), &info), 0);
    if (c.kept) {
      // A kept folder must have been cut down to 0700 and still hold the job.
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      EXPECT_EQ(notifier.OutboxCount(), 1u);
    } else {
      EXPECT_EQ(notifier.OutboxCount(), 0u);
      // For a link, nothing may be written into the folder it points to.
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    }
    const std::vector<std::string> all = rows.Rows();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& row) {
      return row.find(c.row) != std::string::npos;
    })) << ::testing::PrintToString(all);
  }
}

TEST(Outbox, ItsDiskUseStaysWithinItsLimitHoweverSmallTheJobs) {
  testing::TempDir dir;
  Outbox outbox(dir.path() + "/outbox/");
  // 300 jobs, each with a 100-byte picture, are added under these limits.
  outbox.SetLimits(24, 1);
  std::vector<OutboxJob> dropped;
  std::string error;
  for (int i = 0; i < 300; ++i) {
    OutboxJob job;
    job.channel = "webhook";
    job.description = {{"event", "motion"}, {"event_id", i}};
    job.created_ms = 1000;
    ASSERT_TRUE(outbox.Add(job, {{"jpg", std::string(100, 'p')}}, 1000, dropped, error)) << error;
  }
  int64_t disk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("outbox"))) {
    struct stat info {};
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    // st_blocks counts 512-byte units, so disk use includes the whole blocks small files take, not
    // just their bytes.
    disk += static_cast<int64_t>(info.st_blocks) * 512;
  }
  EXPECT_LE(disk, 1 << 20);
  // The disk use must fall between half a MiB and one MiB, and the loop above must have dropped
  // some jobs to stay under.
  EXPECT_GT(disk, 1 << 19) << "the room is used, not given away";
  EXPECT_FALSE(dropped.empty());
}

TEST(Outbox, AJobDroppedWhileItIsBeingSentIsNeverWrittenAgain) {
  testing::TempDir dir;
  Outbox outbox(dir.path() + "/outbox/");
  std::vector<OutboxJob> dropped, expired;
  std::string error;
  for (int i = 0; i < 2; ++i) {
    OutboxJob job;
    job.channel = "webhook";
    job.description = {{"n", i}};
    job.created_ms = 1000;
    ASSERT_TRUE(outbox.Add(job, {{"jpg", "picture"}}, 1000, dropped, error)) << error;
  }
  // At 1000 ms plus the first delay both jobs are due and are handed out as copies.
  std::vector<OutboxJob> due = outbox.Due(1000 + Outbox::DelayMs(1), expired);
  ASSERT_EQ(due.size(), 2u);
  OutboxJob& sending = due[0];
  // Another thread lowers the limit meanwhile: the oldest goes.
  outbox.SetLimits(24, 200, 1);
  ASSERT_EQ(outbox.Trim(), 1u);
  EXPECT_FALSE(outbox.Holds(sending.number));
  // Both calls must refuse the trimmed job, so neither rewrites its description file.
  EXPECT_FALSE(outbox.MarkSending(sending, error));
  EXPECT_FALSE(outbox.Failed(sending, 100000, error));
  EXPECT_FALSE(
      std::filesystem::exists(dir.File("outbox/" + std::to_string(sending.number) + ".json")))
      << "a dropped job came back";
  // Only the job that was not trimmed stays loaded.
  EXPECT_EQ(outbox.LoadedCount(), 1u);
}

TEST(Outbox, BacksOffToHalfAnHourDropsTheOldestBeyondItsSizeAndGivesUpAfterKeepHours) {
  struct Step {
    int failures;
    int64_t delay_s;
  };
  for (const Step s :
       {Step{1, 30}, Step{2, 60}, Step{3, 120}, Step{6, 960}, Step{7, 1800}, Step{40, 1800}}) {
    EXPECT_EQ(Outbox::DelayMs(s.failures), s.delay_s * 1000) << s.failures;
  }

  testing::TempDir dir;
  Outbox outbox(dir.path() + "/outbox/");
  outbox.SetLimits(1, 1);
  // Three 400 KiB pictures make 1200 KiB; the test expects the third Add to drop the first job,
  // leaving two.
  const std::string blob(400 * 1024, 'x');
  std::vector<uint64_t> numbers;
  std::vector<OutboxJob> dropped;
  std::string error;
  for (int i = 0; i < 3; ++i) {
    OutboxJob job;
    job.channel = "webhook";
    job.description = {{"n", i}};
    // Created at 0, 1000 and 2000 ms, so job 0 is the oldest.
    job.created_ms = 1000 * i;
    ASSERT_TRUE(outbox.Add(job, {{"jpg", blob}}, 1000 * i, dropped, error)) << error;
    numbers.push_back(job.number);
  }
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].number, numbers[0]);
  // The dropped job's picture file is deleted from disk as well.
  EXPECT_FALSE(std::filesystem::exists(dropped[0].files[0]));
  EXPECT_EQ(outbox.Count(), 2u);
  OutboxJob big;
  big.channel = "webhook";
  // A single 2 MiB picture must be refused outright.
  EXPECT_FALSE(outbox.Add(big, {{"jpg", std::string(2 << 20, 'x')}}, 0, dropped, error));

  std::vector<OutboxJob> expired;
  // The kept jobs were added at 1000 and 2000 ms and become due 30 s later, at 31 000 and 32 000,
  // so at 32 000 both are due.
  EXPECT_EQ(outbox.Due(30'000 + 2000, expired).size(), 2u);
  EXPECT_TRUE(expired.empty());
  // An hour past the newest's creation nothing is handed out; both jobs are reported as expired
  // and removed.
  EXPECT_TRUE(outbox.Due(3'600'000 + 2000, expired).empty());
  EXPECT_EQ(expired.size(), 2u);
  EXPECT_EQ(outbox.Count(), 0u);
}

TEST(Outbox, NamesPlantedInTheFolderAreReplacedNeverWrittenThrough) {
  // Each name the outbox's second job writes (and its old temporary name), planted as a link
  // to a file outside the folder once the outbox runs.
  for (const char* planted : {"2.json.tmp", "2.json", "2.0.jpg", "2.0.jpg.tmp"}) {
    testing::TempDir dir;
    const std::string outside = dir.File("victim");
    testing::WriteFileBytes(outside, "precious");
    Outbox outbox(dir.path() + "/outbox/");
    std::vector<OutboxJob> dropped;
    std::string error;
    for (int n = 1; n <= 2; ++n) {
      // The link is planted only after job 1 is added, once the outbox folder exists.
      if (n == 2) {
        ASSERT_EQ(symlink(outside.c_str(), dir.File(std::string("outbox/") + planted).c_str()), 0);
      }
      OutboxJob job;
      job.channel = "webhook";
      job.description = {{"event", "motion"}};
      ASSERT_TRUE(outbox.Add(job, {{"jpg", "picture"}}, 0, dropped, error)) << planted << error;
      // The numbering starts at 1, so the second job must take the planted name 2.
      ASSERT_EQ(job.number, static_cast<uint64_t>(n));
    }
    // The outside file must keep its text, so no write went through the link.
    EXPECT_EQ(testing::ReadFileBytes(outside), "precious") << planted;
    for (const std::string& name : {std::string("2.json"), std::string("2.0.jpg")}) {
      struct stat info {};
      ASSERT_EQ(lstat(dir.File("outbox/" + name).c_str(), &info), 0) << planted;
      // Each final name must be a regular file, so the planted link was replaced rather than
      // followed.
      EXPECT_TRUE(S_ISREG(info.st_mode)) << planted << ": " << name;
    }
  }
}

}  // namespace
}  // namespace korvane
