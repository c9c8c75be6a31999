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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A program started by a test; stopped by its pid if the test leaves it running.
struct Child {
  pid_t pid = -1;
  int status = -1;
  std::string errFile;

  ~Child() {
    if (pid > 0 && !finished(0ms)) {
      kill(pid, SIGTERM);
      if (!finished(2s)) kill(pid, SIGKILL);
      finished(2s);
    }
    if (!errFile.empty()) std::remove(errFile.c_str());
  }

  // Whether it ended within `limit` (its status is then in `status`).
  bool finished(std::chrono::milliseconds limit) {
    if (pid <= 0) return true;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int s;
      pid_t r = waitpid(pid, &s, WNOHANG);
      if (r == pid) {
        status = s;
        pid = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status; }

  std::string stderrText() const {
    std::ifstream in(errFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Starts `argv` with standard error to a file; `stdinFd`, when given, becomes
// its standard input and `stdoutFd` its standard output.
void start(Child& child, std::vector<std::string> argv, int stdinFd = -1, int stdoutFd = -1) {
  char name[] = "/tmp/hamon-e2e-XXXXXX";
  int err = mkstemp(name);
  ASSERT_GE(err, 0);
  child.errFile = name;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err, 2);
    if (stdinFd >= 0) dup2(stdinFd, 0);
    if (stdoutFd >= 0) dup2(stdoutFd, 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(err);
  child.pid = pid;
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

long nonBlack(int x, int y, int w, int h) {
  char command[256];
  std::snprintf(command, sizeof command, "%s nonblack %d %d %d %d", XTOOL_BINARY, x, y, w, h);
  return std::atol(output(command).c_str());
}

// Waits until something other than black shows in the rectangle.
bool drawsWithin(int x, int y, int w, int h, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (nonBlack(x, y, w, h) > 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
}

class NativeE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || std::system("xdpyinfo >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no X display";
    // A registry of the test's own: a fresh system, no password.
    char dir[] = "/tmp/hamon-e2e-reg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    registryDir = dir;
    setenv("HAMON_REGISTRY", (registryDir + "/registry.reg").c_str(), 1);
    unsetenv("HAMON_DISPLAY");
    std::string size = output("xdpyinfo | awk '/dimensions:/ {print $2}'");
    std::sscanf(size.c_str(), "%dx%d", &screenW, &screenH);
    ASSERT_GT(screenW, 0);
    xdotool("mousemove " + std::to_string(screenW / 2) + " " + std::to_string(screenH / 2));
  }
  void TearDown() override {
    if (registryDir.empty()) return;
    std::remove((registryDir + "/registry.reg").c_str());
    rmdir(registryDir.c_str());
    unsetenv("HAMON_REGISTRY");
  }

  void startSaver(Child& saver) {
    start(saver, {HAMON_BINARY, "/s"});
    ASSERT_TRUE(drawsWithin(0, 0, screenW, screenH, 5s)) << "no rings on the screen";
  }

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

TEST_F(NativeE2eTest, EveryClosingInputEndsTheSaver) {
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"Alt", "key alt"},         {"F10", "key F10"},          {"Escape", "key Escape"},
      {"left button", "click 1"}, {"right button", "click 3"},
  };
  for (const Case& c : cases) {
    Child saver;
    startSaver(saver);
    xdotool(c.input);
    ASSERT_TRUE(saver.finished(5s)) << c.name;
    EXPECT_EQ(saver.exitCode(), 0) << c.name;
  }
}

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

TEST_F(NativeE2eTest, PreviewWithABadWindowEndsWithTheCreationMessage) {
  for (const char* id : {"12345", "-5", "4294967295"}) {
    Child preview;
    start(preview, {HAMON_BINARY, "/p", id});
    ASSERT_TRUE(preview.finished(5s)) << id;
    EXPECT_EQ(preview.exitCode(), 0) << id;
    EXPECT_EQ(preview.stderrText(), "初期化エラー: ウィンドウが作成できません\n") << id;
  }
}

TEST_F(NativeE2eTest, SwitchesWithoutAWindowExitAtOnce) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{HAMON_BINARY}, ""},
      {{HAMON_BINARY, "/c"}, ""},
      {{HAMON_BINARY, "/x"}, ""},
      {{HAMON_BINARY, "/a", "567"}, "MPR.DLL: no SCRSAVE password to change on this system\n"},
  };
  for (const Case& c : cases) {
    Child p;
    start(p, c.args);
    ASSERT_TRUE(p.finished(5s)) << c.args.size();
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.stderrText(), c.said);
  }
}

TEST_F(NativeE2eTest, PasswordRequiredWithoutAVerifierKeepsTheSaverUp) {
  std::ofstream(registryDir + "/registry.reg")
      << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
         "\"ScreenSaveUsePassword\"=dword:00000001\r\n";
  Child saver;
  startSaver(saver);
  xdotool("key a");
  EXPECT_FALSE(saver.finished(1s)) << "closed without a password check";
  EXPECT_EQ(saver.stderrText(), "設定値取得エラー: パスワードを確認できません\n");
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
TEST_F(NativeE2eTest, ALostServerEndsTheSaverCleanly) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Child server;
  int keep = dup(fds[1]);  // without close-on-exec, for the server to write to
  start(server, {"/usr/bin/Xvfb", "-displayfd", std::to_string(keep), "-screen", "0", "640x480x24",
                 "-nolisten", "tcp"});
  close(fds[1]);
  close(keep);
  char number[16] = {0};
  ssize_t got = read(fds[0], number, sizeof number - 1);
  close(fds[0]);
  ASSERT_GT(got, 0) << "Xvfb did not start";
  std::string display = std::string(":") + std::to_string(std::atoi(number));
  std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", display.c_str(), 1);
  Child saver;
  start(saver, {HAMON_BINARY, "/s"});
  bool drew = drawsWithin(0, 0, 640, 480, 5s);
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(drew);
  kill(server.pid, SIGKILL);
  ASSERT_TRUE(server.finished(5s));
  ASSERT_TRUE(saver.finished(5s)) << "the saver hung on a lost server";
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
}

}  // namespace
