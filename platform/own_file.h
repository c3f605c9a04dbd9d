#pragma once
// Opening the files Korvane writes in folders that other users or programs may write to
// (pictures, videos, protocols, the outbox). The last part of the path is never followed as a
// symlink, and only a regular file is opened: a FIFO, device, folder or link in its place is
// refused without blocking (a FIFO is opened, if at all, without waiting for a reader) and the
// Status says what was found. Folders above the file may be links (a picture folder on another
// disk).
// Thread-safety: any thread.

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/status.h"

namespace korvane {

enum class OwnFileMode {
  kReplace,    // created or emptied, written (and read) from the start ("wb")
  kAppend,     // created or kept, written at the end ("ab")
  kUpdate,     // an existing file, read and written in place
  kCreateNew,  // created; an existing name (even a dangling link) is refused (O_EXCL)
};

// fd: open, close-on-exec, blocking as usual; -1 on failure. create_mode: for a new file,
// before the umask.
Status OpenOwnFile(const std::string& path, OwnFileMode mode, int& fd, mode_t create_mode = 0666);

// The same as a stdio stream (binary); null on failure.
Status OpenOwnStream(const std::string& path, OwnFileMode mode, std::FILE*& file,
                     mode_t create_mode = 0666);

}  // namespace korvane
