// SPDX-License-Identifier: MIT
// The lock that stands for a shown saver window on a Wayland display, where
// one client cannot see another's surfaces: a file in $XDG_RUNTIME_DIR (the
// user's own, mode 0700) named after the display and the window's class,
// locked with flock by the process that shows the window. The kernel lets go
// of the lock when that process ends, however it ends, so a file left
// behind by a killed saver never counts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "display/wayland/wayland_display.h"

namespace posix_layer {
namespace {

// Letters, digits, '.', '-' and '_' as they are, every other byte as %XX: a
// display named by a path, or a class with a slash, stays one file name.
std::string fileNamePart(const char* text, bool lowerCase) {
  std::string out;
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (std::isalnum(*p) || *p == '.' || *p == '-' || *p == '_') {
      out += (char)(lowerCase ? std::tolower(*p) : *p);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", *p);
      out += escaped;
    }
  }
  return out;
}

int openLockFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string windowLockPath(const char* className) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/' || !className) return std::string();
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) name = "wayland-0";
  // Class names are matched in any case.
  return std::string(dir) + "/hamon-" + fileNamePart(name, false) + "-" +
         fileNamePart(className, true) + ".lock";
}

int takeWindowLock(const std::string& path) {
  if (path.empty()) return -1;
  int fd = openLockFile(path, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool windowLockHeld(const std::string& path) {
  if (path.empty()) return false;
  int fd = openLockFile(path, O_RDONLY);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace posix_layer
