// SPDX-License-Identifier: MIT
// The native saver with a password required, on an X display, handing the
// check to the real xsecurelock; and the saver when another client holds the
// keyboard as it starts.
//
// xsecurelock is reached through PATH as the saver finds it, by a wrapper
// named xsecurelock that notes each start in a log and then becomes the real
// one (exec). Its authentication module is a double: it reads no password,
// notes that it ran and exits with the status the test wrote to a file. The
// real xsecurelock ends only when that module exits with 0; after a failed
// attempt it stays locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "session_bus.h"

namespace {

using namespace std::chrono_literals;

const char kRealLocker[] = "/usr/bin/xsecurelock";
const char kFailureMessage[] = "設定値取得エラー: パスワードを確認できません";

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// The lines of the log whose first word is `word`, each without that word.
std::vector<std::string> logLines(const std::string& log, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream in(readFile(log));
  std::string line;
  while (std::getline(in, line)) {
    if (line == word) found.push_back("");
    if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
  }
  return found;
}

std::string xtool(const std::string& command) {
  std::string out;
  capture({XTOOL_BINARY, command}, out);
  return out;
}

bool saverHoldsInput() {
  return xtool("grabs") == "keyboard grabbed\npointer grabbed\n";
}

class LockerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || std::system("xdpyinfo >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no X display";
    ASSERT_EQ(access(kRealLocker, X_OK), 0)
        << "xsecurelock is not installed (scripts/install-deps)";
    unsetenv("HAMON_DISPLAY");
    unsetenv("HAMON_LOCKER");
    std::string size = output("xdpyinfo | awk '/dimensions:/ {print $2}'");
    std::sscanf(size.c_str(), "%dx%d", &screenW, &screenH);
    ASSERT_GT(screenW, 0);
    xdotool("mousemove " + std::to_string(screenW / 2) + " " + std::to_string(screenH / 2));

    bin = dir.path + "/bin";
    mkdir(bin.c_str(), 0700);
    log = dir.path + "/log";
    answer = dir.path + "/answer";
    registry = dir.path + "/registry.reg";
    writeFile(registry,
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
              "\"ScreenSaveUsePassword\"=dword:00000001\r\n");
    writeFile(bin + "/xsecurelock",
              "#!/bin/sh\n"
              "echo \"start $$\" >>\"$LOCKER_LOG\"\n"
              "echo \"signals $(grep SigIgn /proc/$$/status | cut -f2)\" >>\"$LOCKER_LOG\"\n"
              "exec " +
                  std::string(kRealLocker) + " -- /bin/sh -c 'echo locked >>\"$LOCKER_LOG\"'\n",
              0700);
    writeFile(dir.path + "/auth_double",
              "#!/bin/sh\n"
              "status=$(cat \"$AUTH_ANSWER\")\n"
              "echo \"auth $status\" >>\"$LOCKER_LOG\"\n"
              "exit \"$status\"\n",
              0700);
    writeFile(answer, "1\n");
    pathWithLocker = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  }

  // A locker the test leaves behind would keep the display locked for the
  // next one: each one it started goes, by its pid.
  void TearDown() override {
    for (const std::string& started : logLines(log, "start")) {
      pid_t pid = std::atoi(started.c_str());
      if (!ownLocker(pid)) continue;
      kill(pid, SIGTERM);
      if (!waitUntil(3s, [&] { return !ownLocker(pid); })) kill(pid, SIGKILL);
    }
  }

  // Whether `pid` is still a locker of this test's: a pid that has ended
  // may already belong to another process, which is not ours to signal. Our
  // lockers carry the test's log in their environment.
  bool ownLocker(pid_t pid) const {
    if (pid <= 0) return false;
    std::string environment = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::string mine = "LOCKER_LOG=" + log;
    for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
      if (environment.compare(at, mine.size() + 1, mine + '\0') == 0) return true;
      if (environment.find('\0', at) == std::string::npos) break;
    }
    return false;
  }

  // The saver with the password setting at 1, drawing, with `path` as PATH.
  void startSaver(Child& saver, const std::string& path,
                  const std::vector<std::string>& more = {}) {
    saver.environment = {"HAMON_REGISTRY=" + registry, "PATH=" + path, "LOCKER_LOG=" + log,
                         "AUTH_ANSWER=" + answer, "XSECURELOCK_AUTH=" + dir.path + "/auth_double",
                         "XSECURELOCK_BLANK_TIMEOUT=-1",
                         // No session bus: its screen locker would be asked
                         // where no locker program is.
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.path + "/no-bus"};
    saver.environment.insert(saver.environment.end(), more.begin(), more.end());
    // Standard output to /dev/null: the locker's helpers inherit it, and
    // must not hold the test's own output open.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    start(saver, {HAMON_BINARY, "/s"}, -1, null);
    close(null);
    ASSERT_TRUE(drawsWithin(0, 0, screenW, screenH, 5s)) << "no rings on the screen";
  }

  bool lockedTimes(size_t n) {
    return waitUntil(10s, [&] { return logLines(log, "locked").size() >= n; });
  }
  bool authRan(const std::string& status, size_t n) {
    return waitUntil(10s, [&] {
      size_t count = 0;
      for (const std::string& s : logLines(log, "auth")) count += s == status;
      return count >= n;
    });
  }
  size_t starts() { return logLines(log, "start").size(); }

  TempDir dir;
  std::string bin, log, answer, registry, pathWithLocker;
  int screenW = 0, screenH = 0;
};

