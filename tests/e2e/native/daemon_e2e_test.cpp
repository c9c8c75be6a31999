// SPDX-License-Identifier: MIT
// The native program as Linux screen-saver daemons and lockers run it, on an
// X display: under the real xsecurelock, with -root and $XSCREENSAVER_WINDOW,
// with --window-id, with windows that cannot be used, a window that changes
// size, the signals that end it, and the windows it must leave alone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;

std::string hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// The processes running this build's hamon, by pid.
std::set<pid_t> hamonProcesses() {
  std::set<pid_t> found;
  char wanted[PATH_MAX];
  if (!realpath(HAMON_BINARY, wanted)) return found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = (pid_t)std::atoi(entry->d_name);
    if (pid <= 0) continue;
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/%d/exe", (int)pid);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::strcmp(target, wanted) == 0) found.insert(pid);
  }
  closedir(proc);
  return found;
}

// A top-level window of another program (xtool host at the screen's corner),
// gone with the object.
struct Host {
  Child process;
  unsigned long id = 0;
  int input = -1, fromHost = -1;

  void open(int w, int h) {
    int in[2], out[2];
    // Close-on-exec, so that only the host holds its end of standard input.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    start(process, {XTOOL_BINARY, "host", std::to_string(w) + "x" + std::to_string(h)}, in[0],
          out[1]);
    ::close(in[0]);
    ::close(out[1]);
    input = in[1];
    fromHost = out[0];
    std::string line;
    ASSERT_TRUE(readLine(fromHost, line, 10s)) << "the host did not name its window";
    id = std::strtoul(line.c_str(), nullptr, 10);
    ASSERT_NE(id, 0u);
  }
  // Ends the host: its window goes, and every window inside it.
  void close() {
    if (input >= 0) ::close(input);
    input = -1;
    process.finished(5s);
  }
  ~Host() {
    close();
    if (fromHost >= 0) ::close(fromHost);
  }
  std::vector<std::string> children() const {
    std::vector<std::string> ids;
    std::stringstream s(xtool({"children", std::to_string(id)}));
    for (std::string line; std::getline(s, line);) ids.push_back(line);
    return ids;
  }
  // "W H\n" of the first window inside it, or "" when there is none.
  std::string childGeometry() const {
    std::vector<std::string> inside = children();
    return inside.empty() ? "" : xtool({"geometry", inside[0]});
  }
};

class DaemonE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!openScreen(screenW, screenH)) GTEST_SKIP() << "no X display";
    ASSERT_GT(screenW, 0);
    ASSERT_FALSE(temp.path.empty());
    // A registry of the test's own: a fresh system, no password.
    registry = "HAMON_REGISTRY=" + temp.path + "/registry.reg";
  }
  void TearDown() override {
    if (!temp.path.empty()) {
      EXPECT_TRUE(removeTree(temp.path)) << temp.path;
    }
  }

  // This build's hamon with `args`, the test's registry and `environment`
  // ("NAME=value", or "NAME" alone to unset it).
  void startHamon(Child& saver, std::vector<std::string> args,
                  std::vector<std::string> environment = {}) {
    args.insert(args.begin(), HAMON_BINARY);
    environment.push_back(registry);
    saver.environment = environment;
    start(saver, args);
  }

  TempDir temp;
  std::string registry;
  int screenW = 0, screenH = 0;
};

