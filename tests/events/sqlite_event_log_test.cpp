// events.db: the writer thread, thumbnails, and files it cannot use.

#include "events/sqlite_event_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "tests/support/file_size_limit.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Builds a detection for the given camera and time. camera_id is 10 + camera, so camera 1 gets id
// 11, the same id File() uses. Difference 12.5 against threshold 10 and box x 8 are what rows read
// back show unless a test overrides them, as in the held-back and burst tests.
EventRecord Detection(int camera, int64_t time_ms) {
  EventRecord record;
  record.kind = EventKind::kDetection;
  record.time_ms = time_ms;
  record.camera = camera;
  record.camera_id = 10 + camera;
  record.camera_name = "cam " + std::to_string(camera);
  record.difference = 12.5;
  record.difference_threshold = 10;
  record.box = {8, 4, 40, 20};
  return record;
}

// What Python's sqlite3 reads of the events table, one line per row.
std::string PythonRows(const std::string& path, const std::string& columns) {
  std::string output;
  // Reads the rows back through Python's sqlite3, a separate reader from the one that wrote them.
  // The column list is passed as an argument and spliced into the SELECT, so expressions such as
  // count(*) or max(id) work as well as plain columns.
  const int status = testing::RunPython(
      "import sqlite3, sys\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "for row in c.execute('SELECT ' + sys.argv[2] + ' FROM events ORDER BY id'):\n"
      "    print(*row)\n",
      testing::ShellQuote(path) + " " + testing::ShellQuote(columns), output);
  // On a non-zero exit the error text is returned in place of rows, so a failed EXPECT_EQ shows
  // why Python failed.
  return status == 0 ? output : "python failed: " + output;
}

