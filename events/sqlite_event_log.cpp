#include "events/sqlite_event_log.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "events/health_history.h"
#include "events/sqlite_statement.h"
#include "media/jpeg_writer.h"

namespace korvane {

namespace {

constexpr char kSchema[] =
    "CREATE TABLE events ("
    " id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " camera INTEGER NOT NULL,"
    " camera_id INTEGER NOT NULL,"
    " camera_name TEXT NOT NULL,"
    " difference REAL,"
    " difference_threshold INTEGER,"
    " pixel_threshold INTEGER,"
    " reference_mode INTEGER,"
    " picture_width INTEGER,"
    " picture_height INTEGER,"
    " box_x INTEGER, box_y INTEGER, box_width INTEGER, box_height INTEGER,"
    " detection_id INTEGER,"
    " action TEXT,"
    " ok INTEGER,"
    " result TEXT,"
    " file TEXT,"
    " files TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX events_time ON events(time_ms);"
    "CREATE INDEX events_camera_time ON events(camera, time_ms);"
    "CREATE INDEX events_detection ON events(detection_id) WHERE detection_id IS NOT NULL;"
    "CREATE TABLE thumbnails (event_id INTEGER PRIMARY KEY, jpeg BLOB NOT NULL);";

// Layout 2. The pictures and videos Korvane wrote, one row per path while it is Korvane's
// (retention removes the row when it deletes the file or finds it changed), stamped as the file
// system knew them after writing. kept follows the keep mark of the file's detection. The
// totals follow every change through triggers, so limits are checked without a scan.
constexpr char kFilesLayout[] =
    "ALTER TABLE events ADD COLUMN keep INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX events_keep ON events(id) WHERE keep = 1;"
    "CREATE TABLE files ("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE,"
    " camera INTEGER NOT NULL,"
    " camera_id INTEGER NOT NULL,"
    " camera_name TEXT NOT NULL,"
    " detection_id INTEGER,"
    " written_ms INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " kept INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX files_camera_time ON files(camera_id, kept, written_ms);"
    "CREATE INDEX files_device_time ON files(device, kept, written_ms);"
    "CREATE INDEX files_detection ON files(detection_id) WHERE detection_id IS NOT NULL;"
    "CREATE TABLE file_totals (camera_id INTEGER NOT NULL, kept INTEGER NOT NULL,"
    " files INTEGER NOT NULL, bytes INTEGER NOT NULL, PRIMARY KEY (camera_id, kept)) WITHOUT ROWID;"
    "CREATE TRIGGER files_added AFTER INSERT ON files BEGIN"
    " INSERT INTO file_totals VALUES (new.camera_id, new.kept, 1, new.size)"
    " ON CONFLICT (camera_id, kept) DO UPDATE SET files = files + 1, bytes = bytes + new.size;"
    " END;"
    "CREATE TRIGGER files_removed AFTER DELETE ON files BEGIN"
    " UPDATE file_totals SET files = files - 1, bytes = bytes - old.size"
    " WHERE camera_id = old.camera_id AND kept = old.kept;"
    " END;"
    "CREATE TRIGGER files_kept AFTER UPDATE OF kept ON files BEGIN"
    " UPDATE file_totals SET files = files - 1, bytes = bytes - old.size"
    " WHERE camera_id = old.camera_id AND kept = old.kept;"
    " INSERT INTO file_totals VALUES (new.camera_id, new.kept, 1, new.size)"
    " ON CONFLICT (camera_id, kept) DO UPDATE SET files = files + 1, bytes = bytes + new.size;"
    " END;";

// Layout 3. A detection event is a burst of a camera's detections: time_ms its first, end_ms
// its last, count how many, and difference, box and thumbnail those of its peak. Each detecting
// picture's time and difference stay as numbers in detection_pictures.
constexpr char kBurstLayout[] =
    "ALTER TABLE events ADD COLUMN end_ms INTEGER;"
    "ALTER TABLE events ADD COLUMN count INTEGER;"
    "CREATE TABLE detection_pictures (event_id INTEGER NOT NULL, time_ms INTEGER NOT NULL,"
    " difference REAL NOT NULL);"
    "CREATE INDEX detection_pictures_event ON detection_pictures(event_id);";

constexpr auto kRetryWait = std::chrono::seconds(5);
// Records gather this long before one transaction takes them all: a busy fleet costs the
// writer one commit a second, not one per detection.
constexpr auto kGatherTime = std::chrono::milliseconds(500);
constexpr size_t kGatherMost = 2000;
constexpr int64_t kDayMs = 86400000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The disk, not the file: full, over a size limit, or failing writes. The file is kept and
// writing tried again later.
bool DiskFull(int code) { return (code & 0xFF) == SQLITE_FULL || (code & 0xFF) == SQLITE_IOERR; }

// Another connection holds the file (a reader's tool, a backup): waited for, never moved aside.
bool Busy(int code) { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }

std::string Error(sqlite3* db, int code) {
  std::string text = sqlite3_errstr(code);
  if (db) {
    const char* message = sqlite3_errmsg(db);
    if (message && text != message) text += std::string(" (") + message + ")";
  }
  return text;
}

// Runs SQL without results; false with why.
bool Exec(sqlite3* db, const char* sql, int& code, std::string& why) {
  char* message = nullptr;
  code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return true;
  why = message ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  return false;
}

// A file's status change time, added to files without a new layout: every reader names its
// columns, so older ones keep working. 0 in rows recorded before it (not compared).
bool AddFileCtime(sqlite3* db, int& code, std::string& why) {
  sqlite3_stmt* stmt = nullptr;
  bool present = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('files') WHERE name = 'ctime_ns'", -1,
                         &stmt, nullptr) == SQLITE_OK) {
    present = sqlite3_step(stmt) == SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  return present ||
         Exec(db, "ALTER TABLE files ADD COLUMN ctime_ns INTEGER NOT NULL DEFAULT 0", code, why);
}

// The index the start's reading of the health rows uses (in a log of any layout, like ctime_ns):
// without it that reading took seconds over a million rows.
bool AddHealthIndex(sqlite3* db, int& code, std::string& why) {
  const std::string sql =
      std::string("CREATE INDEX IF NOT EXISTS events_health ON events(id) WHERE kind IN ") +
      kHealthKindsSql;
  return Exec(db, sql.c_str(), code, why);
}

// A box as four columns from first (x, y, width, height); an empty box leaves them NULL.
void BindBox(sqlite3_stmt* stmt, int first, const MotionBox& box) {
  if (box.Empty()) return;
  sqlite3_bind_int(stmt, first, box.x);
  sqlite3_bind_int(stmt, first + 1, box.y);
  sqlite3_bind_int(stmt, first + 2, box.width);
  sqlite3_bind_int(stmt, first + 3, box.height);
}

// One statement kept for the writer's life.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Draws the outline of a rectangle (thumbnail pixels, top-left origin) into a 24-bit picture.
void Outline(Picture& picture, int left, int top, int right, int bottom, uint32_t colour,
             bool blend) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, picture.width - 1);
  bottom = std::min(bottom, picture.height - 1);
  if (left > right || top > bottom) return;
  const uint8_t bgr[3] = {static_cast<uint8_t>((colour >> 16) & 0xFF),
                          static_cast<uint8_t>((colour >> 8) & 0xFF),
                          static_cast<uint8_t>(colour & 0xFF)};
  auto put = [&](int x, int y) {
    uint8_t* p = picture.pixels.data() +
                 (static_cast<size_t>(picture.height - 1 - y) * picture.width + x) * 3;
    for (int k = 0; k < 3; ++k) {
      p[k] = blend ? static_cast<uint8_t>((p[k] + bgr[k]) / 2) : bgr[k];
    }
  };
  for (int x = left; x <= right; ++x) {
    put(x, top);
    if (bottom != top) put(x, bottom);
  }
  for (int y = top + 1; y < bottom; ++y) {
    put(left, y);
    if (right != left) put(right, y);
  }
}

}  // namespace

