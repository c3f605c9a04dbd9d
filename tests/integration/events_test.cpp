// The event log of the whole program: fifty detecting cameras, read while they run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/archive.h"
#include "core/settings_files.h"
#include "tests/support/korvane_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"

namespace korvane {
namespace {

using testing::BackgroundProgram;
using testing::CountOf;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFileBytes;

// Python's readers judge the output: every JSON line an object with the documented keys, the
// CSV the same columns; prints the number of rows of each.
constexpr char kReadBack[] =
    "import csv, io, json, sys\n"
    "keys = ['id', 'time', 'time_ms', 'kind', 'camera', 'camera_id', 'camera_name',\n"
    "        'difference', 'difference_threshold', 'pixel_threshold', 'reference_mode',\n"
    "        'picture_width', 'picture_height', 'box_x', 'box_y', 'box_width', 'box_height',\n"
    "        'detection_id', 'action', 'ok', 'result', 'file', 'files', 'end', 'end_ms',\n"
    "        'count']\n"
    "rows = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8')]\n"
    "assert all(list(r) == keys for r in rows), rows[:1]\n"
    "assert all(r['kind'] != 'detection' or 0 < r['difference'] <= 100 for r in rows)\n"
    "table = list(csv.DictReader(open(sys.argv[2], newline='', encoding='utf-8')))\n"
    "assert table and list(table[0]) == keys, table[:1]\n"
    "print(len(rows) > 0, len(table) > 0)\n";

TEST(EventsLog, FiftyCamerasLoseNoDetectionAndReadersReadWhileItWrites) {
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  TempDir dir, files;
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  config({"add", camera.Url(), "camera_name=cam", "use_camera_name=1", "preview_interval_s=1",
          "detection_interval_s=1", "difference_threshold=1", "detection_active=1"});
  config({"mask", "1", "--all"});
  // A long gap: a loaded sanitizer build may leave more than a minute between two detections.
  config({"set", "--program", "events_gap_s=3600"});
  // Fifty copies of it, each its own camera.
  std::string bytes = ReadFileBytes(dir.File("cameras.dat"));
  ArchiveReader archive(bytes);
  std::vector<StoredCamera> cameras = ReadCameraRecords(archive);
  ASSERT_EQ(cameras.size(), 1u);
  for (int i = 2; i <= 50; ++i) {
    cameras.push_back(cameras[0]);
    cameras.back().settings.camera_name = "cam " + std::to_string(i);
  }
  WriteFileBytes(dir.File("cameras.dat"), CameraRecordsBytes(cameras));

  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("motion detected", 60000)) << korvane.Output();
  // The writer gathers records for a moment before it writes them.
  for (int wait = 0; wait < 120; ++wait) {
    if (!RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--kind", "detection"})
             .out.empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Read while it writes: each reader sees whole rows.
  for (int round = 0; round < 3; ++round) {
    const testing::ProgramRun json =
        RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--json"});
    const testing::ProgramRun csv =
        RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--csv", "--kind", "detection"});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(csv.status, 0) << csv.err;
    WriteFileBytes(files.File("events.json"), json.out);
    WriteFileBytes(files.File("events.csv"), csv.out);
    std::string output;
    EXPECT_EQ(testing::RunPython(kReadBack,
                                 testing::ShellQuote(files.File("events.json")) + " " +
                                     testing::ShellQuote(files.File("events.csv")),
                                 output),
              0)
        << output;
    EXPECT_EQ(output, "True True\n");
  }
  // Enough detections of many cameras at once: the writer had a burst to keep up with.
  for (int more = 0; more < 600 && CountOf(korvane.Output(), "motion detected") < 300; ++more) {
    korvane.WaitForOutput("motion detected " + std::to_string(more + 2) + " of", 1000);
  }
  korvane.Signal(SIGINT);
  // It ends once the writer has written every row; in a sanitizer build the writer, which
  // makes the thumbnails, may still work through a backlog of minutes.
  ASSERT_EQ(korvane.WaitExit(300000), 0) << korvane.Output();

  const std::string output = korvane.Output();
  const size_t detections = CountOf(output, "motion detected");
  const testing::ProgramRun logged =
      RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--kind", "detection", "--json"});
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_GE(detections, 100u);
  // Each camera's detections came a second apart: one event per camera (a burst), whose
  // pictures add up to every detection.
  WriteFileBytes(files.File("detections.json"), logged.out);
  std::string bursts;
  EXPECT_EQ(testing::RunPython("import json, sys\n"
                               "rows = [json.loads(line) for line in open(sys.argv[1])]\n"
                               "print(len(rows), len({r['camera'] for r in rows}),\n"
                               "      sum(r['count'] for r in rows),\n"
                               "      all(r['time_ms'] <= r['end_ms'] for r in rows))\n",
                               testing::ShellQuote(files.File("detections.json")), bursts),
            0)
      << bursts;
  EXPECT_EQ(bursts, "50 50 " + std::to_string(detections) + " True\n");
  // Each camera's run began and ended in the log.
  const testing::ProgramRun runs = RunProgram(
      KORVANE_PROGRAM_PATH, dir.path(), {"events", "--kind", "detection_start,detection_stop"});
  EXPECT_EQ(CountOf(runs.out, "detection started"), 50u) << runs.out;
  EXPECT_EQ(CountOf(runs.out, "detection stopped"), 50u);

  // One detection in full, and its thumbnail as PIL reads it.
  const std::string first = logged.out.substr(6, logged.out.find(',') - 6);
  const testing::ProgramRun show =
      RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "show", first});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("count: "), std::string::npos) << show.out;
  const testing::ProgramRun thumbnail = RunProgram(
      KORVANE_PROGRAM_PATH, dir.path(), {"events", "thumbnail", first, files.File("t.jpg")});
  ASSERT_EQ(thumbnail.status, 0) << thumbnail.err;
  std::string size;
  ASSERT_EQ(testing::RunPython("import sys\nfrom PIL import Image\n"
                               "print(Image.open(sys.argv[1]).size)\n",
                               testing::ShellQuote(files.File("t.jpg")), size),
            0)
      << size;
  EXPECT_EQ(size, "(320, 240)\n");
}

