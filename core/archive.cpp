#include "core/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korvane {

namespace {

uint32_t GetLittleEndian(const uint8_t* p, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

const uint8_t* ArchiveReader::Take(size_t size) {
  if (status_ != Status::kOk) return nullptr;
  if (size > remaining()) {
    status_ = Status::kEndOfFile;
    position_ = bytes_.size();
    return nullptr;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + position_;
  position_ += size;
  return p;
}

void ArchiveReader::Int32(int32_t& value) {
  if (const uint8_t* p = Take(4)) value = static_cast<int32_t>(GetLittleEndian(p, 4));
}

void ArchiveReader::Int32(uint32_t& value) {
  if (const uint8_t* p = Take(4)) value = GetLittleEndian(p, 4);
}

void ArchiveReader::Int16(int16_t& value) {
  if (const uint8_t* p = Take(2)) value = static_cast<int16_t>(GetLittleEndian(p, 2));
}

void ArchiveReader::Int16(uint16_t& value) {
  if (const uint8_t* p = Take(2)) value = static_cast<uint16_t>(GetLittleEndian(p, 2));
}

void ArchiveReader::Flag(bool& value) {
  if (const uint8_t* p = Take(4)) value = GetLittleEndian(p, 4) != 0;
}

void ArchiveReader::Str(std::string& value) {
  const uint8_t* p = Take(1);
  if (!p) return;
  uint32_t length = *p;
  if (length == 0xFF) {
    if (!(p = Take(2))) return;
    length = GetLittleEndian(p, 2);
    if (length == 0xFFFE) {
      // 16-bit text: never written by Korvane, and not a layout we can continue after.
      status_ = Status::kSixteenBitText;
      return;
    }
    if (length == 0xFFFF) {
      if (!(p = Take(4))) return;
      length = GetLittleEndian(p, 4);
    }
  }
  // Take checks the length against the bytes left before anything is allocated.
  if (!(p = Take(length))) return;
  value.assign(reinterpret_cast<const char*>(p), length);
}

void ArchiveReader::Raw(uint8_t* data, size_t size) {
  if (const uint8_t* p = Take(size)) std::copy(p, p + size, data);
}

void ArchiveReader::Skip32(int count) { Take(static_cast<size_t>(count) * 4); }

void ArchiveReader::Skip16(int count) { Take(static_cast<size_t>(count) * 2); }

void ArchiveWriter::PutLittleEndian(uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ArchiveWriter::Int32(const int32_t& value) {
  PutLittleEndian(static_cast<uint32_t>(value), 4);
}

void ArchiveWriter::Int32(const uint32_t& value) { PutLittleEndian(value, 4); }

void ArchiveWriter::Int16(const int16_t& value) {
  PutLittleEndian(static_cast<uint16_t>(value), 2);
}

void ArchiveWriter::Int16(const uint16_t& value) { PutLittleEndian(value, 2); }

void ArchiveWriter::Flag(const bool& value) { PutLittleEndian(value ? 1u : 0u, 4); }

void ArchiveWriter::Str(const std::string& value) {
  // The longest length the 4-byte form can carry; anything beyond is cut there.
  const size_t length = std::min<size_t>(value.size(), std::numeric_limits<uint32_t>::max());
  if (length < 0xFF) {
    PutLittleEndian(static_cast<uint32_t>(length), 1);
  } else if (length < 0xFFFE) {
    PutLittleEndian(0xFF, 1);
    PutLittleEndian(static_cast<uint32_t>(length), 2);
  } else {
    PutLittleEndian(0xFF, 1);
    PutLittleEndian(0xFFFF, 2);
    PutLittleEndian(static_cast<uint32_t>(length), 4);
  }
  bytes_.append(value, 0, length);
}

void ArchiveWriter::Raw(const uint8_t* data, size_t size) {
  bytes_.append(reinterpret_cast<const char*>(data), size);
}

void ArchiveWriter::Skip32(int count) { bytes_.append(static_cast<size_t>(count) * 4, '\0'); }

void ArchiveWriter::Skip16(int count) { bytes_.append(static_cast<size_t>(count) * 2, '\0'); }

Status ReadWholeFile(const std::string& path, std::string& bytes) {
  int error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

Status ReplaceFile(const std::string& path, std::string_view bytes, NewFileMode mode) {
  int failure = 0;
  const auto fail = [&](int e) {
    if (failure == 0) failure = e;
    return false;
  };
  const auto done_with = [&](bool ok) {
    return ok ? Status::Ok() : Status::FromErrno(path, failure);
  };
  // The link stays; the file it points to gets the new content.
  std::string target;
  if (Status followed = FollowSymlinks(path, target); !followed.ok()) return followed;
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    // Never put what we hold in place of a file we could not have read it from.
    const int probe = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return done_with(fail(errno));
    ::close(probe);
  }
  // Unique per process and call, so two saves never share a temporary file; beside the
  // target, so the rename stays on one file system.
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const mode_t create_mode = mode == NewFileMode::kPrivate ? 0600 : 0666;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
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

}  // namespace korvane