// Names of moved-aside logs in the folder. rfind with position 0 only tests the prefix. The -wal
// and -shm companions a moved-aside WAL database can have are left out, so each moved-aside log
// counts once.
std::vector<std::string> BrokenFiles(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("events.db.broken-", 0) == 0 && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

// A written-file record of size 5 for camera 1, id 11. A detection_id of 0 is how these tests log
// a file that belongs to no detection.
WrittenFile File(const std::string& path, int64_t detection_id) {
  WrittenFile file;
  file.path = path;
  file.stamp.size = 5;
  file.camera = 1;
  file.camera_id = 11;
  file.detection_id = detection_id;
  return file;
}

// The files table as Python reads it: path, and with a kept one among them, kept and detection.
std::string FilesIn(const std::string& path) {
  std::string output;
  // Prints only the path column unless some row has kept set; then it prints path, kept and
  // detection_id. For example, a single unkept file gives "/pictures/a.jpg\n".
  const int status = testing::RunPython(
      "import sqlite3, sys\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "rows = c.execute('SELECT path, kept, detection_id FROM files ORDER BY path').fetchall()\n"
      "wide = any(r[1] for r in rows)\n"
      "for row in rows:\n"
      "    print(*(row if wide else row[:1]))\n",
      testing::ShellQuote(path), output);
  return status == 0 ? output : "python failed: " + output;
}

// A real events.db of some rows, for cutting short.
std::string SomeDatabaseBytes(const TempDir& dir) {
  {
    // The inner block closes the log, so its writes are finished before the bytes are read. 2000
    // rows give a file large enough that a third of it is cut through the middle of its data.
    SqliteEventLog log(dir.File("full.db"), 0);
    for (int i = 0; i < 2000; ++i) log.Log(Detection(1, 1000 + i));
  }
  return ReadFileBytes(dir.File("full.db"));
}

TEST(SqliteEventLog, AFileItCannotUseIsMovedAsideAndANewOneTakesTheEvents) {
  TempDir scratch;
  const std::string database = SomeDatabaseBytes(scratch);
  // Makes sure the cut-short case really removes a sizeable part of a real database.
  ASSERT_GT(database.size(), 40000u);
  // 9000 bytes of an arithmetic pattern with no SQLite header. Each case below gives a way to
  // spoil the path and a phrase the single message must contain.
  std::string random(9000, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 7919 % 251);
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* said;
  } cases[] = {
      {"random bytes", [&](const std::string& p) { WriteFileBytes(p, random); }, "not a database"},
      {"cut short",
       [&](const std::string& p) { WriteFileBytes(p, database.substr(0, database.size() / 3)); },
       "malformed"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "folder"},
      {"another program's database",
       [](const std::string& p) {
         // A valid SQLite file with no events table of this program's, so it is taken for another
         // program's database.
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "another program's"},
      {"a newer layout",
       [](const std::string& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         // An events table marked user_version 9, above the layout this log writes (3, as the
         // pruning test reads back).
         sqlite3_exec(db, "CREATE TABLE events(id); PRAGMA user_version=9", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       },
       "newer Korvane"},
  };
  // Each case gets a fresh folder, so exactly one broken-off file and one message are expected per
  // case.
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("events.db");
    c.make(path);
    std::vector<std::string> messages;
    {
      SqliteEventLog log(path, 0);
      // Log returns the row id. Ids 1 and 2 show that events go into a new, empty log rather than
      // the spoiled file.
      EXPECT_EQ(log.Log(Detection(1, 5000)), 1) << c.what;
      EXPECT_EQ(log.Log(Detection(2, 6000)), 2) << c.what;
      // Flush returns only after the writer thread has tried the write, so the message about the
      // bad file is there to be taken.
      log.Flush();
      messages = log.TakeMessages();
    }
    EXPECT_EQ(PythonRows(path, "id, camera, kind"), "1 1 detection\n2 2 detection\n") << c.what;
    ASSERT_EQ(messages.size(), 1u) << c.what << messages[0] << "|" << messages.back();
    const std::vector<std::string> broken = BrokenFiles(dir);
    ASSERT_EQ(broken.size(), 1u) << c.what;
    EXPECT_NE(messages[0].find(c.said), std::string::npos) << messages[0];
    // The message names the file the old log was moved to, so it can be found.
    EXPECT_NE(messages[0].find(broken[0]), std::string::npos) << messages[0];
  }
}

// Another program holding the file (a tool's long transaction) is waited for: the events wait
// and go into the same file once it lets go, which keeps every record of files written.
TEST(SqliteEventLog, AFileHeldByAnotherProgramIsWaitedForNotMovedAside) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  {
    // Leaves a file record in the log, to check later that it is still in the same file.
    SqliteEventLog first(path, 0);
    first.LogFile(File("/pictures/a.jpg", 0));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // An exclusive transaction on a second connection keeps the log's own writes from getting in.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> messages;
  {
    SqliteEventLog log(path, 0);
    log.Log(Detection(3, 7000));
    log.Flush();  // back once the write found the file held
    messages = log.TakeMessages();
    // The lock is released while the log still lives. Its destructor then writes the waiting
    // detection into this same file.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(other);
  EXPECT_EQ(PythonRows(path, "camera, camera_name"), "3 cam 3\n");
  EXPECT_EQ(FilesIn(path), "/pictures/a.jpg\n");
  // No moved-aside file: a busy file is waited for, not treated as unusable.
  EXPECT_TRUE(BrokenFiles(dir).empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("held by another program"), std::string::npos) << messages[0];
}

// A log Korvane can't use is moved aside, but the files it recorded stay Korvane's to delete:
// their records come along into the new log (here one of a newer Korvane, after a downgrade).
TEST(SqliteEventLog, ALogMovedAsideHandsOnItsFileRecords) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  {
    SqliteEventLog first(path, 0);
    // A kept detection and a file tied to it, plus a file tied to none. Both file records must
    // follow into the new log.
    const int64_t kept = first.Log(Detection(1, 1000));
    first.SetKeep(kept, true);
    first.LogFile(File("/pictures/kept.jpg", kept));
    first.LogFile(File("/pictures/b.jpg", 0));
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Raising user_version to 9 makes the log look like one of a newer layout, so the next open
  // moves it aside.
  sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::vector<std::string> messages;
  {
    SqliteEventLog log(path, 0);
    log.Log(Detection(2, 2000));
    log.Flush();
    messages = log.TakeMessages();
  }
  EXPECT_EQ(BrokenFiles(dir).size(), 1u);
  // Both records arrive, and kept.jpg keeps its kept mark. Its detection_id is None because the
  // detection itself stays in the moved-aside file.
  EXPECT_EQ(FilesIn(path), "/pictures/b.jpg 0 None\n/pictures/kept.jpg 1 None\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("2 files"), std::string::npos) << messages[0];
}

// events.db deleted (or another file put in its place) while Korvane runs: noticed at the next
// write, said once, and a new log started that still knows the files Korvane wrote.
TEST(SqliteEventLog, ALogDeletedWhileRunningIsStartedAgain) {
  // The same log object stays open while its file is removed, or removed and replaced by an empty
  // file.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    TempDir dir;
    const std::string path = dir.File("events.db");
    SqliteEventLog log(path, 0);
    log.LogFile(File("/pictures/a.jpg", 0));
    log.Log(Detection(1, 1000));
    log.Flush();
    std::filesystem::remove(path);
    if (replaced) WriteFileBytes(path, "");
    // This write is where the log finds its file gone or changed.
    log.Log(Detection(2, 2000));
    log.Flush();
    const std::vector<std::string> messages = log.TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("deleted or replaced"), std::string::npos) << messages[0];
    // Only the new detection is there, and its id is 2, not 1: numbering carries on in the new
    // log.
    EXPECT_EQ(PythonRows(path, "id, camera"), "2 2\n");
    // The file record from before the removal is carried into the new log.
    EXPECT_EQ(FilesIn(path), "/pictures/a.jpg\n");
  }
}

// A symbolic link in the log's place is never followed: the link is moved aside, its target
// stays as it was (content and mode), and a new log of our own takes the events.
TEST(SqliteEventLog, ALinkInPlaceOfTheLogIsNotFollowed) {
  TempDir dir;
  const std::string target = dir.File("target");
  const std::string path = dir.File("events.db");
  // The folder is shared by both rounds, so leftovers of the previous round are removed first.
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty target" : "a log as target");
    std::filesystem::remove(path);
    std::filesystem::remove(target);
    if (empty) {
      WriteFileBytes(target, "");
    } else {
      // A genuine log as the link's target, to show that even a usable log behind a link is not
      // written through it.
      SqliteEventLog other(target, 0);
      other.Log(Detection(9, 1000));
    }
    // A known mode, so a later check can tell whether anything touched the target's mode.
    chmod(target.c_str(), 0644);
    const std::string before = ReadFileBytes(target);
    // The link takes the log's place and points at the target.
    std::filesystem::create_symlink(target, path);
    std::vector<std::string> messages;
    {
      SqliteEventLog log(path, 0);
      log.Log(Detection(1, 2000));
      log.Flush();
      messages = log.TakeMessages();
    }
    // The target's bytes and mode are unchanged after the log has run.
    EXPECT_EQ(ReadFileBytes(target), before);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // lstat looks at the path itself: it is now a regular file, so the link was replaced rather
    // than followed.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(PythonRows(path, "camera"), "1\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("symbolic link"), std::string::npos) << messages[0];
    // The moved-aside entry is the link itself. Removing it keeps the next round's count of broken
    // files to its own.
    for (const std::string& name : BrokenFiles(dir)) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name))) << name;
      std::filesystem::remove(dir.File(name));
    }
  }
}

