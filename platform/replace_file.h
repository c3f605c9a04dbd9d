#pragma once
// Replacing a file whole: the new content goes into a temporary file beside the target, made
// with O_EXCL|O_NOFOLLOW (a name planted there is never written through), synced and renamed
// over the target, so a reader sees the old file or the new one, never a half-written one. And
// reading one whole, never waiting on a FIFO.
// Thread-safety: any thread; two replacements of one file at once leave one of them.

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace korvane {

// The permissions a file gets when a replacement creates it: kShared 0666, kPrivate 0600 (for
// files that hold passwords), both less the umask. A file that exists keeps its own.
enum class NewFileMode { kShared, kPrivate };

// What a symlink at the name means. kFollow: the file it points to is meant (the settings
// files, which a user may keep elsewhere); a replacement leaves the link in place. kNotFollowed:
// a link there is never written through nor read (folders others may have written to: the
// outbox, pictures); a replacement replaces the link itself, a read fails (ELOOP).
enum class SymlinkRule { kFollow, kNotFollowed };

// Writes bytes to a new temporary file beside the target and renames it over the target, so
// the file already there stays intact unless the new one was written completely. The target
// keeps its mode (and, where allowed, owner). A target that exists but cannot be read is not
// replaced (EACCES): what the program holds was not loaded from it. When any step fails the
// temporary file is removed and the failure names path and carries the errno.
Status ReplaceFile(const std::string& path, std::string_view bytes,
                   NewFileMode mode = NewFileMode::kShared,
                   SymlinkRule links = SymlinkRule::kFollow);

// The file a path names after following symlinks (up to 40 of them); the path itself when it
// is none. Fails (ELOOP) for a loop, or for a link that cannot be read.
Status FollowSymlinks(const std::string& path, std::string& target);

// The whole content of a file. A failure names the path and carries the errno: ENOENT when the
// file does not exist, EISDIR for a folder, EINVAL for anything else that is no regular file
// (a FIFO is not waited on), ELOOP for a link under kNotFollowed; bytes is then left as it was.
Status ReadWholeFile(const std::string& path, std::string& bytes,
                     SymlinkRule links = SymlinkRule::kFollow);
// True for a read that failed although the file is there (a missing file is no such failure,
// nor is content that was read but not understood).
inline bool ExistsButUnreadable(const Status& read) {
  return read.error_number() != 0 && read.error_number() != ENOENT;
}

}  // namespace korvane
