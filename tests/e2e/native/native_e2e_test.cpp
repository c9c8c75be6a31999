// SPDX-License-Identifier: MIT
// The native program end to end on an X display: the full-screen saver, the
// single-instance probe, a preview inside another program's window, the
// failure paths, and a server that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;

class NativeE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!openScreen(screenW, screenH)) GTEST_SKIP() << "no X display";
    ASSERT_GT(screenW, 0);
    // A registry of the test's own: a fresh system, no password.
    ASSERT_FALSE(registry.path.empty());
    registryDir = registry.path;
    setenv("HAMON_REGISTRY", (registryDir + "/registry.reg").c_str(), 1);
    unsetenv("HAMON_DISPLAY");
  }
  // The registry's directory goes with the fixture, with whatever the
  // saver's rewrites left in it.
  void TearDown() override { unsetenv("HAMON_REGISTRY"); }

  void startSaver(Child& saver) {
    start(saver, {HAMON_BINARY, "/s"});
    ASSERT_TRUE(drawsWithin(0, 0, screenW, screenH, 5s)) << "no rings on the screen";
  }

  TempDir registry;
  std::string registryDir;
  int screenW = 0, screenH = 0;
};

TEST_F(NativeE2eTest, SaverDrawsRingsAndClosesOnAKey) {
  Child saver;
  startSaver(saver);
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(nonBlack(0, 0, screenW, screenH), 500) << "rings, not a stray pixel";
  EXPECT_FALSE(saver.finished(0ms));
  xdotool("key a");
  ASSERT_TRUE(saver.finished(5s)) << "still running after the key";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(nonBlack(0, 0, screenW, screenH), 0) << "the window is gone";
}

struct ClosingInput {
  const char* name;
  const char* xdotoolArguments;
};

void PrintTo(const ClosingInput& input, std::ostream* out) {
  *out << input.name;
}

class ClosingInputTest : public NativeE2eTest,
                         public ::testing::WithParamInterface<ClosingInput> {};

