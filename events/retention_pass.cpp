#include "events/retention_pass.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "core/event_log.h"
#include "events/sqlite_statement.h"
#include "platform/disk_space.h"
#include "platform/file_stamp.h"

namespace korvane {

namespace {

constexpr int64_t kMb = 1024 * 1024;
constexpr int64_t kDayMs = 86400000;
constexpr int kPage = 64;

struct FileRow {
  int64_t id = 0;
  std::string path;
  int32_t camera = 0;
  uint32_t camera_id = 0;
  std::string camera_name;
  int64_t detection_id = 0;
  int64_t written_ms = 0;
  FileStamp stamp;
};

// kAway: the file is not there because its disk is not (the nearest folder that exists is on
// another device than the file was): its record stays until the disk is back.
enum class Fate { kDeleted, kForgotten, kSkipped, kAway };

std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(s, column)))
              : std::string();
}

// A missing file's fate: its disk is away when the nearest folder that exists is on another
// device than the file was recorded on (an unplugged disk's empty mount point).
Fate MissingFate(const std::string& path, uint64_t recorded_device) {
  uint64_t device = 0;
  std::string mount_point;
  return VolumeOf(path, device, mount_point) && device != recorded_device ? Fate::kAway
                                                                          : Fate::kForgotten;
}

// Deletes the file of row when it is still the one Korvane wrote: the same inode, size and
// times, on whatever device its disk is mounted as now. The folder is opened once and the name
// looked at and removed inside it without following a link, so a link put in its place is
// never followed and a file elsewhere never touched.
Fate Dispose(const FileRow& row, const std::set<std::string>& in_use) {
  if (in_use.count(row.path)) return Fate::kSkipped;
  const size_t slash = row.path.rfind('/');
  if (slash == std::string::npos || slash + 1 == row.path.size()) return Fate::kForgotten;
  const std::string folder = slash == 0 ? "/" : row.path.substr(0, slash);
  const std::string name = row.path.substr(slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return errno == ENOENT || errno == ENOTDIR ? MissingFate(row.path, row.stamp.device)
                                               : Fate::kSkipped;
  }
  struct stat info {};
  Fate fate = Fate::kSkipped;
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    fate = errno == ENOENT ? MissingFate(row.path, row.stamp.device) : Fate::kSkipped;
  } else {
    const bool same = S_ISREG(info.st_mode) && SameFile(row.stamp, StampFromStat(info));
    if (!same) {
      fate = Fate::kForgotten;  // replaced or rewritten by someone else: no longer Korvane's
    } else if (unlinkat(dir, name.c_str(), 0) == 0) {
      fate = Fate::kDeleted;
    } else {
      fate = errno == ENOENT ? Fate::kForgotten : Fate::kSkipped;
    }
  }
  close(dir);
  return fate;
}

constexpr char kRowColumns[] =
    "SELECT id, path, camera, camera_id, camera_name, detection_id, written_ms, size, mtime_ns, "
    "device, inode, ctime_ns FROM files ";

// One run over a scope of rows, oldest first, until enough() or the batch is used up.
class Sweep {
 public:
  Sweep(sqlite3* db, const RetentionLimits& limits, const std::set<std::string>& in_use,
        EventLog* log, int64_t now_ms, int& budget, RetentionOutcome& outcome)
      : db_(db),
        limits_(limits),
        in_use_(in_use),
        log_(log),
        now_ms_(now_ms),
        budget_(budget),
        outcome_(outcome) {}

