// SPDX-License-Identifier: MIT
// The whole saver with a password required and hamon-locker-double as the
// screen locker behind PASSWORD.CPL: what closes it, what keeps it up, and
// the saver while the locker runs.
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "headless_fixture.h"
#include "locker/locker_double_report.h"
#include "password_gate.h"
#include "saver_window.h"

namespace {

// Runs the whole saver through run("/s") with a password required and a locker double to ask, then
// checks whether it closed or stayed up. SetUp writes the registry value and the report path, and
// useDouble picks how the locker ends. Keys, clicks and probes are queued by time before run,
// which comes back once the saver has ended or the time limit is reached. The probes copy grabs,
// cursor and guard into statics, since those matter while the saver is still up. The table tests
// call SetUp again for each case, to begin on a fresh display and registry.
class LockerGateTest : public HeadlessShellTest {
 protected:
  void SetUp() override {
    HeadlessShellTest::SetUp();
    posix_test::reset(320, 240);
    setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
    environment.set("LOCKER_DOUBLE_REPORT", sandbox.report);
  }
  // Undone in the reverse order of SetUp, so the base fixture has the last word on the
  // environment.
  void TearDown() override {
    environment.restore();
    HeadlessShellTest::TearDown();
  }
  void useDouble(const std::string& arguments) {
    environment.set("HAMON_LOCKER", std::string(LOCKER_DOUBLE) + " " + arguments);
  }
  // A handle that is set is not enough: the window behind it may already be destroyed, so IsWindow
  // is asked too.
  bool saverAlive() { return saverWindow && IsWindow(saverWindow); }

