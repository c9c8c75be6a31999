// SPDX-License-Identifier: MIT
#include "e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "temporary_directory.h"

using namespace std::chrono_literals;

namespace {

// Waits in this code fix one deadline on the steady clock at their start and compare against it,
// so repeated short sleeps or interrupted polls do not stretch the total limit, and a change of
// the wall clock does not matter.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

// The deadline itself counts as passed, so a limit of 0ms has run out at the first check.
bool passed(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

// In the child after fork: the environment, directory and ignored signals of
// `child`, then argv.
[[noreturn]] void execChild(const Child& child, std::vector<std::string>& argv) {
  for (const std::string& entry : child.environment) {
    // An entry without "=" removes the variable: "DISPLAY" unsets it. Otherwise the first "="
    // splits, so "A=b=c" sets A to "b=c".
    size_t equals = entry.find('=');
    if (equals == std::string::npos)
      unsetenv(entry.c_str());
    else
      setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
  }
  // Ignored signals stay ignored across exec, whereas a handler would be reset to the default.
  for (int number : child.ignoredSignals) ::signal(number, SIG_IGN);
  // _exit rather than exit: the forked copy must not run the test program's exit handlers or flush
  // its copied stdio buffers.
  if (!child.directory.empty() && chdir(child.directory.c_str()) != 0) _exit(127);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until exec.
  for (std::string& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  // A name without a slash, such as "Xvfb", is looked up in PATH. execvp returns only when it
  // fails.
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

Child::~Child() {
  // The call with 0ms reaps a child that has already ended. Otherwise SIGTERM gives it two seconds
  // to clean up before SIGKILL, and the last call collects the killed process so that no zombie
  // remains; if SIGTERM was enough, that call returns at once.
  if (pid > 0 && !finished(0ms)) {
    kill(pid, SIGTERM);
    if (!finished(2s)) kill(pid, SIGKILL);
    finished(2s);
  }
  if (!errFile.empty()) std::remove(errFile.c_str());
}

// Polls for the end of the child and reaps it once, keeping the wait status for exitCode(). A
// child never started, or already reaped, counts as finished. The process is asked before the
// clock, so a limit of 0ms still makes one check.
bool Child::finished(std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  auto deadline = deadlineAfter(limit);
  for (;;) {
    int s;
    pid_t r = waitpid(pid, &s, WNOHANG);
    if (r == pid) {
      status = s;
      // After reaping, the system may give the number to another process, so it must not be
      // signalled or waited for again.
      pid = -1;
      return true;
    }
    if (passed(deadline)) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool Child::signal(int number) {
  // The test for pid > 0 matters beyond a failed call: kill with -1 would address every process
  // the test may signal.
  return pid > 0 && kill(pid, number) == 0;
}

int Child::exitCode() const {
  // Ends other than a normal exit land at 1000 or above, apart from exit codes 0 to 255: death by
  // SIGKILL (9) gives 1009. Before the child is reaped, status is -1 and the result 999.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

std::string Child::stderrText() const {
  return readFile(errFile);
}

void start(Child& child, std::vector<std::string> argv, int stdinFd, int stdoutFd) {
  std::vector<char> name = temporaryPattern("hamon-e2e");
  int err = mkstemp(name.data());
  ASSERT_GE(err, 0);
  // A Child can be started again; the error file of its earlier run goes first, since the
  // destructor removes only the latest one.
  if (!child.errFile.empty()) std::remove(child.errFile.c_str());
  child.errFile = name.data();
  child.status = -1;
  // Taken before the fork: if the starter ended early, getppid() in the child would already name
  // the process that adopted it.
  const pid_t starter = getpid();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A starter that ended before the request took effect is not waited for.
    if (child.endsWithStarter && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter))
      _exit(127);
    dup2(err, 2);
    // The copy made by dup2 does not inherit close-on-exec, so descriptors opened with O_CLOEXEC
    // still reach the program as its standard streams.
    if (stdinFd >= 0) dup2(stdinFd, 0);
    if (stdoutFd >= 0) dup2(stdoutFd, 1);
    execChild(child, argv);
  }
  close(err);
  child.pid = pid;
}

namespace {

// Starts the X server `program` with these arguments, and -displayfd, and
// waits until it accepts clients: its display, or "".
std::string startServer(Child& server, const std::string& program,
                        const std::vector<std::string>& arguments) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  int keep = dup(fds[1]);  // without close-on-exec, for the server to write to
  // The destructor does not run when the test process crashes; this keeps the server from
  // outliving it.
  server.endsWithStarter = true;
  std::vector<std::string> command = {program, "-displayfd", std::to_string(keep)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  start(server, command);
  // Both write ends held here must be closed before reading. Then a server that dies without an
  // answer ends the pipe and readLine fails at once instead of after 15 seconds.
  close(fds[1]);
  close(keep);
  // The server writes its display number once it accepts clients.
  std::string number;
  bool got = readLine(fds[0], number, std::chrono::seconds(15));
  close(fds[0]);
  if (!got || number.empty()) return "";
  // A server that writes "99" is reached as ":99".
  return ":" + number;
}

}  // namespace

std::string startXServer(Child& server, const std::string& screen,
                         const std::vector<std::string>& extra) {
  // With -noreset the server does not start afresh when its last client leaves, so short-lived
  // clients can follow one another.
  std::vector<std::string> arguments = {"-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return startServer(server, "Xvfb", arguments);
}

std::string startVncServer(Child& server, const std::string& geometry, int depth,
                           const std::string& pixelFormat) {
  return startServer(
      server, "Xvnc",
      {"-geometry", geometry, "-depth", std::to_string(depth), "-pixelformat", pixelFormat,
       "-SecurityTypes", "None", "-rfbport", "-1", "-nolisten", "tcp", "-noreset"});
}

std::string output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  return out;
}

// Collects standard output while the program runs, since a full pipe would block it. Returns the
// exit status, or -1 when the pipe cannot be made, the program does not end in time or a signal
// ends it; `out` keeps what was read until then.
int capture(const std::vector<std::string>& argv, std::string& out,
            std::chrono::milliseconds limit) {
  out.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Child child;
  start(child, argv, -1, fds[1]);
  // Without this the pipe would never report its end, because the test would hold a write end
  // itself.
  close(fds[1]);
  auto deadline = deadlineAfter(limit);
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  // Output may end shortly before the process does, hence up to 5s more; past the deadline there
  // is a single check. A child still running is ended by its destructor on return.
  if (child.pid <= 0 || !child.finished(passed(deadline) ? 0ms : 5s)) return -1;
  return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
}

std::string xtool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {XTOOL_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out;
  int status = capture(argv, out);
  if (status != 0) {
    std::string command;
    for (const std::string& a : arguments) command += " " + a;
    // A failure is recorded but does not stop the caller, which still gets the output.
    ADD_FAILURE() << "xtool" << command << " ended with " << status;
  }
  return out;
}

namespace {

// `xtool` with one of its rectangle commands; its output, or "" when it fails.
std::string rectangle(const char* command, int x, int y, int w, int h) {
  std::string out;
  if (capture({XTOOL_BINARY, command, std::to_string(x), std::to_string(y), std::to_string(w),
               std::to_string(h)},
              out) != 0)
    return "";
  return out;
}

}  // namespace

long nonBlack(int x, int y, int w, int h) {
  std::string out = rectangle("nonblack", x, y, w, h);
  // -1 keeps a failed tool apart from 0, a black rectangle; the callers that test for more than 0
  // treat both as nothing drawn yet.
  return out.empty() ? -1 : std::atol(out.c_str());
}

std::string checksum(int x, int y, int w, int h) {
  return rectangle("checksum", x, y, w, h);
}

bool drawsWithin(int x, int y, int w, int h, std::chrono::milliseconds limit) {
  return waitUntil(
      limit, [&] { return nonBlack(x, y, w, h) > 0; }, 100ms);
}

// Needs movement, not just a picture: the first checksum is taken once something is drawn, and a
// later, different one succeeds. Black, A, A, B yields false three times, then true; a still image
// runs to the limit.
bool ringsWithin(int x, int y, int w, int h, std::chrono::milliseconds limit) {
  std::string first;
  return waitUntil(
      limit,
      [&] {
        if (nonBlack(x, y, w, h) <= 0) return false;
        std::string now = checksum(x, y, w, h);
        if (now.empty()) return false;
        if (first.empty()) first = now;
        return now != first;
      },
      100ms);
}

void xdotool(const std::string& arguments) {
  // The assertion leaves only this function, so the calling test goes on after a failure.
  ASSERT_EQ(std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
}

bool openScreen(int& w, int& h) {
  w = h = 0;
  if (!std::getenv("DISPLAY") || std::system("xdpyinfo >/dev/null 2>&1") != 0) return false;
  std::string size = output("xdpyinfo | awk '/dimensions:/ {print $2}'");
  if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    // The display answers but its size is unreadable: true with 0 x 0, so tests that skip on false
    // do not skip here.
    w = h = 0;
    return true;
  }
  xdotool("mousemove " + std::to_string(w / 2) + " " + std::to_string(h / 2));
  return true;
}

bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& condition,
               std::chrono::milliseconds interval) {
  auto deadline = deadlineAfter(limit);
  while (!passed(deadline)) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  // One last look, so a condition that came true during the final sleep counts, and a limit of 0
  // still asks once.
  return condition();
}

// The reverse of waitUntil: one false answer ends it. The condition is sampled at intervals, so a
// lapse between two samples goes unnoticed.
bool holdsFor(std::chrono::milliseconds limit, const std::function<bool()>& condition,
              std::chrono::milliseconds interval) {
  auto deadline = deadlineAfter(limit);
  while (!passed(deadline)) {
    if (!condition()) return false;
    std::this_thread::sleep_for(interval);
  }
  return condition();
}

bool readLine(int fd, std::string& line, std::chrono::milliseconds limit) {
  line.clear();
  auto deadline = deadlineAfter(limit);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Zero is let through: poll then takes what is ready without waiting.
    if (left < 0ms) return false;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // One byte at a time: what follows the line stays in the pipe for the next call.
    char c;
    // The end of the pipe before a newline is a failure too, and `line` then holds the partial
    // text.
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.push_back(c);
  }
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as "", like an empty one. Reading to the end, not by size,
  // also suits files under /proc.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TempDir::TempDir() {
  path = makeTemporaryDirectory("hamon-e2e-dir");
  EXPECT_FALSE(path.empty()) << "cannot make a directory under " << temporaryDirectory();
}

TempDir::~TempDir() {
  if (!path.empty()) removeTree(path);
}

bool removeTree(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link is itself removed and its target left alone. A
  // path that is already gone counts as removed.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        // The result can be ignored: an entry that stays makes the rmdir below fail, which reports
        // it.
        removeTree(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    return rmdir(path.c_str()) == 0;
  }
  return unlink(path.c_str()) == 0;
}
