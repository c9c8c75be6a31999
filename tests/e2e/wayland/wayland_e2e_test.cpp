// SPDX-License-Identifier: MIT
// The native program end to end on Wayland: each test on a private headless
// sway (scripts/with-sway) with no X display, input from wltool's virtual
// keyboard and pointer, pixels from grim. The full-screen saver on every
// output, input that closes it and input that does not, the password check
// through a locker double and through the real swaylock, the single-instance
// lock, the ways it ends, outputs that come and go, and what a Wayland-only
// session makes of the X11 conventions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "wayland_support.h"

namespace {

using namespace std::chrono_literals;

const char kCreationMessage[] = "初期化エラー: ウィンドウが作成できません\n";
const int kWidth = 1024, kHeight = 768;

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

std::string passwordSetting(int value) {
  return "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
         "\"ScreenSaveUsePassword\"=dword:0000000" +
         std::to_string(value) + "\r\n";
}

// The lines of a log that begin with `word`, each without it.
std::vector<std::string> logLines(const std::string& log, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream in(readFile(log));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
  return found;
}

class WaylandE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sway.start(std::to_string(kWidth) + "x" + std::to_string(kHeight)));
    registry = dir.path + "/registry.reg";
    if (!inputFirst) return;
    ASSERT_TRUE(input.start(sway));
    // The pointer in the middle of the first output.
    ASSERT_TRUE(input.send("motion 512 384"));
  }

  // The saver's environment: this session's compositor and no X display,
  // a registry of the test's own, nothing else of the layer's settings.
  std::vector<std::string> saverEnvironment(const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = sway.clientEnvironment();
    env.insert(env.end(),
               {"HAMON_REGISTRY=" + registry, "HAMON_DISPLAY", "HAMON_OUTPUT", "HAMON_LOCKER"});
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  void startSaver(Child& saver, const std::vector<std::string>& more = {},
                  const std::string& animated = "HEADLESS-1") {
    saver.environment = saverEnvironment(more);
    start(saver, {HAMON_BINARY, "/s"});
    ASSERT_TRUE(ringsOn(animated)) << "no rings on " << animated << "\n" << saver.stderrText();
  }

  Screenshot shot(const std::string& output) {
    Screenshot s;
    EXPECT_TRUE(sway.screenshot(output, &s)) << "grim " << output;
    return s;
  }

  // Rings that move: lit pixels, and not the same ones twice.
  bool ringsOn(const std::string& output, std::chrono::milliseconds limit = 5s) {
    std::vector<uint8_t> first;
    return waitUntil(
        limit,
        [&] {
          Screenshot s = shot(output);
          if (s.lit() < 200) return false;
          if (first.empty()) first = s.rgb;
          return s.rgb != first;
        },
        100ms);
  }

  // Covered by the saver, nothing lit.
  bool blackOn(const std::string& output, std::chrono::milliseconds limit = 5s) {
    return waitUntil(
        limit,
        [&] {
          Screenshot s = shot(output);
          return s.width > 0 && s.lit() == 0;
        },
        100ms);
  }

  // Nothing of the saver's left: sway's own background everywhere but the
  // cursor.
  bool uncovered(const std::string& output) {
    return waitUntil(
        5s,
        [&] {
          Screenshot s = shot(output);
          return s.ofColour(kSwayBackground) > (long)s.width * s.height * 99 / 100;
        },
        100ms);
  }

  SwaySession sway;
  // wltool's keyboard and pointer come before the test's saver (else the
  // test starts `input` itself).
  bool inputFirst = true;
  InputTool input;
  TempDir dir;
  std::string registry;
};

TEST_F(WaylandE2eTest, CoversEveryOutputWithRingsOnOneAndBlackOnTheOthersUntilAKey) {
  std::string second = sway.addOutput("800x600", kWidth, 0);
  ASSERT_EQ(second, "HEADLESS-2");
  // The pointer on the black output: the cursor must not show there either.
  ASSERT_TRUE(input.send("motion 1400 300"));
  Child saver;
  startSaver(saver);
  EXPECT_TRUE(blackOn(second)) << "the second output is not covered black";
  Screenshot s = shot(second);
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.ofColour(kSwayBackground), 0);
  EXPECT_GT(shot("HEADLESS-1").lit(), 500) << "rings, not a stray pixel";
  EXPECT_FALSE(saver.finished(0ms));

  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s)) << "still running after the key";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
  EXPECT_TRUE(uncovered("HEADLESS-1")) << "the saver's surfaces are still there";
  EXPECT_TRUE(uncovered(second));
}