// After a clean stop events.db alone holds every row: a copy of it without the write-ahead
// file, read by Python, has each detection the program reported.
TEST(EventsLog, AStopLeavesEveryRowInEventsDbItself) {
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  TempDir dir, copy;
  testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(),
                     {"add", camera.Url(), "preview_interval_s=1", "detection_interval_s=1",
                      "difference_threshold=1", "detection_active=1"});
  testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), {"mask", "1", "--all"});
  // A gap shorter than the pictures' interval: an event for each detection, many rows.
  testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), {"set", "--program", "events_gap_s=0"});
  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("motion detected 5 of", 60000)) << korvane.Output();
  korvane.Signal(SIGTERM);
  ASSERT_EQ(korvane.WaitExit(60000), 0) << korvane.Output();
  WriteFileBytes(copy.File("events.db"), ReadFileBytes(dir.File("events.db")));
  std::string output;
  ASSERT_EQ(testing::RunPython("import sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1])\n"
                               "print(*c.execute(\"SELECT count(*), sum(count) FROM events \"\n"
                               "                 \"WHERE kind = 'detection'\").fetchone())\n",
                               testing::ShellQuote(copy.File("events.db")), output),
            0)
      << output;
  const std::string detections = std::to_string(CountOf(korvane.Output(), "motion detected"));
  EXPECT_EQ(output, detections + " " + detections + "\n");
}

TEST(EventsLog, CommandLineSaysWhatIsWrong) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"events"}, 1, "no event log"},
      {{"events", "--since", "yesterday"}, 2, "--since takes"},
      {{"events", "--since", "2026-12-14 10:00junk"}, 2, "--since takes"},
      {{"events", "--until", "2026-12-14T10:00:5"}, 2, "--until takes"},
      {{"events", "--since", "2026-02-31"}, 2, "--since: there is no 2026-02-31"},
      {{"events", "--until", "2026-04-30 24:00"}, 2, "--until: there is no 2026-04-30 24:00"},
      {{"events", "--since", "2028-02-29T23:59:59"}, 1, "no event log"},
      {{"events", "--kind", "motion"}, 2, "unknown kind 'motion'"},
      {{"events", "--limit", "0"}, 2, "--limit takes"},
      {{"events", "show"}, 1, "no event log"},
  };
  for (const auto& c : cases) {
    const testing::ProgramRun run = RunProgram(KORVANE_PROGRAM_PATH, dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  const testing::ProgramRun help =
      RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--help"});
  EXPECT_NE(help.out.find("box_width"), std::string::npos);
}

}  // namespace
}  // namespace korvane
