#include "notify/outbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/archive.h"
#include "platform/replace_file.h"

namespace korvane {

namespace {

// Jobs read from disk in one call of Due: the rest stay due for the next.
constexpr size_t kReadAtOnce = 32;
// Jobs Trim removes in one call, so that deliveries go on between its calls.
constexpr size_t kTrimAtOnce = 1000;
// What a file of a few bytes takes on disk at least.
constexpr int64_t kBlock = 4096;

// Private (0600), and a name planted in the folder is replaced, never written through.
bool WritePrivate(const std::string& path, const std::string& bytes, std::string& error) {
  const Status written = ReplaceFile(path, bytes, NewFileMode::kPrivate, SymlinkRule::kNotFollowed);
  if (!written.ok()) error = "cannot write " + written.message();
  return written.ok();
}

// Allocated blocks, which is what fills a disk (a job of 100 bytes takes 4 KiB or more).
int64_t DiskUse(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_blocks) * 512 : 0;
}

int64_t BlocksFor(size_t bytes) {
  const int64_t size = static_cast<int64_t>(bytes);
  return std::max<int64_t>(1, (size + kBlock - 1) / kBlock) * kBlock;
}

// Text from the 8-bit records may not be UTF-8: replaced, never a reason to stop.
std::string Dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What a name in the folder is: a description "<n>.json", a copy "<n>.<i>.<ext>", a temporary
// file a crash left behind ("...tmp<pid>-<k>"), or something else.
enum class Kind { kOther, kDescription, kCopy, kLeftover };
Kind KindOf(const std::string& name, uint64_t& number) {
  const size_t dot = name.find('.');
  if (dot == 0 || dot == std::string::npos || dot > 18) return Kind::kOther;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return Kind::kOther;
  }
  number = std::stoull(name.substr(0, dot));
  const std::string rest = name.substr(dot);
  if (rest == ".json") return Kind::kDescription;
  if (rest.find(".tmp") != std::string::npos) return Kind::kLeftover;
  const size_t second = rest.find('.', 1);
  if (second == std::string::npos || second == 1 || second + 1 == rest.size()) return Kind::kOther;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (i != second && !std::isalnum(static_cast<unsigned char>(rest[i]))) return Kind::kOther;
    if (i < second && !std::isdigit(static_cast<unsigned char>(rest[i]))) return Kind::kOther;
  }
  return Kind::kCopy;
}

nlohmann::json JsonOf(const OutboxJob& job, const std::string& folder) {
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& file : job.files) files.push_back(file.substr(folder.size()));
  return {{"channel", job.channel},   {"description", job.description}, {"files", files},
          {"attempts", job.attempts}, {"created_ms", job.created_ms},   {"next_ms", job.next_ms},
          {"sending", job.sending}};
}

}  // namespace

Outbox::Outbox(std::string folder) : folder_(std::move(folder)) {}

void Outbox::SetLimits(int keep_h, int max_mb, int max_jobs) {
  keep_ms_ = int64_t{keep_h} * 3600 * 1000;
  max_bytes_ = int64_t{max_mb} * 1024 * 1024;
  max_jobs_ = static_cast<size_t>(std::max(1, max_jobs));
}

int64_t Outbox::DelayMs(int failures) {
  int64_t delay = 30 * 1000;
  for (int i = 1; i < failures && delay < 30 * 60 * 1000; ++i) delay *= 2;
  return std::min<int64_t>(delay, 30 * 60 * 1000);
}

Status Outbox::ReadCopy(const std::string& path, std::string& bytes) {
  return ReadWholeFile(path, bytes, SymlinkRule::kNotFollowed);
}

std::string Outbox::DescriptionPath(uint64_t number) const {
  return folder_ + std::to_string(number) + ".json";
}

