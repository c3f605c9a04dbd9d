#include "notify/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/replace_file.h"

namespace korvane {

namespace {

// Private (0600), and a name planted in the folder is replaced, never written through.
bool WritePrivate(const std::string& path, const std::string& bytes, std::string& error) {
  const Status written = ReplaceFile(path, bytes, NewFileMode::kPrivate, SymlinkRule::kReplace);
  if (!written.ok()) error = "cannot write " + written.message();
  return written.ok();
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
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

void Outbox::SetLimits(int keep_h, int max_mb) {
  keep_ms_ = int64_t{keep_h} * 3600 * 1000;
  max_bytes_ = int64_t{max_mb} * 1024 * 1024;
}

int64_t Outbox::DelayMs(int failures) {
  int64_t delay = 30 * 1000;
  for (int i = 1; i < failures && delay < 30 * 60 * 1000; ++i) delay *= 2;
  return std::min<int64_t>(delay, 30 * 60 * 1000);
}

std::string Outbox::DescriptionPath(uint64_t number) const {
  return folder_ + std::to_string(number) + ".json";
}

bool Outbox::Write(const OutboxJob& job, std::string& error) {
  return WritePrivate(DescriptionPath(job.number), JsonOf(job, folder_).dump(), error);
}

std::vector<std::string> Outbox::Load(int64_t now_ms) {
  std::vector<std::string> problems;
  jobs_.clear();
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return problems;
  std::vector<uint64_t> numbers;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 6 || !name.ends_with(".json")) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    if (stem.find_first_not_of("0123456789") != std::string::npos || stem.size() > 18) continue;
    numbers.push_back(std::stoull(stem));
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  for (const uint64_t number : numbers) {
    last_number_ = std::max(last_number_, number);
    const std::string path = DescriptionPath(number);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    OutboxJob job;
    job.number = number;
    try {
      const nlohmann::json j = nlohmann::json::parse(text.str());
      job.channel = j.at("channel").get<std::string>();
      job.description = j.at("description");
      for (const auto& file : j.at("files")) {
        const std::string name = file.get<std::string>();
        // Only the job's own copies, never a path that leads out of the folder.
        if (name.find('/') != std::string::npos || name.empty() || name[0] == '.') {
          throw std::runtime_error("bad file name");
        }
        job.files.push_back(folder_ + name);
      }
      job.attempts = j.at("attempts").get<int>();
      job.created_ms = j.at("created_ms").get<int64_t>();
      job.next_ms = j.at("next_ms").get<int64_t>();
      job.sending = j.at("sending").get<bool>();
    } catch (const std::exception&) {
      problems.push_back("outbox job " + std::to_string(number) + " is damaged and was removed");
      ::unlink(path.c_str());
      continue;
    }
    // Sent, maybe, before a crash: once more now rather than never.
    if (job.sending) job.next_ms = now_ms;
    job.bytes = FileSize(path);
    for (const std::string& file : job.files) job.bytes += FileSize(file);
    jobs_.push_back(std::move(job));
  }
  count_ = jobs_.size();
  return problems;
}

bool Outbox::Add(OutboxJob& job, const std::vector<std::pair<std::string, std::string>>& blobs,
                 int64_t now_ms, std::vector<OutboxJob>& dropped, std::string& error) {
  int64_t bytes = 512 + static_cast<int64_t>(job.description.dump().size());
  for (const auto& blob : blobs) bytes += static_cast<int64_t>(blob.second.size());
  if (bytes > max_bytes_) {
    error = "the job alone is larger than outbox_max_mb";
    return false;
  }
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + folder_ + ": " + std::strerror(errno);
    return false;
  }
  int64_t total = 0;
  for (const OutboxJob& kept : jobs_) total += kept.bytes;
  while (!jobs_.empty() && total + bytes > max_bytes_) {
    const OutboxJob oldest = jobs_.front();
    total -= oldest.bytes;
    dropped.push_back(oldest);
    Remove(oldest);
  }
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
  if (!Write(job, error)) {
    for (const std::string& written : job.files) ::unlink(written.c_str());
    return false;
  }
  job.bytes = FileSize(DescriptionPath(job.number));
  for (const std::string& file : job.files) job.bytes += FileSize(file);
  jobs_.push_back(job);
  count_ = jobs_.size();
  return true;
}

std::vector<OutboxJob> Outbox::Due(int64_t now_ms, std::vector<OutboxJob>& expired,
                                   const ChannelFilter& mine) {
  std::vector<OutboxJob> due;
  for (OutboxJob& job : jobs_) {
    if (mine && !mine(job.channel)) continue;
    if (now_ms - job.created_ms >= keep_ms_) {
      expired.push_back(job);
    } else if (job.next_ms <= now_ms) {
      due.push_back(job);
    }
  }
  for (const OutboxJob& job : expired) Remove(job);
  return due;
}

int64_t Outbox::NextDue(const ChannelFilter& mine) const {
  int64_t next = INT64_MAX;
  for (const OutboxJob& job : jobs_) {
    if (!mine || mine(job.channel)) next = std::min(next, job.next_ms);
  }
  return next;
}

bool Outbox::MarkSending(OutboxJob& job) {
  job.sending = true;
  ++job.attempts;
  std::string error;
  if (!Write(job, error)) return false;
  for (OutboxJob& kept : jobs_) {
    if (kept.number == job.number) kept = job;
  }
  return true;
}

void Outbox::Remove(const OutboxJob& job) {
  // The description goes first: files without one are never read again.
  ::unlink(DescriptionPath(job.number).c_str());
  for (const std::string& file : job.files) ::unlink(file.c_str());
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                             [&job](const OutboxJob& kept) { return kept.number == job.number; }),
              jobs_.end());
  count_ = jobs_.size();
}

bool Outbox::Failed(OutboxJob& job, int64_t now_ms) {
  job.sending = false;
  job.next_ms = now_ms + DelayMs(job.attempts);
  std::string error;
  if (now_ms - job.created_ms >= keep_ms_ || !Write(job, error)) {
    Remove(job);
    return false;
  }
  for (OutboxJob& kept : jobs_) {
    if (kept.number == job.number) kept = job;
  }
  return true;
}

}  // namespace korvane