TEST_F(WaylandE2eTest, HamonOutputNamesTheOutputOfTheAnimation) {
  std::string second = sway.addOutput("800x600", kWidth, 0);
  ASSERT_FALSE(second.empty());
  Child saver;
  startSaver(saver, {"HAMON_OUTPUT=" + second}, second);
  EXPECT_TRUE(blackOn("HEADLESS-1"));
  ASSERT_TRUE(input.send("key Escape"));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

struct ClosingInput {
  const char* name;
  const char* command;
};

void PrintTo(const ClosingInput& input, std::ostream* out) {
  *out << input.name;
}

class WaylandClosingInputTest : public WaylandE2eTest,
                                public ::testing::WithParamInterface<ClosingInput> {};

TEST_P(WaylandClosingInputTest, EndsTheSaver) {
  Child saver;
  startSaver(saver);
  ASSERT_TRUE(input.send(GetParam().command));
  ASSERT_TRUE(saver.finished(5s)) << saver.stderrText();
  EXPECT_EQ(saver.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WaylandClosingInputTest,
                         ::testing::Values(ClosingInput{"Letter", "key a"},
                                           ClosingInput{"Alt", "key alt"},
                                           ClosingInput{"F10", "key F10"},
                                           ClosingInput{"Escape", "key Escape"},
                                           ClosingInput{"LeftButton", "button 1"},
                                           ClosingInput{"RightButton", "button 3"}),
                         [](const ::testing::TestParamInfo<ClosingInput>& info) {
                           return std::string(info.param.name);
                         });

// Started by a shortcut, the saver comes up with its keys still held: they
// come up on the saver's surface, which is no press, and only the next key
// pressed ends it.
TEST_F(WaylandE2eTest, KeysHeldFromTheShortcutThatStartedItDoNotEndItWhenTheyComeUp) {
  ASSERT_TRUE(input.send("keydown Super_L"));
  ASSERT_TRUE(input.send("keydown l"));
  Child saver;
  startSaver(saver);
  ASSERT_TRUE(input.send("keyup l"));
  ASSERT_TRUE(input.send("keyup Super_L"));
  EXPECT_FALSE(saver.finished(700ms)) << "a key coming up ended it";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s)) << "the next key did not end it";
  EXPECT_EQ(saver.exitCode(), 0);
}

std::string motion(int x, int y) {
  return "motion " + std::to_string(x) + " " + std::to_string(y);
}

TEST_F(WaylandE2eTest, MiddleButtonAndSmallMovesDoNotEndTheSaverButMovingAwayDoes) {
  Child saver;
  startSaver(saver);
  ASSERT_TRUE(input.send("button 2"));
  std::vector<std::string> sweep;
  for (int i = 1; i <= 10; ++i) sweep.push_back(motion(512 + 40 * i, 384 + (i % 2) * 3));
  ASSERT_TRUE(input.sendSpaced(sweep));
  EXPECT_FALSE(saver.finished(700ms)) << "a sweep within 3 rows must not close it";
  std::vector<std::string> away;
  for (int i = 1; i <= 8; ++i) away.push_back(motion(512 - 20 * i, 384 - 20 * i));
  ASSERT_TRUE(input.sendSpaced(away));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

// The surfaces appear under the pointer: that position is the one move a
// window gets at its creation, so five far moves after it leave the saver
// up and the sixth ends it.
TEST_F(WaylandE2eTest, ThePointerUnderTheNewSurfacesIsTheFirstOfTheSixIgnoredMoves) {
  Child saver;
  startSaver(saver);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(input.sendSpaced({motion(600 + 30 * i, 450 + 30 * i)}, 150ms));
    ASSERT_FALSE(saver.finished(0ms)) << "closed by far move " << i;
  }
  ASSERT_TRUE(input.send(motion(800, 700)));
  ASSERT_TRUE(saver.finished(5s)) << "the sixth far move did not close it";
  EXPECT_EQ(saver.exitCode(), 0);
}