bool Outbox::FolderUsable(bool create, std::string& why) {
  if (folder_state_ == FolderState::kUsable) return true;
  if (folder_state_ == FolderState::kRefused) {
    why = refused_why_;
    return false;
  }
  const std::string path = folder_.substr(0, folder_.size() - 1);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !create) return false;  // made with the first job
    if ((::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ||
        ::lstat(path.c_str(), &info) != 0) {
      why = "cannot make " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  // It holds server logons: a folder others may change or read is no outbox.
  std::string refused;
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    refused = "is not a folder of its own (a link or a file)";
  } else if (info.st_uid != ::geteuid()) {
    refused = "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  } else if ((info.st_mode & 077) != 0) {
    if (::chmod(path.c_str(), 0700) == 0) {
      problems_.push_back(path + " was open to other users; it was made private (0700)");
    } else {
      refused =
          std::string("is open to other users and cannot be made private: ") + std::strerror(errno);
    }
  }
  if (!refused.empty()) {
    folder_state_ = FolderState::kRefused;
    refused_why_ = "the outbox is off: " + path + " " + refused;
    problems_.push_back(refused_why_);
    why = refused_why_;
    return false;
  }
  folder_state_ = FolderState::kUsable;
  return true;
}

void Outbox::Load() {
  loaded_ = true;
  jobs_.clear();
  disk_bytes_ = 0;
  std::string why;
  if (!FolderUsable(false, why)) {
    count_ = 0;
    return;
  }
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return;
  std::vector<std::pair<uint64_t, std::string>> copies;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    uint64_t number = 0;
    switch (KindOf(name, number)) {
      case Kind::kDescription:
        jobs_.push_back(Entry{number, 0, DiskUse(folder_ + name), ""});  // due for a first look
        break;
      case Kind::kCopy:
        copies.emplace_back(number, name);
        break;
      case Kind::kLeftover:
        ::unlink((folder_ + name).c_str());
        break;
      case Kind::kOther:
        break;
    }
    if (number > last_number_) last_number_ = number;
  }
  ::closedir(dir);
  std::sort(jobs_.begin(), jobs_.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });
  for (const auto& [number, name] : copies) {
    if (Entry* job = Find(number)) {
      job->bytes += DiskUse(folder_ + name);
    } else {
      ::unlink((folder_ + name).c_str());  // a copy whose job is gone is never read again
    }
  }
  for (const Entry& job : jobs_) disk_bytes_ += job.bytes;
  count_ = jobs_.size();
}

size_t Outbox::LoadedCount() {
  if (!loaded_) Load();
  return jobs_.size();
}

bool Outbox::Looks(const Entry& job, const ChannelFilter& mine) {
  // A job not read since the start has no channel yet: whoever looks first reads it.
  return !mine || job.channel.empty() || mine(job.channel);
}

Outbox::Entry* Outbox::Find(uint64_t number) {
  auto found = std::lower_bound(jobs_.begin(), jobs_.end(), number,
                                [](const Entry& e, uint64_t n) { return e.number < n; });
  return found != jobs_.end() && found->number == number ? &*found : nullptr;
}

void Outbox::Forget(uint64_t number) {
  if (Entry* job = Find(number)) {
    disk_bytes_ -= job->bytes;
    jobs_.erase(jobs_.begin() + (job - jobs_.data()));
  }
  count_ = jobs_.size();
}

bool Outbox::Write(const OutboxJob& job, std::string& error) {
  const std::string path = DescriptionPath(job.number);
  if (!WritePrivate(path, Dump(JsonOf(job, folder_)), error)) return false;
  if (Entry* entry = Find(job.number)) {
    int64_t bytes = DiskUse(path);
    for (const std::string& file : job.files) bytes += DiskUse(file);
    disk_bytes_ += bytes - entry->bytes;
    entry->bytes = bytes;
  }
  return true;
}

