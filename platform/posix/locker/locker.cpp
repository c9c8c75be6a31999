// SPDX-License-Identifier: MIT
// PASSWORD.CPL on this system. The check is handed to a screen locker (PAM
// behind it): the saver lets go of the keyboard and pointer (on Wayland its
// surfaces also stand aside, so that the locker's show above them), runs
// the locker as a child and keeps dispatching its own messages, as the
// system's dialog would, until the locker ends. Exit status 0 means the user
// unlocked it; otherwise the saver takes the keyboard back. Without a
// locker program to run, the session's own screen locker is asked to lock
// (session_locker.cpp), and an active lock lets the saver close. The saver
// never sees a password.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "layer_state.h"
#include "locker/session_locker.h"

extern char** environ;

namespace posix_layer {
namespace {

struct LockerCommand {
  std::string path;               // the program to run
  std::vector<std::string> argv;  // its arguments, argv[0] as it was named
};

// Posted to the thread when the locker has ended (wParam: its pid), so that
// the modal loop's GetMessageA returns.
constexpr UINT LOCKER_ENDED = 0x8000 + 0x3A11;  // in the WM_APP range
// execvp's search path when PATH is unset.
const char DEFAULT_PATH[] = "/bin:/usr/bin";
// How often the locker is looked at when it cannot be watched through a
// process descriptor.
constexpr int64_t LOCKER_POLL_MS = 20;

struct Watch {
  pid_t pid = -1;
  int fd = -1;  // a process descriptor that turns readable when it ends, or -1
  bool ended = false;
  int status = 0;
  bool statusKnown = false;
  bool told = false;  // LOCKER_ENDED is in the queue
};
Watch watch;
bool checking = false;

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> splitOnBlanks(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

bool resolveProgram(const std::string& name, std::string* path) {
  if (name.find('/') != std::string::npos) {
    if (!isExecutableFile(name)) return false;
    *path = name;
    return true;
  }
  const char* list = std::getenv("PATH");
  if (!list) list = DEFAULT_PATH;
  std::string entries = list;
  size_t start = 0;
  for (;;) {
    size_t end = entries.find(':', start);
    std::string entry = entries.substr(start, end == std::string::npos ? end : end - start);
    // Only absolute entries: an empty or relative one names the current
    // directory, which means nothing to a saver.
    if (!entry.empty() && entry[0] == '/') {
      std::string candidate = entry + "/" + name;
      if (isExecutableFile(candidate)) {
        *path = candidate;
        return true;
      }
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Children must be waitable: a SIGCHLD ignored by whoever started the saver
// would reap the locker before its status could be read.
struct ChildSignalDefault {
  struct sigaction previous;
  bool changed = false;
  ChildSignalDefault() {
    if (sigaction(SIGCHLD, nullptr, &previous) != 0) return;
    if (previous.sa_handler != SIG_IGN && !(previous.sa_flags & SA_NOCLDWAIT)) return;
    struct sigaction normal = {};
    normal.sa_handler = SIG_DFL;
    sigemptyset(&normal.sa_mask);
    changed = sigaction(SIGCHLD, &normal, nullptr) == 0;
  }
  ~ChildSignalDefault() {
    if (changed) sigaction(SIGCHLD, &previous, nullptr);
  }
};

// Starts the locker with standard input from /dev/null, the saver's
// environment and SIGPIPE at its default (the display may ignore it); the
// saver's own descriptors are all close-on-exec. Returns its pid, or -1 with
// the reason in `error`.
pid_t startLocker(const LockerCommand& command, int* error) {
  std::vector<char*> argv;
  for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if ((*error = posix_spawn_file_actions_init(&actions)) != 0) return -1;
  posix_spawnattr_t attributes;
  if ((*error = posix_spawnattr_init(&attributes)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  pid_t pid = -1;
  *error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (*error == 0) *error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (*error == 0) *error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (*error == 0)
    *error = posix_spawn(&pid, command.path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return *error == 0 ? pid : -1;
}

int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return (int)syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
#else
  (void)pid;
  return -1;
#endif
}

// Takes the locker's status if it has ended, and tells the modal loop.
void reapLocker() {
  if (watch.pid <= 0 || watch.ended) return;
  int status = 0;
  pid_t r = waitpid(watch.pid, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return;
  watch.ended = true;
  // Reaped elsewhere (r < 0): its status is lost, and the check fails closed.
  watch.statusKnown = r == watch.pid;
  watch.status = status;
  watch.told = PostMessageA(NULL, LOCKER_ENDED, (WPARAM)watch.pid, 0) != FALSE;
}

// Dispatches the saver's messages until the locker has ended. False when a
// quit request came first; it is posted again for the program's own loop.
bool runUntilLockerEnds(pid_t pid) {
  MSG m;
  for (;;) {
    // Also between messages: frames that are always due never let the loop
    // wait. The message then ends the loop after what was posted before it.
    reapLocker();
    if (watch.ended && !watch.told) return true;
    BOOL got = GetMessageA(&m, NULL, 0, 0);
    if (got == 0 || got == -1) {
      PostQuitMessage(got == 0 ? (int)m.wParam : 0);
      return false;
    }
    if (!m.hwnd && m.message == LOCKER_ENDED && (pid_t)m.wParam == pid) return true;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

BOOL runLocker(const LockerCommand& command) {
  ChildSignalDefault childSignal;
  int error = 0;
  pid_t pid = startLocker(command, &error);
  if (pid < 0) {
    std::fprintf(stderr, "PASSWORD.CPL: cannot start the screen locker %s: %s\n",
                 command.path.c_str(), std::strerror(error));
    return FALSE;
  }
  watch = Watch();
  watch.pid = pid;
  watch.fd = openProcessDescriptor(pid);
  bool ended = runUntilLockerEnds(pid);
  Watch done = watch;
  if (watch.fd >= 0) close(watch.fd);
  watch = Watch();
  // A locker still running when the program must end stays up: it keeps
  // the screen locked.
  if (!ended || !done.statusKnown) return FALSE;
  if (WIFSIGNALED(done.status))
    std::fprintf(stderr, "PASSWORD.CPL: the screen locker %s ended by signal %d\n",
                 command.path.c_str(), WTERMSIG(done.status));
  return WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0 ? TRUE : FALSE;
}

// The display's own locker program, when it has one that can lock there
// (null or "" when it has none, as on a compositor that lacks what swaylock
// needs).
const char* displayLocker() {
  const char* name = display().defaultLocker();
  return name && name[0] ? name : nullptr;
}

enum class Route { None, Program, Session };

// What the check hands the password to: the command line of $HAMON_LOCKER
// (split on blanks, no shell) when it holds one, and nothing else then when
// that is not an executable file; else the display's locker when it is on
// PATH; else the session's screen locker when the session bus has one.
Route findLocker(LockerCommand* command) {
  const char* custom = std::getenv("HAMON_LOCKER");
  std::vector<std::string> words = splitOnBlanks(custom ? custom : "");
  bool named = !words.empty();
  if (!named && displayLocker()) words.push_back(displayLocker());
  std::string path;
  if (!words.empty() && resolveProgram(words[0], &path)) {
    command->path = path;
    command->argv = words;
    return Route::Program;
  }
  if (named) return Route::None;
  return sessionLockerPresent() ? Route::Session : Route::None;
}

}  // namespace

bool lockerAvailable() {
  LockerCommand command;
  return findLocker(&command) != Route::None;
}

BOOL WINAPI lockerVerifyScreenSavePwd(HWND) {
  // One locker at a time; a check asked for from inside one is refused.
  if (checking) return FALSE;
  LockerCommand command;
  Route route = findLocker(&command);
  if (route == Route::None) {
    std::fprintf(stderr, "PASSWORD.CPL: no screen locker to start\n");
    return FALSE;
  }
  checking = true;
  display().releaseInput();
  display().setCursorVisible(true);
  BOOL accepted = FALSE;
  if (route == Route::Program)
    accepted = runLocker(command);
  else
    accepted = lockThroughSession() ? TRUE : FALSE;
  display().takeInput();
  display().setCursorVisible(cursorShowCount() >= 0);
  checking = false;
  return accepted;
}

bool waitForInput(int64_t timeoutMs) {
  bool waited = false;
  bool sessionLive = waitForSessionLock(timeoutMs, &waited);
  if (waited) return sessionLive;
  if (watch.pid <= 0 || watch.ended) return display().wait(timeoutMs);
  if (watch.fd < 0)
    timeoutMs = timeoutMs < 0 ? LOCKER_POLL_MS : std::min(timeoutMs, LOCKER_POLL_MS);
  bool live = display().waitOrReadable(timeoutMs, watch.fd);
  reapLocker();
  return live;
}

}  // namespace posix_layer
