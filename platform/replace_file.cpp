#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace korvane {

Status FollowSymlinks(const std::string& path, std::string& target) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      target = current;  // a regular file, or the name a new file gets
      return Status::Ok();
    }
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return Status::FromErrno(path, errno);
    link.resize(static_cast<size_t>(n));
    if (link.empty() || link[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) link = current.substr(0, slash + 1) + link;
    }
    current = link;
  }
  return Status::FromErrno(path, ELOOP);
}

Status ReplaceFile(const std::string& path, std::string_view bytes, NewFileMode mode,
                   SymlinkRule links) {
  int failure = 0;
  const auto fail = [&](int e) {
    if (failure == 0) failure = e;
    return false;
  };
  const auto done_with = [&](bool ok) {
    return ok ? Status::Ok() : Status::FromErrno(path, failure);
  };
  std::string target = path;
  if (links == SymlinkRule::kFollow) {
    // The link stays; the file it points to gets the new content.
    if (Status followed = FollowSymlinks(path, target); !followed.ok()) return followed;
  }
  struct stat old {};
  // Under kNotFollowed a link (or anything but a file) is replaced, and nothing of it is kept.
  const bool exists = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (exists) {
    // Never put what we hold in place of a file we could not have read it from.
    const int probe = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return done_with(fail(errno));
    ::close(probe);
  }
  // Beside the target, so the rename stays on one file system; unique per process and call,
  // so two saves never share a temporary file; a name someone planted is passed over.
  static std::atomic<unsigned> counter{0};
  const mode_t create_mode = mode == NewFileMode::kPrivate ? 0600 : 0666;
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                create_mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return done_with(fail(errno));
  bool ok = true;
  if (exists) {
    // The owner first: changing it may clear set-id bits, which the mode then restores.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; the caller's ownership is the best left.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) ok = fail(errno);
  }
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = fail(n < 0 ? errno : EIO);
    else
      done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave an empty file behind.
  if (ok && ::fsync(fd) != 0) ok = fail(errno);
  if (::close(fd) != 0 && ok) ok = fail(errno);
  if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) ok = fail(errno);
  if (!ok) std::remove(temporary.c_str());
  return done_with(ok);
}

Status ReadWholeFile(const std::string& path, std::string& bytes, SymlinkRule links) {
  int error = 0;
  const int follow = links == SymlinkRule::kFollow ? 0 : O_NOFOLLOW;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow);
  if (fd < 0) error = errno;
  struct stat info {};
  bool ok = fd >= 0;
  if (ok && ::fstat(fd, &info) != 0) {
    error = errno;
    ok = false;
  }
  if (ok && !S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ok = false;
  }
  std::string content;
  if (ok) {
    // Sized by what the file holds; a file that changes meanwhile is read as far as it goes.
    content.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        ok = false;
      }
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    content.resize(done);
  }
  if (fd >= 0) ::close(fd);
  if (!ok) return Status::FromErrno(path, error);
  bytes = std::move(content);
  return Status::Ok();
}

}  // namespace korvane