// The thumbnail: the small picture with each changed cell outlined (half see-through) and the
// box around the changed pixels drawn in the camera's difference colour.
bool MakeThumbnailJpeg(const ThumbnailSource& source, std::vector<uint8_t>& jpeg) {
  if (!source.jpeg.empty()) {
    jpeg = source.jpeg;
    return true;
  }
  if (!source.small.HasData() || source.picture_width <= 0 || source.picture_height <= 0) {
    return false;
  }
  Picture picture = source.small;
  const double sx = static_cast<double>(picture.width) / source.picture_width;
  const double sy = static_cast<double>(picture.height) / source.picture_height;
  const ChangedArea& area = source.area;
  constexpr int kCell = ChangedArea::kCell;
  for (int row = 0; row < area.rows; ++row) {
    for (int column = 0; column < area.columns; ++column) {
      if (!area.cells[static_cast<size_t>(row) * area.columns + column]) continue;
      Outline(picture, static_cast<int>(column * kCell * sx), static_cast<int>(row * kCell * sy),
              static_cast<int>((column + 1) * kCell * sx) - 1,
              static_cast<int>((row + 1) * kCell * sy) - 1, 0xFFFFFF, true);
    }
  }
  if (!area.box.Empty()) {
    const int left = static_cast<int>(area.box.x * sx), top = static_cast<int>(area.box.y * sy);
    const int right = static_cast<int>((area.box.x + area.box.width) * sx) - 1;
    const int bottom = static_cast<int>((area.box.y + area.box.height) * sy) - 1;
    Outline(picture, left, top, right, bottom, source.colour, false);
    Outline(picture, left + 1, top + 1, right - 1, bottom - 1, source.colour, false);
  }
  return EncodeJpeg(picture, 80, false, jpeg);
}

SqliteEventLog::SqliteEventLog(std::string path, int keep_days)
    : path_(std::move(path)), keep_days_(keep_days) {
  std::string why;
  const OpenResult opened = OpenDatabase(why);
  if (opened == OpenResult::kUnusable) MoveAsideAndReopen(why);
  if (opened == OpenResult::kBusy) SayBusy(why);
  if (opened == OpenResult::kNoRoom) SayNoRoom(why);
  why.clear();
  if (db_) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT max(id) FROM events", -1, &stmt, nullptr) == SQLITE_OK) {
      const int code = sqlite3_step(stmt);
      if (code == SQLITE_ROW) {
        next_id_ = sqlite3_column_int64(stmt, 0) + 1;
      } else if (code != SQLITE_DONE) {
        why = Error(db_, code);
        if (Busy(code) || DiskFull(code)) {
          CloseDatabase();
          Busy(code) ? SayBusy(why) : SayNoRoom(why);
          why.clear();
          next_id_ = NowMs();
          start_waiting_ = true;
        }
      }
    }
    sqlite3_finalize(stmt);
    if (!why.empty()) MoveAsideAndReopen(why);
  }
  // Held by another program from the start: the ids the file holds are unknown until it is
  // free, so ours start beyond any it can hold (milliseconds since 1970).
  if (!db_ && (opened == OpenResult::kBusy || opened == OpenResult::kNoRoom)) {
    next_id_ = NowMs();
    start_waiting_ = true;  // said so already
  }
  writer_ = std::thread([this] { Run(); });
}

