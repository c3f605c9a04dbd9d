// A camera whose address carries a user, a password and a secret in its query, and no name:
// what Korvane tells others (webhook, event log, its own output) never holds the secrets.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/http_recorder.h"
#include "tests/support/korvane_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::TempDir;

// Every row of events.db, as Python's sqlite3 reads it.
constexpr char kAllRows[] =
    "import sqlite3, sys\n"
    "db = sqlite3.connect(sys.argv[1])\n"
    "for row in db.execute('SELECT * FROM events'):\n"
    "    print(row)\n";

TEST(Secrets, AnAddressShownAsTheCameraNameGoesOutWithoutItsSecrets) {
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  testing::HttpRecorder webhook;
  ASSERT_TRUE(webhook.running());
  TempDir dir;
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  std::string url = camera.Url("/snap.jpg?user=admin&pwd=Query5ecret");
  url.insert(url.find("://") + 3, "admin:Pass5ecret@");
  config({"add", url, "preview_interval_s=1", "detection_interval_s=1", "difference_threshold=1",
          "detection_active=1"});
  config({"mask", "1", "--all"});
  config({"set", "--program", "webhook_url=" + webhook.Url("/hook")});

  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("motion detected", 60000)) << korvane.Output();
  ASSERT_TRUE(testing::WaitUntil([&] { return !webhook.Requests().empty(); }, 30000));
  korvane.Signal(SIGTERM);
  ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();

  const std::string body = webhook.Read(1, "print(json.loads(req['body'])['camera_name'])");
  EXPECT_EQ(body.find("5ecret"), std::string::npos) << body;
  EXPECT_NE(body.find("***@127.0.0.1"), std::string::npos) << body;
  std::string rows;
  ASSERT_EQ(testing::RunPython(kAllRows, testing::ShellQuote(dir.File("events.db")), rows), 0)
      << rows;
  EXPECT_NE(rows.find("pwd=***"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("5ecret"), std::string::npos) << rows;
  EXPECT_EQ(korvane.Output().find("5ecret"), std::string::npos) << korvane.Output();
  const testing::ProgramRun list =
      testing::RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"config", "list"});
  EXPECT_EQ(list.out.find("5ecret"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace korvane
