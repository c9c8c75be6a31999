// SPDX-License-Identifier: MIT
// The native program end to end on KDE Plasma's compositor: each test on a
// private kwin_wayland --virtual (scripts/with-kwin) with a plain background,
// input from wltool through kwin's fake input, pixels from kwin's own
// screenshots. The saver on every output, input that closes it and input
// that does not, the ways it ends, an output of scale 2, and the password
// check through the session's screen locker: a stand-in on kwin's bus, and
// kwin's own lock screen.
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
#include <vector>

#include "e2e_support.h"
#include "kwin_support.h"
#include "session_bus.h"
#include "wayland_support.h"

namespace {

using namespace std::chrono_literals;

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

std::string motion(int x, int y) {
  return "motion " + std::to_string(x) + " " + std::to_string(y);
}

class KwinE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kwin.start(options));
    // Before the saver: kwin's seat has a pointer only while it is there.
    ASSERT_TRUE(input.start(kwin.clientEnvironment()));
    registry = dir.path + "/registry.reg";
    ASSERT_TRUE(input.send(motion(kWidth / 2, kHeight / 2)));
  }

  std::vector<std::string> saverEnvironment(const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = kwin.clientEnvironment();
    env.insert(env.end(),
               {"HAMON_REGISTRY=" + registry, "HAMON_DISPLAY", "HAMON_OUTPUT", "HAMON_LOCKER"});
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  void startSaver(Child& saver, const std::vector<std::string>& more = {},
                  const std::string& animated = "Virtual-0") {
    saver.environment = saverEnvironment(more);
    start(saver, {HAMON_BINARY, "/s"});
    ASSERT_TRUE(ringsOn(animated)) << "no rings on " << animated << "\n" << saver.stderrText();
  }

  Screenshot shot(const std::string& output) {
    Screenshot s;
    EXPECT_TRUE(kwin.screenshot(output, &s)) << "no screenshot of " << output;
    return s;
  }

  // Rings that move: lit pixels other than the background, and not the
  // same ones twice.
  bool ringsOn(const std::string& output, std::chrono::milliseconds limit = 10s) {
    std::vector<uint8_t> first;
    return waitUntil(
        limit,
        [&] {
          Screenshot s = shot(output);
          if (s.lit() < 200 || s.ofColour(kKwinBackground) > 0) return false;
          if (first.empty()) first = s.rgb;
          return s.rgb != first;
        },
        100ms);
  }

  bool blackOn(const std::string& output, std::chrono::milliseconds limit = 10s) {
    return waitUntil(
        limit,
        [&] {
          Screenshot s = shot(output);
          return s.width > 0 && s.lit() == 0;
        },
        100ms);
  }

  // The background everywhere: nothing of the saver left.
  bool uncovered(const std::string& output) {
    return waitUntil(
        10s,
        [&] {
          Screenshot s = shot(output);
          return s.width > 0 && s.ofColour(kKwinBackground) > (long)s.width * s.height * 99 / 100;
        },
        100ms);
  }

  KwinOptions options;
  KwinSession kwin;
  InputTool input;
  TempDir dir;
  std::string registry;
};

class KwinTwoOutputsTest : public KwinE2eTest {
 protected:
  KwinTwoOutputsTest() { options.outputs = 2; }
};

TEST_F(KwinTwoOutputsTest, CoversEveryOutputWithRingsOnTheFirstAndBlackOnTheOtherUntilAKey) {
  // The pointer on the black output: the cursor must not show there either.
  ASSERT_TRUE(input.send(motion(kWidth + 300, 300)));
  Child saver;
  startSaver(saver);
  EXPECT_TRUE(blackOn("Virtual-1")) << "the second output is not covered black";
  Screenshot s = shot("Virtual-1");
  EXPECT_EQ(s.width, kWidth);
  EXPECT_EQ(s.ofColour(kKwinBackground), 0);
  EXPECT_GT(shot("Virtual-0").lit(), 500) << "rings, not a stray pixel";
  EXPECT_FALSE(saver.finished(0ms));

  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s)) << "still running after the key";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
  EXPECT_TRUE(uncovered("Virtual-0")) << "the saver's surfaces are still there";
  EXPECT_TRUE(uncovered("Virtual-1"));
}