SqliteEventLog::~SqliteEventLog() { Close(); }

void SqliteEventLog::Close() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!writer_.joinable()) return;
  writer_.join();
  // Said on standard error as well: the program ends right after.
  const uint64_t lost = unwritten_ + dropped_.load();
  if (lost) {
    std::fprintf(stderr,
                 "korvane: %llu events could not be written to %s and are lost (%llu of them "
                 "dropped earlier while it could not be written)\n",
                 static_cast<unsigned long long>(lost), path_.c_str(),
                 static_cast<unsigned long long>(dropped_.load()));
  }
  // Everything into the file itself: a copy of events.db alone holds every row.
  if (db_) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  CloseDatabase();
}

int64_t SqliteEventLog::Log(EventRecord record) {
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    id = record.kind == EventKind::kDetection && record.continues != 0 ? record.continues
                                                                       : next_id_++;
  }
  record.id = id;
  Push(std::move(record));
  return id;
}

void SqliteEventLog::LogFile(WrittenFile file) { Push(std::move(file)); }

void SqliteEventLog::SetKeep(int64_t detection_id, bool keep) {
  Push(KeepMark{detection_id, keep});
}

void SqliteEventLog::Push(Entry entry) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) {
      // Closed: a worker that ended late has no writer left.
      ++dropped_;
      return;
    }
    if (queue_.size() >= kMaxQueue) {
      queue_.pop_front();
      ++finished_;
      ++dropped_;
    }
    // The writer waits for the first record and then gathers for a while: only the first, or
    // a full batch, wakes it.
    if (queue_.empty()) gathering_since_ = std::chrono::steady_clock::now();
    queue_.push_back(std::move(entry));
    wake = queue_.size() == 1 || queue_.size() == kGatherMost;
    ++logged_;
    if (queue_.size() > peak_queue_.load()) peak_queue_.store(queue_.size());
  }
  if (wake) wake_.notify_one();
}

std::vector<std::string> SqliteEventLog::TakeMessages() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> messages;
  messages.swap(messages_);
  return messages;
}

void SqliteEventLog::SetKeepDays(int days) { keep_days_.store(days); }

void SqliteEventLog::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const int64_t target = logged_;
  ++flushing_;
  wake_.notify_one();
  written_.wait(lock, [&] { return finished_ >= target || parked_; });
  --flushing_;
}

void SqliteEventLog::Say(const std::string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  messages_.push_back(text);
}

