#pragma once
// Disk retention as the engine sees it: the limits of each camera and of the program, taken as
// a snapshot on the main thread (workers never read camera settings), and the handle of the
// worker that keeps Korvane's own pictures and videos within them (events/retention_worker.h).
// Thread-safety: RetentionLimitsOf on the main thread; FilesInUse from any thread; a Retention
// from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

class CameraTable;
class ProgramState;

struct CameraRetention {
  uint32_t camera_id = 0;  // own_id: the key of its files
  int32_t number = 0;
  std::string name;
  double keep_days = 0;  // 0: forever
  int64_t keep_mb = 0;   // 0: unlimited
  // Where its pictures and videos go, absolute: the volumes the free-space rule watches.
  std::vector<std::string> folders;
};

struct RetentionLimits {
  std::vector<CameraRetention> cameras;
  int64_t min_free_mb = 0;  // per volume; 0: off
};

// A camera's recorded files (kept events not counted).
struct RetentionFigures {
  int64_t files = 0;
  int64_t bytes = 0;
};

// What the worker tells: alert (a volume below the minimum with nothing of Korvane's left to
// delete, once, and again each day it stays so) or a summary of a check that deleted files.
struct RetentionMessage {
  bool alert = false;
  std::string text;
  bool repeat = false;               // an alert said again a day later
  std::vector<uint32_t> camera_ids;  // an alert's cameras: a folder of theirs is on the volume
};

class Retention {
 public:
  virtual ~Retention() = default;
  // The limits the next checks use.
  virtual void SetLimits(RetentionLimits limits) = 0;
  // A save found the disk full: check now rather than at the next minute.
  virtual void CheckNow() = 0;
  virtual std::vector<RetentionMessage> TakeMessages() = 0;
  // True while a watched volume is below min_free_mb after the last check.
  virtual bool DiskLow() = 0;
  // A camera's recorded files as of the last check; false before the first.
  virtual bool FiguresOf(uint32_t camera_id, RetentionFigures& figures) = 0;
};

// The snapshot of every camera's limits and folders.
RetentionLimits RetentionLimitsOf(ProgramState& program, CameraTable& cameras);

// The files Korvane is still writing (videos being recorded), as absolute paths: never deleted,
// and counted against their camera's size limit as they are now.
std::vector<std::string> FilesInUse(ProgramState& program);
using FilesInUseLister = std::function<std::vector<std::string>()>;

}  // namespace korvane
