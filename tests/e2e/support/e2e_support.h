// SPDX-License-Identifier: MIT
// What the whole-program tests share: starting and reaping children,
// xdotool, reading pixels back from the X server, and waiting for a
// condition until a deadline.
#ifndef HAMON_TESTS_E2E_SUPPORT_H
#define HAMON_TESTS_E2E_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A program started by a test; stopped by its pid if the test leaves it
// running. `environment` (NAME=VALUE entries added to the test's own, or NAME
// alone to remove that one), `directory` and `ignoredSignals` (what the
// program starts with ignored, as a parent may leave them) apply to the next
// start.
struct Child {
  pid_t pid = -1;
  int status = -1;
  std::string errFile;
  std::vector<std::string> environment;
  std::string directory;
  std::vector<int> ignoredSignals;
  // Killed when the process that started it ends, however it ends (a test
  // that crashes never runs ~Child). For helpers such as a private X server,
  // which would otherwise outlive the test and hold its output open.
  bool endsWithStarter = false;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Whether it ended within `limit` (its status is then in `status`).
  bool finished(std::chrono::milliseconds limit);
  // Sends a signal while it runs. Never kill() a reaped child's pid: -1
  // would signal every process the test may signal.
  bool signal(int number);
  // The exit code, or 1000 + the wait status when it did not exit normally.
  int exitCode() const;
  // What it wrote to standard error.
  std::string stderrText() const;
};

// Starts `argv` with standard error to a file; `stdinFd`, when given, becomes
// its standard input and `stdoutFd` its standard output. A program that
// cannot be started ends with exit code 127.
void start(Child& child, std::vector<std::string> argv, int stdinFd = -1, int stdoutFd = -1);

// Starts a private Xvfb with one screen of `screen` (WxHxD) and waits until
// it accepts clients: its display (":N"), or "" when it did not start. It
// never resets when its last client leaves (see scripts/with-xvfb). `extra`
// arguments go to Xvfb as they are.
std::string startXServer(Child& server, const std::string& screen,
                         const std::vector<std::string>& extra = {});

// The same with TigerVNC's Xvnc, an X server whose pixel format can be
// chosen: one screen of `geometry` (WxH) at `depth`, its pixels laid out as
// `pixelFormat` says ("bgr888": red in the lowest byte), listening for no
// VNC viewer.
std::string startVncServer(Child& server, const std::string& geometry, int depth,
                           const std::string& pixelFormat);

// Standard output of a shell command line made by the test.
std::string output(const std::string& command);

// Runs `argv` without a shell and waits for it (up to `limit`; it is killed
// after that); its standard output goes to `out`. The exit code, or -1 when
// it could not be started or did not end in time.
int capture(const std::vector<std::string>& argv, std::string& out,
            std::chrono::milliseconds limit = std::chrono::seconds(60));

// Standard output of xtool run with these arguments; the test fails if it
// does.
std::string xtool(const std::vector<std::string>& arguments);

// Non-black pixels of that rectangle of the root window (xtool), or -1 when
// they cannot be read.
long nonBlack(int x, int y, int w, int h);

// A hash of the pixels of that rectangle of the root window (xtool), or ""
// when they cannot be read.
std::string checksum(int x, int y, int w, int h);

// Waits until something other than black shows in the rectangle.
bool drawsWithin(int x, int y, int w, int h, std::chrono::milliseconds limit);

// Waits until the rectangle shows moving rings: not black, and not what it
// showed when first seen so.
bool ringsWithin(int x, int y, int w, int h, std::chrono::milliseconds limit);

// Runs xdotool with these arguments; the test fails if it does.
void xdotool(const std::string& arguments);

// Whether there is an X display ($DISPLAY) to test on; when there is, `w` x
// `h` is the size of its screen (0 x 0 when it cannot be read) and the
// pointer is moved to the screen's centre.
bool openScreen(int& w, int& h);

// Polls `condition` every `interval` until it holds (true) or `limit`
// passes (false); it is asked once more at the deadline.
bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& condition,
               std::chrono::milliseconds interval = std::chrono::milliseconds(50));

// Polls `condition` every `interval` until `limit` passes: true when it held
// every time, false as soon as it does not. For what must stay so, such as
// a window that input must not close.
bool holdsFor(std::chrono::milliseconds limit, const std::function<bool()>& condition,
              std::chrono::milliseconds interval = std::chrono::milliseconds(50));

// Reads one line (without its line end) from `fd` within `limit`; false on
// the end of input or when the time runs out.
bool readLine(int fd, std::string& line, std::chrono::milliseconds limit);

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// A directory of the test's own under $TMPDIR (else /tmp), removed with what
// it holds.
struct TempDir {
  std::string path;
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
};

// Removes `path` and everything below it, without following links; whether
// it is gone.
bool removeTree(const std::string& path);

#endif