TEST_F(KwinTwoOutputsTest, HamonOutputNamesTheOutputOfTheAnimation) {
  Child saver;
  startSaver(saver, {"HAMON_OUTPUT=Virtual-1"}, "Virtual-1");
  EXPECT_TRUE(blackOn("Virtual-0"));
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

class KwinClosingInputTest : public KwinE2eTest,
                             public ::testing::WithParamInterface<ClosingInput> {};

TEST_P(KwinClosingInputTest, EndsTheSaver) {
  Child saver;
  startSaver(saver);
  ASSERT_TRUE(input.send(GetParam().command));
  ASSERT_TRUE(saver.finished(5s)) << saver.stderrText();
  EXPECT_EQ(saver.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, KwinClosingInputTest,
                         ::testing::Values(ClosingInput{"Letter", "key a"},
                                           ClosingInput{"Alt", "key alt"},
                                           ClosingInput{"F10", "key F10"},
                                           ClosingInput{"LeftButton", "button 1"},
                                           ClosingInput{"RightButton", "button 3"}),
                         [](const ::testing::TestParamInfo<ClosingInput>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(KwinE2eTest, MiddleButtonAndSmallMovesDoNotEndTheSaverButMovingAwayDoes) {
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
TEST_F(KwinE2eTest, ThePointerUnderTheNewSurfacesIsTheFirstOfTheSixIgnoredMoves) {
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

TEST_F(KwinE2eTest, ASecondSaverExitsAtOnce) {
  Child first;
  startSaver(first);
  Child second;
  second.environment = saverEnvironment();
  start(second, {HAMON_BINARY, "/s"});
  ASSERT_TRUE(second.finished(3s)) << "the second saver kept running";
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.stderrText(), "");
  EXPECT_FALSE(first.finished(0ms));
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(first.finished(5s));
}

TEST_F(KwinE2eTest, SigtermEndsTheSaverCleanly) {
  Child saver;
  startSaver(saver);
  ASSERT_TRUE(saver.signal(SIGTERM));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_TRUE(uncovered("Virtual-0"));
}

TEST_F(KwinE2eTest, ACompositorThatDiesEndsTheSaverCleanly) {
  Child saver;
  startSaver(saver);
  ASSERT_GT(kwin.kwinPid, 0);
  ASSERT_EQ(kill(kwin.kwinPid, SIGKILL), 0);
  ASSERT_TRUE(saver.finished(5s)) << "the saver hung on a lost compositor";
  EXPECT_TRUE(WIFEXITED(saver.status)) << "ended by a signal: " << saver.status;
  EXPECT_EQ(saver.exitCode(), 0);
}

// The sizes in bytes of the frame buffers the saver has mapped (each a memfd
// of its own).
std::vector<long> frameBufferSizes(pid_t pid) {
  std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
  std::vector<long> sizes;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("memfd:hamon-frame") == std::string::npos) continue;
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2)
      sizes.push_back((long)(end - start));
  }
  return sizes;
}

class KwinScaleTwoTest : public KwinE2eTest {
 protected:
  KwinScaleTwoTest() { options.scale = "2"; }
};

// At scale 2 an output of 1024 x 768 in the layout is 2048 x 1536 pixels,
// and the saver's buffers have just those. (kwin scales a smaller buffer up
// smoothly, so unlike sway's doubled pixels its screenshot cannot tell.)
TEST_F(KwinScaleTwoTest, TheFramesHaveTheOutputsPhysicalPixels) {
  Child saver;
  startSaver(saver);
  Screenshot s = shot("Virtual-0");
  ASSERT_EQ(s.width, 2 * kWidth);
  ASSERT_EQ(s.height, 2 * kHeight);
  std::vector<long> sizes = frameBufferSizes(saver.pid);
  ASSERT_FALSE(sizes.empty());
  for (long size : sizes)
    EXPECT_EQ(size, 2L * kWidth * 2 * kHeight * 4) << "a buffer of another size";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s));
}

class KwinFractionalScaleTest : public KwinE2eTest {
 protected:
  KwinFractionalScaleTest() { options.scale = "1.5"; }
};

// At scale 1.5 an output of 1024 x 768 in the layout is 1536 x 1152 pixels,
// and the saver's buffers have just those, at buffer scale 1 behind a
// viewport: not 2048 x 1536 at buffer scale 2, which kwin would scale down,
// blurred.
TEST_F(KwinFractionalScaleTest, TheFramesHaveTheOutputsPhysicalPixels) {
  Child saver;
  startSaver(saver, {"HAMON_DEBUG=wayland"});
  Screenshot s = shot("Virtual-0");
  ASSERT_EQ(s.width, 1536);
  ASSERT_EQ(s.height, 1152);
  std::vector<long> sizes = frameBufferSizes(saver.pid);
  ASSERT_FALSE(sizes.empty());
  for (long size : sizes) EXPECT_EQ(size, 1536L * 1152 * 4) << "a buffer of another size";
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(5s));
  EXPECT_NE(saver.stderrText().find("wayland: frames of 1536x1152 at buffer scale 1 "),
            std::string::npos)
      << saver.stderrText();
}

// The password check on kwin: no locker program that can lock there, so the
// session's screen locker is asked, here a stand-in on kwin's bus
// (hamon-screensaver-double) that notes each call.
class KwinSessionLockerTest : public KwinE2eTest {
 protected:
  void SetUp() override {
    KwinE2eTest::SetUp();
    writeFile(registry, passwordSetting(1));
    calls = dir.path + "/calls";
    mkdir((dir.path + "/bin").c_str(), 0700);
  }