TEST_F(DaemonE2eTest, XsecurelockRunsItOnceAndItGoesWithTheLock) {
  std::string release = temp.path + "/release", started = temp.path + "/auth-started";
  Child locker;
  locker.environment = {"XSECURELOCK_SAVER=" HAMON_BINARY,
                        "XSECURELOCK_AUTH=" AUTH_DOUBLE,
                        "XSECURELOCK_NO_COMPOSITE=1",
                        "XSECURELOCK_BLANK_TIMEOUT=-1",
                        "HAMON_TEST_RELEASE=" + release,
                        "HAMON_TEST_AUTH_STARTED=" + started,
                        registry};
  start(locker, {"/usr/bin/xsecurelock"});
  ASSERT_TRUE(ringsWithin(0, 0, screenW, screenH, 5s)) << "no rings under the lock";

  // Over a few seconds of the lock, one hamon, never restarted.
  std::set<pid_t> seen;
  holdsFor(2500ms, [&] {
    for (pid_t pid : hamonProcesses()) seen.insert(pid);
    return seen.size() <= 1;
  });
  EXPECT_EQ(seen.size(), 1u) << "hamon was restarted";
  EXPECT_GT(nonBlack(0, 0, screenW, screenH), 500) << "rings, not a stray pixel";

  // A key brings up the authentication, which keeps the lock until released.
  xdotool("key a");
  ASSERT_TRUE(waitUntil(5s, [&] { return access(started.c_str(), F_OK) == 0; }))
      << "the authentication never started";
  EXPECT_FALSE(locker.finished(500ms)) << "unlocked before the test said so";
  std::ofstream(release).put('\n');
  ASSERT_TRUE(locker.finished(10s)) << "the lock did not end";
  EXPECT_EQ(locker.exitCode(), 0) << locker.stderrText();
  EXPECT_TRUE(waitUntil(5s, [] { return hamonProcesses().empty(); }))
      << "the saver outlived the lock";
}

