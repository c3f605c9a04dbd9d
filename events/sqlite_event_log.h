#pragma once
// The event log in events.db (SQLite, WAL): records go through a queue to one writer thread,
// which makes detection thumbnails, writes in batches of one transaction and removes rows older
// than the days to keep once a day. A database that cannot be opened or written (damaged, not a
// database, locked by another program, a folder in its place, a newer layout) is moved aside as
// events.db.broken-<time> and a new one started, and the records waiting are written there; a
// full disk keeps them waiting, with one message, until writing works again. Readers (korvane
// events, the review window) never block the writer.
// Thread-safety: Log, TakeMessages, SetKeepDays and Flush from any thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/event_log.h"

struct sqlite3;

namespace korvane {

inline constexpr char kEventsFile[] = "events.db";
// The layout of events.db, in PRAGMA user_version; readers refuse layouts they do not know.
// 2: the files Korvane wrote (for retention) and the keep mark of events. 3: detection events
// are bursts (end_ms, count) with each picture's figures in detection_pictures.
inline constexpr int kEventsLayout = 3;

// The thumbnail JPEG of a detection: the small picture, each changed cell outlined and the box
// around the changed pixels in the difference colour. False when there is no picture.
bool MakeThumbnailJpeg(const ThumbnailSource& source, std::vector<uint8_t>& jpeg);

class SqliteEventLog : public EventLog {
 public:
  // Opens (or creates) path at once, so ids continue where the file ends; problems become
  // messages. keep_days: rows older than that are removed (0 = keep all).
  SqliteEventLog(std::string path, int keep_days);
  // Closes the log.
  ~SqliteEventLog() override;
  SqliteEventLog(const SqliteEventLog&) = delete;
  SqliteEventLog& operator=(const SqliteEventLog&) = delete;

  int64_t Log(EventRecord record) override;
  std::vector<std::string> TakeMessages() override;
  void SetKeepDays(int days) override;
  void LogFile(WrittenFile file) override;
  void SetKeep(int64_t detection_id, bool keep) override;
  // Keeps events.db below this many bytes (0: no limit): the oldest events go first, kept ones
  // and the records of files written stay.
  void SetMaxBytes(int64_t bytes) { max_bytes_.store(bytes); }

  // Writes what is still queued (unless the disk is full), stops the writer and moves every row
  // from the write-ahead file into events.db. Records logged after it are dropped.
  void Close();
  // Waits until every record logged before the call is written or given up, or waits for a
  // retry after a failed write (tests, tools).
  void Flush();
  // The most records ever waiting at once.
  size_t PeakQueue() const { return peak_queue_.load(); }
  // Records dropped because the queue was full (the disk stayed full too long).
  uint64_t Dropped() const { return dropped_.load(); }

  // At most this many records wait; beyond it the oldest are dropped and counted. While they
  // wait their thumbnails are JPEGs, the newest up to kMaxWaitingThumbnailBytes; older ones
  // wait without. Together some 50 MB at most.
  static constexpr size_t kMaxQueue = 100000;
  static constexpr size_t kMaxWaitingThumbnailBytes = 16 << 20;

 private:
  enum class WriteResult { kDone, kDiskFull, kBusy, kBroken };
  enum class OpenResult { kOpen, kBusy, kNoRoom, kUnusable };
  // A file record of a log that was moved aside or deleted, carried into the new one.
  struct KnownFile {
    WrittenFile file;
    bool kept = false;
  };
  struct KeepMark {
    int64_t detection_id = 0;
    bool keep = false;
  };
  // What the writer does, in the order it was asked.
  using Entry = std::variant<EventRecord, WrittenFile, KeepMark>;

  void Push(Entry entry);

  void Run();
  // Opens path, making the tables when new; db_ null unless kOpen: kBusy when another
  // connection holds it, kNoRoom when the disk is full or failing, kUnusable when it is no usable
  // log (a link is never followed).
  OpenResult OpenDatabase(std::string& why);
  OpenResult Opened();  // notes the open file's identity
  void CloseDatabase();
  // The file at path is no longer the one open (deleted, or another put in its place).
  bool FileGone() const;
  // Moves the file (and its -wal/-shm) aside and opens a new one, carrying its file records;
  // the message says so.
  void MoveAsideAndReopen(const std::string& why);
  // After the open log was deleted or replaced: a new one, with the old one's file records.
  void StartAfresh();
  static void ReadFiles(sqlite3* db, std::vector<KnownFile>& files);
  // Into the open log; returns how many were new there. Empties files once written.
  size_t CarryFiles(std::vector<KnownFile>& files);
  // A batch into the log, opening or replacing it as needed.
  WriteResult Write(const std::vector<Entry>& batch, bool waiting, std::string& why);
  WriteResult WriteBatch(const std::vector<Entry>& batch, std::string& why);
  static WriteResult ResultOf(int code);
  void SayBusy(const std::string& why);
  void SayNoRoom(const std::string& why);
  void Prune(int64_t now_ms);
  int64_t UsedBytes();  // the pages in use; -1 when unknown
  void Bound();
  void Say(const std::string& text);

  const std::string path_;
  sqlite3* db_ = nullptr;  // writer thread only (and the constructor before it starts)
  // Writer thread: the open file's identity, and file records waiting for a new log.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<KnownFile> carried_;
  size_t unwritten_ = 0;        // records still waiting when the writer stopped
  bool start_waiting_ = false;  // held by another program from the start, and said so

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<Entry> queue_;  // GUARDED_BY(mutex_)
  int64_t next_id_ = 1;      // GUARDED_BY(mutex_)
  int64_t logged_ = 0;       // GUARDED_BY(mutex_): records handed in
  int64_t finished_ = 0;     // GUARDED_BY(mutex_): records written or given up
  bool stopping_ = false;    // GUARDED_BY(mutex_)
  bool parked_ = false;      // GUARDED_BY(mutex_): records wait for a retry
  int flushing_ = 0;         // GUARDED_BY(mutex_): callers of Flush waiting
  // GUARDED_BY(mutex_): when the queue last went from empty to one record.
  std::chrono::steady_clock::time_point gathering_since_;
  std::vector<std::string> messages_;  // GUARDED_BY(mutex_)
  std::atomic<int> keep_days_;
  std::atomic<int64_t> max_bytes_{0};
  std::atomic<size_t> peak_queue_{0};
  std::atomic<uint64_t> dropped_{0};
  std::thread writer_;
};

}  // namespace korvane
