// Camera health end to end: the real headless program watching the demo camera, which is
// stopped and started again on the same port; the alerts judged by aiosmtpd, a webhook server,
// Python's email, json and PIL, sqlite3 and the files the program wrote.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/list_file.h"
#include "tests/support/http_recorder.h"
#include "tests/support/korvane_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::BackgroundProgram;
using testing::CountOf;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFileBytes;

// The two mails: subject, and the attached picture's size as PIL reads it (or "none").
constexpr char kReadMails[] =
    "import email, io, sys\n"
    "from email import policy\n"
    "from PIL import Image\n"
    "for path in sys.argv[1:]:\n"
    "    msg = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)\n"
    "    pictures = [p for p in msg.iter_attachments()]\n"
    "    sizes = [Image.open(io.BytesIO(p.get_content())).size for p in pictures]\n"
    "    body = msg.get_body(('plain',)).get_content().strip()\n"
    "    print(msg['Subject'], '|', sizes or 'none', '|', body.split(': ', 1)[1].split(' ')[1])\n";

// Health rows and the action rows that ran for them.
constexpr char kReadEvents[] =
    "import sqlite3, sys\n"
    "db = sqlite3.connect(sys.argv[1])\n"
    "for kind, result, id in db.execute(\"SELECT kind, result, id FROM events \"\n"
    "                                   \"WHERE kind LIKE 'camera_%' ORDER BY id\"):\n"
    "    actions = sorted((a, ok) for a, ok in db.execute(\n"
    "        'SELECT action, ok FROM events WHERE detection_id = ?', (id,)))\n"
    "    print(kind, result.split(' ')[0], actions)\n";