TEST_F(DaemonE2eTest, ItDrawsInsideTheDaemonsWindowAndNowhereElse) {
  Host host;
  host.open(320, 240);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
  } cases[] = {
      {"-root, decimal", {"-root"}, {"XSCREENSAVER_WINDOW=" + std::to_string(host.id)}},
      {"--root, hex", {"--root"}, {"XSCREENSAVER_WINDOW=" + hex(host.id)}},
      {"-window-id, decimal", {"-window-id", std::to_string(host.id)}, {"XSCREENSAVER_WINDOW"}},
      {"--window-id, hex", {"--window-id", hex(host.id)}, {"XSCREENSAVER_WINDOW=0x1234567"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child saver;
    startHamon(saver, c.args, c.environment);
    ASSERT_TRUE(ringsWithin(0, 0, 320, 240, 5s)) << "no rings in the window";
    EXPECT_EQ(nonBlack(320, 0, screenW - 320, screenH), 0) << "drawn beside the window";
    EXPECT_EQ(nonBlack(0, 240, 320, screenH - 240), 0) << "drawn below the window";
    std::vector<std::string> inside = host.children();
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(xtool({"geometry", inside[0]}), "320 240\n");
    EXPECT_EQ(output("xdotool search --name 'Screen Saver'"), "") << "a window of its own";
    // Input belongs to the daemon: none of it ends the saver.
    xdotool("mousemove 100 100 click 1 mousemove 10 10 mousemove 300 200 key a");
    EXPECT_FALSE(saver.finished(500ms));
    ASSERT_TRUE(saver.signal(SIGTERM));
    ASSERT_TRUE(saver.finished(5s));
    EXPECT_EQ(saver.exitCode(), 0);
    EXPECT_EQ(saver.stderrText(), "");
    EXPECT_TRUE(waitUntil(2s, [&] { return host.children().empty(); }));
  }
}

TEST_F(DaemonE2eTest, WithoutXscreensaverWindowRootCoversTheScreen) {
  Child saver;
  startHamon(saver, {"-root"}, {"XSCREENSAVER_WINDOW"});
  ASSERT_TRUE(ringsWithin(0, 0, screenW, screenH, 5s));
  EXPECT_EQ(output("xdotool search --name 'Screen Saver'"), "") << "a top-level window of its own";
  xdotool("key a");
  EXPECT_FALSE(saver.finished(500ms)) << "input is the daemon's, not the saver's";
  ASSERT_TRUE(saver.signal(SIGTERM));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

TEST_F(DaemonE2eTest, AWindowThatCannotBeUsedIsOneLineAndStatusOne) {
  std::string display = std::getenv("DISPLAY");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string named;  // what the line must name
  } cases[] = {
      {{"-window-id", "0x1234567"}, {}, "0x1234567"},
      {{"--window-id", "19088743"}, {}, "0x1234567"},
      {{"-root"}, {"XSCREENSAVER_WINDOW=0x7654321"}, "0x7654321"},
      {{"--root"}, {"XSCREENSAVER_WINDOW=not-a-window"}, "not-a-window"},
      {{"-window-id", "12abc"}, {}, "12abc"},
      {{"-window-id"}, {}, "-window-id"},
      {{"-root"}, {"DISPLAY=:64999"}, ":64999"},
      {{"--window-id", "0x400001"}, {"DISPLAY=:64999"}, ":64999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Child saver;
    startHamon(saver, c.args, c.environment);
    ASSERT_TRUE(saver.finished(5s));
    EXPECT_EQ(saver.exitCode(), 1);
    std::string said = saver.stderrText();
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  }
  // The Windows switches keep exit code 0 and their message.
  Child preview;
  startHamon(preview, {"/p", "19088743"});
  ASSERT_TRUE(preview.finished(5s));
  EXPECT_EQ(preview.exitCode(), 0);
  EXPECT_EQ(preview.stderrText(), "初期化エラー: ウィンドウが作成できません\n");
}

TEST_F(DaemonE2eTest, NothingShowsUntilTheWindowIsMappedThenRings) {
  Host host;
  host.open(320, 240);
  xdotool("windowunmap --sync " + std::to_string(host.id));
  Child saver;
  startHamon(saver, {"-root"}, {"XSCREENSAVER_WINDOW=" + std::to_string(host.id)});
  ASSERT_TRUE(waitUntil(3s, [&] { return host.children().size() == 1; }));
  EXPECT_TRUE(holdsFor(1s, [&] { return nonBlack(0, 0, screenW, screenH) == 0; }))
      << "drawn while the window was not mapped";
  xdotool("windowmap --sync " + std::to_string(host.id));
  EXPECT_TRUE(ringsWithin(0, 0, 320, 240, 5s)) << "no rings once mapped";
  EXPECT_EQ(nonBlack(320, 0, screenW - 320, screenH), 0);
  EXPECT_FALSE(saver.finished(0ms));
}

TEST_F(DaemonE2eTest, RingsFillTheWindowWhenItGrows) {
  Host host;
  host.open(320, 240);
  Child saver;
  startHamon(saver, {"--window-id", hex(host.id)});
  ASSERT_TRUE(ringsWithin(0, 0, 320, 240, 5s));
  xdotool("windowsize " + std::to_string(host.id) + " 640 480");
  ASSERT_TRUE(waitUntil(3s, [&] { return host.childGeometry() == "640 480\n"; }))
      << "the saver's window did not follow";
  // Rings in the part that is new, on both sides.
  EXPECT_TRUE(ringsWithin(320, 0, 320, 480, 5s)) << "nothing drawn right of the old size";
  EXPECT_TRUE(ringsWithin(0, 240, 640, 240, 5s)) << "nothing drawn below the old size";
  EXPECT_EQ(nonBlack(640, 0, screenW - 640, screenH), 0);
  // Smaller again: still running, drawing in what is left.
  xdotool("windowsize " + std::to_string(host.id) + " 200 150");
  ASSERT_TRUE(waitUntil(3s, [&] { return host.childGeometry() == "200 150\n"; }));
  EXPECT_TRUE(ringsWithin(0, 0, 200, 150, 5s));
  EXPECT_FALSE(saver.finished(0ms));
  host.close();
  ASSERT_TRUE(saver.finished(5s)) << "the saver outlived its window";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
}

TEST_F(DaemonE2eTest, SignalsEndItPromptly) {
  struct Case {
    int signal;
    bool ignoredByItsParent;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGUSR1, false}, {SIGINT, true}};
  Host host;
  host.open(160, 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal) + std::string(c.ignoredByItsParent ? ", ignored" : ""));
    Child saver;
    if (c.ignoredByItsParent) saver.ignoredSignals = {c.signal};
    startHamon(saver, {"--window-id", std::to_string(host.id)});
    ASSERT_TRUE(ringsWithin(0, 0, 160, 120, 5s));
    ASSERT_TRUE(saver.signal(c.signal));
    ASSERT_TRUE(saver.finished(1s)) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by the signal, not by itself";
    EXPECT_EQ(saver.exitCode(), 0);
    EXPECT_TRUE(waitUntil(1s, [&] { return host.children().empty(); }));
  }
}