TEST(SqliteEventLog, AFullDiskKeepsEventsWaitingWithOneMessage) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  // Held by pointer so the log can be closed once the size limit has ended.
  std::unique_ptr<SqliteEventLog> log = std::make_unique<SqliteEventLog>(path, 0);
  const size_t size = std::filesystem::file_size(path);
  {
    // While limit lives, the log can't grow past its present size, so each of the three batches
    // fails.
    testing::FileSizeLimit limit(size);
    // Each batch fails while the disk stays full; the records wait, in order.
    for (int i = 0; i < 3; ++i) {
      // 3 batches of 200 give 600 waiting records.
      for (int k = 0; k < 200; ++k) log->Log(Detection(1, 1000 * i + k));
      log->Flush();
    }
    const std::vector<std::string> messages = log->TakeMessages();
    // Three failed writes still give a single message.
    ASSERT_EQ(messages.size(), 1u) << messages[0] << "|" << messages[1];
    EXPECT_NE(messages[0].find("full"), std::string::npos) << messages[0];
  }
  // Room again: the next write takes every waiting record along.
  log->Log(Detection(2, 9000));
  // Closing the log flushes the waiting records, now that there is room.
  log.reset();
  // 600 waiting records plus the one logged after the limit make 601. Distinct ids and max id 601
  // show none was lost or written twice, and max camera 2 shows the last one arrived.
  EXPECT_EQ(PythonRows(path, "count(*), count(DISTINCT id), max(id), max(camera)"),
            "601 601 601 2\n");
  EXPECT_TRUE(BrokenFiles(dir).empty());
}