// The pointer away from the middle of the screen when the saver starts is
// where its moves are measured from: nudges of a pixel or two there, many
// more than six, leave the saver up, and moving away ends it. That holds
// whether the saver sees the pointer at once, or only once a pointer comes
// to the seat after it started (it then promised the middle of the screen
// as the place, and keeps the promise): sway's cursor stays where the
// pointer that went left it.
class WaylandPointerStartTest : public WaylandE2eTest, public ::testing::WithParamInterface<bool> {
 protected:
  WaylandPointerStartTest() { inputFirst = GetParam(); }
};

TEST_P(WaylandPointerStartTest, NudgesOfAPointerAwayFromTheMiddleDoNotEndTheSaver) {
  Child saver;
  if (inputFirst) {
    ASSERT_TRUE(input.send(motion(150, 120)));
    startSaver(saver);
  } else {
    {
      InputTool placing;
      ASSERT_TRUE(placing.start(sway));
      ASSERT_TRUE(placing.send(motion(150, 120)));
    }
    startSaver(saver);
    ASSERT_TRUE(input.start(sway));
  }
  std::vector<std::string> nudges;
  for (int i = 1; i <= 10; ++i) nudges.push_back(motion(150 + (i % 2 ? 2 : -2), 119 + i % 3));
  ASSERT_TRUE(input.sendSpaced(nudges));
  EXPECT_FALSE(saver.finished(700ms)) << "nudges near where the pointer started ended it";
  std::vector<std::string> away;
  for (int i = 1; i <= 8; ++i) away.push_back(motion(150 + 20 * i, 120 + 20 * i));
  ASSERT_TRUE(input.sendSpaced(away));
  ASSERT_TRUE(saver.finished(5s)) << "moving away did not end it";
  EXPECT_EQ(saver.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pointers, WaylandPointerStartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SeenAtTheStart" : "ComesLater");
                         });

// Positions on every output lie in one space: moves on an output placed
// below and right of the first, at that output's own coordinates close to
// where the pointer was on the first, are far away.
TEST_F(WaylandE2eTest, MovesOnAnotherOutputAreInTheLayoutsCoordinates) {
  std::string second = sway.addOutput("800x600", kWidth, kHeight);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(input.send(motion(100, 100)));
  Child saver;
  startSaver(saver);
  std::vector<std::string> moves;
  for (int i = 0; i < 7; ++i) moves.push_back(motion(kWidth + 101 + i % 2, kHeight + 101));
  ASSERT_TRUE(input.sendSpaced(moves));
  ASSERT_TRUE(saver.finished(5s)) << "moves on the second output counted as near the first's";
  EXPECT_EQ(saver.exitCode(), 0);
}

TEST_F(WaylandE2eTest, NoPasswordClosesWithoutALocker) {
  writeFile(registry, passwordSetting(0));
  std::string log = dir.path + "/log";
  writeFile(dir.path + "/locker", "#!/bin/sh\necho \"start $$\" >>\"" + log + "\"\nexit 0\n", 0700);
  Child saver;
  startSaver(saver, {"HAMON_LOCKER=" + dir.path + "/locker"});
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_TRUE(logLines(log, "start").empty()) << "a locker ran without a password set";
}

// A locker double that notes each start, takes two screenshots of the
// first output and one of the second (where the pointer is) while it runs,
// and exits with the status the test wrote.
class WaylandLockerDoubleTest : public WaylandE2eTest {
 protected:
  void SetUp() override {
    WaylandE2eTest::SetUp();
    second = sway.addOutput("800x600", kWidth, 0);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(input.send("motion 1400 300"));
    writeFile(registry, passwordSetting(1));
    log = dir.path + "/log";
    answer = dir.path + "/answer";
    writeFile(dir.path + "/locker",
              "#!/bin/sh\n"
              "n=0; [ -f \"$LOG\" ] && n=$(grep -c start \"$LOG\")\n"
              "echo \"start $$\" >>\"$LOG\"\n"
              "grim -t ppm -o HEADLESS-1 \"$DIR/during-$n-a.ppm\"\n"
              "sleep 0.3\n"
              "grim -t ppm -o HEADLESS-1 \"$DIR/during-$n-b.ppm\"\n"
              "grim -t ppm -o " +
                  second +
                  " \"$DIR/during-$n-cursor.ppm\"\n"
                  "exit \"$(cat \"$ANSWER\")\"\n",
              0700);
  }

