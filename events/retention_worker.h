#pragma once
// The retention worker: a thread of its own that checks once a minute (and at once when a save
// found the disk full) with the limits the main thread last handed it, deleting through a
// RetentionPass on a connection of its own to events.db. Deletions are logged through the event
// log; what the user must hear comes back through TakeMessages.
// Thread-safety: every method from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/retention.h"

namespace korvane {

class DiskSpace;
class EventLog;

class RetentionWorker : public Retention {
 public:
  // events_path: events.db, made by the event log before; the first check runs once limits are
  // set.
  RetentionWorker(std::string events_path, DiskSpace& disk, FilesInUseLister in_use, EventLog* log);
  // Ends a running check's batch and stops the thread.
  ~RetentionWorker() override;
  RetentionWorker(const RetentionWorker&) = delete;
  RetentionWorker& operator=(const RetentionWorker&) = delete;

  void SetLimits(RetentionLimits limits) override;
  void CheckNow() override;
  std::vector<RetentionMessage> TakeMessages() override;
  bool DiskLow() override;
  bool FiguresOf(uint32_t camera_id, RetentionFigures& figures) override;

  // Waits until count checks have ended since the start, at most timeout; false when they did
  // not (tests).
  bool WaitForChecks(uint64_t count, std::chrono::milliseconds timeout);

  static constexpr std::chrono::seconds kInterval{60};

 private:
  void Run();

  const std::string path_;
  DiskSpace& disk_;
  FilesInUseLister in_use_;
  EventLog* log_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable checked_;
  RetentionLimits limits_;                        // GUARDED_BY(mutex_)
  bool have_limits_ = false;                      // GUARDED_BY(mutex_)
  bool check_now_ = false;                        // GUARDED_BY(mutex_)
  bool stopping_ = false;                         // GUARDED_BY(mutex_)
  uint64_t checks_ = 0;                           // GUARDED_BY(mutex_): checks ended
  bool running_ = false;                          // GUARDED_BY(mutex_): a check runs
  bool disk_low_ = false;                         // GUARDED_BY(mutex_)
  std::vector<RetentionMessage> messages_;        // GUARDED_BY(mutex_)
  std::map<uint32_t, RetentionFigures> figures_;  // GUARDED_BY(mutex_)
  std::thread thread_;
};

}  // namespace korvane