void Outbox::MoveAside(uint64_t number, const std::string& why) {
  const std::string path = DescriptionPath(number);
  const std::string aside = path + ".damaged";
  const bool moved = ::rename(path.c_str(), aside.c_str()) == 0;
  if (!moved) ::unlink(path.c_str());
  Forget(number);
  problems_.push_back("outbox job " + std::to_string(number) + " is damaged (" + why + ") and " +
                      (moved ? "was moved aside as " + aside : "was removed"));
}

bool Outbox::Read(uint64_t number, OutboxJob& job) {
  std::string text;
  const Status read = ReadWholeFile(DescriptionPath(number), text, SymlinkRule::kNotFollowed);
  if (!read.ok()) {
    MoveAside(number, read.message());
    return false;
  }
  job = OutboxJob{};
  job.number = number;
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    job.channel = j.at("channel").get<std::string>();
    job.description = j.at("description");
    if (!job.description.is_object()) throw std::runtime_error("its description is no object");
    for (const auto& file : j.at("files")) {
      const std::string name = file.get<std::string>();
      // Only the job's own copies, never a path that leads out of the folder.
      if (name.find('/') != std::string::npos || name.empty() || name[0] == '.') {
        throw std::runtime_error("a file name that is not of the outbox");
      }
      job.files.push_back(folder_ + name);
    }
    job.attempts = j.at("attempts").get<int>();
    job.created_ms = j.at("created_ms").get<int64_t>();
    job.next_ms = j.at("next_ms").get<int64_t>();
    job.sending = j.at("sending").get<bool>();
  } catch (const std::exception& e) {
    MoveAside(number, std::string("not a job: ") + e.what());
    return false;
  }
  return true;
}

bool Outbox::Add(OutboxJob& job, const std::vector<std::pair<std::string, std::string>>& blobs,
                 int64_t now_ms, std::vector<OutboxJob>& dropped, std::string& error) {
  if (!loaded_) Load();
  int64_t need = BlocksFor(512 + Dump(job.description).size());
  for (const auto& blob : blobs) need += BlocksFor(blob.second.size());
  if (need > max_bytes_) {
    error = "the job alone is larger than outbox_max_mb";
    return false;
  }
  if (!FolderUsable(true, error)) return false;
  // The oldest go, each read first so that its row can say whose it was.
  const auto make_room = [&](int64_t bytes, size_t jobs) {
    while (jobs_.size() > jobs || (!jobs_.empty() && disk_bytes_ + bytes > max_bytes_)) {
      OutboxJob oldest;
      if (Read(jobs_.front().number, oldest)) {
        Remove(oldest);
        dropped.push_back(std::move(oldest));
      }
    }
  };
  make_room(need, max_jobs_ - 1);
  job.number = ++last_number_;
  job.files.clear();
  for (size_t i = 0; i < blobs.size(); ++i) {
    const std::string path =
        folder_ + std::to_string(job.number) + "." + std::to_string(i) + "." + blobs[i].first;
    if (!WritePrivate(path, blobs[i].second, error)) {
      for (const std::string& written : job.files) ::unlink(written.c_str());
      return false;
    }
    job.files.push_back(path);
  }
  job.attempts = std::max(job.attempts, 1);
  job.next_ms = now_ms + DelayMs(job.attempts);
  job.sending = false;
  jobs_.push_back(Entry{job.number, job.next_ms, 0, job.channel});
  if (!Write(job, error)) {
    jobs_.pop_back();
    for (const std::string& written : job.files) ::unlink(written.c_str());
    return false;
  }
  count_ = jobs_.size();
  // The file system may take more than the estimate: never more than the limit.
  if (disk_bytes_ > max_bytes_) {
    Entry newest = jobs_.back();
    jobs_.pop_back();
    disk_bytes_ -= newest.bytes;
    make_room(newest.bytes, max_jobs_ - 1);
    jobs_.push_back(newest);
    disk_bytes_ += newest.bytes;
    count_ = jobs_.size();
  }
  return true;
}