TEST(SqliteEventLog, ALogOpenedOnAFullDiskWaitsForRoomAndIsNeverMovedAside) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  {
    // An existing log with one row, so the next open is a reopen.
    SqliteEventLog log(path, 0);
    log.Log(Detection(1, 1000));
  }
  std::vector<std::string> messages;
  std::unique_ptr<SqliteEventLog> log;
  {
    // Not a byte more: not even the shared-memory index a reopened log needs.
    testing::FileSizeLimit limit(0);
    log = std::make_unique<SqliteEventLog>(path, 0);
    log->Log(Detection(2, 2000));
    log->Flush();
    messages = log->TakeMessages();
  }
  log->Log(Detection(3, 3000));
  log.reset();
  EXPECT_TRUE(BrokenFiles(dir).empty());
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  EXPECT_NE(messages[0].find("is full or failing"), std::string::npos) << messages[0];
  // The row from before and the two logged after the reopen, cameras 1 to 3, all in the one file.
  EXPECT_EQ(PythonRows(path, "count(*), min(camera), max(camera)"), "3 1 3\n");
}

// What waits while the disk is full is bounded: thumbnails wait as JPEGs, the oldest events
// beyond the count are dropped, and a stop still full says how many were lost in all.
TEST(SqliteEventLog, WhatWaitsForAFullDiskIsBoundedAndWhatIsLostIsCounted) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  auto log = std::make_unique<SqliteEventLog>(path, 0);
  // From here the log can't grow, so the first write fails and its record waits.
  testing::FileSizeLimit limit(std::filesystem::file_size(path));
  // A 320x240 small picture of level 90, taken from a 640x480 picture.
  auto source = std::make_shared<ThumbnailSource>();
  source->small.width = 320;
  source->small.height = 240;
  source->small.pixels.assign(320 * 240 * 3, 90);
  source->picture_width = 640;
  source->picture_height = 480;
  EventRecord first = Detection(1, 1000);
  first.thumbnail = source;
  log->Log(first);
  log->Flush();  // the write failed: it waits
  // A waiting thumbnail gives up its raw pixels and keeps a JPEG. FF D8 are the JPEG
  // start-of-image bytes.
  EXPECT_FALSE(source->small.HasData());
  ASSERT_GE(source->jpeg.size(), 2u);
  EXPECT_EQ(source->jpeg[0], 0xFF);
  EXPECT_EQ(source->jpeg[1], 0xD8);
  // kMaxQueue + 500 more events on top of the first make kMaxQueue + 501 waiting, 501 over the
  // bound.
  constexpr size_t kMore = SqliteEventLog::kMaxQueue + 500;
  for (size_t i = 0; i < kMore; ++i) log->Log(Detection(2, 2000));
  ::testing::internal::CaptureStderr();
  log.reset();
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The count covers every event that never reached the file, dropped or not: kMore + 1.
  EXPECT_NE(said.find(std::to_string(kMore + 1) + " events could not be written"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("501 of them dropped"), std::string::npos) << said;
}