SqliteEventLog::OpenResult SqliteEventLog::OpenDatabase(std::string& why) {
  CloseDatabase();
  struct stat before {};
  if (lstat(path_.c_str(), &before) == 0) {
    // A link is never followed: it could make Korvane write (and chmod) another file.
    if (S_ISLNK(before.st_mode)) {
      why = "it is a symbolic link";
      return OpenResult::kUnusable;
    }
    if (S_ISDIR(before.st_mode)) {
      why = "it is a folder";
      return OpenResult::kUnusable;
    }
  }
  int code = sqlite3_open_v2(
      path_.c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  // A failed open in the end: busy or not, the file is tried again later.
  auto fail = [&](int failed) {
    if (why.empty()) why = Error(db_, failed);
    CloseDatabase();
    // A full or failing disk says nothing of the file: it waits for room, never moved aside.
    return Busy(failed)       ? OpenResult::kBusy
           : DiskFull(failed) ? OpenResult::kNoRoom
                              : OpenResult::kUnusable;
  };
  if (code != SQLITE_OK) return fail(code);
  // A new file is private like the settings: events name cameras and files. A mode we may
  // not change leaves the log usable, so a failure here is no reason to stop.
  [[maybe_unused]] const int mode_kept =
      fchmodat(AT_FDCWD, path_.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
  sqlite3_busy_timeout(db_, 2000);
  sqlite3_extended_result_codes(db_, 1);
  if (!Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", code, why)) {
    return fail(code);
  }
  sqlite3_stmt* stmt = nullptr;
  int version = -1;
  int tables = -1;
  code = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr);
  if (code == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  code = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &stmt, nullptr);
  if (code == SQLITE_OK && (code = sqlite3_step(stmt)) == SQLITE_ROW) {
    tables = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  if (version < 0 || tables < 0) return fail(code);
  if (version == 0 && tables == 0) {
    const std::string create = std::string("BEGIN;") + kSchema + kFilesLayout + kBurstLayout +
                               "PRAGMA user_version=" + std::to_string(kEventsLayout) + ";COMMIT;";
    if (!Exec(db_, create.c_str(), code, why) || !AddFileCtime(db_, code, why) ||
        !AddHealthIndex(db_, code, why)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(code);
    }
    return Opened();
  }
  if (version == 0) {
    why = "it is another program's database";
    CloseDatabase();
    return OpenResult::kUnusable;
  }
  // Each later layout takes the file one version up in a transaction of its own.
  for (const char* step : {kFilesLayout, kBurstLayout}) {
    const int from = step == kFilesLayout ? 1 : 2;
    if (version != from) continue;
    const std::string sql = std::string("BEGIN IMMEDIATE;") + step +
                            "PRAGMA user_version=" + std::to_string(from + 1) + ";COMMIT;";
    if (!Exec(db_, sql.c_str(), code, why)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(code);
    }
    version = from + 1;
  }
  if (version > kEventsLayout) {
    why = "it was written by a newer Korvane (layout " + std::to_string(version) + ")";
    CloseDatabase();
    return OpenResult::kUnusable;
  }
  if (!AddFileCtime(db_, code, why) || !AddHealthIndex(db_, code, why)) return fail(code);
  return Opened();
}

SqliteEventLog::OpenResult SqliteEventLog::Opened() {
  // What the file is now: a log deleted or replaced under Korvane is noticed at the next batch.
  struct stat now {};
  if (lstat(path_.c_str(), &now) == 0) {
    device_ = now.st_dev;
    inode_ = now.st_ino;
  }
  return OpenResult::kOpen;
}

bool SqliteEventLog::FileGone() const {
  struct stat now {};
  if (lstat(path_.c_str(), &now) != 0) return errno == ENOENT;
  return now.st_dev != device_ || now.st_ino != inode_;
}

void SqliteEventLog::SayNoRoom(const std::string& why) {
  Say("The disk holding " + path_ + " is full or failing (" + why +
      "); events wait in memory and are written once there is room again.");
}

void SqliteEventLog::SayBusy(const std::string& why) {
  Say("The event log " + path_ + " is held by another program (" + why +
      "); events wait in memory and are written once it is free.");
}

void SqliteEventLog::CloseDatabase() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteEventLog::MoveAsideAndReopen(const std::string& why) {
  CloseDatabase();
  struct stat present {};
  if (lstat(path_.c_str(), &present) != 0 && errno == ENOENT) {
    // Nothing to move: a new one, if the folder lets it be made (the caller says why not).
    std::string ignored;
    if (OpenDatabase(ignored) == OpenResult::kOpen) CarryFiles(carried_);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string aside = path_ + ".broken-" + stamp;
  std::error_code error;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, error)); ++n) {
    aside = path_ + ".broken-" + stamp + "-" + std::to_string(n);
  }
  // rename moves a link itself, never its target.
  std::filesystem::rename(path_, aside, error);
  if (error) {
    Say("The event log " + path_ + " can't be used (" + why + ") and can't be moved aside (" +
        error.message() + "); events wait in memory and it is tried again.");
    return;
  }
  for (const char* part : {"-wal", "-shm"}) {
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(path_ + part, ignored))) {
      std::filesystem::rename(path_ + part, aside + part, ignored);
    }
  }
  // Retention deletes only files the log records: those of the old log come along.
  std::vector<KnownFile> files;
  struct stat link {};
  if (lstat(aside.c_str(), &link) == 0 && S_ISREG(link.st_mode)) {
    sqlite3* old = nullptr;
    if (sqlite3_open_v2(aside.c_str(), &old, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK) {
      ReadFiles(old, files);
    }
    sqlite3_close_v2(old);
  }
  std::string reopen_why;
  if (OpenDatabase(reopen_why) != OpenResult::kOpen) {
    Say("The event log " + path_ + " can't be used (" + why + "); it was moved to " + aside +
        ", but a new one can't be made either (" + reopen_why + "); events wait in memory.");
    carried_ = std::move(files);
    return;
  }
  const size_t carried = CarryFiles(files);
  Say("The event log " + path_ + " can't be used (" + why + "); it was moved to " + aside +
      " and a new one started" +
      (carried ? " with the records of the " + std::to_string(carried) + " files Korvane wrote"
               : std::string()) +
      ".");
}

void SqliteEventLog::ReadFiles(sqlite3* db, std::vector<KnownFile>& files) {
  // Logs before the status change time have none: 0, as in their rows.
  Statement with_ctime(db,
                       "SELECT path, camera, camera_id, camera_name, written_ms, size, mtime_ns, "
                       "device, inode, kept, ctime_ns FROM files");
  Statement without(db,
                    "SELECT path, camera, camera_id, camera_name, written_ms, size, mtime_ns, "
                    "device, inode, kept, 0 FROM files");
  Statement& read = with_ctime.ok() ? with_ctime : without;
  if (!read.ok()) return;
  // A damaged file gives what it can.
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    sqlite3_stmt* r = read.get();
    KnownFile known;
    const unsigned char* path = sqlite3_column_text(r, 0);
    const unsigned char* name = sqlite3_column_text(r, 3);
    if (!path) continue;
    known.file.path = reinterpret_cast<const char*>(path);
    known.file.camera = sqlite3_column_int(r, 1);
    known.file.camera_id = static_cast<uint32_t>(sqlite3_column_int64(r, 2));
    known.file.camera_name = name ? reinterpret_cast<const char*>(name) : "";
    known.file.time_ms = sqlite3_column_int64(r, 4);
    known.file.stamp.size = sqlite3_column_int64(r, 5);
    known.file.stamp.mtime_ns = sqlite3_column_int64(r, 6);
    known.file.stamp.device = static_cast<uint64_t>(sqlite3_column_int64(r, 7));
    known.file.stamp.inode = static_cast<uint64_t>(sqlite3_column_int64(r, 8));
    known.kept = sqlite3_column_int(r, 9) != 0;
    known.file.stamp.ctime_ns = sqlite3_column_int64(r, 10);
    files.push_back(std::move(known));
  }
}