  // where: the scope over files (kept = 0 is added), bound with key and below_ms (rows written
  // before it). freed: told the recorded size of each file deleted or forgotten.
  void Run(const char* where, int64_t key, int64_t below_ms, const char* reason, int& counter,
           const std::function<bool()>& enough, const std::function<void(int64_t)>& freed) {
    const std::string sql = std::string(kRowColumns) + "WHERE " + where +
                            " AND kept = 0 AND written_ms < ?2 AND (written_ms, id) > (?3, ?4) "
                            "ORDER BY written_ms, id LIMIT " +
                            std::to_string(kPage);
    Statement select(db_, sql.c_str());
    Statement forget(db_, "DELETE FROM files WHERE id = ?1");
    if (!select.ok() || !forget.ok()) return;
    int64_t after_ms = INT64_MIN, after_id = 0;
    while (budget_ > 0 && !enough()) {
      std::vector<FileRow> rows;
      sqlite3_stmt* s = select.get();
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, key);
      sqlite3_bind_int64(s, 2, below_ms);
      sqlite3_bind_int64(s, 3, after_ms);
      sqlite3_bind_int64(s, 4, after_id);
      while (sqlite3_step(s) == SQLITE_ROW) {
        FileRow row;
        row.id = sqlite3_column_int64(s, 0);
        row.path = Text(s, 1);
        row.camera = sqlite3_column_int(s, 2);
        row.camera_id = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
        row.camera_name = Text(s, 4);
        row.detection_id = sqlite3_column_int64(s, 5);
        row.written_ms = sqlite3_column_int64(s, 6);
        row.stamp.size = sqlite3_column_int64(s, 7);
        row.stamp.mtime_ns = sqlite3_column_int64(s, 8);
        row.stamp.device = static_cast<uint64_t>(sqlite3_column_int64(s, 9));
        row.stamp.inode = static_cast<uint64_t>(sqlite3_column_int64(s, 10));
        row.stamp.ctime_ns = sqlite3_column_int64(s, 11);
        rows.push_back(std::move(row));
      }
      sqlite3_reset(s);
      if (rows.empty()) return;
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (const FileRow& row : rows) {
        after_ms = row.written_ms;
        after_id = row.id;
        if (budget_ <= 0 || enough()) break;
        const Fate fate = Dispose(row, in_use_);
        if (fate == Fate::kSkipped) continue;
        if (fate == Fate::kAway) {
          ++outcome_.away;
          continue;
        }
        sqlite3_stmt* f = forget.get();
        sqlite3_reset(f);
        sqlite3_bind_int64(f, 1, row.id);
        sqlite3_step(f);
        freed(row.stamp.size);
        if (fate == Fate::kForgotten) {
          ++outcome_.forgotten;
          continue;
        }
        --budget_;
        ++counter;
        ++outcome_.deleted;
        outcome_.deleted_bytes += row.stamp.size;
        LogDeletion(row, reason);
      }
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
  }

 private:
  void LogDeletion(const FileRow& row, const char* reason) {
    if (!log_) return;
    EventRecord record;
    record.kind = EventKind::kDeleted;
    record.time_ms = now_ms_;
    record.camera = row.camera;
    record.camera_id = row.camera_id;
    record.camera_name = row.camera_name;
    // The camera as it is called now, when it still exists.
    for (const CameraRetention& camera : limits_.cameras) {
      if (camera.camera_id == row.camera_id) {
        record.camera = camera.number;
        record.camera_name = camera.name;
      }
    }
    record.detection_id = row.detection_id;
    record.result = std::string("deleted by retention: ") + reason;
    record.file = row.path;
    log_->Log(std::move(record));
  }

  sqlite3* db_;
  const RetentionLimits& limits_;
  const std::set<std::string>& in_use_;
  EventLog* log_;
  int64_t now_ms_;
  int& budget_;
  RetentionOutcome& outcome_;
};

std::string MbText(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bytes / kMb));
  return text;
}

// A file being written now, with its camera and sizes.
struct GrowingFile {
  std::string path;
  uint32_t camera_id = 0;
  int64_t recorded_bytes = 0;  // in the camera's total already (an earlier part of it)
  int64_t bytes = 0;           // now
};

// The files being written, each with its camera: by its record, else by the camera folder it
// is in.
std::vector<GrowingFile> GrowingFiles(sqlite3* db, const RetentionLimits& limits,
                                      const std::set<std::string>& in_use) {
  std::vector<GrowingFile> growing;
  Statement record(db, "SELECT camera_id, size, kept FROM files WHERE path = ?1");
  for (const std::string& path : in_use) {
    FileStamp now;
    if (StampOf(path, now) != StampResult::kFile) continue;
    GrowingFile file;
    file.path = path;
    file.bytes = now.size;
    bool found = false;
    if (sqlite3_stmt* s = record.get()) {
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) {
        found = true;
        file.camera_id = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
        if (sqlite3_column_int(s, 2) == 0) file.recorded_bytes = sqlite3_column_int64(s, 1);
      }
      sqlite3_reset(s);
    }
    for (const CameraRetention& camera : limits.cameras) {
      if (found) break;
      for (const std::string& folder : camera.folders) {
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) {
          file.camera_id = camera.camera_id;
          found = true;
          break;
        }
      }
    }
    if (found) growing.push_back(std::move(file));
  }
  return growing;
}