  LockerSandbox sandbox;
  ScopedEnvironment environment;
};

// Only an exit code of 0 that the saver itself can see counts as a yes. A code of 1, death by a
// signal and a status taken by another wait all count as a refusal, after which the grabs, the
// hidden cursor and its position must be back and the next key must start a new check.
TEST_F(LockerGateTest, TheLockersEndDecidesAndARefusedCheckCanBeAskedAgain) {
  struct Case {
    const char* name;
    const char* arguments;
    bool closes;
    bool reapedElsewhere;  // someone else takes each locker's status while it runs
  } cases[] = {
      {"unlocked", "0 50", true, false},
      {"refused", "1 50", false, false},
      {"killed", "kill 50", false, false},
      {"unlocked, but its status lost", "0 200", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The sandbox belongs to the test object and survives the repeated SetUp, so the previous
    // case's report has to go or its starts would be counted here.
    unlink(sandbox.report.c_str());
    useDouble(c.arguments);
    // A refused saver never ends by itself, so the limit ends its run. It must lie well after the
    // second key at 800, to leave that key's locker time to start and finish.
    posix_test::setTimeLimit(1500);
    if (c.reapedElsewhere) {
      // Each key starts a locker; soon after, the test waits for it itself.
      for (uint64_t at : {150, 850}) posix_test::at(at, [] { waitpid(-1, nullptr, 0); });
    }
    // The cursor wanders off before the first key; a refused check puts it back.
    posix_test::mouseMove(50, 10, 10);
    posix_test::keyDown(100, 'A');
    posix_test::keyDown(800, 'B');
    static POINT afterRefusal;
    static bool aliveAfterRefusal, heldAfterRefusal, visibleAfterRefusal;
    // Statics are initialised only once, so without this reset a case could pass on the values of
    // the one before.
    aliveAfterRefusal = heldAfterRefusal = visibleAfterRefusal = false;
    afterRefusal = {-1, -1};
    // 700 lies between the end of the first check and the second key at 800, so this sees the
    // saver at rest after a refusal.
    posix_test::at(700, [] {
      aliveAfterRefusal = saverWindow && IsWindow(saverWindow);
      heldAfterRefusal = posix_test::inputHeld();
      visibleAfterRefusal = posix_test::cursorVisible();
      afterRefusal = posix_test::cursorPos();
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("/s"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(posix_test::messageBoxes().empty());
    EXPECT_EQ(guardDepth, 0);
    std::vector<LockerStart> starts = sandbox.starts();
    if (c.closes) {
      EXPECT_FALSE(posix_test::timedOut()) << "still up after the locker said yes";
      EXPECT_FALSE(saverAlive());
      EXPECT_EQ(starts.size(), 1u);
      // The saver closed after the first key, so the key at 800 met nobody and the checks for a
      // refusal do not apply.
      continue;
    }
    EXPECT_TRUE(posix_test::timedOut()) << "closed although the locker said no";
    EXPECT_TRUE(aliveAfterRefusal);
    EXPECT_TRUE(heldAfterRefusal) << "the grabs were not taken back";
    EXPECT_FALSE(visibleAfterRefusal) << "the cursor was not hidden again";
    EXPECT_EQ(afterRefusal.x, savedCursor.x);
    EXPECT_EQ(afterRefusal.y, savedCursor.y);
    EXPECT_EQ(starts.size(), 2u) << "the next key starts the locker again";
    // Two keys make two separate checks, and each has to load the library and free it again.
    EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), 2);
    EXPECT_EQ(posix_test::moduleFrees("PASSWORD.CPL"), 2);
  }
}

// While the locker runs, the saver's loop goes on: frames are drawn, and the
// close requests that more input posts meet the gate's guard.
TEST_F(LockerGateTest, WhileTheLockerRunsTheSaverAnimatesAndStartsNoSecondOne) {
  // The locker has to be still running at 350, when the probe looks, and after all four inputs
  // from 100 to 250 have asked for a close.
  useDouble("0 700");
  posix_test::keyDown(100, 'A');
  posix_test::keyDown(150, 'B');
  posix_test::buttonDown(200, 1, 5, 5);
  posix_test::keyDown(250, VK_F10);
  static bool alive, held, visible;
  static int guard;
  static size_t framesBefore, framesDuring;
  // held, visible and guard start at values the checks below reject, so a probe that never ran
  // fails the test.
  alive = held = true;
  visible = false;
  guard = -1;
  posix_test::at(100, [] { framesBefore = posix_test::frames().size(); });
  posix_test::at(350, [] {
    alive = saverWindow && IsWindow(saverWindow);
    held = posix_test::inputHeld();
    visible = posix_test::cursorVisible();
    guard = guardDepth;
    framesDuring = posix_test::frames().size() - framesBefore;
  });
  EXPECT_EQ(run("/s"), 0);
  EXPECT_FALSE(posix_test::timedOut());
  EXPECT_TRUE(alive) << "a close request during the check closed the saver";
  EXPECT_FALSE(held) << "the grabs were kept while the locker ran";
  EXPECT_TRUE(visible) << "the cursor stayed hidden while the locker ran";
  // The requests refused meanwhile must leave the guard as the first one set it: 1, not one more
  // for each input.
  EXPECT_EQ(guard, 1);
  EXPECT_GT(framesDuring, 5u) << "the animation stopped while the locker ran";
  EXPECT_EQ(sandbox.starts().size(), 1u) << "a second locker was started";
  EXPECT_TRUE(posix_test::messageBoxes().empty());
  EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), 1);
  EXPECT_FALSE(saverAlive()) << "the unlocked saver is still up";
  EXPECT_EQ(guardDepth, 0);
}

// Started with its children left to the system to reap (SIGCHLD ignored, or
// SA_NOCLDWAIT), the saver still waits for the locker and closes when it
// exits with 0.
TEST_F(LockerGateTest, AnUnlockingLockerClosesTheSaverWhateverItsParentDidWithSigchld) {
  struct Case {
    const char* name;
    void (*handler)(int);
    int flags;
  } cases[] = {
      {"SIGCHLD ignored", SIG_IGN, 0},
      {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    unlink(sandbox.report.c_str());
    useDouble("0 50");
    posix_test::setTimeLimit(1500);
    posix_test::keyDown(100, 'A');
    struct sigaction given = {}, before;
    given.sa_handler = c.handler;
    given.sa_flags = c.flags;
    sigemptyset(&given.sa_mask);
    // Set just before the run, so that SetUp still works under the usual handling.
    ASSERT_EQ(sigaction(SIGCHLD, &given, &before), 0);
    int status = run("/s");
    // Put back before any check on the result, so the changed handling does not reach later cases
    // or tests.
    sigaction(SIGCHLD, &before, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(posix_test::timedOut()) << "still up after the locker said yes";
    EXPECT_FALSE(saverAlive());
    EXPECT_EQ(sandbox.starts().size(), 1u);
    EXPECT_TRUE(posix_test::messageBoxes().empty());
  }
}

TEST_F(LockerGateTest, WithoutALockerEveryRequestShowsTheMessageAndTheSaverStaysUp) {
  struct Case {
    const char* name;
    const char* locker;  // HAMON_LOCKER; nullptr: unset, and nothing on PATH
  } cases[] = {
      {"HAMON_LOCKER names a missing program", "/nonexistent/locker 0"},
      {"no locker at all", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.locker)
      environment.set("HAMON_LOCKER", c.locker);
    else
      environment.unset("HAMON_LOCKER");
    // Neither request can close the saver, so the run ends at this limit, after the requests at
    // 100 and 300 have both been answered.
    posix_test::setTimeLimit(600);
    posix_test::keyDown(100, 'A');
    posix_test::buttonDown(300, 3, 5, 5);
    EXPECT_EQ(run("/s"), 0);
    EXPECT_TRUE(posix_test::timedOut());
    std::vector<posix_test::MessageBoxRecord> boxes = posix_test::messageBoxes();
    // One message for each of the two requests: a failed check must leave the gate ready for the
    // next one.
    ASSERT_EQ(boxes.size(), 2u);
    for (const posix_test::MessageBoxRecord& b : boxes) {
      EXPECT_EQ(b.textUtf8, passwordFailureUtf8);
      EXPECT_EQ(b.captionUtf8, passwordFailureCaptionUtf8);
    }
    EXPECT_TRUE(sandbox.starts().empty());
    // Grabs are let go for a running locker only. Had they been released and taken back, inputHeld
    // alone would not show it, so the releases are counted.
    EXPECT_EQ(posix_test::inputReleases(), 0) << "the grabs are kept when no locker runs";
    EXPECT_TRUE(posix_test::inputHeld());
    EXPECT_EQ(guardDepth, 0);
  }
}

}  // namespace