size_t SqliteEventLog::CarryFiles(std::vector<KnownFile>& files) {
  if (files.empty() || !db_) return 0;
  // Their events stay behind, so they belong to none here; a kept one stays kept.
  int code = SQLITE_OK;
  std::string why;
  if (!Exec(db_, "BEGIN IMMEDIATE", code, why)) return 0;
  Statement add(db_,
                "INSERT OR IGNORE INTO files (path, camera, camera_id, camera_name, written_ms, "
                "size, mtime_ns, device, inode, kept, ctime_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                "?7, ?8, ?9, ?10, ?11)");
  size_t carried = 0;
  for (const KnownFile& known : files) {
    if (!add.ok()) break;
    sqlite3_stmt* a = add.get();
    sqlite3_reset(a);
    BindText(a, 1, known.file.path);
    sqlite3_bind_int(a, 2, known.file.camera);
    sqlite3_bind_int64(a, 3, known.file.camera_id);
    BindText(a, 4, known.file.camera_name);
    sqlite3_bind_int64(a, 5, known.file.time_ms);
    sqlite3_bind_int64(a, 6, known.file.stamp.size);
    sqlite3_bind_int64(a, 7, known.file.stamp.mtime_ns);
    sqlite3_bind_int64(a, 8, static_cast<int64_t>(known.file.stamp.device));
    sqlite3_bind_int64(a, 9, static_cast<int64_t>(known.file.stamp.inode));
    sqlite3_bind_int(a, 10, known.kept ? 1 : 0);
    sqlite3_bind_int64(a, 11, known.file.stamp.ctime_ns);
    if (sqlite3_step(a) != SQLITE_DONE) break;
    carried += static_cast<size_t>(sqlite3_changes(db_));
  }
  if (!Exec(db_, "COMMIT", code, why)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
  }
  files.clear();
  return carried;
}

void SqliteEventLog::StartAfresh() {
  // The old file is read for its file records, then let go (its write-ahead file with it,
  // before a new log takes the name).
  std::vector<KnownFile> files;
  ReadFiles(db_, files);
  CloseDatabase();
  std::string why;
  const OpenResult opened = OpenDatabase(why);
  if (opened == OpenResult::kUnusable) {
    carried_ = std::move(files);
    Say("The event log " + path_ + " was deleted or replaced while Korvane ran.");
    MoveAsideAndReopen(why);
    CarryFiles(carried_);
    return;
  }
  const size_t carried = opened == OpenResult::kOpen ? CarryFiles(files) : 0;
  if (!files.empty()) carried_ = std::move(files);
  Say("The event log " + path_ + " was deleted or replaced while Korvane ran; a new one was " +
      (opened == OpenResult::kOpen ? std::string("started") : "to be started (" + why + ")") +
      (carried ? " with the records of the " + std::to_string(carried) + " files Korvane wrote"
               : std::string()) +
      ".");
}

SqliteEventLog::WriteResult SqliteEventLog::ResultOf(int code) {
  if (Busy(code)) return WriteResult::kBusy;
  return DiskFull(code) ? WriteResult::kDiskFull : WriteResult::kBroken;
}

