// `korvane events` on a log of known rows: its filters and what its output does to the reader.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "events/event_reader.h"
#include "events/sqlite_event_log.h"
#include "tests/support/korvane_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::CountOf;
using testing::RunProgram;
using testing::TempDir;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The kinds of rows themselves; every other name a filter takes is an action's.
const std::vector<std::pair<EventKind, std::string>> kRowKinds = {
    {EventKind::kDetection, "detection"},
    {EventKind::kDetectionStart, "detection_start"},
    {EventKind::kDetectionStop, "detection_stop"},
    {EventKind::kSuppressed, "suppressed"},
    {EventKind::kDeleted, "deleted"},
    {EventKind::kCameraLost, "camera_lost"},
    {EventKind::kCameraBack, "camera_back"},
    {EventKind::kCameraFrozen, "camera_frozen"},
    {EventKind::kCameraStillLost, "camera_still_lost"},
    {EventKind::kCameraUnfrozen, "camera_unfrozen"}};

bool IsActionName(const std::string& kind) {
  if (kind == "action") return false;
  for (const auto& row_kind : kRowKinds)
    if (row_kind.second == kind) return false;
  return true;
}

// events.db in dir with one row of every kind a filter can name: the rows' own kinds, and one
// action row for each action name, each with camera name `name`; returns the action rows.
size_t WriteOneOfEachKind(const TempDir& dir, const std::string& name) {
  SqliteEventLog log(dir.File(kEventsFile), 0);
  int64_t time_ms = NowMs() - 60000;
  EventRecord record;
  record.camera = 1;
  record.camera_id = 7;
  record.camera_name = name;
  record.difference = 12.5;
  for (const auto& [kind, text] : kRowKinds) {
    record.kind = kind;
    record.time_ms = time_ms++;
    record.result = text;
    log.Log(record);
  }
  size_t actions = 0;
  for (const std::string& kind : EventKindNames()) {
    if (!IsActionName(kind)) continue;
    record.kind = EventKind::kAction;
    record.time_ms = time_ms++;
    record.action = kind;
    log.Log(record);
    ++actions;
  }
  return actions;
}

TEST(EventsCommand, EveryKindTheHelpNamesSelectsJustItsRows) {
  TempDir dir;
  const size_t actions = WriteOneOfEachKind(dir, "cam");
  const std::string help = RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--help"}).out;
  for (const std::string& kind : EventKindNames()) {
    EXPECT_NE(help.find(" " + kind), std::string::npos) << kind << " is not in the help";
    const testing::ProgramRun run =
        RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--kind", kind, "--json"});
    ASSERT_EQ(run.status, 0) << kind << ": " << run.err;
    const size_t expected = kind == "action" ? actions : 1;
    const std::string field = (IsActionName(kind) ? "\"action\":\"" : "\"kind\":\"") + kind + "\"";
    EXPECT_EQ(CountOf(run.out, "\n"), expected) << kind << ":\n" << run.out;
    EXPECT_EQ(CountOf(run.out, field), expected) << kind << ":\n" << run.out;
  }
  // Several at once, as the README shows them.
  const testing::ProgramRun several = RunProgram(
      KORVANE_PROGRAM_PATH, dir.path(), {"events", "--kind", "webhook,ntfy,mqtt,detection"});
  ASSERT_EQ(several.status, 0) << several.err;
  EXPECT_EQ(CountOf(several.out, "\n"), 4u) << several.out;
}

