#pragma once
// One retention check over the files Korvane recorded in events.db: the oldest of its own
// pictures and videos go first, for the free space of a volume (program-wide min_free_mb, across
// cameras, until the minimum plus 10 % is back), for a camera's age limit (keep_days) and for its
// size limit (keep_mb). A file goes only while it carries the stamp it had after writing (same
// inode, size, modification and status change time: see SameFile), is not in use and belongs to
// no kept event; a link, a folder or another file in its place, and anything never recorded,
// are left alone. A disk mounted again under another device number keeps its files' records:
// they are moved to the device their files are on now. Records of a disk that is away stay, and
// how many is said once. At most kBatch files go per check. Each deletion is an event row
// ("deleted by retention: age").
// Thread-safety: one object on one thread (the retention worker, or a test).

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/retention.h"

struct sqlite3;

namespace korvane {

class DiskSpace;
class EventLog;

struct RetentionOutcome {
  int deleted = 0;
  int64_t deleted_bytes = 0;
  int by_age = 0, by_size = 0, by_free_space = 0;
  int forgotten = 0;  // records of files gone or changed since, dropped
  int away = 0;       // files passed over because their disk is not mounted
  int moved = 0;      // records moved to the device their disk is mounted as now
  bool disk_low = false;
  std::vector<RetentionMessage> messages;
};

class RetentionPass {
 public:
  // in_use: the files being written now. log: where deletions are logged (may be null).
  RetentionPass(DiskSpace& disk, FilesInUseLister in_use, EventLog* log);

  // One check; db is events.db of the current layout, open for writing.
  RetentionOutcome Check(sqlite3* db, const RetentionLimits& limits, int64_t now_ms);

  // A camera's recorded files (kept events not counted); false when db cannot say.
  static bool FiguresOf(sqlite3* db, uint32_t camera_id, RetentionFigures& figures);

  static constexpr int kBatch = 200;
  static constexpr int64_t kRepeatLowMs = 24LL * 3600 * 1000;

 private:
  DiskSpace& disk_;
  FilesInUseLister in_use_;
  EventLog* log_;
  // Volumes (by device) reported as below the minimum with nothing left to delete, and when;
  // said anew after they recovered, and as a repeat a day later.
  std::map<uint64_t, int64_t> said_low_;
  // Devices whose disk was said to be away.
  std::set<uint64_t> said_away_;
  // Files being written that were said to be over their camera's size limit on their own.
  std::set<std::string> said_oversize_;

  // Looks for the disks of records on a device no camera folder is on now.
  void FindMovedDisks(sqlite3* db, const RetentionLimits& limits, RetentionOutcome& outcome);
};

}  // namespace korvane