// Starts a demo camera, a mail server and a webhook recorder, and configures one camera in a temp
// dir. It then runs the headless program, stops the camera until the program reports it lost, and
// restarts it until the program reports it back. Finally it checks that the output, the protocol
// file, mail, health program, event log and webhook each saw each change once.
TEST(CameraHealth, StoppedAndRestartedCameraIsLostOnceAndBackOnce) {
  auto camera = std::make_unique<testing::TestcamProcess>(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera->running());
  // The port is kept so that the restarted demo camera answers at the URL the configured camera
  // fetches from.
  const int port = camera->port();
  testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.running());
  testing::HttpRecorder webhook;
  ASSERT_TRUE(webhook.running());
  TempDir dir;
  // Each call runs the program once with these arguments on the temp dir, before the background
  // run reads what they stored.
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  ASSERT_TRUE(SaveListBox({"watch@korvane.test"}, dir.File("address.dat")).ok());
  // The health program appends one pipe-separated line of its environment per alert. The waits and
  // checks below count and parse these lines.
  WriteFileBytes(dir.File("health.sh"),
                 "printf '%s|%s|%s|%s\\n' \"$KORVANE_EVENT\" \"$KORVANE_CAMERA\" "
                 "\"$KORVANE_CAMERA_NAME\" \"$KORVANE_SINCE\" >> health_env.txt\n");
  // Short health limits keep both alerts well inside the 30000 ms waits below.
  config({"add", camera->Url(), "camera_name=Door", "use_camera_name=1", "preview_interval_s=1",
          "detection_interval_s=1", "difference_threshold=100", "detection_active=1",
          "action_protocol=1", "protocol_file=door.txt", "protocol_each_test=1", "action_email=1",
          "smtp_host=" + smtp.HostAndPort(), "email_address_file=address.dat", "health_alerts=1",
          "lost_after_failures=2", "lost_after_s=3", "back_after_s=2"});
  config({"set", "--program", "health_program=/bin/sh health.sh",
          "webhook_url=" + webhook.Url("/hook")});
  config({"mask", "1", "--all"});

  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  // A good picture first: the lost mail carries it.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        // A protocol line of a motion test shows a picture was fetched before the camera goes
        // away.
        return ReadFileBytes(dir.File("door.txt")).find("Motion tested:") != std::string::npos;
      },
      30000))
      << korvane.Output();
  camera->Stop();
  ASSERT_TRUE(korvane.WaitForOutput("camera lost", 30000)) << korvane.Output();
  // A new demo process on the saved port is how the camera comes back.
  camera = std::make_unique<testing::TestcamProcess>(
      KORVANE_TESTCAM_PATH, std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_TRUE(camera->running());
  ASSERT_TRUE(korvane.WaitForOutput("camera back", 30000)) << korvane.Output();
  // Each channel is awaited on its own before SIGTERM, since the "camera back" line alone does not
  // show that mail, health program and webhook are done.
  ASSERT_TRUE(testing::WaitUntil([&] { return smtp.Mails().size() >= 2; }, 30000));
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return CountOf(ReadFileBytes(dir.File("health_env.txt")), "\n") >= 2; }, 30000));
  ASSERT_TRUE(testing::WaitUntil([&] { return webhook.Requests().size() >= 2; }, 30000));
  // SIGTERM ends the headless run, and it must exit with status 0 before its output is read in
  // full.
  korvane.Signal(SIGTERM);
  ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();

  // One line per change on standard output.
  const std::string output = korvane.Output();
  EXPECT_EQ(CountOf(output, "\"Door\": camera lost: no picture since "), 1u) << output;
  // The stopped camera refuses connections, and that reason shows once, beside the single lost
  // line.
  EXPECT_EQ(CountOf(output, "(refused)"), 1u) << output;
  EXPECT_EQ(CountOf(output, "\"Door\": camera back after "), 1u) << output;

  const std::string protocol = ReadFileBytes(dir.File("door.txt"));
  // Each health change is also written once to the camera's protocol file, at the start of a line.
  EXPECT_EQ(CountOf(protocol, "\ncamera lost: no picture since "), 1u) << protocol;
  EXPECT_EQ(CountOf(protocol, "\ncamera back after "), 1u) << protocol;

  const std::vector<std::string> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 2u);
  std::string read;
  // For each mail, kReadMails prints the subject, the attachment sizes and the second word after
  // the body's first ": ", giving "lost:" for the lost mail and "back" for the back mail.
  ASSERT_EQ(
      testing::RunPython(kReadMails,
                         testing::ShellQuote(mails[0]) + " " + testing::ShellQuote(mails[1]), read),
      0)
      << read;
  // The demo camera's pictures are 640 x 480.
  EXPECT_EQ(read,
            "Camera Door lost | [(640, 480)] | lost:\n"
            "Camera Door back | none | back\n");

  const std::string env = ReadFileBytes(dir.File("health_env.txt"));
  // The first 12 characters cover the lost line up to its since field, and the back line's since
  // field must begin with "20".
  EXPECT_EQ(env.substr(0, 12), "lost|1|Door|") << env;
  EXPECT_NE(env.find("\nback|1|Door|20"), std::string::npos) << env;

  // kReadEvents lists each camera_ row with the first word of its result and the sorted (action,
  // ok) pairs of rows whose detection_id is that row's id.
  ASSERT_EQ(testing::RunPython(kReadEvents, testing::ShellQuote(dir.File("events.db")), read), 0)
      << read;
  EXPECT_EQ(read,
            "camera_lost refused [('email', 1), ('program', 1), ('webhook', 1)]\n"
            "camera_back after [('email', 1), ('program', 1), ('webhook', 1)]\n");

  // The webhook heard of each change once, naming the event log's row of it.
  ASSERT_EQ(webhook.Requests().size(), 2u);
  // webhook.Read runs this with the recorded request as req. A health event carries no
  // "difference", so that test prints False.
  const char* event = R"PY(
import json
e = json.loads(req["body"])
print(e["event"], e["camera"], e["camera_name"], e["event_id"] > 0, "difference" in e)
)PY";
  EXPECT_EQ(webhook.Read(1, event) + webhook.Read(2, event),
            "lost 1 Door True False\nback 1 Door True False\n");
}

