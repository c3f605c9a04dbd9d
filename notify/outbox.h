#pragma once
// Deliveries that failed for now, kept on disk until they arrive: one description file per job
// (JSON) and the job's own copies of its files, all created 0600 in outbox/ of the program
// folder (a private folder: one open to others is made private, one that is a link or belongs
// to another user is refused), so a restart of Korvane resends them. Retries back off from
// 30 s, doubling, to 30 minutes; a job older than keep_h is given up, and the oldest jobs go
// first when the folder's disk use would pass max_mb or its jobs max_jobs. Only an index
// (number, when due, disk use) is held in memory: a job is read when it is due, and at the
// start every job is due for a first look. A job is marked before each send: a crash between
// the send and the removal sends it once more at the next start, never more. A description
// that cannot be read as a job is moved aside (<number>.json.damaged), never a reason to stop.
// Thread-safety: one thread at a time (the caller's lock); Count from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/status.h"

namespace korvane {

struct OutboxJob {
  uint64_t number = 0;  // its description is outbox/<number>.json
  std::string channel;  // "webhook", "ntfy", "email", "ftp"
  nlohmann::json description;
  std::vector<std::string> files;  // its own copies, full paths, in the order given
  int attempts = 0;
  int64_t created_ms = 0;
  int64_t next_ms = 0;
  bool sending = false;  // marked before a send
};

class Outbox {
 public:
  // folder: the outbox folder, ending in "/"; made on the first job.
  explicit Outbox(std::string folder);
  void SetLimits(int keep_h, int max_mb, int max_jobs = 10000);
  const std::string& folder() const { return folder_; }

  // Keeps job (channel, description, created_ms set by the caller) with copies of blobs
  // (file name extension and bytes). dropped receives the oldest jobs removed to make room.
  // False, with error, when the job could not be written or alone exceeds the limit.
  bool Add(OutboxJob& job, const std::vector<std::pair<std::string, std::string>>& blobs,
           int64_t now_ms, std::vector<OutboxJob>& dropped, std::string& error);
  // Which jobs a caller looks at, by channel; empty: all.
  using ChannelFilter = std::function<bool(const std::string& channel)>;
  // Jobs due at now_ms, oldest first, read from disk (at most a few dozen a call: the rest stay
  // due); expired holds those older than keep_h, removed. A job not yet read is read by
  // whoever looks first, and returned only when it is mine.
  std::vector<OutboxJob> Due(int64_t now_ms, std::vector<OutboxJob>& expired,
                             const ChannelFilter& mine = {});
  // The epoch ms of the next due job; INT64_MAX for none.
  int64_t NextDue(const ChannelFilter& mine = {});
  // Writes the mark and the attempt before the send; false, with error, when it could not be
  // written (the send may go on: the job on disk is then due again as it was).
  bool MarkSending(OutboxJob& job, std::string& error);
  void Remove(const OutboxJob& job);
  // Whether the job is still held: another thread may have dropped it (the limits) while it
  // was being sent.
  bool Holds(uint64_t number) { return Find(number) != nullptr; }
  // After a failed try: true when the job waits for its next, false when it was given up
  // (older than keep_h). error says why its file could not be updated (it is kept anyway).
  bool Failed(OutboxJob& job, int64_t now_ms, std::string& error);
  // Removes the oldest jobs beyond the limits (after they were lowered, or at the start), a
  // thousand at most a call; how many went (0: within the limits).
  size_t Trim();
  // A job its channel cannot read (a field of the wrong type): its description is moved
  // aside as <number>.json.damaged, with a problem line saying why.
  void MoveAside(uint64_t number, const std::string& why);
  // Lines for the event log about the folder and damaged jobs since the last call.
  std::vector<std::string> TakeProblems();
  size_t Count() const { return count_.load(); }
  // The folder's jobs as found on disk: what the index holds (loads it when not yet loaded).
  size_t LoadedCount();
  // The disk the jobs use (allocated blocks), as the bound counts it.
  int64_t DiskBytes() const { return disk_bytes_; }

  // 30 s after the first failure, doubling to at most 30 minutes.
  static int64_t DelayMs(int failures);
  // A job's own copy: a regular file of the outbox only, never through a link.
  static Status ReadCopy(const std::string& path, std::string& bytes);

 private:
  struct Entry {
    uint64_t number = 0;
    int64_t next_ms = 0;
    int64_t bytes = 0;    // disk use of the description and its copies
    std::string channel;  // "" until read
  };
  static bool Looks(const Entry& job, const ChannelFilter& mine);
  void Load();
  // Checks (and makes, when create) the folder once; false with why when it is refused.
  bool FolderUsable(bool create, std::string& why);
  bool Write(const OutboxJob& job, std::string& error);
  // The job from its description; false (moved aside, with a problem) when damaged.
  bool Read(uint64_t number, OutboxJob& job);
  Entry* Find(uint64_t number);
  void Forget(uint64_t number);
  std::string DescriptionPath(uint64_t number) const;

  std::string folder_;
  int64_t keep_ms_ = 24LL * 3600 * 1000;
  int64_t max_bytes_ = 200LL * 1024 * 1024;
  size_t max_jobs_ = 10000;
  bool loaded_ = false;
  enum class FolderState { kUnchecked, kUsable, kRefused } folder_state_ = FolderState::kUnchecked;
  std::string refused_why_;
  std::vector<Entry> jobs_;  // by number
  int64_t disk_bytes_ = 0;
  uint64_t last_number_ = 0;
  std::vector<std::string> problems_;
  std::atomic<size_t> count_{0};
};

}  // namespace korvane
