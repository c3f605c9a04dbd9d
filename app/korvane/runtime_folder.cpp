/*
 * Fills in XDG_RUNTIME_DIR only when it is unset or empty. It uses /tmp/runtime- followed by the
 * user name, or by the numeric uid when no name is found, and sets it only for a directory owned
 * by the effective user with mode exactly 0700.
 */
#include "app/korvane/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane {

void ProvideRuntimeFolder() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (set && *set) return;
  const uid_t uid = geteuid();
  const passwd* user = getpwuid(uid);
  const std::string folder =
      "/tmp/runtime-" + (user && user->pw_name ? std::string(user->pw_name) : std::to_string(uid));
  mkdir(folder.c_str(), 0700);  // an existing folder is checked below like a new one
  struct stat info {};
  // lstat does not follow a symlink, so a link in that place fails the directory test.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
      (info.st_mode & 0777) != 0700) {
    return;
  }
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace korvane