// What each camera was told, in order, from the webhook's requests: "Door:lost Door:back ...".
std::string WebhookEvents(const testing::HttpRecorder& webhook) {
  const char* event = R"PY(
import json
e = json.loads(req["body"])
print(e["camera_name"] + ":" + e["event"], end=" ")
)PY";
  // Requests are numbered from 1, so i runs from 1 up to the count inclusive.
  std::string seen;
  for (size_t i = 1; i <= webhook.Requests().size(); ++i) {
    seen += webhook.Read(static_cast<int>(i), event);
  }
  return seen;
}

// A restart is no change: a camera lost (or frozen) when Korvane stopped is not told again when
// it starts, and is told when it comes back (or moves). Beside each, a camera watched only from
// the second start with slower limits: once it is told, the first would have been told too.
TEST(CameraHealth, RestartTellsOnlyWhatChanged) {
  // Door and Yard fetch from one demo camera, and Still and Stuck from a --still one. In the first
  // run only Door and Still have health alerts, and Yard and Stuck get theirs just before the
  // second run.
  auto camera = std::make_unique<testing::TestcamProcess>(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera->running());
  const int port = camera->port();
  auto still = std::make_unique<testing::TestcamProcess>(KORVANE_TESTCAM_PATH,
                                                         std::vector<std::string>{"--still"});
  ASSERT_TRUE(still->running());
  testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.running());
  testing::HttpRecorder webhook;
  ASSERT_TRUE(webhook.running());
  TempDir dir;
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  ASSERT_TRUE(SaveListBox({"watch@korvane.test"}, dir.File("address.dat")).ok());
  // The fast limits shared by Door and Still. Door adds mail on top, so it is the only camera that
  // mails.
  const std::vector<std::string> fast = {"health_alerts=1", "lost_after_failures=2",
                                         "lost_after_s=3", "back_after_s=2",
                                         "frozen_after_pictures=3"};
  const auto add = [&](const std::string& url, const std::string& name,
                       std::vector<std::string> more) {
    std::vector<std::string> args = {"add",
                                     url,
                                     "camera_name=" + name,
                                     "use_camera_name=1",
                                     "preview_interval_s=1",
                                     "preview_active=1"};
    args.insert(args.end(), more.begin(), more.end());
    config(args);
  };
  std::vector<std::string> door = fast;
  door.insert(door.end(), {"action_email=1", "smtp_host=" + smtp.HostAndPort(),
                           "email_address_file=address.dat"});
  add(camera->Url(), "Door", door);
  add(camera->Url(), "Yard", {});
  add(still->Url(), "Still", fast);
  add(still->Url(), "Stuck", {});
  // The webhook is set for the whole program, so every camera with health alerts reaches it.
  config({"set", "--program", "webhook_url=" + webhook.Url("/hook")});

  {
    BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
    ASSERT_TRUE(korvane.WaitForOutput("\"Still\": camera frozen", 30000)) << korvane.Output();
    // Door is stopped only once Still is frozen, so the first run ends with Door lost and Still
    // frozen: two webhook requests and one mail.
    camera->Stop();
    ASSERT_TRUE(korvane.WaitForOutput("\"Door\": camera lost", 30000)) << korvane.Output();
    ASSERT_TRUE(testing::WaitUntil([&] { return webhook.Requests().size() >= 2; }, 30000));
    ASSERT_TRUE(testing::WaitUntil([&] { return smtp.Mails().size() >= 1; }, 30000));
    korvane.Signal(SIGTERM);
    ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();
  }
  // Cameras 2 and 4 are Yard and Stuck, in adding order. They now get health alerts with slower
  // limits than Door and Still, for example 4 failures and 8 s against 2 and 3.
  config(
      {"set", "2", "health_alerts=1", "lost_after_failures=4", "lost_after_s=8", "back_after_s=2"});
  config({"set", "4", "health_alerts=1", "frozen_after_pictures=6"});

  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  // Yard lost and Stuck frozen under the slower limits show that Door and Still, unchanged since
  // the first run, would have been reported by now if the restart counted as a change.
  ASSERT_TRUE(korvane.WaitForOutput("\"Yard\": camera lost", 30000)) << korvane.Output();
  ASSERT_TRUE(korvane.WaitForOutput("\"Stuck\": camera frozen", 30000)) << korvane.Output();
  // Bringing the port back makes both Door and Yard, which share that camera, report back.
  camera = std::make_unique<testing::TestcamProcess>(
      KORVANE_TESTCAM_PATH, std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_TRUE(camera->running());
  ASSERT_TRUE(korvane.WaitForOutput("\"Door\": camera back", 30000)) << korvane.Output();
  ASSERT_TRUE(korvane.WaitForOutput("\"Yard\": camera back", 30000)) << korvane.Output();
  // Six requests in all: Still frozen and Door lost from the first run, then Yard lost, Stuck
  // frozen, Door back and Yard back.
  ASSERT_TRUE(testing::WaitUntil([&] { return webhook.Requests().size() >= 6; }, 30000));
  ASSERT_TRUE(testing::WaitUntil([&] { return smtp.Mails().size() >= 2; }, 30000));
  korvane.Signal(SIGTERM);
  ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();

  const std::string output = korvane.Output();
  // Door stayed lost and Still stayed frozen across the restart, so neither may be announced
  // again.
  EXPECT_EQ(CountOf(output, "\"Door\": camera lost"), 0u) << output;
  EXPECT_EQ(CountOf(output, "\"Still\": camera frozen"), 0u) << output;
  // The back after a restart counts from the lost alert, the oldest time the log keeps.
  EXPECT_EQ(CountOf(output, "\"Door\": camera back after "), 1u) << output;

  // Each channel heard of each change once: the webhook, the mails and the event rows.
  std::string seen = WebhookEvents(webhook);
  // Regroups the webhook events by camera in the listed order while keeping each camera's own
  // order, so the check does not depend on how the cameras interleave.
  std::string by_camera;
  for (const char* name : {"Door", "Yard", "Still", "Stuck"}) {
    size_t at = 0;
    while ((at = seen.find(std::string(name) + ":", at)) != std::string::npos) {
      // Each event printed by WebhookEvents ends in a space, so end always finds the end of the
      // current event.
      const size_t end = seen.find(' ', at);
      by_camera += seen.substr(at, end - at) + " ";
      at = end;
    }
  }
  EXPECT_EQ(by_camera, "Door:lost Door:back Yard:lost Yard:back Still:frozen Stuck:frozen ")
      << seen;
  const std::vector<std::string> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 2u);
  std::string read;
  // Only Door mails, so the two mails across both runs are its lost and back, in that order.
  ASSERT_EQ(
      testing::RunPython("import email, sys\n"
                         "for path in sys.argv[1:]:\n"
                         "    print(email.message_from_bytes(open(path, 'rb').read())"
                         "['Subject'])\n",
                         testing::ShellQuote(mails[0]) + " " + testing::ShellQuote(mails[1]), read),
      0)
      << read;
  EXPECT_EQ(read, "Camera Door lost\nCamera Door back\n");
  // Rows are ordered by camera id and then row id, so each camera's changes appear in the order
  // they were logged.
  ASSERT_EQ(testing::RunPython("import sqlite3, sys\n"
                               "db = sqlite3.connect(sys.argv[1])\n"
                               "for name, kind in db.execute(\"SELECT camera_name, kind FROM \"\n"
                               "    \"events WHERE kind LIKE 'camera_%' ORDER BY camera, id\"):\n"
                               "    print(name, kind)\n",
                               testing::ShellQuote(dir.File("events.db")), read),
            0)
      << read;
  EXPECT_EQ(read,
            "Door camera_lost\nDoor camera_back\nYard camera_lost\nYard camera_back\n"
            "Still camera_frozen\nStuck camera_frozen\n");
}

}  // namespace
}  // namespace korvane
