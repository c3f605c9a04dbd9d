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

enum class Fate { kDeleted, kForgotten, kSkipped };

std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(s, column)))
              : std::string();
}

// Deletes the file of row when it is still the one Korvane wrote. The folder is opened once and
// the name looked at and removed inside it without following a link, so a link put in its
// place is never followed and a file elsewhere never touched.
Fate Dispose(const FileRow& row, const std::function<bool(const std::string&)>& in_use) {
  if (in_use && in_use(row.path)) return Fate::kSkipped;
  const size_t slash = row.path.rfind('/');
  if (slash == std::string::npos || slash + 1 == row.path.size()) return Fate::kForgotten;
  const std::string folder = slash == 0 ? "/" : row.path.substr(0, slash);
  const std::string name = row.path.substr(slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT || errno == ENOTDIR ? Fate::kForgotten : Fate::kSkipped;
  struct stat info {};
  Fate fate = Fate::kSkipped;
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    fate = errno == ENOENT ? Fate::kForgotten : Fate::kSkipped;
  } else {
    const int64_t mtime_ns =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    const bool same =
        S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_dev) == row.stamp.device &&
        static_cast<uint64_t>(info.st_ino) == row.stamp.inode &&
        static_cast<int64_t>(info.st_size) == row.stamp.size && mtime_ns == row.stamp.mtime_ns;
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
    "device, inode FROM files ";

// One run over a scope of rows, oldest first, until enough() or the batch is used up.
class Sweep {
 public:
  Sweep(sqlite3* db, const RetentionLimits& limits,
        const std::function<bool(const std::string&)>& in_use, EventLog* log, int64_t now_ms,
        int& budget, RetentionOutcome& outcome)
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
  const std::function<bool(const std::string&)>& in_use_;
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

}  // namespace

RetentionPass::RetentionPass(DiskSpace& disk, std::function<bool(const std::string&)> in_use,
                             EventLog* log)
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
  Sweep sweep(db, limits, in_use_, log_, now_ms, budget, outcome);
  const auto never = [] { return false; };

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
  for (const CameraRetention& camera : limits.cameras) {
    if (camera.keep_mb <= 0) continue;
    RetentionFigures figures;
    if (!FiguresOf(db, camera.camera_id, figures)) continue;
    int64_t total = figures.bytes;
    const int64_t limit = camera.keep_mb * kMb;
    sweep.Run(
        "camera_id = ?1", camera.camera_id, INT64_MAX, "size", outcome.by_size,
        [&] { return total <= limit; }, [&](int64_t bytes) { total -= bytes; });
  }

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