// A log that can't be made at first (its folder is missing) is tried again, not given up.
TEST(SqliteEventLog, ALogThatCantBeMadeIsTriedAgain) {
  TempDir dir;
  // The folder doesn't exist yet, so the log cannot be made at first.
  const std::string path = dir.File("later/events.db");
  std::vector<std::string> messages;
  {
    SqliteEventLog log(path, 0);
    log.Log(Detection(1, 1000));
    log.Flush();
    messages = log.TakeMessages();
    // The folder appears while the log runs. The next write, or the destructor, makes the log and
    // writes both waiting rows.
    std::filesystem::create_directory(dir.File("later"));
    log.Log(Detection(2, 2000));
  }
  EXPECT_EQ(PythonRows(path, "id, camera"), "1 1\n2 2\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("tried again"), std::string::npos) << messages[0];
}

TEST(SqliteEventLog, ActionsAddTheirFilesToTheirDetectionAndOldRowsArePruned) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  // Wall-clock milliseconds, the same scale as time_ms and as the 30-day retention compared
  // against it.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  {
    SqliteEventLog log(path, 0);
    // With retention 0 this old row is kept when it is written.
    log.Log(Detection(1, now - 40LL * 86400000));  // 40 days old
  }
  {
    // A retention of 30 days prunes the 40-day-old row, so only the new rows remain. The new
    // detection is id 2.
    SqliteEventLog log(path, 30);
    const int64_t detection = log.Log(Detection(1, now));
    // Each action's file is added to its detection, joined by a newline: 'a.jpg\nb.avi'. The
    // action rows keep an empty files column.
    for (const char* file : {"a.jpg", "b.avi"}) {
      EventRecord action;
      action.kind = EventKind::kAction;
      action.time_ms = now;
      action.detection_id = detection;
      action.action = "picture";
      action.file = file;
      log.Log(action);
    }
    // A failed action keeps ok 0 and the receiver's reply as its result.
    EventRecord failed;
    failed.kind = EventKind::kAction;
    failed.detection_id = detection;
    failed.action = "email";
    failed.ok = false;
    failed.result = "receiver refused: 550 no such user";
    failed.time_ms = now;
    log.Log(failed);
  }
  std::string output;
  ASSERT_EQ(testing::RunPython("import sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1])\n"
                               "print(c.execute('PRAGMA user_version').fetchone()[0],\n"
                               "      c.execute('PRAGMA journal_mode').fetchone()[0])\n"
                               "for row in c.execute('SELECT id, kind, action, ok, result, "
                               "files, detection_id FROM events ORDER BY id'):\n"
                               "    print(repr(row))\n",
                               testing::ShellQuote(path), output),
            0)
      << output;
  // Layout version 3 in WAL mode, the detection's id 1 pruned, and three action rows pointing at
  // detection 2.
  EXPECT_EQ(output,
            "3 wal\n"
            "(2, 'detection', None, None, None, 'a.jpg\\nb.avi', None)\n"
            "(3, 'action', 'picture', 1, '', '', 2)\n"
            "(4, 'action', 'picture', 1, '', '', 2)\n"
            "(5, 'action', 'email', 0, 'receiver refused: 550 no such user', '', 2)\n");
}