  std::vector<std::string> lockerEnvironment() {
    return {"HAMON_LOCKER=" + dir.path + "/locker", "LOG=" + log, "ANSWER=" + answer,
            "DIR=" + dir.path};
  }

  // A screenshot the double took.
  Screenshot taken(const std::string& name) {
    Screenshot s;
    std::string ppm = readFile(dir.path + "/" + name);
    int consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d 255%n", &s.width, &s.height, &consumed) == 2)
      s.rgb.assign(ppm.begin() + consumed + 1, ppm.end());
    EXPECT_EQ(s.rgb.size(), (size_t)s.width * s.height * 3) << name;
    return s;
  }

  bool ended(size_t starts) {
    return waitUntil(10s, [&] {
      return logLines(log, "start").size() >= starts &&
             access((dir.path + "/during-" + std::to_string(starts - 1) + "-cursor.ppm").c_str(),
                    F_OK) == 0;
    });
  }

  std::string second, log, answer;
};

TEST_F(WaylandLockerDoubleTest, ARefusedCheckKeepsTheSaverUpAndTheNextKeyAsksAgain) {
  writeFile(answer, "1\n");
  Child saver;
  startSaver(saver, lockerEnvironment());
  EXPECT_TRUE(blackOn(second)) << "the cursor shows over the saver";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(ended(1)) << readFile(log) << saver.stderrText();
  // While the locker ran, the animation went on beneath and the cursor showed.
  Screenshot a = taken("during-0-a.ppm"), b = taken("during-0-b.ppm");
  EXPECT_GT(a.lit(), 200);
  EXPECT_NE(a.rgb, b.rgb) << "the animation stopped while the locker ran";
  EXPECT_GT(taken("during-0-cursor.ppm").lit(), 0) << "no cursor while the locker ran";

  EXPECT_TRUE(holdsFor(700ms, [&] { return !saver.finished(0ms); })) << "closed on a refusal";
  EXPECT_TRUE(blackOn(second)) << "the cursor was not hidden again";
  ASSERT_TRUE(input.send("key b"));
  ASSERT_TRUE(ended(2)) << "the keyboard was not taken back after the refusal";
  EXPECT_TRUE(holdsFor(500ms, [&] { return !saver.finished(0ms); }));

  writeFile(answer, "0\n");
  ASSERT_TRUE(input.send("button 1"));
  ASSERT_TRUE(ended(3));
  ASSERT_TRUE(saver.finished(5s)) << "an accepted check did not close the saver";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
}

// The real swaylock, found on PATH as the saver finds it (a wrapper that
// notes each start and gives it a colour of its own), with PAM's answer set
// by the module that a private mount namespace puts in place of
// /etc/pam.d/swaylock.
class WaylandSwaylockTest : public WaylandE2eTest {
 protected:
  void SetUp() override {
    WaylandE2eTest::SetUp();
    ASSERT_EQ(access("/usr/bin/swaylock", X_OK), 0) << "swaylock is not installed";
    ASSERT_EQ(access("/etc/pam.d/swaylock", F_OK), 0) << "swaylock has no PAM service";
    second = sway.addOutput("800x600", kWidth, 0);
    ASSERT_FALSE(second.empty());
    writeFile(registry, passwordSetting(1));
    log = dir.path + "/log";
    pam = dir.path + "/pam";
    mkdir((dir.path + "/bin").c_str(), 0700);
    writeFile(dir.path + "/bin/swaylock",
              "#!/bin/sh\necho \"start $$\" >>\"" + log +
                  "\"\nexec /usr/bin/swaylock --color 2a4b6c \"$@\"\n",
              0700);
  }