TEST_P(ClosingInputTest, EndsTheSaver) {
  Child saver;
  startSaver(saver);
  xdotool(GetParam().xdotoolArguments);
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ClosingInputTest,
                         ::testing::Values(ClosingInput{"Alt", "key alt"},
                                           ClosingInput{"F10", "key F10"},
                                           ClosingInput{"Escape", "key Escape"},
                                           ClosingInput{"LeftButton", "click 1"},
                                           ClosingInput{"RightButton", "click 3"}),
                         [](const ::testing::TestParamInfo<ClosingInput>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(NativeE2eTest, MiddleButtonAndSmallMovesDoNotEndTheSaverButMovingAwayDoes) {
  Child saver;
  startSaver(saver);
  int cx = screenW / 2, cy = screenH / 2;
  xdotool("click 2");
  for (int i = 1; i <= 10; ++i) {
    xdotool("mousemove " + std::to_string(cx + 30 * i) + " " + std::to_string(cy + (i % 2) * 3));
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_FALSE(saver.finished(700ms)) << "a sweep within 3 rows must not close it";
  for (int i = 1; i <= 8; ++i) {
    xdotool("mousemove " + std::to_string(cx - 20 * i) + " " + std::to_string(cy - 20 * i));
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

TEST_F(NativeE2eTest, SecondSaverExitsAtOnce) {
  Child first;
  startSaver(first);
  Child second;
  start(second, {HAMON_BINARY, "/s"});
  ASSERT_TRUE(second.finished(3s)) << "the second saver kept running";
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.stderrText(), "");
  EXPECT_FALSE(first.finished(0ms));
  xdotool("key a");
  ASSERT_TRUE(first.finished(5s));
  EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(NativeE2eTest, PreviewDrawsInsideTheHostIgnoresInputAndEndsWithIt) {
  int in[2], out[2];
  // Close-on-exec, so that only the host holds its end of standard input.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  Child host;
  start(host, {XTOOL_BINARY, "host", "320x240"}, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  FILE* hostOut = fdopen(out[0], "r");
  char line[64] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, hostOut), nullptr);
  std::string id = std::to_string(std::strtoul(line, nullptr, 10));

  Child preview;
  start(preview, {HAMON_BINARY, "/p", id});
  ASSERT_TRUE(drawsWithin(0, 0, 320, 240, 5s)) << "nothing drawn in the host";
  std::string children = output(std::string(XTOOL_BINARY) + " children " + id);
  ASSERT_FALSE(children.empty());
  std::string child = children.substr(0, children.find('\n'));
  EXPECT_EQ(output(std::string(XTOOL_BINARY) + " geometry " + child), "320 240\n");
  EXPECT_EQ(nonBlack(320, 0, 200, 240), 0) << "nothing outside the host";

  // Input aimed at the preview changes nothing.
  xdotool("mousemove 100 100 click 1 click 3 mousemove 10 10 mousemove 300 200");
  xdotool("key --window " + child + " a");
  EXPECT_FALSE(preview.finished(800ms));

  close(in[1]);  // the host goes away, and the preview with it
  ASSERT_TRUE(host.finished(5s));
  ASSERT_TRUE(preview.finished(5s)) << "the preview outlived its host";
  EXPECT_EQ(preview.exitCode(), 0);
  EXPECT_EQ(preview.stderrText(), "");
  fclose(hostOut);
}

class BadPreviewWindowTest : public NativeE2eTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(BadPreviewWindowTest, EndsWithTheCreationMessage) {
  Child preview;
  start(preview, {HAMON_BINARY, "/p", GetParam()});
  ASSERT_TRUE(preview.finished(5s));
  EXPECT_EQ(preview.exitCode(), 0);
  EXPECT_EQ(preview.stderrText(), "初期化エラー: ウィンドウが作成できません\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, BadPreviewWindowTest,
                         ::testing::Values("12345", "-5", "4294967295"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string id = info.param;
                           return id[0] == '-' ? "Minus" + id.substr(1) : "Id" + id;
                         });

struct QuickStart {
  const char* name;
  std::vector<std::string> arguments;
  const char* said;
};

void PrintTo(const QuickStart& start, std::ostream* out) {
  *out << start.name;
}

class QuickStartTest : public NativeE2eTest, public ::testing::WithParamInterface<QuickStart> {};

TEST_P(QuickStartTest, ExitsAtOnceWithoutAWindow) {
  std::vector<std::string> argv = {HAMON_BINARY};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  Child p;
  start(p, argv);
  ASSERT_TRUE(p.finished(5s));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(p.stderrText(), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, QuickStartTest,
    ::testing::Values(QuickStart{"NoSwitch", {}, ""}, QuickStart{"Configure", {"/c"}, ""},
                      QuickStart{"UnknownSwitch", {"/x"}, ""},
                      QuickStart{"ChangePassword",
                                 {"/a", "567"},
                                 "MPR.DLL: no SCRSAVE password to change on this system\n"}),
    [](const ::testing::TestParamInfo<QuickStart>& info) { return std::string(info.param.name); });

TEST_F(NativeE2eTest, PasswordRequiredWithoutAVerifierKeepsTheSaverUp) {
  std::ofstream(registryDir + "/registry.reg")
      << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
         "\"ScreenSaveUsePassword\"=dword:00000001\r\n";
  // No screen locker to hand the check to: none named, none on PATH.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", registryDir.c_str(), 1);
  unsetenv("HAMON_LOCKER");
  Child saver;
  // Nor a session bus, whose screen locker would be asked next.
  saver.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + registryDir + "/no-bus"};
  startSaver(saver);
  setenv("PATH", path.c_str(), 1);
  xdotool("key a");
  EXPECT_FALSE(saver.finished(1s)) << "closed without a password check";
  EXPECT_EQ(saver.stderrText(), "設定値取得エラー: パスワードを確認できません\n");
}

// The password check handed to a locker that ends at once with its verdict
// (true: unlocked, false: refused). A parent that starts the saver with
// SIGCHLD ignored would have the system reap the locker; its exit 0 must
// still close the saver.
TEST_F(NativeE2eTest, TheLockersExitDecidesEvenWithSigchldIgnoredByTheParent) {
  std::ofstream(registryDir + "/registry.reg")
      << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
         "\"ScreenSaveUsePassword\"=dword:00000001\r\n";
  struct Case {
    const char* name;
    const char* locker;
    bool sigchldIgnored;
    bool closes;
  } cases[] = {
      {"unlocked", "true", false, true},
      {"unlocked, SIGCHLD ignored", "true", true, true},
      {"refused, SIGCHLD ignored", "false", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child saver;
    saver.environment = {std::string("HAMON_LOCKER=") + c.locker};
    if (c.sigchldIgnored) saver.ignoredSignals = {SIGCHLD};
    startSaver(saver);
    xdotool("key a");
    if (c.closes) {
      ASSERT_TRUE(saver.finished(5s)) << "still up after the locker said yes";
      EXPECT_EQ(saver.exitCode(), 0);
    } else {
      EXPECT_FALSE(saver.finished(1s)) << "closed although the locker said no";
      ASSERT_TRUE(saver.signal(SIGTERM));
      ASSERT_TRUE(saver.finished(5s));
    }
    EXPECT_EQ(saver.stderrText(), "");
  }
}

// Registry files that are no file, or too large for one: each close request
// fails closed at once, never blocking with the grab held, and once the file
// is a sound one again the next key closes the saver.
TEST_F(NativeE2eTest, AHostileRegistryFileKeepsTheSaverUpAndAnswering) {
  const std::string file = registryDir + "/registry.reg";
  const std::string message = "設定値取得エラー: パスワードを確認できません\n";
  struct Case {
    const char* name;
    void (*make)(const std::string& file);
  } cases[] = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"/dev/zero", [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); }},
      {"2 MiB",
       [](const std::string& f) {
         std::ofstream(f) << "REGEDIT4\r\n;" << std::string(2 << 20, 'x') << "\r\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    c.make(file);
    Child saver;
    startSaver(saver);
    xdotool("key a");
    auto end = std::chrono::steady_clock::now() + 5s;
    while (saver.stderrText().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(saver.stderrText(), message);
    EXPECT_FALSE(saver.finished(300ms)) << "closed without reading the setting";
    std::remove(file.c_str());
    std::ofstream(file) << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
                           "\"ScreenSaveUsePassword\"=dword:00000000\r\n";
    xdotool("key b");
    ASSERT_TRUE(saver.finished(5s)) << "the saver no longer answers";
    EXPECT_EQ(saver.exitCode(), 0);
  }
}

// A private server for the test that kills it.
// An X server that resets when its last client leaves refuses the clients
// that connect meanwhile and forgets what the root window held; the tests'
// clients come and go one at a time, so the servers they use never reset.
// A property put on the root window by one client is still there for the
// next, on the shared server and on a private one alike.
// Whether process `pid` ignores signal `number` (/proc/PID/status).
bool ignoresSignal(pid_t pid, int number) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigIgn:");
  if (at == std::string::npos) return false;
  return std::stoull(status.substr(at + 7), nullptr, 16) >> (number - 1) & 1;
}

bool keepsRootPropertyBetweenClients(const std::string& display) {
  std::string env = "DISPLAY=" + display + " ";
  if (std::system((env + "xprop -root -f HAMON_PROBE 8s -set HAMON_PROBE kept").c_str()) != 0)
    return false;
  for (int i = 0; i < 3; ++i) {
    std::string read = output(env + "xprop -root HAMON_PROBE 2>&1");
    if (read.find("\"kept\"") == std::string::npos) {
      ADD_FAILURE() << "client " << i + 2 << " on " << display << " saw: " << read;
      return false;
    }
  }
  return true;
}

TEST(XServerTest, ServersKeepTheirStateWhenTheLastClientLeaves) {
  if (!std::getenv("DISPLAY") || std::system("xdpyinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no X display";
  EXPECT_TRUE(keepsRootPropertyBetweenClients(std::getenv("DISPLAY"))) << "the shared server";
  Child server;
  std::string display = startXServer(server, "320x240x24");
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  EXPECT_TRUE(keepsRootPropertyBetweenClients(display)) << "a private server";
}

// A test that crashes never stops its private server; the server must end
// with it all the same, or it would run on and hold the test's output open.
TEST(XServerTest, APrivateServerEndsWithATestThatCrashes) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // not held open by the server
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(fds[0]);
    Child server;
    const bool started = !startXServer(server, "320x240x24").empty();
    const pid_t pid = started ? server.pid : -1;
    // The server's pid, then the file of its standard error, which no
    // destructor will remove.
    if (write(fds[1], &pid, sizeof pid) != (ssize_t)sizeof pid ||
        write(fds[1], server.errFile.c_str(), server.errFile.size()) !=
            (ssize_t)server.errFile.size())
      _exit(2);
    abort();  // no destructor runs
  }
  close(fds[1]);
  pid_t server = -1;
  const bool told = read(fds[0], &server, sizeof server) == (ssize_t)sizeof server;
  std::string errFile;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) errFile.append(buffer, (size_t)n);
  close(fds[0]);
  if (!errFile.empty()) std::remove(errFile.c_str());
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  ASSERT_TRUE(told);
  ASSERT_GT(server, 0) << "Xvfb did not start";
  EXPECT_TRUE(WIFSIGNALED(status));
  // The server was the crashed test's child; once it ends it is reaped by
  // whoever adopted it, and its pid no longer names a live Xvfb.
  const bool ended = waitUntil(5s, [&] {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find("(Xvfb)") == std::string::npos ||
           line.find(") Z") != std::string::npos;
  });
  EXPECT_TRUE(ended) << "the private server outlived its test";
  if (!ended) kill(server, SIGKILL);
}

TEST_F(NativeE2eTest, ALostServerEndsTheSaverCleanly) {
  Child server;
  std::string display = startXServer(server, "640x480x24");
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", display.c_str(), 1);
  Child saver;
  start(saver, {HAMON_BINARY, "/s"});
  bool drew = drawsWithin(0, 0, 640, 480, 5s);
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(drew);
  // Whether its next write to the gone server or its next read of it comes
  // first is a race; a write must not end it by SIGPIPE (seen one run in 30
  // under load before it was ignored).
  EXPECT_TRUE(ignoresSignal(saver.pid, SIGPIPE));
  ASSERT_TRUE(server.signal(SIGKILL));
  ASSERT_TRUE(server.finished(5s));
  ASSERT_TRUE(saver.finished(5s)) << "the saver hung on a lost server";
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
}

}  // namespace