// A log of the first layout (before files and keep marks) is taken up with its rows; a kept
// detection outlives pruning.
TEST(SqliteEventLog, AnOlderLayoutIsTakenUpAndKeptEventsAreNotPruned) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  {
    SqliteEventLog log(path, 0);
    // Ids 1 and 2, both older than a 30-day retention.
    log.Log(Detection(1, now - 40LL * 86400000));
    log.Log(Detection(2, now - 40LL * 86400000));
  }
  std::string output;
  // Strips the log back to layout 1: drops the keep column and its index, the files, file_totals
  // and detection_pictures tables, end_ms and count.
  ASSERT_EQ(testing::RunPython("import sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1])\n"
                               "c.executescript('DROP INDEX events_keep; ALTER TABLE events DROP "
                               "COLUMN keep; DROP TABLE files; DROP TABLE file_totals; "
                               "DROP TABLE detection_pictures; ALTER TABLE events DROP COLUMN "
                               "end_ms; ALTER TABLE events DROP COLUMN count; "
                               "PRAGMA user_version=1')\n",
                               testing::ShellQuote(path), output),
            0)
      << output;
  {
    // Opening the old layout takes it up in place. Then detection 2 is kept and a file of camera
    // id 12 is tied to it.
    SqliteEventLog log(path, 0);
    log.SetKeep(2, true);
    WrittenFile file;
    file.path = "/pictures/a.jpg";
    file.stamp.size = 5;
    file.camera_id = 12;
    file.detection_id = 2;
    log.LogFile(file);
    log.Flush();
  }
  // Pruning runs with the first write.
  {
    // Retention 30: id 1 goes, while kept id 2 stays although it is as old.
    SqliteEventLog log(path, 30);
    log.Log(Detection(3, now));
  }
  EXPECT_TRUE(BrokenFiles(dir).empty());
  EXPECT_EQ(PythonRows(path, "id, keep"), "2 1\n3 0\n");
  ASSERT_EQ(testing::RunPython("import sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1])\n"
                               "print(c.execute('PRAGMA user_version').fetchone()[0])\n"
                               "print(*c.execute('SELECT path, kept FROM files').fetchone())\n"
                               "print(*c.execute('SELECT * FROM file_totals').fetchone())\n",
                               testing::ShellQuote(path), output),
            0)
      << output;
  // Upgraded to version 3. The file is marked kept through its kept detection, and file_totals
  // holds one row for camera id 12 ending in the file's size 5.
  EXPECT_EQ(output, "3\n/pictures/a.jpg 1\n12 1 1 5\n");
}

// A test the false-alarm guards held back keeps its figure and its reason; no box, no action.
TEST(SqliteEventLog, HeldBackTestsKeepTheirReason) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  {
    SqliteEventLog log(path, 0);
    EventRecord held = Detection(2, 5000);
    // A suppressed test keeps its difference, threshold and reason in result. action and ok stay
    // None.
    held.kind = EventKind::kSuppressed;
    held.result = "light change";
    held.box = {};
    log.Log(held);
  }
  EXPECT_EQ(PythonRows(path, "kind, camera, difference, difference_threshold, result, action, ok"),
            "suppressed 2 12.5 10 light change None None\n");
}