// Moves every record of device to the device its file is on now, when it is that same file;
// drops those whose file is gone from the disk that came back as now_device.
void MoveRecords(sqlite3* db, uint64_t device, uint64_t now_device, RetentionOutcome& outcome) {
  Statement select(db,
                   "SELECT id, path, size, mtime_ns, inode, ctime_ns, kept, written_ms FROM files "
                   "WHERE device = ?1 AND (kept, written_ms, id) > (?2, ?3, ?4) "
                   "ORDER BY kept, written_ms, id LIMIT 256");
  Statement move(db, "UPDATE files SET device = ?2 WHERE id = ?1");
  Statement forget(db, "DELETE FROM files WHERE id = ?1");
  if (!select.ok() || !move.ok() || !forget.ok()) return;
  int64_t after_kept = INT64_MIN, after_ms = INT64_MIN, after_id = INT64_MIN;
  for (;;) {
    struct Row {
      int64_t id;
      std::string path;
      FileStamp stamp;
    };
    std::vector<Row> rows;
    sqlite3_stmt* s = select.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(device));
    sqlite3_bind_int64(s, 2, after_kept);
    sqlite3_bind_int64(s, 3, after_ms);
    sqlite3_bind_int64(s, 4, after_id);
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row row;
      row.id = sqlite3_column_int64(s, 0);
      row.path = Text(s, 1);
      row.stamp.size = sqlite3_column_int64(s, 2);
      row.stamp.mtime_ns = sqlite3_column_int64(s, 3);
      row.stamp.inode = static_cast<uint64_t>(sqlite3_column_int64(s, 4));
      row.stamp.ctime_ns = sqlite3_column_int64(s, 5);
      after_kept = sqlite3_column_int64(s, 6);
      after_ms = sqlite3_column_int64(s, 7);
      after_id = row.id;
      rows.push_back(std::move(row));
    }
    sqlite3_reset(s);
    if (rows.empty()) return;
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const Row& row : rows) {
      FileStamp now;
      const StampResult found = StampOf(row.path, now);
      sqlite3_stmt* change = nullptr;
      if (found == StampResult::kFile && SameFile(row.stamp, now)) {
        change = move.get();
        sqlite3_reset(change);
        sqlite3_bind_int64(change, 2, static_cast<int64_t>(now.device));
        ++outcome.moved;
      } else if (found != StampResult::kFailed &&
                 MissingFate(row.path, now_device) == Fate::kForgotten) {
        change = forget.get();  // changed, or gone from the disk that is back
        sqlite3_reset(change);
        ++outcome.forgotten;
      } else {
        continue;
      }
      sqlite3_bind_int64(change, 1, row.id);
      sqlite3_step(change);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
}

}  // namespace

