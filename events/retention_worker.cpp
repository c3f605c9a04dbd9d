/*
 * Runs retention checks on a thread of its own, started by the constructor. Run waits for the
 * first limits, then loops, waking when the interval is up, on CheckNow, or on stop. Each check
 * opens its own connection to events.db and runs a RetentionPass that lives as long as the thread,
 * so what the pass remembers between checks stays. It then reads each camera's figures and closes
 * the connection. Results go back under mutex_ for callers on any thread, and checks_ counts
 * finished checks for WaitForChecks.
 */
#include "events/retention_worker.h"

#include <sqlite3.h>

#include "events/retention_pass.h"
#include "events/sqlite_event_log.h"

namespace korvane {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// events.db of the current layout, for writing; null when it is missing or of another layout
// (the event log moves such a file aside; nothing is deleted meanwhile).
sqlite3* OpenEvents(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here too.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Waits up to five seconds while another connection, such as the event log's writer, holds the
  // lock.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    version = sqlite3_column_int(s, 0);
  }
  sqlite3_finalize(s);
  if (version != kEventsLayout) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

}  // namespace

RetentionWorker::RetentionWorker(std::string events_path, DiskSpace& disk, FilesInUseLister in_use,
                                 EventLog* log)
    : path_(std::move(events_path)), disk_(disk), in_use_(std::move(in_use)), log_(log) {
  thread_ = std::thread([this] { Run(); });
}

RetentionWorker::~RetentionWorker() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // stopping_ is read only between checks, so a check that is running ends before the join
  // returns.
  thread_.join();
}

void RetentionWorker::SetLimits(RetentionLimits limits) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    limits_ = std::move(limits);
    have_limits_ = true;
  }
  wake_.notify_all();
}

void RetentionWorker::CheckNow() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    check_now_ = true;
  }
  wake_.notify_all();
}

std::vector<RetentionMessage> RetentionWorker::TakeMessages() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<RetentionMessage> messages;
  messages.swap(messages_);
  return messages;
}

bool RetentionWorker::DiskLow() {
  std::lock_guard<std::mutex> guard(mutex_);
  return disk_low_;
}

bool RetentionWorker::FiguresOf(uint32_t camera_id, RetentionFigures& figures) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = figures_.find(camera_id);
  if (found == figures_.end()) return false;
  figures = found->second;
  return true;
}

bool RetentionWorker::WaitForChecks(uint64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return checked_.wait_for(lock, timeout, [&] { return checks_ >= count; });
}

void RetentionWorker::Run() {
  RetentionPass pass(disk_, in_use_, log_);
  std::unique_lock<std::mutex> lock(mutex_);
  // Nothing to check before the first limits; then at once, so a program started on a full
  // disk acts before its first minute is up.
  wake_.wait(lock, [this] { return stopping_ || have_limits_; });
  // Set to now, so the first wait returns at once.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    wake_.wait_until(lock, next, [this, &next] {
      return stopping_ || check_now_ || std::chrono::steady_clock::now() >= next;
    });
    if (stopping_) return;
    // Cleared before the check, so a CheckNow during the check brings another one right after it.
    check_now_ = false;
    // A copy, so SetLimits can replace limits_ while the check runs unlocked.
    const RetentionLimits limits = limits_;
    lock.unlock();

    RetentionOutcome outcome;
    std::map<uint32_t, RetentionFigures> figures;
    // If the file cannot be opened, the outcome stays empty and the figures are cleared, yet the
    // check still counts.
    if (sqlite3* db = OpenEvents(path_)) {
      outcome = pass.Check(db, limits, NowMs());
      for (const CameraRetention& camera : limits.cameras) {
        RetentionFigures f;
        if (RetentionPass::FiguresOf(db, camera.camera_id, f)) figures[camera.camera_id] = f;
      }
      sqlite3_close_v2(db);
    }

    lock.lock();
    disk_low_ = outcome.disk_low;
    // Replaced whole: cameras no longer in the limits drop out.
    figures_ = std::move(figures);
    for (RetentionMessage& message : outcome.messages) messages_.push_back(std::move(message));
    ++checks_;
    checked_.notify_all();
    // A full batch leaves more to do: the next one follows soon, not a minute later.
    next = std::chrono::steady_clock::now() +
           (outcome.deleted >= RetentionPass::kBatch ? std::chrono::seconds(1) : kInterval);
  }
}

}  // namespace korvane