// A burst is one row: its start and end, how many pictures, the peak's difference, box and
// thumbnail (whichever batch brought it), each picture's figures as numbers, and the actions of
// any of its detections.
TEST(SqliteEventLog, ABurstOfDetectionsIsOneEventWithThePeaksThumbnail) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  // A thumbnail source of one grey level, so the stored thumbnail tells whose it is.
  auto source = [](uint8_t level) {
    auto made = std::make_shared<ThumbnailSource>();
    made->small.width = 32;
    made->small.height = 16;
    made->small.pixels.assign(32 * 16 * 3, level);
    made->picture_width = 32;
    made->picture_height = 16;
    return made;
  };
  // difference, box x, thumbnail level (0: none lent)
  const struct {
    double difference;
    int box_x;
    uint8_t level;
    bool flush;
  } pictures[] = {{5, 1, 60, false},   {3, 2, 0, false},  {9, 3, 120, false}, {7, 4, 0, true},
                  {12, 5, 200, false}, {12, 6, 0, false}, {2, 7, 0, true}};
  // continues is 0 for the first picture, which starts the burst. Its id is then passed in
  // continues, so every later picture returns that same id.
  int64_t burst = 0;
  {
    SqliteEventLog log(path, 0);
    int64_t time = 100000;
    for (const auto& picture : pictures) {
      // Times run 101000 to 107000, the burst's start and end.
      EventRecord record = Detection(3, time += 1000);
      record.continues = burst;
      record.difference = picture.difference;
      record.box.x = picture.box_x;
      if (picture.level) record.thumbnail = source(picture.level);
      const int64_t id = log.Log(record);
      if (burst == 0) burst = id;
      EXPECT_EQ(id, burst);
      if (picture.flush) log.Flush();
    }
    EventRecord email;
    email.kind = EventKind::kAction;
    email.time_ms = time;
    email.detection_id = burst;
    email.action = "email";
    email.result = "250 ok";
    // The action takes the next id, burst + 1.
    log.Log(email);
    // 70 s later a plain detection starts a new burst, at burst + 2.
    EXPECT_EQ(log.Log(Detection(3, time + 70000)), burst + 2);  // the next burst
  }
  std::string output;
  ASSERT_EQ(
      testing::RunPython(
          "import sqlite3, sys, io\n"
          "from PIL import Image\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "for row in c.execute('SELECT id, kind, time_ms, end_ms, count, difference, box_x,"
          " detection_id FROM events ORDER BY id'):\n"
          "    print(*row)\n"
          "print(*c.execute('SELECT group_concat(difference, \\' \\') FROM (SELECT "
          "difference FROM detection_pictures WHERE event_id = ? ORDER BY time_ms)',"
          " (int(sys.argv[2]),)).fetchone())\n"
          "for event, jpeg in c.execute('SELECT event_id, jpeg FROM thumbnails ORDER BY 1'):\n"
          "    level = Image.open(io.BytesIO(jpeg)).convert('L').getpixel((16, 8))\n"
          "    print(event, round(level / 20) * 20)\n",
          testing::ShellQuote(path) + " " + std::to_string(burst), output),
      0)
      << output;
  const std::string id = std::to_string(burst);
  // Seven pictures, peak 12.0 with box x 5. The per-picture differences are kept in time order,
  // and the thumbnail is level 200 from the 5th picture, which came in the second batch.
  EXPECT_EQ(output, id + " detection 101000 107000 7 12.0 5 None\n" + std::to_string(burst + 1) +
                        " action 107000 None None None None " + id + "\n" +
                        std::to_string(burst + 2) +
                        " detection 177000 177000 1 12.5 8 None\n"
                        "5.0 3.0 9.0 7.0 12.0 12.0 2.0\n" +
                        id + " 200\n");
}

