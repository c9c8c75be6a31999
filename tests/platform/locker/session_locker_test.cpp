// SPDX-License-Identifier: MIT
// PASSWORD.CPL's stand-in handing the check to the session's screen locker,
// on a private session bus with hamon-screensaver-double in the locker's
// place: when that route is taken, and the verdict for each way a locker
// answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "locker_double_report.h"
#include "posix_test.h"
#include "windows_api.h"

extern char** environ;

namespace {

typedef BOOL(WINAPI* VerifyFunction)(HWND);

// A process of the test's own, with its standard output on a pipe; ended by
// SIGTERM and reaped when it goes.
struct Process {
  pid_t pid = -1;
  int out = -1;
  ~Process() { stop(); }
  // Standard error to `errors`, away from what the test captures.
  bool start(const std::vector<std::string>& argv, const std::string& errors) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out = pipeFds[0];
    if (error != 0) pid = -1;
    return error == 0;
  }
  // The first line it writes, within 10 s.
  std::string firstLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p = {out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    pid = -1;
    out = -1;
  }
};

int timerTicks;
LRESULT CALLBACK tickingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) ++timerTicks;
  return DefWindowProcA(window, message, wParam, lParam);
}

class SessionLockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset(320, 240);
    ASSERT_FALSE(sandbox.root.empty());
    env.unset("HAMON_LOCKER");
    env.set("LOCKER_DOUBLE_REPORT", sandbox.report);
    calls = sandbox.root + "/calls";
    env.set("SCREENSAVER_DOUBLE_REPORT", calls);
    // A bus that starts no services of its own.
    std::string config = sandbox.root + "/bus.conf";
    std::string address = "unix:path=" + sandbox.root + "/bus";
    std::ofstream(config) << "<busconfig><type>session</type><listen>" << address
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                             "<allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    ASSERT_TRUE(
        bus.start({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                  sandbox.root + "/bus.log"));
    ASSERT_EQ(bus.firstLine().rfind(address, 0), 0u) << "the private bus did not start";
    env.set("DBUS_SESSION_BUS_ADDRESS", address);
    // Found on PATH as it was; from now on PATH holds no locker program.
    env.set("PATH", sandbox.bin);
    timerTicks = 0;
  }

  void startLocker(const std::string& mode) {
    ASSERT_TRUE(locker.start({SCREENSAVER_DOUBLE, mode}, sandbox.root + "/locker.log"));
    ASSERT_EQ(locker.firstLine(), "ready") << mode;
  }

  bool loads() {
    HMODULE m = LoadLibraryA("PASSWORD.CPL");
    if (m) FreeLibrary(m);
    return m != NULL;
  }

  BOOL verify(HWND parent = NULL) {
    HMODULE m = LoadLibraryA("PASSWORD.CPL");
    EXPECT_NE(m, (HMODULE)NULL);
    if (!m) return FALSE;
    FARPROC entry = GetProcAddress(m, "VerifyScreenSavePwd");
    BOOL answer = entry ? ((VerifyFunction)(void (*)())entry)(parent) : FALSE;
    FreeLibrary(m);
    return answer;
  }

  // The members the locker was called with, in order.
  std::vector<std::string> lockerCalls() {
    std::vector<std::string> members;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("call ", 0) == 0) members.push_back(line.substr(5));
    return members;
  }
  long locks() {
    std::vector<std::string> members = lockerCalls();
    return std::count(members.begin(), members.end(), "Lock");
  }

  LockerSandbox sandbox;
  ScopedEnvironment env;
  Process bus, locker;
  std::string calls;
};

