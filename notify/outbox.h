#pragma once
// Deliveries that failed for now, kept on disk until they arrive: one description file per job
// (JSON) and the job's own copies of its files, all created 0600 in outbox/ of the program
// folder, so a restart of Korvane resends them. Retries back off from 30 s, doubling, to
// 30 minutes; a job older than keep_h is given up, and the oldest jobs go first when the folder
// would outgrow max_mb. A job is marked before each send: a crash between the send and the
// removal sends it once more at the next start, never more.
// Thread-safety: one thread at a time (the notifier's); Count from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
  int64_t bytes = 0;     // the job's size on disk
};

class Outbox {
 public:
  // folder: the outbox folder, ending in "/"; made on the first job.
  explicit Outbox(std::string folder);
  void SetLimits(int keep_h, int max_mb);
  const std::string& folder() const { return folder_; }

  // Reads the jobs an earlier run left; a job marked as sending is due at once. Returns a
  // line for each damaged job removed.
  std::vector<std::string> Load(int64_t now_ms);
  // Keeps job (channel, description, created_ms set by the caller) with copies of blobs
  // (file name extension and bytes). dropped receives the oldest jobs removed to make room.
  // False, with error, when the job could not be written or alone exceeds the limit.
  bool Add(OutboxJob& job, const std::vector<std::pair<std::string, std::string>>& blobs,
           int64_t now_ms, std::vector<OutboxJob>& dropped, std::string& error);
  // Which jobs a caller looks at, by channel; empty: all.
  using ChannelFilter = std::function<bool(const std::string& channel)>;
  // Jobs due at now_ms, oldest first; expired holds those older than keep_h, removed.
  std::vector<OutboxJob> Due(int64_t now_ms, std::vector<OutboxJob>& expired,
                             const ChannelFilter& mine = {});
  // The epoch ms of the next due job; INT64_MAX for none.
  int64_t NextDue(const ChannelFilter& mine = {}) const;
  // Writes the mark and the attempt before the send; false when it could not be written
  // (the job is then not sent now).
  bool MarkSending(OutboxJob& job);
  void Remove(const OutboxJob& job);
  // After a failed try: true when the job waits for its next, false when it was given up.
  bool Failed(OutboxJob& job, int64_t now_ms);
  size_t Count() const { return count_.load(); }

  // 30 s after the first failure, doubling to at most 30 minutes.
  static int64_t DelayMs(int failures);

 private:
  bool Write(const OutboxJob& job, std::string& error);
  std::string DescriptionPath(uint64_t number) const;

  std::string folder_;
  int64_t keep_ms_ = 24LL * 3600 * 1000;
  int64_t max_bytes_ = 200LL * 1024 * 1024;
  std::vector<OutboxJob> jobs_;  // by number
  uint64_t last_number_ = 0;
  std::atomic<size_t> count_{0};
};

}  // namespace korvane