SqliteEventLog::WriteResult SqliteEventLog::WriteBatch(const std::vector<Entry>& batch,
                                                       std::string& why) {
  if (!db_) {
    why = "no database";
    return WriteResult::kBroken;
  }
  int code = SQLITE_OK;
  if (!Exec(db_, "BEGIN IMMEDIATE", code, why)) return ResultOf(code);
  Statement insert(db_,
                   "INSERT INTO events (id, time_ms, kind, camera, camera_id, camera_name, "
                   "difference, difference_threshold, pixel_threshold, reference_mode, "
                   "picture_width, picture_height, box_x, box_y, box_width, box_height, "
                   "detection_id, action, ok, result, file, end_ms, count) VALUES "
                   "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                   "?18, ?19, ?20, ?21, ?22, ?23)");
  Statement thumbnail(db_, "INSERT OR REPLACE INTO thumbnails (event_id, jpeg) VALUES (?1, ?2)");
  Statement add_picture(
      db_, "INSERT INTO detection_pictures (event_id, time_ms, difference) VALUES (?1, ?2, ?3)");
  Statement grow_burst(db_,
                       "UPDATE events SET end_ms = max(coalesce(end_ms, time_ms), ?2), "
                       "count = coalesce(count, 1) + 1 WHERE id = ?1");
  Statement new_peak(db_,
                     "UPDATE events SET difference = ?2, box_x = ?3, box_y = ?4, box_width = ?5, "
                     "box_height = ?6, picture_width = ?7, picture_height = ?8 "
                     "WHERE id = ?1 AND (difference IS NULL OR difference < ?2)");
  Statement add_file(db_,
                     "UPDATE events SET files = CASE WHEN files = '' THEN ?1 "
                     "ELSE files || char(10) || ?1 END WHERE id = ?2");
  Statement forget_file(db_, "DELETE FROM files WHERE path = ?1");
  Statement record_file(
      db_,
      "INSERT INTO files (path, camera, camera_id, camera_name, detection_id, "
      "written_ms, size, mtime_ns, device, inode, kept, ctime_ns) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, coalesce((SELECT keep FROM events WHERE "
      "id = ?5 AND ?5 IS NOT NULL), 0), ?11)");
  Statement keep_event(db_, "UPDATE events SET keep = ?2 WHERE id = ?1");
  Statement keep_files(db_, "UPDATE files SET kept = ?2 WHERE detection_id = ?1 AND kept != ?2");
  code = SQLITE_OK;
  if (!insert.ok() || !thumbnail.ok() || !add_picture.ok() || !grow_burst.ok() || !new_peak.ok() ||
      !add_file.ok() || !forget_file.ok() || !record_file.ok() || !keep_event.ok() ||
      !keep_files.ok()) {
    code = sqlite3_errcode(db_);
  }
  // One statement run to its end; false leaves the code.
  auto run = [&code](sqlite3_stmt* s) {
    code = sqlite3_step(s);
    if (code != SQLITE_DONE) return false;
    code = SQLITE_OK;
    return true;
  };
  std::vector<uint8_t> jpeg;
  // The thumbnail of the event (a new one, or a new peak of its burst).
  auto store_thumbnail = [&](const EventRecord& r, int64_t event) {
    if (!r.thumbnail || !MakeThumbnailJpeg(*r.thumbnail, jpeg)) return true;
    sqlite3_stmt* t = thumbnail.get();
    sqlite3_reset(t);
    sqlite3_bind_int64(t, 1, event);
    sqlite3_bind_blob(t, 2, jpeg.data(), static_cast<int>(jpeg.size()), SQLITE_STATIC);
    return run(t);
  };
  // A detecting picture's figures.
  auto store_picture = [&](const EventRecord& r, int64_t event) {
    sqlite3_stmt* p = add_picture.get();
    sqlite3_reset(p);
    sqlite3_bind_int64(p, 1, event);
    sqlite3_bind_int64(p, 2, r.time_ms);
    sqlite3_bind_double(p, 3, r.difference);
    return run(p);
  };
  for (const Entry& entry : batch) {
    if (code != SQLITE_OK) break;
    if (const auto* file = std::get_if<WrittenFile>(&entry)) {
      sqlite3_stmt* f = forget_file.get();
      sqlite3_reset(f);
      BindText(f, 1, file->path);
      if (!run(f)) break;
      f = record_file.get();
      sqlite3_reset(f);
      sqlite3_clear_bindings(f);
      BindText(f, 1, file->path);
      sqlite3_bind_int(f, 2, file->camera);
      sqlite3_bind_int64(f, 3, file->camera_id);
      BindText(f, 4, file->camera_name);
      if (file->detection_id != 0) sqlite3_bind_int64(f, 5, file->detection_id);
      sqlite3_bind_int64(f, 6, file->time_ms);
      sqlite3_bind_int64(f, 7, file->stamp.size);
      sqlite3_bind_int64(f, 8, file->stamp.mtime_ns);
      sqlite3_bind_int64(f, 9, static_cast<int64_t>(file->stamp.device));
      sqlite3_bind_int64(f, 10, static_cast<int64_t>(file->stamp.inode));
      sqlite3_bind_int64(f, 11, file->stamp.ctime_ns);
      if (!run(f)) break;
      continue;
    }
    if (const auto* mark = std::get_if<KeepMark>(&entry)) {
      for (Statement* statement : {&keep_event, &keep_files}) {
        sqlite3_stmt* k = statement->get();
        sqlite3_reset(k);
        sqlite3_bind_int64(k, 1, mark->detection_id);
        sqlite3_bind_int(k, 2, mark->keep ? 1 : 0);
        if (!run(k)) break;
      }
      continue;
    }
    const EventRecord& r = std::get<EventRecord>(entry);
    bool grown = false;
    if (r.kind == EventKind::kDetection && r.continues != 0) {
      sqlite3_stmt* g = grow_burst.get();
      sqlite3_reset(g);
      sqlite3_bind_int64(g, 1, r.continues);
      sqlite3_bind_int64(g, 2, r.time_ms);
      if (!run(g)) break;
      // Its row went (the size limit took it): the burst goes on in a new one of the same id.
      grown = sqlite3_changes(db_) > 0;
    }
    if (grown) {
      if (!store_picture(r, r.continues)) break;
      sqlite3_stmt* p = new_peak.get();
      sqlite3_reset(p);
      sqlite3_clear_bindings(p);
      sqlite3_bind_int64(p, 1, r.continues);
      sqlite3_bind_double(p, 2, r.difference);
      BindBox(p, 3, r.box);
      sqlite3_bind_int(p, 7, r.picture_width);
      sqlite3_bind_int(p, 8, r.picture_height);
      if (!run(p)) break;
      if (sqlite3_changes(db_) > 0 && !store_thumbnail(r, r.continues)) break;
      continue;
    }
    sqlite3_stmt* s = insert.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    sqlite3_bind_int64(s, 1, r.id);
    sqlite3_bind_int64(s, 2, r.time_ms);
    sqlite3_bind_text(s, 3, EventKindName(r.kind), -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 4, r.camera);
    sqlite3_bind_int64(s, 5, r.camera_id);
    BindText(s, 6, r.camera_name);
    const bool tested = r.kind == EventKind::kDetection || r.kind == EventKind::kSuppressed;
    if (tested) {
      sqlite3_bind_double(s, 7, r.difference);
      sqlite3_bind_int(s, 8, r.difference_threshold);
      sqlite3_bind_int(s, 9, r.pixel_threshold);
      sqlite3_bind_int(s, 10, r.reference_mode);
      sqlite3_bind_int(s, 11, r.picture_width);
      sqlite3_bind_int(s, 12, r.picture_height);
      BindBox(s, 13, r.box);
    }
    if (r.detection_id != 0) sqlite3_bind_int64(s, 17, r.detection_id);
    if (r.kind == EventKind::kAction) {
      BindText(s, 18, r.action);
      sqlite3_bind_int(s, 19, r.ok ? 1 : 0);
    }
    if (r.kind == EventKind::kAction || r.kind == EventKind::kDeleted) {
      BindText(s, 20, r.result);
      if (!r.file.empty()) BindText(s, 21, r.file);
    }
    if (r.kind == EventKind::kSuppressed) BindText(s, 20, r.result);  // the reason
    // A health change's reason ("timeout", "HTTP 503", "after 3 min 20 s").
    if (r.kind != EventKind::kAction && !r.result.empty()) BindText(s, 20, r.result);
    if (r.kind == EventKind::kDetection) {
      sqlite3_bind_int64(s, 22, r.time_ms);
      sqlite3_bind_int(s, 23, 1);
    }
    if (!run(s)) break;
    if (r.kind == EventKind::kDetection && !store_picture(r, r.id)) break;
    if (!store_thumbnail(r, r.id)) break;
    if (r.detection_id != 0 && !r.file.empty() && r.ok) {
      sqlite3_stmt* f = add_file.get();
      sqlite3_reset(f);
      BindText(f, 1, r.file);
      sqlite3_bind_int64(f, 2, r.detection_id);
      code = sqlite3_step(f);
      if (code != SQLITE_DONE) break;
      code = SQLITE_OK;
    }
  }
  if (code == SQLITE_OK && Exec(db_, "COMMIT", code, why)) return WriteResult::kDone;
  if (why.empty()) why = Error(db_, code);
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return ResultOf(code);
}