// Names as a camera list might hold them: a line break, terminal escapes, spreadsheet formulas.
TEST(EventsCommand, HostileNamesStayOneLineOnATerminalAndNoFormulaInASpreadsheet) {
  TempDir dir;
  const std::vector<std::string> names = {"=HYPERLINK(\"http://x/\",\"y\")",
                                          "+1+2",
                                          "-3",
                                          "@SUM(A1)",
                                          "two\nlines",
                                          "red \x1b[31m\x1b]0;title\x07 \xc2\x9b"
                                          "2J",
                                          "plain - name"};
  {
    SqliteEventLog log(dir.File(kEventsFile), 0);
    int64_t time_ms = NowMs() - 60000;
    for (const std::string& name : names) {
      // Each its own camera: detections of one camera close together are one event.
      EventRecord record;
      record.time_ms = time_ms++;
      record.camera = static_cast<int32_t>(&name - names.data()) + 1;
      record.camera_id = static_cast<uint32_t>(record.camera);
      record.camera_name = name;
      record.difference = 5;
      log.Log(record);
    }
  }
  const testing::ProgramRun text = RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(CountOf(text.out, "\n"), names.size()) << text.out;
  EXPECT_EQ(text.out.find_first_of("\x1b\x07"), std::string::npos) << text.out;
  EXPECT_EQ(CountOf(text.out, "\xc2\x9b"), 0u) << text.out;
  EXPECT_NE(text.out.find("\"two\\nlines\""), std::string::npos) << text.out;
  const testing::ProgramRun show =
      RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "show", "5"});
  EXPECT_NE(show.out.find("camera_name: two\\nlines\n"), std::string::npos) << show.out;

  // Python's csv and json: JSON keeps each name whole; CSV keeps it whole too but for a "'"
  // before a cell a spreadsheet would take for a formula.
  const testing::ProgramRun csv = RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--csv"});
  const testing::ProgramRun json =
      RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--json"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  testing::WriteFileBytes(dir.File("out.csv"), csv.out);
  testing::WriteFileBytes(dir.File("out.json"), json.out);
  std::string expected;
  for (const std::string& name : names) expected += name + '\0';
  testing::WriteFileBytes(dir.File("names"), expected);
  std::string output;
  EXPECT_EQ(testing::RunPython(
                "import csv, json, sys\n"
                "names = open(sys.argv[3], 'rb').read().decode().split('\\0')[:-1]\n"
                "rows = [json.loads(line) for line in open(sys.argv[2], encoding='utf-8')]\n"
                "assert [r['camera_name'] for r in rows] == names, rows\n"
                "table = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                "cells = [r['camera_name'] for r in table]\n"
                "assert cells == [(\"'\" if n[0] in '=+-@' else '') + n for n in names], cells\n"
                "assert all(r['time'][0].isdigit() for r in table)\n"
                "print(len(cells))\n",
                testing::ShellQuote(dir.File("out.csv")) + " " +
                    testing::ShellQuote(dir.File("out.json")) + " " +
                    testing::ShellQuote(dir.File("names")),
                output),
            0)
      << output;
  EXPECT_EQ(output, std::to_string(names.size()) + "\n");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory (KiB) of `korvane ARGS...` in folder, its output thrown away, as the
// kernel counts it for a child.
long PeakKiB(const std::string& folder, const std::string& args) {
  std::string output;
  const int status = testing::RunPython(
      "import resource, subprocess, sys\n"
      "done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n"
      "assert done.returncode == 0, done\n"
      "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
      testing::ShellQuote(KORVANE_PROGRAM_PATH) + " events --folder " +
          testing::ShellQuote(folder) + " " + args,
      output);
  return status == 0 ? std::stol(output) : -1;
}

// The listing streams: a log of 200,000 rows takes about the memory of a log of a few.
TEST(EventsCommand, ListingManyRowsTakesNoMoreMemoryThanAFew) {
  if (kSanitized) GTEST_SKIP() << "sanitizers keep freed memory";
  TempDir dir;
  WriteOneOfEachKind(dir, "cam");
  const long few_json = PeakKiB(dir.path(), "--json");
  const long few_csv = PeakKiB(dir.path(), "--csv");
  std::string output;
  ASSERT_EQ(
      testing::RunPython(
          "import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.execute('WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n'\n"
          "          ' WHERE i < 200000) INSERT INTO events (time_ms, kind, camera,'\n"
          "          ' camera_id, camera_name, difference, difference_threshold, result)'\n"
          "          ' SELECT 1700000000000 + i, \\'detection\\', 1, 7, \\'cam\\', 12.5, 10,'\n"
          "          ' \\'some words to make the row as long as a real one\\' FROM n')\n"
          "c.commit()\n",
          testing::ShellQuote(dir.File(kEventsFile)), output),
      0)
      << output;
  const long many_json = PeakKiB(dir.path(), "--json");
  const long many_csv = PeakKiB(dir.path(), "--csv --limit 150000");
  ASSERT_GT(few_json, 0);
  ASSERT_GT(few_csv, 0);
  EXPECT_LT(many_json, few_json + 16 * 1024) << few_json << " KiB for a few rows";
  EXPECT_LT(many_csv, few_csv + 16 * 1024) << few_csv << " KiB for a few rows";
}

// While Korvane moves a damaged log aside and starts a new one, a reader waits for the new one
// instead of saying there is none.
TEST(EventsCommand, AReaderDuringAMoveAsideReadsTheNewLog) {
  TempDir dir;
  testing::WriteFileBytes(dir.File(std::string(kEventsFile) + ".broken-20261214-100000"), "x");
  testing::BackgroundProgram reader(KORVANE_PROGRAM_PATH, dir.path(), {"events"});
  // The reader finds no log at first (it is quick to start), then the new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    // Made whole beside it and then put in place, so that a reader slow to start (a sanitizer
    // build) never meets a log whose row is still being written.
    SqliteEventLog log(dir.File("new.db"), 0);
    EventRecord record;
    record.time_ms = NowMs();
    record.camera = 3;
    record.camera_name = "door";
    log.Log(record);
  }
  ASSERT_EQ(std::rename(dir.File("new.db").c_str(), dir.File(kEventsFile).c_str()), 0);
  EXPECT_EQ(reader.WaitExit(), 0) << reader.Output();
  EXPECT_NE(reader.Output().find("camera 3 \"door\"  motion"), std::string::npos)
      << reader.Output();
}

}  // namespace
}  // namespace korvane
