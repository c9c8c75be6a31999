// SPDX-License-Identifier: MIT
// PASSWORD.CPL's stand-in on the headless display, with hamon-locker-double
// as the screen locker: when it is there, what the locker is given, the
// verdict for each way it ends, and the saver's input while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "locker_double_report.h"
#include "posix_test.h"
#include "windows_api.h"

namespace {

typedef BOOL(WINAPI* VerifyFunction)(HWND);

std::string systemPath(const char* name) {
  char buffer[MAX_PATH];
  UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  return std::string(buffer, length) + "\\" + name;
}

// This stands outside the fixture because a window procedure is a plain function. It has to be set
// back to 0 before a count.
int timerTicks;
LRESULT CALLBACK tickingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) ++timerTicks;
  return DefWindowProcA(window, message, wParam, lParam);
}

class LockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset(320, 240);
    ASSERT_FALSE(sandbox.root.empty());
    // With this unset and PATH cut down to an empty directory, a locker installed on the machine
    // cannot be picked up.
    env.unset("HAMON_LOCKER");
    env.set("PATH", sandbox.bin);
    env.set("LOCKER_DOUBLE_REPORT", sandbox.report);
    // No session bus: its screen locker would be the next to ask.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sandbox.root + "/no-bus");
    timerTicks = 0;
  }

  void useDouble(const std::string& arguments) {
    env.set("HAMON_LOCKER", std::string(LOCKER_DOUBLE) + " " + arguments);
  }

  // Loading starts no locker; it only succeeds or fails by whether one can be found.
  bool loads() {
    HMODULE m = LoadLibraryA(systemPath("PASSWORD.CPL").c_str());
    if (m) FreeLibrary(m);
    return m != NULL;
  }

  // Loads the stand-in, asks it once for `parent`, releases it.
  BOOL verify(HWND parent = NULL) {
    HMODULE m = LoadLibraryA(systemPath("PASSWORD.CPL").c_str());
    EXPECT_NE(m, (HMODULE)NULL);
    if (!m) return FALSE;
    FARPROC entry = GetProcAddress(m, "VerifyScreenSavePwd");
    EXPECT_NE(entry, (FARPROC)NULL);
    // The cast goes through a plain function type because compilers may warn of a direct one
    // between unlike signatures.
    BOOL answer = entry ? ((VerifyFunction)(void (*)())entry)(parent) : FALSE;
    FreeLibrary(m);
    return answer;
  }

  // A full-screen popup that takes the input, with a frame timer, and the
  // cursor hidden as the saver hides it.
  HWND saverLikeWindow() {
    WNDCLASSA c = {};
    c.lpfnWndProc = tickingProc;
    c.lpszClassName = "Locker.Test";
    RegisterClassA(&c);
    HWND w = CreateWindowExA(WS_EX_TOPMOST, "Locker.Test", "", WS_POPUP | WS_VISIBLE, 0, 0, 320,
                             240, NULL, NULL, NULL, NULL);
    // Ticks arrive only while messages are dispatched, so they show whether frames go on during a
    // check.
    SetTimer(w, 0, 10, NULL);
    return w;
  }

  // Declared before env and so destroyed after it: the environment is put back before the
  // directory it points into is removed.
  LockerSandbox sandbox;
  ScopedEnvironment env;
};

// A blank HAMON_LOCKER counts as unset and leaves the choice to PATH, while one that names
// something unusable makes the load fail, with no fallback to xsecurelock.
TEST_F(LockerTest, PresentOnlyWhenALockerCanBeStarted) {
  struct Case {
    const char* name;
    const char* locker;  // HAMON_LOCKER; nullptr: unset. "@double" stands for the double's path
    bool xsecurelockOnPath;
    bool loads;
  } cases[] = {
      {"nothing at all", nullptr, false, false},
      {"xsecurelock on PATH", nullptr, true, true},
      {"HAMON_LOCKER by path", "@double 0", false, true},
      {"HAMON_LOCKER by name on PATH", "mylocker --flag", false, true},
      {"HAMON_LOCKER only blanks", " \t ", true, true},
      {"HAMON_LOCKER only blanks, nothing on PATH", "  ", false, false},
      {"HAMON_LOCKER missing, xsecurelock not taken instead", "/nonexistent/locker", true, false},
      {"HAMON_LOCKER a directory", "@root", true, false},
      {"HAMON_LOCKER not executable", "@report", true, false},
      {"HAMON_LOCKER by a name not on PATH", "xsecurelock-not-here", true, false},
  };
  sandbox.linkDouble("mylocker");
  std::ofstream(sandbox.report) << "not a program\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A link left by an earlier row would otherwise let this one load.
    unlink((sandbox.bin + "/xsecurelock").c_str());
    if (c.xsecurelockOnPath) sandbox.linkDouble("xsecurelock");
    std::string locker = c.locker ? c.locker : "";
    // The placeholder is 7 characters long, so "@double 0" becomes the double's path followed by "
    // 0".
    if (locker.rfind("@double", 0) == 0) locker = LOCKER_DOUBLE + locker.substr(7);
    // A directory normally has its execute bits set, so a test of permission alone would accept
    // it.
    if (locker == "@root") locker = sandbox.root;
    if (locker == "@report") locker = sandbox.report;
    if (c.locker)
      env.set("HAMON_LOCKER", locker);
    else
      env.unset("HAMON_LOCKER");
    SetLastError(0);
    EXPECT_EQ(loads(), c.loads);
    if (!c.loads) {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
  }
}