TEST_F(LockerE2eTest, OneLockerPerCheckAndTheSaverClosesWhenItIsUnlocked) {
  Child saver;
  startSaver(saver, pathWithLocker);
  // The first key starts the locker; the ones right behind it, some of which
  // still reach the saver, start no second one.
  xdotool("key a key b key c");
  ASSERT_TRUE(lockedTimes(1)) << "xsecurelock did not lock the screen\n"
                              << readFile(log) << saver.stderrText();
  EXPECT_EQ(starts(), 1u);
  // The saver ignores SIGPIPE on X; the locker starts with it at its default.
  std::vector<std::string> ignored = logLines(log, "signals");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(std::stoull(ignored[0], nullptr, 16) >> (SIGPIPE - 1) & 1, 0u)
      << "SigIgn " << ignored[0];

  // A wrong password: xsecurelock stays locked and the saver stays up.
  xdotool("key d");
  ASSERT_TRUE(authRan("1", 1));
  xdotool("key e");
  ASSERT_TRUE(authRan("1", 2));
  EXPECT_FALSE(saver.finished(500ms)) << "the saver closed on a failed unlock";
  EXPECT_EQ(starts(), 1u) << "more keys started a second locker";

  // The right one: xsecurelock exits with 0 and the saver closes.
  writeFile(answer, "0\n");
  xdotool("key f");
  ASSERT_TRUE(authRan("0", 1));
  ASSERT_TRUE(saver.finished(10s)) << "still running after the unlock";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(saver.stderrText().find(kFailureMessage), std::string::npos) << saver.stderrText();
  EXPECT_TRUE(waitUntil(5s, [] { return nonBlack(0, 0, 64, 64) == 0; }))
      << "the saver's window is still there";
}

TEST_F(LockerE2eTest, ATerminatedLockerLeavesTheSaverUpWithItsGrabsAndTheNextKeyStartsItAgain) {
  Child saver;
  startSaver(saver, pathWithLocker);
  EXPECT_TRUE(saverHoldsInput());
  EXPECT_EQ(xtool("cursor"), "hidden\n");
  xdotool("key a");
  ASSERT_TRUE(lockedTimes(1));
  std::vector<std::string> started = logLines(log, "start");
  ASSERT_EQ(started.size(), 1u);
  // SIGTERM: xsecurelock then takes its own helpers down with it.
  pid_t locker = std::atoi(started[0].c_str());
  ASSERT_TRUE(ownLocker(locker));
  ASSERT_EQ(kill(locker, SIGTERM), 0);

  EXPECT_TRUE(waitUntil(5s, saverHoldsInput)) << "the grabs were not taken back";
  EXPECT_TRUE(waitUntil(5s, [] { return xtool("cursor") == "hidden\n"; }))
      << "the cursor was not hidden again";
  EXPECT_FALSE(saver.finished(0ms)) << "the saver closed although nobody unlocked";
  EXPECT_TRUE(drawsWithin(0, 0, screenW, screenH, 5s)) << "no rings after the locker went";

  xdotool("key b");
  ASSERT_TRUE(lockedTimes(2)) << "the next key did not start the locker again";
  EXPECT_EQ(starts(), 2u);
  writeFile(answer, "0\n");
  xdotool("key c");
  ASSERT_TRUE(saver.finished(10s));
  EXPECT_EQ(saver.exitCode(), 0);
}

