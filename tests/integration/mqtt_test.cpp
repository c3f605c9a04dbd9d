// MQTT with the whole program and Debian's mosquitto broker: the status with its last will,
// the cameras' topics and Home Assistant discovery, and detection switched from outside as the
// list's check box switches it. mosquitto_sub records what the broker saw; Python reads it.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/korvane_process.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane {
namespace {

using testing::BackgroundProgram;
using testing::CountOf;
using testing::MqttBroker;
using testing::RunProgram;
using testing::TempDir;

// Every message as "topic|retained|payload in hex", one a line.
std::vector<std::string> Recorder(const MqttBroker& broker) {
  // Runs under /bin/sh -c so the quoted topic filters and format reach mosquitto_sub whole; with
  // MQTT 5 and --retain-as-published a retained message delivered live still shows retained as 1,
  // so Message(..., true, ...) matches it whether it was stored before or published after the
  // subscription.
  return {"-c",
          "/usr/bin/mosquitto_sub " + broker.ClientArgs() +
              " -V 5 --retain-as-published -v -t 'korvane/#' -t 'homeassistant/#' -F '%t|%r|%x'"};
}

// Two lower-case hex digits per byte, read as unsigned char so a byte above 0x7f gives two digits
// such as "fc"; the buffer of three holds the digits and snprintf's terminator. Lower case matches
// the "ffd8" this test looks for.
std::string Hex(const std::string& text) {
  std::string hex;
  char two[3];
  for (const unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// For example, Message("korvane/status", true, "online") gives "korvane/status|1|6f6e6c696e65", a
// whole line as the recorder prints it.
std::string Message(const std::string& topic, bool retained, const std::string& payload) {
  return topic + "|" + (retained ? "1" : "0") + "|" + Hex(payload);
}

// Up to 300 rounds of a wait of up to 100 ms, about 30 s in all; the awaited "\x01" serves only as
// a pause between counts of the output so far.
bool WaitForCount(const BackgroundProgram& program, const std::string& text, size_t count) {
  for (int i = 0; i < 300; ++i) {
    if (CountOf(program.Output(), text) >= count) return true;
    program.WaitForOutput("\x01", 100);
  }
  return false;
}

// Returns mosquitto_pub's exit status, with topic and payload shell-quoted and its output dropped;
// no -r is given, so the command is published without the retained flag.
int Publish(const MqttBroker& broker, const std::string& topic, const std::string& payload) {
  std::string output;
  return testing::RunTool("/usr/bin/mosquitto_pub " + broker.ClientArgs() + " -t " +
                              testing::ShellQuote(topic) + " -m " + testing::ShellQuote(payload),
                          output);
}

// Camera 1, "Front Door", previews and compares every second at threshold 1 and is masked over its
// whole picture, so it can detect; camera 2, "Back", has no mask. Their names give the topics
// front_door and back.
struct Folder {
  explicit Folder(const std::string& camera_url) {
    Config({"add", camera_url, "camera_name=Front Door", "use_camera_name=1",
            "preview_interval_s=1", "detection_interval_s=1", "difference_threshold=1",
            "preview_active=1"});
    Config({"mask", "1", "--all"});
    Config({"add", camera_url, "camera_name=Back", "use_camera_name=1"});  // no mask
  }
  // EXPECT, not ASSERT: a failed config step is reported and the test runs on.
  void Config(std::vector<std::string> args) {
    args.insert(args.begin(), "config");
    const testing::ProgramRun run = RunProgram(KORVANE_PROGRAM_PATH, dir.path(), args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  TempDir dir;
};

TEST(Mqtt, TopicsDiscoveryAndDetectionSwitchedFromOutside) {
  MqttBroker broker;
  ASSERT_TRUE(broker.running());
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  Folder folder(camera.Url());
  // mqtt_url and motion_off_s are program settings; motion_off_s=2 lets motion fall back to OFF
  // soon after detection stops.
  folder.Config({"set", "--program", "mqtt_url=" + broker.Url(), "motion_off_s=2"});
  TempDir scratch;
  // The recorder is started before Korvane so every live message is in its output.
  BackgroundProgram recorder("/bin/sh", scratch.path(), Recorder(broker));

  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, folder.dir.path(), {"--headless"});
  const std::string state = "korvane/front_door/state";
  // Preview first, since preview_active=1 and detection is not yet on.
  ASSERT_TRUE(recorder.WaitForOutput(Message(state, true, "preview"))) << recorder.Output();
  EXPECT_TRUE(recorder.WaitForOutput(Message("korvane/status", true, "online")));
  EXPECT_TRUE(recorder.WaitForOutput(Message("korvane/back/state", true, "off")));

  ASSERT_EQ(Publish(broker, "korvane/front_door/detection/set", "ON"), 0);
  ASSERT_TRUE(recorder.WaitForOutput(Message(state, true, "detecting")));
  ASSERT_TRUE(korvane.WaitForOutput("motion detected", 60000)) << korvane.Output();
  ASSERT_TRUE(recorder.WaitForOutput(Message("korvane/front_door/motion", true, "ON")));
  ASSERT_TRUE(recorder.WaitForOutput("korvane/front_door/picture|0|ffd8"));
  ASSERT_EQ(Publish(broker, "korvane/front_door/detection/set", "OFF"), 0);
  // At least two, because the first preview state came at start and the second follows the OFF
  // command.
  ASSERT_TRUE(WaitForCount(recorder, Message(state, true, "preview"), 2));
  // The OFF state must have been published twice by now, as counted here.
  ASSERT_TRUE(WaitForCount(recorder, Message("korvane/front_door/detection", true, "OFF"), 2));
  ASSERT_TRUE(recorder.WaitForOutput(Message("korvane/front_door/motion", true, "OFF"), 20000));

  // Ignored, each with one event row: a word that is not ON/OFF, a camera that does not
  // exist, a camera without a mask (its state answered unchanged).
  ASSERT_EQ(Publish(broker, "korvane/front_door/detection/set", "MAYBE"), 0);
  ASSERT_EQ(Publish(broker, "korvane/nobody/detection/set", "ON"), 0);
  ASSERT_EQ(Publish(broker, "korvane/back/detection/set", "ON"), 0);
  // Everything on, at last: the camera with a mask detects when the program ends.
  ASSERT_EQ(Publish(broker, "korvane/all/detection/set", "ON"), 0);
  ASSERT_TRUE(korvane.WaitForOutput("motion detected", 60000));
  std::string events;
  // Polls the event log up to 100 times, 100 ms apart, until both "no mask" rows exist: one from
  // back/detection/set and one from the all/ON command reaching the camera without a mask.
  for (int i = 0; i < 100; ++i) {
    events = RunProgram(KORVANE_PROGRAM_PATH, folder.dir.path(),
                        {"events", "--kind", "action", "--json"})
                 .out;
    if (CountOf(events, "no mask") >= 2) break;
    korvane.WaitForOutput("never", 100);
  }
  // SIGINT is a clean end with status 0, and on its way out the program itself publishes the
  // retained offline status.
  korvane.Signal(SIGINT);
  ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();
  ASSERT_TRUE(recorder.WaitForOutput(Message("korvane/status", true, "offline")));

  const testing::ProgramRun shown =
      RunProgram(KORVANE_PROGRAM_PATH, folder.dir.path(), {"config", "show", "1"});
  // The all/ON command switched detection on in the stored settings as well, so it holds after the
  // program has ended.
  EXPECT_NE(shown.out.find("detection_active = 1"), std::string::npos) << shown.out;

  TempDir files;
  // Python splits each line into exactly three fields on "|", which holds while no topic contains
  // "|"; payloads are hex.
  testing::WriteFileBytes(files.File("mqtt.txt"), recorder.Output());
  testing::WriteFileBytes(files.File("events.json"), events);
  std::string output;
  ASSERT_EQ(testing::RunPython(R"PY(
import io, json, sys
from PIL import Image
seen = []
for line in open(sys.argv[1]):
    topic, retained, payload = line.rstrip("\n").split("|")
    seen.append((topic, retained == "1", bytes.fromhex(payload)))
def last(topic):
    return [p for t, r, p in seen if t == topic][-1]
motion = json.loads(last("homeassistant/binary_sensor/korvane_front_door/motion/config"))
switch = json.loads(last("homeassistant/switch/korvane_front_door/detection/config"))
print(motion["device_class"], motion["state_topic"], motion["availability_topic"])
print(switch["command_topic"], switch["state_topic"])
event = json.loads(last("korvane/front_door/event"))
print(event["event"], event["camera"], event["camera_name"], 0 < event["difference"] <= 100,
      event["event_id"] > 0, "T" in event["time"])
print(Image.open(io.BytesIO(last("korvane/front_door/picture"))).size)
print(sorted(set(p.decode() for t, r, p in seen if t == "korvane/back/state")))
rows = [json.loads(l) for l in open(sys.argv[2])]
print(sorted(r["result"].split(": ")[-1] for r in rows if r["action"] == "mqtt" and not r["ok"]))
)PY",
                               testing::ShellQuote(files.File("mqtt.txt")) + " " +
                                   testing::ShellQuote(files.File("events.json")),
                               output),
            0)
      << output;
  // The Back camera's state was only ever "off"; the four refusals are sorted, the text after the
  // last ": " of each failed mqtt row.
  EXPECT_EQ(output,
            "motion korvane/front_door/motion korvane/status\n"
            "korvane/front_door/detection/set korvane/front_door/detection\n"
            "motion 1 Front Door True True True\n"
            "(640, 480)\n"
            "['off']\n"
            "[\"no camera 'nobody'\", 'the camera has no mask', 'the camera has no mask', "
            "'the message must be ON or OFF']\n");
}

TEST(Mqtt, ABrokerWithPasswordsTheTestCommandAndTheLastWill) {
  // User watcher with a password that holds a colon, the separator of user and password in a URL.
  MqttBroker broker("watcher", "pa:ss");
  ASSERT_TRUE(broker.running());
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  Folder folder(camera.Url());

  // With the wrong password the test command fails with status 1 and names the refusal.
  folder.Config({"set", "--program", "mqtt_url=" + broker.Url("watcher", "wrong")});
  testing::ProgramRun test =
      RunProgram(KORVANE_PROGRAM_PATH, folder.dir.path(), {"notify", "test", "mqtt"});
  EXPECT_EQ(test.status, 1);
  EXPECT_NE(test.out.find("refused the user name or password"), std::string::npos) << test.out;

  // %3A is the percent-encoded colon, so the URL carries "pa:ss" as one password.
  folder.Config({"set", "--program", "mqtt_url=" + broker.Url("watcher", "pa%3Ass")});
  test = RunProgram(KORVANE_PROGRAM_PATH, folder.dir.path(), {"notify", "test", "mqtt"});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  const testing::ProgramRun shown =
      RunProgram(KORVANE_PROGRAM_PATH, folder.dir.path(), {"config", "show", "--program"});
  // config show hides the credentials behind "***", and the encoded password appears nowhere in
  // its output.
  EXPECT_NE(shown.out.find("mqtt_url = \"mqtt://***@127.0.0.1"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("pa%3Ass"), std::string::npos);

  TempDir scratch;
  BackgroundProgram recorder("/bin/sh", scratch.path(), Recorder(broker));
  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, folder.dir.path(), {"--headless"});
  ASSERT_TRUE(recorder.WaitForOutput(Message("korvane/status", true, "online")));
  // A test message beside the running program leaves its status alone.
  test = RunProgram(KORVANE_PROGRAM_PATH, folder.dir.path(), {"notify", "test", "mqtt"});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  // The marker is published after the test command has ended, so once the recorder shows it, any
  // offline status from the test would already be there.
  ASSERT_EQ(Publish(broker, "korvane/marker", "after the test"), 0);
  ASSERT_TRUE(recorder.WaitForOutput(Message("korvane/marker", false, "after the test")));
  EXPECT_EQ(CountOf(recorder.Output(), Message("korvane/status", true, "offline")), 0u)
      << recorder.Output();
  // SIGKILL leaves the program no chance to publish offline; only the broker's last will can.
  korvane.Signal(SIGKILL);
  korvane.WaitExit();
  // The broker says it for the program that could not.
  EXPECT_TRUE(recorder.WaitForOutput(Message("korvane/status", true, "offline"), 60000))
      << recorder.Output();
}

TEST(Mqtt, ARefusedLogonIsSaidOnceAndTheProgramStillEndsAtOnce) {
  MqttBroker broker("watcher", "pa:ss");
  ASSERT_TRUE(broker.running());
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  Folder folder(camera.Url());
  folder.Config({"set", "--program", "mqtt_url=" + broker.Url("watcher", "wrong")});
  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, folder.dir.path(), {"--headless"});
  const std::string refused = "MQTT: the broker refused the user name or password";
  ASSERT_TRUE(korvane.WaitForOutput(refused)) << korvane.Output();
  // Refused again and again (1, 2, 4, 8 s apart), until the link waits 16 s for its next try.
  korvane.WaitForOutput("never", 16000);
  korvane.Signal(SIGTERM);
  // Ends well before the link's next try.
  EXPECT_EQ(korvane.WaitExit(8000), 0) << korvane.Output();
  // Despite the repeated refusals, the message is printed exactly once.
  EXPECT_EQ(CountOf(korvane.Output(), refused), 1u) << korvane.Output();
}

}  // namespace
}  // namespace korvane