TEST_F(LockerTest, PathIsSearchedInOrderThroughAbsoluteEntriesOnly) {
  // A directory of that name is passed over; a later entry holds the program.
  std::string first = sandbox.root + "/first", second = sandbox.root + "/second";
  mkdir(first.c_str(), 0700);
  mkdir((first + "/xsecurelock").c_str(), 0700);
  mkdir(second.c_str(), 0700);
  ASSERT_EQ(symlink(LOCKER_DOUBLE, (second + "/xsecurelock").c_str()), 0);
  // The double colon makes an empty entry, which by tradition means the current directory. The
  // search has to step over it and still reach the second directory.
  env.set("PATH", first + "::" + second);
  EXPECT_TRUE(loads());
  EXPECT_EQ(verify(), TRUE);
  ASSERT_EQ(sandbox.starts().size(), 1u);

  // A relative entry (here ".") would name the current directory: not taken.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // This directory does hold an xsecurelock, so a search that honoured "." would find it.
  ASSERT_EQ(chdir(second.c_str()), 0);
  env.set("PATH", ".:relative");
  bool loadedFromHere = loads();
  // The result is kept until the old directory is back, so a failed check cannot leave later tests
  // in a directory that gets removed.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_FALSE(loadedFromHere);
}

// Only exit status 0 answers TRUE. An end by a signal is also reported on standard error, while a
// plain refusal is silent.
TEST_F(LockerTest, VerdictForEachWayTheLockerEnds) {
  struct Case {
    const char* name;
    const char* arguments;  // for the double: STATUS DELAY_MS
    BOOL answer;
    const char* said;  // on standard error, "" for nothing
  } cases[] = {
      {"unlocked at once", "0", TRUE, ""},
      {"unlocked after a while", "0 150", TRUE, ""},
      {"refused", "1", FALSE, ""},
      {"refused after a while", "2 100", FALSE, ""},
      {"killed", "kill 50", FALSE, "ended by signal 9"},
      {"terminated", "term", FALSE, "ended by signal 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(320, 240);
    // The double appends, so the last row's report has to go for the count below to be 1.
    unlink(sandbox.report.c_str());
    useDouble(c.arguments);
    testing::internal::CaptureStderr();
    BOOL answer = verify();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(sandbox.starts().size(), 1u);
    if (c.said[0])
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    else
      EXPECT_EQ(said, "");
    EXPECT_EQ(posix_test::inputReleases(), 1);
    EXPECT_EQ(posix_test::inputRetakes(), 1);
  }
}

TEST_F(LockerTest, ALockerThatCannotBeStartedAnswersZero) {
  struct Case {
    const char* name;
    bool remove;  // gone by the time the check starts it
    const char* said;
  } cases[] = {
      {"gone since the stand-in was loaded", true, "PASSWORD.CPL: no screen locker"},
      {"executable but not a program", false, "PASSWORD.CPL: cannot start the screen locker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(320, 240);
    std::string program = sandbox.bin + "/unusable";
    unlink(program.c_str());
    // The mode says executable, but the kernel cannot run a file without a #! line or a binary
    // header. The load therefore succeeds and the failure comes only at the start.
    std::ofstream(program) << "neither a script nor a binary\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    env.set("HAMON_LOCKER", program);
    HMODULE m = LoadLibraryA(systemPath("PASSWORD.CPL").c_str());
    ASSERT_NE(m, (HMODULE)NULL);
    FARPROC entry = GetProcAddress(m, "VerifyScreenSavePwd");
    ASSERT_NE(entry, (FARPROC)NULL);
    if (c.remove) {
      ASSERT_EQ(unlink(program.c_str()), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(((VerifyFunction)(void (*)())entry)(NULL), FALSE);
    std::string said = testing::internal::GetCapturedStderr();
    FreeLibrary(m);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The counts are compared with each other, not with 1: the input need not have been let go at
    // all, but it must not stay released.
    EXPECT_EQ(posix_test::inputRetakes(), posix_test::inputReleases()) << "input taken back";
  }
}

TEST_F(LockerTest, TheLockerGetsItsWordsNullInputTheEnvironmentAndNoStrayDescriptors) {
  // Runs of blanks and tabs part the words, and those at the ends add no empty ones. The double
  // reads 0 as its status and 20 as its delay.
  env.set("HAMON_LOCKER", std::string("  ") + LOCKER_DOUBLE + "   0\t 20  --x=a  ");
  env.set("LOCKER_DOUBLE_MARK", "from the saver's environment");
  // Standard input is a pipe here, so /dev/null must be the stand-in's doing.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(in[0], 0), 0);
  // The descriptors that a child may inherit from this process.
  std::vector<int> inheritable;
  for (int fd = 0; fd < 1024; ++fd) {
    // fcntl gives -1 for a number that is not open. Both pipe ends and savedStdin get into the
    // list, since pipe and dup leave close-on-exec off.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.push_back(fd);
  }
  BOOL answer = verify();
  // Standard input is put back before the checks, so a failed ASSERT cannot leave the pipe in its
  // place.
  dup2(savedStdin, 0);
  close(savedStdin);
  close(in[0]);
  close(in[1]);
  EXPECT_EQ(answer, TRUE);
  std::vector<LockerStart> starts = sandbox.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"0", "20", "--x=a"}));
  EXPECT_TRUE(starts[0].stdinDevNull);
  EXPECT_EQ(starts[0].mark, "from the saver's environment");
  for (int fd : starts[0].fds) {
    if (fd <= 2) continue;
    EXPECT_NE(std::find(inheritable.begin(), inheritable.end(), fd), inheritable.end())
        << "descriptor " << fd << " leaked into the locker";
  }
}

TEST_F(LockerTest, InputIsLetGoWhileTheLockerRunsAndTakenBackAfterwards) {
  struct Case {
    const char* name;
    const char* arguments;
    BOOL answer;
  } cases[] = {{"unlocked", "0 300", TRUE}, {"refused", "1 300", FALSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(320, 240);
    timerTicks = 0;
    HWND w = saverLikeWindow();
    ASSERT_NE(w, (HWND)NULL);
    ShowCursor(FALSE);
    ASSERT_TRUE(posix_test::inputHeld());
    ASSERT_FALSE(posix_test::cursorVisible());
    useDouble(c.arguments);
    static bool heldDuring, visibleDuring;
    static int ticksBefore, ticksDuring;
    // These values fail the checks below, so a callback that never ran cannot pass. They are
    // static and would otherwise keep the last row's results.
    heldDuring = true;
    visibleDuring = false;
    ticksDuring = -1;
    ticksBefore = timerTicks;
    uint64_t start = posix_test::now();
    // 100 ms falls within the locker's 300 ms and leaves the 10 ms timer time to tick.
    posix_test::at(start + 100, [] {
      heldDuring = posix_test::inputHeld();
      visibleDuring = posix_test::cursorVisible();
      ticksDuring = timerTicks - ticksBefore;
    });
    EXPECT_EQ(verify(w), c.answer);
    EXPECT_FALSE(heldDuring) << "the grabs were kept while the locker ran";
    EXPECT_TRUE(visibleDuring) << "the cursor stayed hidden while the locker ran";
    EXPECT_GT(ticksDuring, 0) << "the frames stopped while the locker ran";
    EXPECT_TRUE(posix_test::inputHeld()) << "the grabs were not taken back";
    EXPECT_FALSE(posix_test::cursorVisible()) << "the cursor was not hidden again";
    EXPECT_EQ(posix_test::inputReleases(), 1);
    EXPECT_EQ(posix_test::inputRetakes(), 1);
    // ShowCursor(FALSE) took the count from 0 to -1, and showing the cursor for the locker must
    // leave no trace in it.
    EXPECT_EQ(posix_test::cursorShowCount(), -1) << "the program's own count is untouched";
    DestroyWindow(w);
  }
}

TEST_F(LockerTest, ACursorShownBeforeStaysShown) {
  HWND w = saverLikeWindow();
  ASSERT_TRUE(posix_test::cursorVisible());
  // Nothing hid the cursor here, so taking the input back must not hide it either.
  useDouble("1");
  EXPECT_EQ(verify(w), FALSE);
  EXPECT_TRUE(posix_test::cursorVisible());
  EXPECT_EQ(posix_test::cursorShowCount(), 0);
}

TEST_F(LockerTest, ACheckAskedForDuringTheCheckIsRefusedWithoutASecondLocker) {
  useDouble("0 200");
  static BOOL nested;
  static VerifyFunction entry;
  // This is neither TRUE nor FALSE, so the test also fails if the nested call never happens.
  nested = -1;
  HMODULE m = LoadLibraryA(systemPath("PASSWORD.CPL").c_str());
  ASSERT_NE(m, (HMODULE)NULL);
  entry = (VerifyFunction)(void (*)())GetProcAddress(m, "VerifyScreenSavePwd");
  ASSERT_NE(entry, (VerifyFunction)NULL);
  posix_test::at(posix_test::now() + 20, [] { nested = entry(NULL); });
  EXPECT_EQ(entry(NULL), TRUE);
  FreeLibrary(m);
  EXPECT_EQ(nested, FALSE);
  EXPECT_EQ(sandbox.starts().size(), 1u);
}

TEST_F(LockerTest, AQuitRequestEndsTheCheckAndReachesTheProgramsLoop) {
  useDouble("0 400");
  posix_test::at(posix_test::now() + 20, [] { PostQuitMessage(7); });
  EXPECT_EQ(verify(), FALSE) << "the user did not unlock anything";
  MSG m;
  // GetMessageA returns 0 for WM_QUIT, so the check has to leave the quit and its code 7 for the
  // program's own loop.
  EXPECT_EQ(GetMessageA(&m, NULL, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, 7u);
  // The locker is left to run: it keeps the screen locked. The check may
  // have ended before the locker got as far as writing its report.
  std::vector<LockerStart> starts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((starts = sandbox.starts()).empty() && std::chrono::steady_clock::now() < deadline)
    usleep(10 * 1000);
  ASSERT_EQ(starts.size(), 1u);
  int status = -1;
  // The locker is still a child of this process, so the test reaps it. Exit status 0 shows that it
  // ran to its end and was not killed with the check.
  EXPECT_EQ(waitpid(starts[0].pid, &status, 0), starts[0].pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void onChild(int) {}

// Whoever started the saver may have left children to be reaped by the
// system, which would take the locker's status before the check could read
// it. The locker is still waited for, and the disposition put back after.
TEST_F(LockerTest, AnIgnoredChildSignalDoesNotLoseTheVerdict) {
  struct Case {
    const char* name;
    void (*handler)(int);
    int flags;
  } cases[] = {
      {"SIGCHLD ignored", SIG_IGN, 0},
      {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
      {"SA_NOCLDWAIT with a handler", onChild, SA_NOCLDWAIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(320, 240);
    struct sigaction given = {}, before;
    given.sa_handler = c.handler;
    given.sa_flags = c.flags;
    sigemptyset(&given.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &given, &before), 0);
    useDouble("0 30");
    BOOL answer = verify();
    struct sigaction after;
    // One call restores the earlier disposition and reads what the check left, before a comparison
    // can fail.
    sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(answer, TRUE);
    EXPECT_EQ(after.sa_handler, c.handler) << "the disposition is put back";
    // Only this flag is compared, since the system may report others beside it.
    EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.flags & SA_NOCLDWAIT) << "and its flags";
  }
}

// A locker reaped by someone else has a status nobody can know: it counts
// as not unlocked, although this one did exit with 0.
TEST_F(LockerTest, ALockerWhoseStatusIsLostCountsAsNotUnlocked) {
  useDouble("0 200");
  static pid_t reaped;
  static int reapedStatus;
  reaped = 0;
  reapedStatus = -1;
  // The wait starts 20 ms into the check and blocks until the locker ends, so it takes the status
  // and leaves the check no child to wait for.
  posix_test::at(posix_test::now() + 20, [] { reaped = waitpid(-1, &reapedStatus, 0); });
  EXPECT_EQ(verify(), FALSE);
  std::vector<LockerStart> starts = sandbox.starts();
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(reaped, starts[0].pid) << "the test took the locker's status first";
  EXPECT_TRUE(WIFEXITED(reapedStatus) && WEXITSTATUS(reapedStatus) == 0);
  EXPECT_EQ(posix_test::inputReleases(), 1);
  EXPECT_EQ(posix_test::inputRetakes(), 1);
}

}  // namespace