void RetentionPass::FindMovedDisks(sqlite3* db, const RetentionLimits& limits,
                                   RetentionOutcome& outcome) {
  std::set<uint64_t> current;
  for (const CameraRetention& camera : limits.cameras) {
    for (const std::string& folder : camera.folders) {
      uint64_t device = 0;
      std::string mount_point;
      if (VolumeOf(folder, device, mount_point)) current.insert(device);
    }
  }
  Statement next(db, "SELECT device FROM files WHERE device > ?1 ORDER BY device LIMIT 1");
  Statement newest(db,
                   "SELECT path, size, mtime_ns, inode, ctime_ns FROM files WHERE device = ?1 "
                   "AND kept = 0 ORDER BY written_ms DESC LIMIT 8");
  Statement count(db, "SELECT count(*) FROM files WHERE device = ?1");
  if (!next.ok() || !newest.ok() || !count.ok()) return;
  std::vector<uint64_t> devices;
  for (int64_t after = INT64_MIN;;) {
    sqlite3_stmt* s = next.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, after);
    if (sqlite3_step(s) != SQLITE_ROW) break;
    after = sqlite3_column_int64(s, 0);
    devices.push_back(static_cast<uint64_t>(after));
  }
  sqlite3_reset(next.get());
  std::set<uint64_t> away;
  for (const uint64_t device : devices) {
    if (current.count(device)) continue;
    // The newest few files tell where the disk is now: found unchanged on another device, it
    // was mounted again; on the same one, it is a disk no camera writes to now.
    bool live = false, moved = false;
    uint64_t now_device = 0;
    std::string last_path;
    sqlite3_stmt* s = newest.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(device));
    while (!live && !moved && sqlite3_step(s) == SQLITE_ROW) {
      FileStamp recorded, now;
      const std::string path = Text(s, 0);
      if (last_path.empty()) last_path = path;
      recorded.size = sqlite3_column_int64(s, 1);
      recorded.mtime_ns = sqlite3_column_int64(s, 2);
      recorded.inode = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
      recorded.ctime_ns = sqlite3_column_int64(s, 4);
      if (StampOf(path, now) != StampResult::kFile || !SameFile(recorded, now)) continue;
      live = now.device == device;
      moved = !live;
      now_device = now.device;
    }
    sqlite3_reset(s);
    if (moved) {
      MoveRecords(db, device, now_device, outcome);
      continue;
    }
    if (live || last_path.empty() || MissingFate(last_path, device) != Fate::kAway) continue;
    away.insert(device);
    if (said_away_.count(device)) continue;
    sqlite3_stmt* c = count.get();
    sqlite3_reset(c);
    sqlite3_bind_int64(c, 1, static_cast<int64_t>(device));
    const int64_t files = sqlite3_step(c) == SQLITE_ROW ? sqlite3_column_int64(c, 0) : 0;
    sqlite3_reset(c);
    const size_t slash = last_path.rfind('/');
    RetentionMessage message;
    message.text = std::to_string(files) + (files == 1 ? " file" : " files") +
                   " Korvane recorded (the newest in " +
                   (slash == std::string::npos ? last_path : last_path.substr(0, slash)) +
                   (files == 1 ? ") is" : ") are") +
                   " out of retention's reach while their disk is not mounted";
    outcome.messages.push_back(std::move(message));
  }
  said_away_ = std::move(away);
}

RetentionPass::RetentionPass(DiskSpace& disk, FilesInUseLister in_use, EventLog* log)
    : disk_(disk), in_use_(std::move(in_use)), log_(log) {}

bool RetentionPass::FiguresOf(sqlite3* db, uint32_t camera_id, RetentionFigures& figures) {
  Statement s(db, "SELECT files, bytes FROM file_totals WHERE camera_id = ?1 AND kept = 0");
  if (!s.ok()) return false;
  sqlite3_bind_int64(s.get(), 1, camera_id);
  figures = RetentionFigures{};
  const int code = sqlite3_step(s.get());
  if (code == SQLITE_ROW) {
    figures.files = sqlite3_column_int64(s.get(), 0);
    figures.bytes = sqlite3_column_int64(s.get(), 1);
  }
  return code == SQLITE_ROW || code == SQLITE_DONE;
}