  void startLocker(const std::string& mode) {
    ASSERT_TRUE(
        startScreensaverDouble(locker, SCREENSAVER_DOUBLE, mode, kwin.clientEnvironment(), calls));
  }

  // A PATH without swaylock, which cannot lock on kwin.
  void startLockedSaver(Child& saver) { startSaver(saver, {"PATH=" + dir.path + "/bin"}); }

  long locks() { return screensaverCalls(calls, "Lock"); }

  Child locker;
  std::string calls;
};

TEST_F(KwinSessionLockerTest, AnActiveLockClosesTheSaver) {
  startLocker("answers");
  Child saver;
  startLockedSaver(saver);
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(10s)) << "the active lock did not close the saver";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
  EXPECT_EQ(locks(), 1);
}

TEST_F(KwinSessionLockerTest, ARefusedLockKeepsTheSaverUpAndTheNextKeyAsksAgain) {
  startLocker("refuses");
  Child saver;
  startLockedSaver(saver);
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(waitUntil(10s, [&] { return locks() == 1; }));
  EXPECT_TRUE(holdsFor(700ms, [&] { return !saver.finished(0ms); })) << "closed on a refusal";
  EXPECT_TRUE(ringsOn("Virtual-0")) << "the saver is not back on top";
  ASSERT_TRUE(input.send("button 1"));
  ASSERT_TRUE(waitUntil(10s, [&] { return locks() == 2; }))
      << "the keyboard and pointer were not taken back";
  EXPECT_TRUE(holdsFor(500ms, [&] { return !saver.finished(0ms); }));
  EXPECT_NE(saver.stderrText().find("PASSWORD.CPL: the screen locker refused to lock"),
            std::string::npos)
      << saver.stderrText();
  ASSERT_TRUE(saver.signal(SIGTERM));
  ASSERT_TRUE(saver.finished(5s));
}

// Where swaylock is installed but the compositor lacks what it needs, the
// display has no locker of its own and the session's is asked.
TEST_F(KwinSessionLockerTest, SwaylockOnPathIsPassedOverOnKwin) {
  ASSERT_EQ(access("/usr/bin/swaylock", X_OK), 0) << "swaylock is not installed";
  symlink("/usr/bin/swaylock", (dir.path + "/bin/swaylock").c_str());
  startLocker("answers");
  Child saver;
  startLockedSaver(saver);
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(10s)) << saver.stderrText();
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(locks(), 1);
}

// kwin's own lock screen (its greeter, kscreenlocker_greet, with stand-ins
// for Plasma's QML modules). Its PAM check, from a file of the test's own in
// place of /etc/pam.d/other, accepts the one password "right": the greeter
// reads its PAM file once, so the answer cannot change while it runs.
class KwinLockScreenTest : public KwinSessionLockerTest {
 protected:
  KwinLockScreenTest() {
    std::string check = dir.path + "/check-password";
    writeFile(check, "#!/bin/sh\n[ \"$(tr -d '\\000')\" = right ]\n", 0700);
    pam = dir.path + "/pam";
    writeFile(pam, "auth required pam_exec.so quiet expose_authtok " + check + "\n");
    options.lockscreen = true;
    options.pam = pam;
    options.environment = {"QML2_IMPORT_PATH=" PLASMA_QML_STANDINS};
  }

  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "the PAM file is mounted in place, which needs root";
    KwinSessionLockerTest::SetUp();
  }

  bool locked(int expected, std::chrono::milliseconds limit = 10s) {
    return waitUntil(limit, [&] { return kwin.lockActive() == expected; });
  }

  std::string pam;
};

TEST_F(KwinLockScreenTest, AKeyLocksTheDesktopAndOnlyTheRightPasswordShowsIt) {
  ASSERT_EQ(kwin.lockActive(), 0);
  Child saver;
  startLockedSaver(saver);
  ASSERT_TRUE(input.send("key a"));
  ASSERT_TRUE(saver.finished(10s)) << "the lock screen did not end the saver\n"
                                   << saver.stderrText();
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
  EXPECT_EQ(kwin.lockActive(), 1) << "the saver ended without an active lock";

  // A wrong password: still locked.
  ASSERT_TRUE(input.send("type wrong"));
  ASSERT_TRUE(input.send("key Return"));
  EXPECT_TRUE(holdsFor(2s, [&] { return kwin.lockActive() == 1; })) << "unlocked by a refusal";

  ASSERT_TRUE(input.send("type right"));
  ASSERT_TRUE(input.send("key Return"));
  ASSERT_TRUE(locked(0)) << "the accepted password did not unlock the desktop";
  EXPECT_TRUE(uncovered("Virtual-0")) << "the desktop does not show after the unlock";
}

}  // namespace