int64_t SqliteEventLog::UsedBytes() {
  int64_t figures[3] = {0, 0, 0};
  const char* pragmas[3] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
  for (int i = 0; i < 3; ++i) {
    Statement read(db_, pragmas[i]);
    if (!read.ok() || sqlite3_step(read.get()) != SQLITE_ROW) return -1;
    figures[i] = sqlite3_column_int64(read.get(), 0);
  }
  return (figures[0] - figures[1]) * figures[2];
}

void SqliteEventLog::Bound() {
  const int64_t most = max_bytes_.load();
  if (!db_ || most <= 0) return;
  int64_t used = UsedBytes();
  if (used <= most) return;
  // The oldest events nothing keeps go, a few at a time, with their thumbnails, pictures'
  // figures and actions, until a tenth below the limit; the pages they free are used again,
  // so the file grows no further. The files Korvane wrote stay known.
  constexpr char kDropOldest[] =
      "BEGIN IMMEDIATE;"
      "CREATE TEMP TABLE IF NOT EXISTS gone (id INTEGER PRIMARY KEY);"
      "DELETE FROM temp.gone;"
      "INSERT INTO temp.gone SELECT id FROM events WHERE keep = 0 AND (detection_id IS NULL OR "
      "detection_id NOT IN (SELECT id FROM events WHERE keep = 1)) ORDER BY id LIMIT 20;"
      "DELETE FROM thumbnails WHERE event_id IN temp.gone;"
      "DELETE FROM detection_pictures WHERE event_id IN temp.gone;"
      "DELETE FROM events WHERE id IN temp.gone OR detection_id IN temp.gone;"
      "COMMIT;";
  while (used > most - most / 10) {
    int code = SQLITE_OK;
    std::string why;
    if (!Exec(db_, kDropOldest, code, why)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return;
    }
    Statement left(db_, "SELECT count(*) FROM temp.gone");
    if (!left.ok() || sqlite3_step(left.get()) != SQLITE_ROW ||
        sqlite3_column_int64(left.get(), 0) == 0) {
      return;  // only kept events are left
    }
    used = UsedBytes();
  }
}