  // swaylock's processes: the wrapper's pid stays theirs through exec.
  void TearDown() override {
    for (const std::string& started : logLines(log, "start")) {
      pid_t pid = std::atoi(started.c_str());
      if (pid > 0 &&
          readFile("/proc/" + started + "/cmdline").find("swaylock") != std::string::npos)
        kill(pid, SIGTERM);
    }
  }

  void startLockedSaver(Child& saver) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = saverEnvironment(
        {"PATH=" + dir.path + "/bin:" + (path ? path : "/usr/bin:/bin"), "PAM_FILE=" + pam});
    saver.environment = env;
    std::vector<std::string> argv = {"unshare"};
    if (getuid() != 0) argv.insert(argv.end(), {"--user", "--map-root-user"});
    argv.insert(argv.end(), {"--mount", "--propagation", "private", "sh", "-c",
                             "mount --bind \"$PAM_FILE\" /etc/pam.d/swaylock && exec \"$@\"", "sh",
                             HAMON_BINARY, "/s"});
    start(saver, argv);
    ASSERT_TRUE(ringsOn("HEADLESS-1")) << saver.stderrText();
  }

  bool lockerShows() {
    return waitUntil(10s, [&] {
      Screenshot one = shot("HEADLESS-1"), two = shot(second);
      // The colour on (nearly) all of both outputs: swaylock's surfaces are above.
      return one.ofColour(0x2A4B6C) > (long)one.width * one.height * 9 / 10 &&
             two.ofColour(0x2A4B6C) > (long)two.width * two.height * 9 / 10;
    });
  }

  std::string second, log, pam;
};

TEST_F(WaylandSwaylockTest, TheLockerShowsAboveTheSaverAndOnlyAnUnlockClosesIt) {
  writeFile(pam, "auth required pam_deny.so\n");
  Child saver;
  startLockedSaver(saver);
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(waitUntil(10s, [&] { return logLines(log, "start").size() == 1; }));
  ASSERT_TRUE(lockerShows()) << "swaylock's surface is not seen above the saver's";

  // A refused password: swaylock stays locked and the saver stays up.
  ASSERT_TRUE(input.send("type wrong"));
  ASSERT_TRUE(input.send("key Return"));
  EXPECT_TRUE(holdsFor(1500ms, [&] { return !saver.finished(0ms); }));
  EXPECT_TRUE(lockerShows());

  // swaylock ended otherwise: the saver takes the keyboard back, and the
  // next key starts swaylock again, which now accepts.
  pid_t first = std::atoi(logLines(log, "start")[0].c_str());
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGTERM), 0);
  ASSERT_TRUE(ringsOn("HEADLESS-1")) << "the saver is not back on top";
  EXPECT_FALSE(saver.finished(0ms));
  writeFile(pam, "auth required pam_permit.so\n");
  ASSERT_TRUE(input.send("key b"));
  ASSERT_TRUE(waitUntil(10s, [&] { return logLines(log, "start").size() == 2; }))
      << "the keyboard was not taken back";
  ASSERT_TRUE(lockerShows());
  ASSERT_TRUE(input.send("type right"));
  ASSERT_TRUE(input.send("key Return"));
  ASSERT_TRUE(saver.finished(10s)) << "the unlock did not close the saver";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_TRUE(uncovered("HEADLESS-1"));
}

TEST_F(WaylandE2eTest, ASecondSaverExitsAtOnceAndAKilledOnesLockNeverBlocks) {
  Child first;
  startSaver(first);
  Child second;
  second.environment = saverEnvironment();
  start(second, {HAMON_BINARY, "/s"});
  ASSERT_TRUE(second.finished(3s)) << "the second saver kept running";
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.stderrText(), "");
  EXPECT_FALSE(first.finished(0ms));

  ASSERT_TRUE(first.signal(SIGKILL));
  ASSERT_TRUE(first.finished(5s));
  Child third;
  startSaver(third);
  EXPECT_FALSE(third.finished(0ms)) << "the killed saver's lock file blocked a new one";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(third.finished(5s));
  EXPECT_EQ(third.exitCode(), 0);
}