TEST_F(SessionLockerTest, TheVerdictForEachWayTheLockerAnswers) {
  struct Case {
    const char* name;
    const char* mode;
    BOOL answer;
    const char* said;  // on standard error, "" for nothing
  } cases[] = {
      {"active when asked after Lock", "answers", TRUE, ""},
      {"active by the signal, before Lock answers", "signal-first", TRUE, ""},
      {"active a while after Lock, told by nothing but asking", "slow", TRUE, ""},
      {"Lock refused", "refuses", FALSE,
       "PASSWORD.CPL: the screen locker refused to lock "
       "(org.freedesktop.ScreenSaver.Error.Refused"},
      {"never active", "never", FALSE, "PASSWORD.CPL: the screen locker did not lock within 5 s\n"},
      {"gone from the bus in the middle", "leaves", FALSE,
       "PASSWORD.CPL: the screen locker left the session bus\n"},
      {"another peer says it is active", "spoofed", FALSE,
       "PASSWORD.CPL: the screen locker did not lock within 5 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(320, 240);
    unlink(calls.c_str());
    startLocker(c.mode);
    testing::internal::CaptureStderr();
    BOOL answer = verify();
    std::string said = testing::internal::GetCapturedStderr();
    locker.stop();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(locks(), 1);
    if (c.said[0])
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    else
      EXPECT_EQ(said, "");
    EXPECT_EQ(posix_test::inputReleases(), 1);
    EXPECT_EQ(posix_test::inputRetakes(), 1);
  }
}

// The route is taken only where no locker program is: $HAMON_LOCKER first,
// then the display's own locker on PATH, then the session's.
TEST_F(SessionLockerTest, TheSessionsLockerIsAskedOnlyWhenNoLockerProgramIs) {
  struct Case {
    const char* name;
    const char* hamonLocker;  // nullptr: unset; "@double": the program double
    bool xsecurelockOnPath;
    bool displayHasALocker;
    bool loads;
    long locks;  // Lock calls on the bus
    size_t programStarts;
  } cases[] = {
      {"HAMON_LOCKER", "@double", true, true, true, 0, 1},
      {"the display's locker on PATH", nullptr, true, true, true, 0, 1},
      {"the display's locker not on PATH", nullptr, false, true, true, 1, 0},
      {"blank HAMON_LOCKER, nothing on PATH", "  ", false, true, true, 1, 0},
      {"a display with no locker of its own", nullptr, true, false, true, 1, 0},
      {"HAMON_LOCKER naming a missing program", "/nonexistent/locker", false, true, false, 0, 0},
  };
  startLocker("answers");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(320, 240);
    // As the Wayland display says of a compositor that lacks what
    // swaylock needs.
    if (!c.displayHasALocker) posix_test::likeACompositor(false, nullptr);
    unlink(calls.c_str());
    unlink(sandbox.report.c_str());
    unlink((sandbox.bin + "/xsecurelock").c_str());
    if (c.xsecurelockOnPath) sandbox.linkDouble("xsecurelock");
    std::string custom = c.hamonLocker ? c.hamonLocker : "";
    if (custom == "@double") custom = LOCKER_DOUBLE;
    if (c.hamonLocker)
      env.set("HAMON_LOCKER", custom);
    else
      env.unset("HAMON_LOCKER");
    EXPECT_EQ(loads(), c.loads);
    if (c.loads) {
      EXPECT_EQ(verify(), TRUE);
    }
    EXPECT_EQ(locks(), c.locks);
    EXPECT_EQ(sandbox.starts().size(), c.programStarts);
  }
}

// Without a locker on the bus, or without a bus, there is no PASSWORD.CPL:
// the check cannot be made, and the gate says so.
TEST_F(SessionLockerTest, WithoutALockerOnTheBusThereIsNothingToLoad) {
  EXPECT_FALSE(loads()) << "no locker has the name";
  startLocker("answers");
  EXPECT_TRUE(loads());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sandbox.root + "/no-bus");
  EXPECT_FALSE(loads()) << "no bus there";
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.set("XDG_RUNTIME_DIR", sandbox.root + "/no-runtime");
  EXPECT_FALSE(loads()) << "no bus named at all";
}

// A failed attempt keeps nothing: the next key asks again, and this time
// the locker locks.
TEST_F(SessionLockerTest, AfterAFailedAttemptTheNextOneAsksAgain) {
  startLocker("refuses-once");
  testing::internal::CaptureStderr();
  EXPECT_EQ(verify(), FALSE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(verify(), TRUE);
  EXPECT_EQ(locks(), 2);
  EXPECT_EQ(posix_test::inputRetakes(), 2);
}

// While the check waits for the lock, the saver's frames go on and the
// keyboard and pointer are the locker's.
TEST_F(SessionLockerTest, FramesGoOnAndInputIsLetGoWhileTheLockIsAwaited) {
  WNDCLASSA c = {};
  c.lpfnWndProc = tickingProc;
  c.lpszClassName = "Session.Locker.Test";
  RegisterClassA(&c);
  HWND w = CreateWindowExA(WS_EX_TOPMOST, "Session.Locker.Test", "", WS_POPUP | WS_VISIBLE, 0, 0,
                           320, 240, NULL, NULL, NULL, NULL);
  ASSERT_NE(w, (HWND)NULL);
  SetTimer(w, 0, 10, NULL);
  ShowCursor(FALSE);
  startLocker("slow");
  static bool heldDuring, visibleDuring;
  static int ticksDuring;
  heldDuring = true;
  visibleDuring = false;
  ticksDuring = 0;
  // Half way through the 800 ms the double takes.
  posix_test::at(posix_test::now() + 400, [] {
    heldDuring = posix_test::inputHeld();
    visibleDuring = posix_test::cursorVisible();
    ticksDuring = timerTicks;
  });
  EXPECT_EQ(verify(w), TRUE);
  EXPECT_GT(ticksDuring, 10) << "the frames stopped while the lock was awaited";
  EXPECT_FALSE(heldDuring) << "the grabs were kept while the lock was awaited";
  EXPECT_TRUE(visibleDuring) << "the cursor stayed hidden";
  EXPECT_TRUE(posix_test::inputHeld());
  EXPECT_FALSE(posix_test::cursorVisible());
  DestroyWindow(w);
}

// A quit request while the lock is awaited ends the check, unlocked, and
// reaches the program's own loop.
TEST_F(SessionLockerTest, AQuitRequestEndsTheWait) {
  startLocker("never");
  posix_test::at(posix_test::now() + 50, [] { PostQuitMessage(3); });
  EXPECT_EQ(verify(), FALSE);
  MSG m;
  EXPECT_EQ(GetMessageA(&m, NULL, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 3u);
}

}  // namespace