// However many events come, events.db stays near its limit: the oldest go first, a kept one
// stays with its actions, and the record of a file Korvane wrote stays for retention.
TEST(SqliteEventLog, TheLogStaysWithinItsSizeOldestFirst) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  // A 1 MiB limit.
  constexpr int64_t kLimit = 1 << 20;
  uint32_t seed = 1;
  // Noise compresses badly: each thumbnail takes some kilobytes.
  auto noisy = [&seed] {
    auto source = std::make_shared<ThumbnailSource>();
    source->small.width = 80;
    source->small.height = 60;
    source->small.pixels.resize(80 * 60 * 3);
    for (uint8_t& byte : source->small.pixels)
      byte = static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
    source->picture_width = 640;
    source->picture_height = 480;
    return source;
  };
  int64_t kept = 0, last = 0;
  {
    SqliteEventLog log(path, 0);
    // The size limit is set before any write.
    log.SetMaxBytes(kLimit);
    EventRecord record = Detection(1, 1000);
    record.thumbnail = noisy();
    kept = log.Log(record);
    log.SetKeep(kept, true);
    // An action tied to the kept detection, with no thumbnail.
    EventRecord mail;
    mail.kind = EventKind::kAction;
    mail.detection_id = kept;
    mail.action = "email";
    log.Log(mail);
    log.LogFile(File("/pictures/kept.jpg", kept));
    log.LogFile(File("/pictures/other.jpg", 0));
    // 400 noisy detections, far more than fit in 1 MiB, flushed every tenth so pruning by size
    // happens during the run.
    for (int i = 0; i < 400; ++i) {
      record = Detection(2, 2000 + i);
      record.thumbnail = noisy();
      last = log.Log(record);
      if (i % 10 == 9) log.Flush();
    }
  }
  std::string output;
  ASSERT_EQ(
      testing::RunPython(
          "import os, sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "print(os.path.getsize(sys.argv[1]) < 1.5 * 2**20)\n"
          "ids = [r[0] for r in c.execute('SELECT id FROM events ORDER BY id')]\n"
          "print(ids[:2], ids[-1], len(ids) < 300)\n"
          "print(c.execute('SELECT count(*) FROM thumbnails').fetchone()[0] == len(ids) - 1)\n"
          "print(*[r[0] for r in c.execute('SELECT path FROM files ORDER BY path')])\n",
          testing::ShellQuote(path), output),
      0)
      << output;
  // The file stays under 1.5 MiB. The first two ids left are the kept detection and its action,
  // and the newest detection survives, with fewer than 300 rows in all. Every row but the action
  // has a thumbnail, and both file records remain.
  EXPECT_EQ(output, "True\n[" + std::to_string(kept) + ", " + std::to_string(kept + 1) + "] " +
                        std::to_string(last) +
                        " True\nTrue\n/pictures/kept.jpg /pictures/other.jpg\n");
}

TEST(SqliteEventLog, ThumbnailShowsTheBoxInTheDifferenceColour) {
  TempDir dir;
  auto source = std::make_shared<ThumbnailSource>();
  Picture& small = source->small;
  small.width = 320;
  small.height = 240;
  small.pixels.assign(320 * 240 * 3, 40);
  source->picture_width = 640;
  source->picture_height = 480;
  // The small picture is half the picture's size, so x 100 width 200 becomes 50..149 and y 60
  // height 120 becomes 30..89.
  source->area.box = {100, 60, 200, 120};  // thumbnail: 50..149 x 30..89
  source->colour = 0x0000FF;               // red
  EventRecord record = Detection(1, 1000);
  record.thumbnail = source;
  {
    SqliteEventLog log(dir.File("events.db"), 0);
    log.Log(record);
  }
  std::string output;
  // Points on all four edges must be red, while the centre and a point outside must not, so the
  // box is drawn as an outline.
  ASSERT_EQ(testing::RunPython(
                "import sqlite3, sys, io\n"
                "from PIL import Image\n"
                "c = sqlite3.connect(sys.argv[1])\n"
                "im = Image.open(io.BytesIO(c.execute('SELECT jpeg FROM thumbnails').fetchone()[0]"
                "))\n"
                "im = im.convert('RGB')\n"
                "print(im.format if hasattr(im, 'format') else '', im.size)\n"
                "def red(p): return p[0] > 180 and p[1] < 90 and p[2] < 90\n"
                "print(red(im.getpixel((50, 60))), red(im.getpixel((149, 60))),\n"
                "      red(im.getpixel((100, 30))), red(im.getpixel((100, 89))),\n"
                "      red(im.getpixel((100, 60))), red(im.getpixel((20, 20))))\n",
                testing::ShellQuote(dir.File("events.db")), output),
            0)
      << output;
  // The stored thumbnail keeps the small picture's 320x240 size.
  EXPECT_EQ(output, "None (320, 240)\nTrue True True True False False\n");
}

}  // namespace
}  // namespace korvane