class WaylandEndSignalTest : public WaylandE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(WaylandEndSignalTest, EndsTheSaverCleanly) {
  Child saver;
  startSaver(saver);
  ASSERT_TRUE(saver.signal(GetParam()));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_TRUE(uncovered("HEADLESS-1"));
}

INSTANTIATE_TEST_SUITE_P(Signals, WaylandEndSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM  ? "SIGTERM"
                                              : info.param == SIGINT ? "SIGINT"
                                                                     : "SIGHUP");
                         });

TEST_F(WaylandE2eTest, ACompositorThatDiesEndsTheSaverCleanly) {
  Child saver;
  startSaver(saver);
  ASSERT_GT(sway.swayPid, 0);
  ASSERT_EQ(kill(sway.swayPid, SIGKILL), 0);
  ASSERT_TRUE(saver.finished(5s)) << "the saver hung on a lost compositor";
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
}

// Stopped, sway answers no frame callback, so frames wait for one; killed
// then, it leaves the saver with a frame pending. The saver ends cleanly,
// and with HAMON_DEBUG=wayland one line says the compositor went.
TEST_F(WaylandE2eTest, ACompositorThatDiesInTheMiddleOfAFrameEndsTheSaverCleanlyAndIsToldOnce) {
  Child saver;
  startSaver(saver, {"HAMON_DEBUG=wayland"});
  ASSERT_GT(sway.swayPid, 0);
  ASSERT_EQ(kill(sway.swayPid, SIGSTOP), 0);
  EXPECT_TRUE(holdsFor(300ms, [&] { return !saver.finished(0ms); }));
  ASSERT_EQ(kill(sway.swayPid, SIGKILL), 0);
  ASSERT_TRUE(saver.finished(5s)) << "the saver hung on a lost compositor";
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
  std::istringstream said(saver.stderrText());
  int lost = 0;
  for (std::string line; std::getline(said, line);)
    lost += line.rfind("hamon: wayland: the connection to the compositor is lost", 0) == 0;
  EXPECT_EQ(lost, 1) << saver.stderrText();
}

TEST_F(WaylandE2eTest, AnOutputAddedWhileItRunsIsCoveredAtOnce) {
  Child saver;
  startSaver(saver);
  std::string added = sway.addOutput("640x480", kWidth, 0);
  ASSERT_FALSE(added.empty());
  EXPECT_TRUE(blackOn(added)) << "the new output is not covered";
  EXPECT_TRUE(ringsOn("HEADLESS-1")) << "the animation left its output";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

// The frame buffers the saver has mapped (each a memfd of its own).
int frameBuffers(pid_t pid) {
  std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    n += line.find("memfd:hamon-frame") != std::string::npos;
  return n;
}

// An output that is off shows nothing and calls for no frame: the saver
// keeps its few buffers and its pace, and shows rings again when it is on.
TEST_F(WaylandE2eTest, AnOutputThatIsOffPilesUpNoBuffers) {
  Child saver;
  startSaver(saver);
  ASSERT_FALSE(sway.swaymsg({"output", "HEADLESS-1", "dpms", "off"}).empty());
  EXPECT_TRUE(holdsFor(1500ms,
                       [&] {
                         int n = frameBuffers(saver.pid);
                         return n >= 1 && n <= 3 && !saver.finished(0ms);
                       }))
      << frameBuffers(saver.pid) << " buffers";
  ASSERT_FALSE(sway.swaymsg({"output", "HEADLESS-1", "dpms", "on"}).empty());
  EXPECT_TRUE(ringsOn("HEADLESS-1")) << "no rings once the output is on again";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

// On an output of scale 2 the frames have the output's pixels: ring edges
// fall between the pixels of a 2 x 2 block, which a picture of half the
// size, doubled, never does.
TEST_F(WaylandE2eTest, OnAnOutputOfScaleTwoTheFramesHaveItsPhysicalPixels) {
  ASSERT_FALSE(sway.swaymsg({"output", "HEADLESS-1", "scale", "2"}).empty());
  Child saver;
  startSaver(saver);
  Screenshot s = shot("HEADLESS-1");
  ASSERT_EQ(s.width, kWidth);
  long litBlocks = 0, mixed = s.mixedBlocks(&litBlocks);
  EXPECT_GT(litBlocks, 100);
  EXPECT_GT(mixed * 10, litBlocks) << mixed << " of " << litBlocks << " lit blocks hold detail";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s));
}

