// SPDX-License-Identifier: MIT
// A stand-in for a screen locker in the tests:
//
//   hamon-locker-double [STATUS [DELAY_MS]]
//
// Waits DELAY_MS (default 0), then ends: STATUS a number exits with it
// (default 0), "kill" and "term" end by SIGKILL and SIGTERM. When
// $LOCKER_DOUBLE_REPORT names a file, first appends to it what it was given:
//
//   start PID
//   arg ARG           (each argument after the program's name)
//   stdin devnull|other
//   fd N              (each open descriptor)
//   mark VALUE        ($LOCKER_DOUBLE_MARK, when set)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool stdinIsDevNull() {
  struct stat in, null;
  return fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == null.st_rdev;
}

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

void report(int argc, char** argv) {
  const char* path = std::getenv("LOCKER_DOUBLE_REPORT");
  if (!path || !path[0]) return;
  std::string text = "start " + std::to_string(getpid()) + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  text += stdinIsDevNull() ? "stdin devnull\n" : "stdin other\n";
  for (int fd : openDescriptors()) text += "fd " + std::to_string(fd) + "\n";
  if (const char* mark = std::getenv("LOCKER_DOUBLE_MARK"))
    text += std::string("mark ") + mark + "\n";
  int out = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return;
  ssize_t written = write(out, text.data(), text.size());
  (void)written;
  close(out);
}

}  // namespace

int main(int argc, char** argv) {
  report(argc, argv);
  const char* status = argc > 1 ? argv[1] : "0";
  int delayMs = argc > 2 ? std::atoi(argv[2]) : 0;
  if (delayMs > 0) usleep((useconds_t)delayMs * 1000);
  if (!std::strcmp(status, "kill")) raise(SIGKILL);
  if (!std::strcmp(status, "term")) {
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
  }
  return std::atoi(status);
}