TEST_F(DaemonE2eTest, TheFocusedWindowIsNeverDrawnInto) {
  Host focused;
  focused.open(400, 300);
  ASSERT_EQ(xtool({"activate", std::to_string(focused.id)}), "");
  // 0x1234567 reads as no number, which means the foreground window: there is none.
  Child preview;
  startHamon(preview, {"/p", "0x1234567"});
  ASSERT_TRUE(preview.finished(5s));
  EXPECT_EQ(preview.exitCode(), 0);
  EXPECT_EQ(preview.stderrText(), "初期化エラー: ウィンドウが作成できません\n");
  EXPECT_TRUE(focused.children().empty());
  EXPECT_EQ(nonBlack(0, 0, 400, 300), 0);

  // An active window that is gone: /s still covers the screen and closes on a key.
  {
    Host gone;
    gone.open(50, 50);
    ASSERT_EQ(xtool({"activate", std::to_string(gone.id)}), "");
  }
  Child saver;
  startHamon(saver, {"/s"});
  ASSERT_TRUE(ringsWithin(0, 0, screenW, screenH, 5s)) << "/s did not start";
  EXPECT_GT(nonBlack(400, 300, screenW - 400, screenH - 300), 0) << "not full screen";
  xdotool("key a");
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
}

// A running /s that handed its password check to a locker is still up while
// the locker starts hamon in its own window: that start must draw, not give
// way and be restarted by the locker again and again.
TEST_F(DaemonE2eTest, ARunningFullScreenSaverDoesNotTurnADaemonsStartAway) {
  Child saver;
  startHamon(saver, {"/s"});
  ASSERT_TRUE(ringsWithin(0, 0, screenW, screenH, 5s)) << "/s did not start";
  Host host;
  host.open(320, 240);
  for (const char* form : {"--window-id", "-root"}) {
    SCOPED_TRACE(form);
    Child daemonSaver;
    if (std::string(form) == "-root")
      startHamon(daemonSaver, {"-root"}, {"XSCREENSAVER_WINDOW=" + std::to_string(host.id)});
    else
      startHamon(daemonSaver, {form, std::to_string(host.id)});
    ASSERT_FALSE(daemonSaver.finished(1s)) << "gave way to the running /s";
    EXPECT_TRUE(waitUntil(5s, [&] { return host.children().size() == 1; }))
        << "no window inside the daemon's";
    ASSERT_TRUE(daemonSaver.signal(SIGTERM));
    ASSERT_TRUE(daemonSaver.finished(5s));
    EXPECT_EQ(daemonSaver.exitCode(), 0);
  }
  // A second /s still gives way to the first.
  Child second;
  startHamon(second, {"/s"});
  ASSERT_TRUE(second.finished(5s));
  EXPECT_EQ(second.exitCode(), 0);
  xdotool("key a");
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

TEST_F(DaemonE2eTest, SaverStartsFromAnyInstallPath) {
  const char* names[] = {"my dir/hamon\xe3\x81\x82", "ha\"mon",
                         "ha\x01mon\xe6\xb3\xa2\xe7\xb4\x8b"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string path = temp.path + "/" + name;
    std::string folder = path.substr(0, path.rfind('/'));
    mkdir(folder.c_str(), 0700);
    {
      std::ifstream from(HAMON_BINARY, std::ios::binary);
      std::ofstream to(path, std::ios::binary);
      to << from.rdbuf();
      ASSERT_TRUE(to.good());
    }
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    Child saver;
    saver.environment = {registry};
    start(saver, {path, "/s"});
    ASSERT_TRUE(ringsWithin(0, 0, screenW, screenH, 5s)) << "/s was not seen";
    xdotool("key a");
    ASSERT_TRUE(saver.finished(5s));
    EXPECT_EQ(saver.exitCode(), 0);
    EXPECT_EQ(saver.stderrText(), "");
  }
}

}  // namespace