size_t Outbox::Trim() {
  if (!loaded_) Load();
  size_t over = 0;
  int64_t bytes = disk_bytes_;
  while (over < jobs_.size() && over < kTrimAtOnce &&
         (bytes > max_bytes_ || jobs_.size() - over > max_jobs_)) {
    bytes -= jobs_[over++].bytes;
  }
  if (over == 0) return 0;
  for (size_t i = 0; i < over; ++i) ::unlink(DescriptionPath(jobs_[i].number).c_str());
  jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(over));
  disk_bytes_ = bytes;
  count_ = jobs_.size();
  if (disk_bytes_ > max_bytes_ || jobs_.size() > max_jobs_) return over;  // more next time
  // Their copies, unread: whatever copy has no job left goes.
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      uint64_t number = 0;
      if (KindOf(name, number) == Kind::kCopy && !Find(number)) {
        ::unlink((folder_ + name).c_str());
      }
    }
    ::closedir(dir);
  }
  return over;
}

std::vector<std::string> Outbox::TakeProblems() {
  std::vector<std::string> taken;
  taken.swap(problems_);
  return taken;
}

std::vector<OutboxJob> Outbox::Due(int64_t now_ms, std::vector<OutboxJob>& expired,
                                   const ChannelFilter& mine) {
  if (!loaded_) Load();
  std::vector<uint64_t> numbers;
  for (const Entry& job : jobs_) {
    if (job.next_ms > now_ms || !Looks(job, mine)) continue;
    numbers.push_back(job.number);
    if (numbers.size() == kReadAtOnce) break;
  }
  std::vector<OutboxJob> due;
  for (const uint64_t number : numbers) {
    OutboxJob job;
    if (!Read(number, job)) continue;
    if (now_ms - job.created_ms >= keep_ms_) {
      Remove(job);
      expired.push_back(std::move(job));
      continue;
    }
    // Sent, maybe, before a crash: once more now rather than never.
    if (job.sending) job.next_ms = now_ms;
    Entry* entry = Find(number);
    entry->channel = job.channel;
    if (job.next_ms > now_ms) {
      // Looked at for the first time since the start: not yet due. A clock set back does not
      // hold it for longer than the longest wait.
      entry->next_ms = std::min(job.next_ms, now_ms + DelayMs(INT_MAX));
      continue;
    }
    if (mine && !mine(job.channel)) continue;  // read for its channel's lane, due there now
    due.push_back(std::move(job));
  }
  return due;
}

int64_t Outbox::NextDue(const ChannelFilter& mine) {
  if (!loaded_) Load();
  int64_t next = INT64_MAX;
  for (const Entry& job : jobs_) {
    if (Looks(job, mine)) next = std::min(next, job.next_ms);
  }
  return next;
}

bool Outbox::MarkSending(OutboxJob& job, std::string& error) {
  if (!Holds(job.number)) {
    error = "no longer in the outbox";
    return false;  // never written again once dropped
  }
  job.sending = true;
  ++job.attempts;
  return Write(job, error);
}

void Outbox::Remove(const OutboxJob& job) {
  // The description goes first: files without one are never read again.
  ::unlink(DescriptionPath(job.number).c_str());
  for (const std::string& file : job.files) ::unlink(file.c_str());
  Forget(job.number);
}

bool Outbox::Failed(OutboxJob& job, int64_t now_ms, std::string& error) {
  job.sending = false;
  job.next_ms = now_ms + DelayMs(job.attempts);
  if (now_ms - job.created_ms >= keep_ms_) {
    Remove(job);
    return false;
  }
  if (!Holds(job.number)) return false;  // dropped meanwhile: never written again
  // A file that cannot be written now (a full disk) keeps the job as it was on disk; it waits
  // in the index all the same.
  (void)Write(job, error);
  if (Entry* entry = Find(job.number)) entry->next_ms = job.next_ms;
  return true;
}

}  // namespace korvane