// The animated output goes away (a nested sway's output is a window of the
// outer one; closing it removes the output): the animation starts afresh
// on the output that is left.
TEST_F(WaylandE2eTest, WhenTheAnimatedOutputGoesAwayTheAnimationMoves) {
  SwaySession nested;
  ASSERT_TRUE(nested.start("640x480", &sway));
  ASSERT_FALSE(nested.swaymsg({"create_output"}).empty());
  ASSERT_TRUE(waitUntil(5s, [&] {
    return nested.swaymsg({"-t", "get_outputs"}).find("WL-2") != std::string::npos;
  }));
  Child saver;
  saver.environment = nested.clientEnvironment();
  saver.environment.insert(saver.environment.end(),
                           {"HAMON_REGISTRY=" + registry, "HAMON_OUTPUT=WL-2", "HAMON_DISPLAY"});
  start(saver, {HAMON_BINARY, "/s"});
  auto ringsIn = [&](const std::string& output) {
    std::vector<uint8_t> first;
    return waitUntil(5s, [&] {
      Screenshot s;
      if (!nested.screenshot(output, &s) || s.lit() < 200) return false;
      if (first.empty()) first = s.rgb;
      return s.rgb != first;
    });
  };
  ASSERT_TRUE(ringsIn("WL-2")) << saver.stderrText();
  ASSERT_FALSE(sway.swaymsg({"[title=\"wlroots - WL-2\"]", "kill"}).empty());
  ASSERT_TRUE(waitUntil(5s, [&] {
    return nested.swaymsg({"-t", "get_outputs"}).find("WL-2") == std::string::npos;
  }));
  EXPECT_TRUE(ringsIn("WL-1")) << "the animation did not move to the output left";
  EXPECT_FALSE(saver.finished(0ms));
  ASSERT_TRUE(saver.signal(SIGTERM));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_EQ(saver.exitCode(), 0);
}

// Without an X display the X conventions find no window: a preview's
// window cannot be used (the creation message, exit 0) and the daemons'
// starts fail as they do with no X server (exit 1).
TEST_F(WaylandE2eTest, OnAWaylandOnlySessionTheXConventionsFindNoWindow) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string said;
  } cases[] = {
      {{"/p", "12345"}, 0, kCreationMessage},
      {{"-root"}, 1, "hamon: cannot open display (DISPLAY not set)\n"},
      {{"-window-id", "0x400001"}, 1, "hamon: cannot open display (DISPLAY not set)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    Child p;
    p.environment = saverEnvironment();
    std::vector<std::string> argv = {HAMON_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    start(p, argv);
    ASSERT_TRUE(p.finished(5s));
    EXPECT_EQ(p.exitCode(), c.exitCode);
    EXPECT_EQ(p.stderrText(), c.said);
  }
}

TEST_F(WaylandE2eTest, WithNoDisplayAtAllOneLineSaysWhatIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string said;
  } cases[] = {
      {"no compositor and no DISPLAY",
       {"WAYLAND_DISPLAY=hamon-none"},
       "hamon: no Wayland compositor answers, and DISPLAY is not set\n"},
      {"no compositor named at all",
       {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"},
       "hamon: no Wayland compositor answers, and DISPLAY is not set\n"},
      {"wayland asked for, no compositor",
       {"WAYLAND_DISPLAY=hamon-none", "HAMON_DISPLAY=wayland"},
       "hamon: no Wayland compositor answers (HAMON_DISPLAY=wayland)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child p;
    p.environment = saverEnvironment(c.environment);
    start(p, {HAMON_BINARY, "/s"});
    ASSERT_TRUE(p.finished(5s));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.stderrText(), c.said + kCreationMessage);
  }
}

}  // namespace