RetentionOutcome RetentionPass::Check(sqlite3* db, const RetentionLimits& limits, int64_t now_ms) {
  RetentionOutcome outcome;
  int budget = kBatch;
  std::set<std::string> in_use;
  if (in_use_) {
    for (std::string& path : in_use_()) in_use.insert(std::move(path));
  }
  Sweep sweep(db, limits, in_use, log_, now_ms, budget, outcome);
  const auto never = [] { return false; };
  FindMovedDisks(db, limits, outcome);

  // Free space first: a full disk stops recording.
  if (limits.min_free_mb > 0) {
    struct Volume {
      std::string probe, mount_point;
      std::vector<uint32_t> camera_ids;
    };
    std::map<uint64_t, Volume> volumes;
    for (const CameraRetention& camera : limits.cameras) {
      for (const std::string& folder : camera.folders) {
        uint64_t device = 0;
        std::string mount_point;
        if (!VolumeOf(folder, device, mount_point)) continue;
        Volume& volume = volumes[device];
        if (volume.probe.empty()) volume = Volume{folder, mount_point, {}};
        if (volume.camera_ids.empty() || volume.camera_ids.back() != camera.camera_id) {
          volume.camera_ids.push_back(camera.camera_id);
        }
      }
    }
    const int64_t minimum = limits.min_free_mb * kMb;
    for (const auto& [device, volume] : volumes) {
      uint64_t free_bytes = 0;
      if (!disk_.FreeBytes(volume.probe, free_bytes)) continue;
      int64_t free_now = static_cast<int64_t>(free_bytes);
      if (free_now >= minimum) {
        said_low_.erase(device);
        continue;
      }
      const int64_t target = minimum + minimum / 10;
      sweep.Run(
          "device = ?1", static_cast<int64_t>(device), INT64_MAX, "free space",
          outcome.by_free_space, [&] { return free_now >= target; },
          [&](int64_t bytes) { free_now += bytes; });
      if (free_now >= minimum) {
        said_low_.erase(device);
        continue;
      }
      outcome.disk_low = true;
      // Only when nothing of Korvane's is left there: a full batch may be followed by more.
      if (budget <= 0) continue;
      const auto said = said_low_.find(device);
      if (said != said_low_.end() && now_ms - said->second < kRepeatLowMs) continue;
      RetentionMessage message;
      message.alert = true;
      message.text = volume.mount_point + ": " + MbText(free_now) +
                     " MB free, below the minimum; Korvane's own files are already removed";
      message.repeat = said != said_low_.end();
      message.camera_ids = volume.camera_ids;
      outcome.messages.push_back(std::move(message));
      said_low_[device] = now_ms;
    }
  }

  for (const CameraRetention& camera : limits.cameras) {
    if (camera.keep_days > 0) {
      const int64_t cutoff = now_ms - static_cast<int64_t>(camera.keep_days * kDayMs);
      sweep.Run("camera_id = ?1", camera.camera_id, cutoff, "age", outcome.by_age, never,
                [](int64_t) {});
    }
  }
  const std::vector<GrowingFile> growing = GrowingFiles(db, limits, in_use);
  std::set<std::string> oversize;
  for (const CameraRetention& camera : limits.cameras) {
    if (camera.keep_mb <= 0) continue;
    RetentionFigures figures;
    if (!FiguresOf(db, camera.camera_id, figures)) continue;
    int64_t total = figures.bytes;
    const int64_t limit = camera.keep_mb * kMb;
    // A file being written counts as it is now. One over the limit on its own is left out: the
    // limit can't be met while it is written, and emptying the camera's other files on its
    // account would not help. It goes once finished.
    for (const GrowingFile& file : growing) {
      if (file.camera_id != camera.camera_id) continue;
      total -= file.recorded_bytes;
      if (file.bytes <= limit) {
        total += file.bytes;
        continue;
      }
      oversize.insert(file.path);
      if (said_oversize_.count(file.path)) continue;
      RetentionMessage message;
      message.text = file.path + " (camera " + std::to_string(camera.number) + ", " + camera.name +
                     "), still being written, is " + MbText(file.bytes) +
                     " MB, over the camera's size limit of " + std::to_string(camera.keep_mb) +
                     " MB on its own; the camera's other files are kept and it goes once finished";
      outcome.messages.push_back(std::move(message));
    }
    const auto enough = [&] { return total <= limit; };
    const auto freed = [&](int64_t bytes) { total -= bytes; };
    // A finished file over the limit on its own can never be kept: it goes first, so that
    // newer files are not deleted on its account.
    const std::string too_big = "camera_id = ?1 AND size > " + std::to_string(limit);
    sweep.Run(too_big.c_str(), camera.camera_id, INT64_MAX, "size", outcome.by_size, enough, freed);
    sweep.Run("camera_id = ?1", camera.camera_id, INT64_MAX, "size", outcome.by_size, enough,
              freed);
  }
  said_oversize_ = std::move(oversize);

  if (outcome.deleted > 0) {
    std::string text = "retention deleted " + std::to_string(outcome.deleted) +
                       (outcome.deleted == 1 ? " file (" : " files (") +
                       MbText(outcome.deleted_bytes) + " MB):";
    const char* separator = " ";
    for (const auto& [count, why] :
         {std::pair{outcome.by_age, "age"}, std::pair{outcome.by_size, "size"},
          std::pair{outcome.by_free_space, "free space"}}) {
      if (count == 0) continue;
      text += separator + std::to_string(count) + " for " + why;
      separator = ", ";
    }
    RetentionMessage summary;
    summary.text = text;
    outcome.messages.push_back(std::move(summary));
  }
  return outcome;
}

}  // namespace korvane
