#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {

namespace {

// What stands in place of a regular file, for the message.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Status Refused(const std::string& path, mode_t mode) {
  return Status::Error(path + " is " + KindOf(mode) + ", not a regular file: not written");
}

}  // namespace

Status OpenOwnFile(const std::string& path, OwnFileMode mode, int& fd, mode_t create_mode) {
  fd = -1;
  int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  switch (mode) {
    case OwnFileMode::kReplace:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OwnFileMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OwnFileMode::kUpdate:
      flags |= O_RDWR;
      break;
    case OwnFileMode::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  // Looked at first so that a device is never even opened; checked again on the open file,
  // since the name may change in between.
  struct stat info {};
  if (mode != OwnFileMode::kCreateNew && lstat(path.c_str(), &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    return Refused(path, info.st_mode);
  }
  const int opened = ::open(path.c_str(), flags, create_mode);
  if (opened < 0) {
    const int error = errno;
    // ELOOP: the name is a link; ENXIO: a FIFO nobody reads.
    if ((error == ELOOP || error == ENXIO) && lstat(path.c_str(), &info) == 0) {
      return Refused(path, info.st_mode);
    }
    return Status::FromErrno(path, error);
  }
  if (fstat(opened, &info) != 0) {
    const int error = errno;
    ::close(opened);
    return Status::FromErrno(path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(opened);
    return Refused(path, info.st_mode);
  }
  // Writes to the file itself wait as usual.
  const int status_flags = fcntl(opened, F_GETFL);
  if (status_flags == -1 || fcntl(opened, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    const int error = errno;
    ::close(opened);
    return Status::FromErrno(path, error);
  }
  fd = opened;
  return Status::Ok();
}

Status OpenOwnStream(const std::string& path, OwnFileMode mode, std::FILE*& file,
                     mode_t create_mode) {
  file = nullptr;
  int fd = -1;
  Status status = OpenOwnFile(path, mode, fd, create_mode);
  if (!status.ok()) return status;
  const char* stdio_mode = mode == OwnFileMode::kAppend   ? "ab"
                           : mode == OwnFileMode::kUpdate ? "r+b"
                                                          : "wb";
  file = fdopen(fd, stdio_mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return Status::FromErrno(path, error);
  }
  return Status::Ok();
}

}  // namespace korvane