void SqliteEventLog::Prune(int64_t now_ms) {
  const int days = keep_days_.load();
  if (!db_ || days <= 0) return;
  // A kept detection stays with the actions that ran for it.
  const std::string old = "time_ms < " + std::to_string(now_ms - days * kDayMs) +
                          " AND keep = 0 AND (detection_id IS NULL OR detection_id NOT IN "
                          "(SELECT id FROM events WHERE keep = 1))";
  const std::string sql =
      "BEGIN IMMEDIATE;"
      "DELETE FROM thumbnails WHERE event_id IN (SELECT id FROM events WHERE " +
      old + ");DELETE FROM events WHERE " + old + ";COMMIT;";
  int code = SQLITE_OK;
  std::string why;
  if (!Exec(db_, sql.c_str(), code, why)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

SqliteEventLog::WriteResult SqliteEventLog::Write(const std::vector<Entry>& batch, bool waiting,
                                                  std::string& why) {
  if (db_ && FileGone()) StartAfresh();
  if (!db_) {
    // Not open (held at the start, or it could not be made): tried again at each batch.
    const OpenResult opened = OpenDatabase(why);
    if (opened == OpenResult::kBusy) return WriteResult::kBusy;
    if (opened == OpenResult::kNoRoom) return WriteResult::kDiskFull;
    if (opened == OpenResult::kUnusable && !waiting) MoveAsideAndReopen(why);
    if (!db_) return WriteResult::kBroken;
    why.clear();
    CarryFiles(carried_);
  }
  WriteResult result = WriteBatch(batch, why);
  if (result == WriteResult::kBroken && !waiting) {
    // The records go into the new database: no event is lost for a broken file.
    MoveAsideAndReopen(why);
    why.clear();
    result = WriteBatch(batch, why);
  }
  return result;
}

void SqliteEventLog::Run() {
  bool waiting = start_waiting_;
  uint64_t dropped_before = 0;  // dropped_ when the last spell of waiting began
  bool stop_attempted = false;
  auto retry_at = std::chrono::steady_clock::now();
  int64_t next_prune_ms = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (waiting) {
      wake_.wait_until(lock, retry_at, [this] { return stopping_; });
    } else {
      wake_.wait_for(lock, std::chrono::minutes(10),
                     [this] { return stopping_ || !queue_.empty(); });
      wake_.wait_until(lock, gathering_since_ + kGatherTime, [this] {
        return stopping_ || flushing_ > 0 || queue_.size() >= kGatherMost;
      });
    }
    if (stopping_ && queue_.empty()) {
      finished_ = logged_;
      written_.notify_all();
      return;
    }
    if (stopping_ && stop_attempted) {
      unwritten_ = queue_.size();
      finished_ = logged_;
      written_.notify_all();
      return;
    }
    // At the end, one more try whatever the retry time says.
    if (stopping_) stop_attempted = true;
    std::vector<Entry> batch(std::make_move_iterator(queue_.begin()),
                             std::make_move_iterator(queue_.end()));
    queue_.clear();
    lock.unlock();

    const int64_t now_ms = NowMs();
    if (now_ms >= next_prune_ms) {
      Prune(now_ms);
      next_prune_ms = now_ms + kDayMs;
    }
    // The area and small picture of detections come from the camera's lent pictures: made
    // here, off the detection path, and outside the transaction. Of a burst's pictures in this
    // batch only the highest becomes its thumbnail; the others let their pictures go unused.
    std::unordered_map<int64_t, EventRecord*> peaks;
    for (Entry& entry : batch) {
      auto* record = std::get_if<EventRecord>(&entry);
      if (!record || !record->thumbnail) continue;
      const auto [held, first] = peaks.try_emplace(record->id, record);
      if (first) continue;
      if (record->difference > held->second->difference) std::swap(held->second, record);
      record->thumbnail.reset();
    }
    for (auto& [id, record] : peaks) {
      CompleteThumbnailSource(*record->thumbnail);
      if (record->box.Empty()) record->box = record->thumbnail->area.box;
    }
    std::string why;
    WriteResult result = batch.empty() ? WriteResult::kDone : Write(batch, waiting, why);
    if (result != WriteResult::kDone) {
      // A full disk, a busy file, or a file that can't be made: the records wait and are tried
      // again; one message for the spell.
      if (!waiting) {
        if (result == WriteResult::kBusy) {
          SayBusy(why);
        } else if (result == WriteResult::kDiskFull) {
          SayNoRoom(why);
        } else {
          Say("The event log " + path_ + " can't be written (" + why +
              "); events wait in memory and are tried again.");
        }
      }
      waiting = true;
      retry_at = std::chrono::steady_clock::now() + kRetryWait;
    } else if (waiting) {
      waiting = false;
      const uint64_t dropped = dropped_.load() - dropped_before;
      Say("The event log " + path_ + " is written again" +
          (dropped ? "; " + std::to_string(dropped) +
                         " events were dropped while it could not be written."
                   : std::string(".")));
    }
    if (!waiting) dropped_before = dropped_.load();

    if (result == WriteResult::kDone && !batch.empty()) Bound();
    if (result != WriteResult::kDone) {
      // They wait: each thumbnail as its JPEG, a tenth of the small picture's bytes.
      for (Entry& entry : batch) {
        auto* record = std::get_if<EventRecord>(&entry);
        if (!record || !record->thumbnail || !record->thumbnail->jpeg.empty()) continue;
        std::vector<uint8_t> jpeg;
        if (MakeThumbnailJpeg(*record->thumbnail, jpeg)) {
          record->thumbnail->jpeg = std::move(jpeg);
          record->thumbnail->small = Picture{};
        } else {
          record->thumbnail.reset();
        }
      }
    }

    lock.lock();
    parked_ = waiting;
    if (result != WriteResult::kDone) {
      // Back to the front, in their order, ahead of what came meanwhile.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue_.push_front(std::move(*it));
      // Bounded: the newest thumbnails up to a limit, then the oldest events beyond the count.
      size_t thumbnail_bytes = 0;
      for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        auto* record = std::get_if<EventRecord>(&*it);
        if (!record || !record->thumbnail) continue;
        thumbnail_bytes += record->thumbnail->jpeg.size();
        if (thumbnail_bytes > kMaxWaitingThumbnailBytes) record->thumbnail.reset();
      }
      while (queue_.size() > kMaxQueue) {
        queue_.pop_front();
        ++finished_;
        ++dropped_;
      }
    } else {
      finished_ += static_cast<int64_t>(batch.size());
    }
    written_.notify_all();
  }
}

}  // namespace korvane