TEST_F(LockerE2eTest, WithoutALockerTheMessageShowsAndTheSaverStaysUp) {
  struct Case {
    const char* name;
    bool lockerOnPath;
    std::vector<std::string> more;
  } cases[] = {
      {"HAMON_LOCKER names a missing program", true, {"HAMON_LOCKER=/nonexistent/locker"}},
      {"no locker at all", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child saver;
    startSaver(saver, c.lockerOnPath ? pathWithLocker : dir.path, c.more);
    xdotool("key a");
    EXPECT_TRUE(waitUntil(5s, [&] {
      return saver.stderrText() == std::string(kFailureMessage) + "\n";
    })) << saver.stderrText();
    EXPECT_TRUE(holdsFor(700ms, [&] { return !saver.finished(0ms); })) << "the saver closed";
    EXPECT_TRUE(saverHoldsInput());
    EXPECT_EQ(xtool("cursor"), "hidden\n");
    EXPECT_EQ(starts(), 0u);
  }
}

// No xsecurelock, but a desktop with a screen locker of its own on the
// session bus (here a stand-in): the saver lets go of the keyboard and
// pointer for it, and closes once its lock is active; a refusal keeps it up
// with its grabs, and the next key asks again.
TEST_F(LockerE2eTest, WithoutXsecurelockTheSessionsLockerIsAsked) {
  struct Case {
    const char* name;
    const char* mode;  // of the double: "slow" turns active 800 ms after Lock
    bool closes;
  } cases[] = {{"a lock that turns active", "slow", true}, {"a refused lock", "refuses", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir busDir;
    Child bus, locker;
    std::string address = startSessionBus(bus, busDir.path);
    ASSERT_FALSE(address.empty());
    std::string calls = busDir.path + "/calls";
    ASSERT_TRUE(startScreensaverDouble(locker, SCREENSAVER_DOUBLE, c.mode,
                                       {"DBUS_SESSION_BUS_ADDRESS=" + address}, calls));
    Child saver;
    startSaver(saver, dir.path, {"DBUS_SESSION_BUS_ADDRESS=" + address});
    xdotool("key a");
    ASSERT_TRUE(waitUntil(5s, [&] { return screensaverCalls(calls, "Lock") == 1; }))
        << saver.stderrText();
    if (c.closes) {
      EXPECT_EQ(xtool("grabs"), "keyboard free\npointer free\n")
          << "the grabs were kept while the lock was awaited";
      ASSERT_TRUE(saver.finished(5s)) << "the active lock did not close the saver";
      EXPECT_EQ(saver.exitCode(), 0);
      EXPECT_EQ(saver.stderrText(), "");
      continue;
    }
    EXPECT_TRUE(holdsFor(700ms, [&] { return !saver.finished(0ms); })) << "closed on a refusal";
    EXPECT_TRUE(waitUntil(3s, [] { return saverHoldsInput(); })) << "the grabs were not taken back";
    xdotool("key b");
    EXPECT_TRUE(waitUntil(5s, [&] { return screensaverCalls(calls, "Lock") == 2; }));
    EXPECT_TRUE(holdsFor(500ms, [&] { return !saver.finished(0ms); }));
    EXPECT_EQ(starts(), 0u) << "a locker program was started";
  }
}

// Another client holds the keyboard when the saver starts: the saver runs
// all the same, closes on the pointer, and takes the keyboard as soon as it
// is free.
TEST_F(LockerE2eTest, AKeyboardHeldByAnotherClientIsTakenOnceItIsFree) {
  struct Case {
    const char* name;
    bool clickWhileHeld;
  } cases[] = {{"a key once it is free", false}, {"a click while it is held", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Child holder;
    start(holder, {XTOOL_BINARY, "hold-keyboard", "3000"}, -1, fds[1]);
    close(fds[1]);
    std::string line;
    bool held = readLine(fds[0], line, 5s);
    close(fds[0]);
    ASSERT_TRUE(held && line == "held") << "the holder did not take the keyboard";

    Child saver;
    saver.environment = {"HAMON_REGISTRY=" + dir.path + "/none.reg"};
    start(saver, {HAMON_BINARY, "/s"});
    ASSERT_TRUE(drawsWithin(0, 0, screenW, screenH, 5s)) << "no rings while the keyboard is held";
    if (c.clickWhileHeld) {
      xdotool("click 1");
      ASSERT_TRUE(saver.finished(5s)) << "the pointer did not close the saver";
      EXPECT_EQ(saver.exitCode(), 0);
      continue;
    }
    xdotool("key a");  // to the holder
    EXPECT_FALSE(saver.finished(300ms));
    ASSERT_TRUE(holder.finished(10s));
    EXPECT_TRUE(waitUntil(5s, saverHoldsInput)) << "the saver never took the keyboard";
    xdotool("key b");
    ASSERT_TRUE(saver.finished(5s)) << "a key after the hold did not close the saver";
    EXPECT_EQ(saver.exitCode(), 0);
  }
}

}  // namespace
