// SPDX-License-Identifier: MIT
// Windows, messages, timers and input on the headless display.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "display/display.h"
#include "posix_test.h"
#include "windows_api.h"

namespace {

// One record per call of recordingProc. The lParam is kept as a bare value, so a pointer in it,
// such as the CREATESTRUCTA of WM_CREATE, must not be followed once the call is over.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Filled in call order for every window of Test.Class together. Tests that look only at a
// destruction clear it first, so that the creation messages do not count.
std::vector<Seen> seen;
// The answer to WM_CREATE: 0 lets the creation go on, -1 makes it fail. SetUp puts it back to 0,
// so one test's refusal does not reach the next.
LRESULT createResult = 0;

// Records first and acts after, because the default processing can send further messages from
// inside this call. Recorded afterwards, a WM_CLOSE would stand behind the WM_DESTROY it caused.
LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  seen.push_back({window, message, wParam, lParam});
  if (message == WM_CREATE) return createResult;
  // The 7 comes back as the wParam of WM_QUIT. It tells a loop ended by a window's destruction
  // from one ended by the time limit, which gives 0.
  if (message == WM_DESTROY) PostQuitMessage(7);
  return DefWindowProcA(window, message, wParam, lParam);
}

// Compares handle values only, so it also works for a window that is already destroyed.
std::vector<UINT> messagesOf(HWND window) {
  std::vector<UINT> out;
  for (const Seen& s : seen)
    if (s.window == window) out.push_back(s.message);
  return out;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset has to come before the registration: a class name that is already registered is
    // refused, and every test registers Test.Class anew.
    posix_test::reset(640, 480);
    seen.clear();
    createResult = 0;
    WNDCLASSA c = {};
    c.lpfnWndProc = recordingProc;
    c.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    c.lpszClassName = "Test.Class";
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs without its
    // class.
    ASSERT_NE(RegisterClassA(&c), 0);
  }

  // Covers the whole 640 x 480 screen that SetUp asks for. WS_VISIBLE shows it during creation,
  // with no ShowWindow call.
  HWND popup() {
    return CreateWindowExA(WS_EX_TOPMOST, "Test.Class", "Title", WS_POPUP | WS_VISIBLE, 0, 0, 640,
                           480, NULL, NULL, NULL, NULL);
  }

  // Runs the message loop until it ends; returns the final wParam.
  int runLoop() {
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    // GetMessageA returns 0 only after storing WM_QUIT in m, so this is the code given to
    // PostQuitMessage.
    return (int)m.wParam;
  }
};

TEST_F(WindowsTest, RegisterClassRefusesDuplicatesAndIncompleteClasses) {
  WNDCLASSA c = {};
  c.lpfnWndProc = recordingProc;
  c.lpszClassName = "test.CLASS";  // names compare without case
  EXPECT_EQ(RegisterClassA(&c), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
  // A fresh name leaves the missing window procedure as the only reason for a refusal.
  c.lpszClassName = "Other";
  c.lpfnWndProc = NULL;
  EXPECT_EQ(RegisterClassA(&c), 0);
  EXPECT_EQ(CreateWindowExA(0, "Unknown", "", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL),
            (HWND)NULL);
}

TEST_F(WindowsTest, CreationSendsCreateBeforeReturningThenErasesOnShow) {
  HWND w = popup();
  ASSERT_NE(w, (HWND)NULL);
  // Fatal, because the checks below index the first three records.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, (UINT)WM_NCCREATE);
  EXPECT_EQ(seen[1].message, (UINT)WM_CREATE);
  const CREATESTRUCTA* cs = (const CREATESTRUCTA*)seen[1].lParam;
  (void)cs;  // only valid during the call; its address was passed
  EXPECT_EQ(seen[2].message, (UINT)WM_SIZE);
  EXPECT_EQ(seen[2].wParam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(seen[2].lParam, MAKELPARAM(640, 480));
  EXPECT_EQ(seen.size(), 3u) << "nothing else before the loop runs";

  // Nothing has been erased yet. The erase waits for the loop, and the close comes at 50 ms of
  // virtual time, well after it.
  posix_test::at(50, [w] { PostMessageA(w, WM_CLOSE, 0, 0); });
  EXPECT_EQ(runLoop(), 7);
  std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE,  WM_SIZE,     WM_ERASEBKGND,
                                WM_CLOSE,    WM_DESTROY, WM_NCDESTROY};
  EXPECT_EQ(messagesOf(w), expected);
  // The class brush painted the window black on the erase.
  ASSERT_FALSE(posix_test::fills().empty());
  EXPECT_EQ(posix_test::fills()[0].rgb, 0u);
  EXPECT_EQ(posix_test::fills()[0].rect.right, 640);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(PostMessageA(w, WM_CLOSE, 0, 0), FALSE);
}

TEST_F(WindowsTest, CreateReturningMinusOneFailsAndDestroysTheWindow) {
  // The window has already heard WM_NCCREATE when it refuses, so it is still taken down with
  // WM_DESTROY and WM_NCDESTROY, but never gets a WM_SIZE.
  createResult = -1;
  EXPECT_EQ(popup(), (HWND)NULL);
  std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
  ASSERT_FALSE(seen.empty());
  // The failed call returned no handle, so the window is known only from its first record.
  EXPECT_EQ(messagesOf(seen[0].window), expected);
}

TEST_F(WindowsTest, ChildNeedsAnExistingParent) {
  HWND host = posix_test::addForeignWindow(100, 50, 200, 150, "Host");
  struct Case {
    const char* name;
    HWND parent;
    bool created;
  } cases[] = {
      {"no parent", NULL, false},
      {"unknown id", (HWND)(intptr_t)123456, false},
      {"negative id", (HWND)(intptr_t)-5, false},
      {"another program's window", host, true},
  };
  for (const Case& c : cases) {
    HWND w = CreateWindowExA(0, "Test.Class", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 150, c.parent,
                             NULL, NULL, NULL);
    EXPECT_EQ(w != NULL, c.created) << c.name;
  }
  RECT r;
  ASSERT_TRUE(GetWindowRect(host, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  // Right and bottom are position plus size: 100 + 200 = 300 and 50 + 150 = 200.
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 200);
  // Values no real answer would give, so a failing call that still wrote to the rectangle would be
  // noticed.
  RECT untouched = {1, 2, 3, 4};
  EXPECT_FALSE(GetWindowRect((HWND)(intptr_t)-5, &untouched));
  EXPECT_EQ(untouched.left, 1);
}

TEST_F(WindowsTest, PopupWithAnInvalidOwnerFails) {
  // For a WS_POPUP window the parent argument names the owner, and an owner that does not exist
  // fails the creation just as a missing parent does.
  EXPECT_EQ(CreateWindowExA(WS_EX_TOPMOST, "Test.Class", "", WS_POPUP, 0, 0, 10, 10,
                            (HWND)(intptr_t)567, NULL, NULL, NULL),
            (HWND)NULL);
  HWND owner = posix_test::addForeignWindow(0, 0, 10, 10);
  EXPECT_NE(CreateWindowExA(WS_EX_TOPMOST, "Test.Class", "", WS_POPUP, 0, 0, 10, 10, owner, NULL,
                            NULL, NULL),
            (HWND)NULL);
}

TEST_F(WindowsTest, PostedMessagesComeBeforeInputAndTimersLast) {
  HWND w = popup();
  SetTimer(w, 0, 10, NULL);
  // The key is scheduled before the post, both for 10 ms. The posted message still has to come out
  // first, so the order is by kind and not by arrival.
  posix_test::keyDown(10, 'K');
  posix_test::at(10, [w] { PostMessageA(w, WM_USER + 1, 0, 0); });
  MSG m;
  std::vector<UINT> order;
  // The count is tested first, so the loop stops at the fourth message without asking for a fifth.
  // Messages of other kinds are dispatched but not counted.
  while (order.size() < 4 && GetMessageA(&m, NULL, 0, 0)) {
    if (m.message == WM_USER + 1 || m.message == WM_KEYDOWN || m.message == WM_TIMER)
      order.push_back(m.message);
    DispatchMessageA(&m);
  }
  std::vector<UINT> expected = {WM_USER + 1, WM_KEYDOWN, WM_TIMER, WM_TIMER};
  EXPECT_EQ(order, expected);
}

// The virtual times of the timer messages until the loop ends at `limit`.
std::vector<DWORD> timerTimes(HWND w, uint64_t limit) {
  // The limit is what ends this loop: nothing closes the window, and a running timer always has
  // another message to come.
  posix_test::setTimeLimit(limit);
  MSG m;
  std::vector<DWORD> ticks;
  while (GetMessageA(&m, NULL, 0, 0))
    if (m.message == WM_TIMER) {
      EXPECT_EQ(m.hwnd, w);
      EXPECT_EQ(m.wParam, 0u);
      ticks.push_back(m.time);
    }
  // Together with the wParam of 0 below, this shows that the time limit ended the loop. A
  // destroyed window would have left 7.
  EXPECT_TRUE(posix_test::timedOut());
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 0u);
  return ticks;
}

struct TickCase {
  UINT interval;
  // The virtual time at which SetTimer is called, which may lie between two clock ticks or on one.
  uint64_t startAt;
  std::vector<DWORD> times;  // until 130 ms
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case when a check
// fails.
void PrintTo(const TickCase& c, std::ostream* out) {
  *out << "every " << c.interval << " ms from " << c.startAt;
}

class TimerTickTest : public WindowsTest, public ::testing::WithParamInterface<TickCase> {};

// Ticks of 15.625 ms, each at the first whole millisecond at or after it.
TEST_P(TimerTickTest, TimersComeOnThe64HzClockTick) {
  const TickCase& c = GetParam();
  HWND w = popup();
  // Captured by value, because the call runs later, from inside the loop in timerTimes.
  posix_test::at(c.startAt, [w, c] { EXPECT_NE(SetTimer(w, 0, c.interval, NULL), 0u); });
  EXPECT_EQ(timerTimes(w, 130), c.times);
}

// Tick n falls at n * 15.625 ms, rounded up: 16, 32, 47, 63, 79, 94, 110 and 125; the ninth, 141,
// is past the limit of 130. An interval of 32 ms just misses tick 2 at 31.25, so it waits for tick
// 3 at 46.875, seen as 47. From there 32 ms more reach 78.875, just past tick 5, so tick 6 at 94
// is next.
INSTANTIATE_TEST_SUITE_P(
    Intervals, TimerTickTest,
    ::testing::Values(TickCase{5, 0, {16, 32, 47, 63, 79, 94, 110, 125}},  // raised to 10 ms
                      TickCase{10, 0, {16, 32, 47, 63, 79, 94, 110, 125}},
                      TickCase{15, 0, {16, 32, 47, 63, 79, 94, 110, 125}},
                      // Just over a tick: every second one.
                      TickCase{16, 0, {32, 63, 94, 125}}, TickCase{31, 0, {32, 63, 94, 125}},
                      TickCase{32, 0, {47, 94}}, TickCase{100, 0, {110}},
                      // Set between ticks: the first tick after 30 ms.
                      TickCase{10, 20, {32, 47, 63, 79, 94, 110, 125}},
                      // Set on a tick: the tick after.
                      TickCase{10, 47, {63, 79, 94, 110, 125}}));

TEST_F(WindowsTest, AFrameTimerComes64TimesASecond) {
  HWND w = popup();
  SetTimer(w, 0, 5, NULL);
  // The interval is shorter than a tick, so each tick brings one message: 64 * 15.625 = 1000. The
  // message due exactly at the limit is still delivered.
  std::vector<DWORD> times = timerTimes(w, 1000);
  EXPECT_EQ(times.size(), 64u);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.back(), 1000u) << "the 64th tick is at one second exactly";
}

struct SignalCase {
  int signal;
  // Called with the signal's number before any window exists, so the program meets the signal as
  // if it had inherited that state.
  void (*before)(int signal);  // how the process was started
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << strsignal(c.signal);
}

class EndSignalTest : public WindowsTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  void TearDown() override {
    // This comes first because it puts back the handling found before the loop, which in some
    // cases is SIG_IGN or a blocked signal. The lines below then undo that as well, since later
    // tests run in the same process.
    posix_test::reset();  // the signal handling from before the loop
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, GetParam().signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    signal(GetParam().signal, SIG_DFL);
  }
};

TEST_P(EndSignalTest, ASignalEndsTheLoopAtOnceAndTheWindowsGo) {
  GetParam().before(GetParam().signal);
  HWND w = popup();
  // A second window, a child of another program's window, shows that the signal takes every window
  // down and not only the popup.
  HWND host = posix_test::addForeignWindow(0, 0, 100, 100);
  HWND child = CreateWindowExA(0, "Test.Class", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, host,
                               NULL, NULL, NULL);
  ASSERT_NE(child, (HWND)NULL);
  SetTimer(w, 0, 10, NULL);
  int signal = GetParam().signal;
  // raise delivers to the calling thread, so the signal arrives while the loop below is running.
  posix_test::at(50, [signal] { raise(signal); });
  // A backstop: the timer keeps the loop supplied with messages, so a signal that went unnoticed
  // would otherwise never let it end.
  posix_test::setTimeLimit(5000);
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0)) DispatchMessageA(&m);
  EXPECT_FALSE(posix_test::timedOut());
  EXPECT_EQ(posix_test::now(), 50u) << "ended at the signal";
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 7u) << "the quit code the window's destruction posted";
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(messagesOf(w).back(), (UINT)WM_NCDESTROY);
  EXPECT_EQ(posix_test::activeTimers(), 0);
  EXPECT_EQ(GetMessageA(&m, NULL, 0, 0), FALSE) << "and every later loop ends too";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndSignalTest,
    ::testing::Values(SignalCase{SIGTERM, [](int) {}}, SignalCase{SIGINT, [](int) {}},
                      SignalCase{SIGUSR1, [](int) {}},
                      // A daemon or a shell may start the program with them ignored or blocked.
                      SignalCase{SIGINT, [](int s) { signal(s, SIG_IGN); }},
                      SignalCase{SIGTERM, [](int s) {
                                   // A blocked signal that is raised stays pending. The loop can
                                   // end at 50 ms only if it sees the signal in spite of the mask
                                   // it started with.
                                   sigset_t set;
                                   sigemptyset(&set);
                                   sigaddset(&set, s);
                                   sigprocmask(SIG_BLOCK, &set, nullptr);
                                 }}));

// The signal that asked the saver to end only ends its loop; a saver that
// then hangs on its way out (here: in a window procedure hearing WM_DESTROY)
// is ended by the next one, of any of the three kinds, as if nothing were
// watching.
int secondSignal;
// With the default action back in place, raise kills the process and does not return. If the
// signal is caught or ignored, control reaches the _exit instead, and its code fails the test.
LRESULT CALLBACK hangingOnItsWayOut(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    raise(secondSignal);
    _exit(3);  // the second signal was taken too: the saver would hang on
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(EndSignalDeathTest, ASecondSignalEndsASaverThatHangsOnItsWayOut) {
  struct Case {
    const char* name;
    // The first is raised in the loop at 10 ms, the second from the window procedure while
    // WM_DESTROY is handled.
    int first, second;
    bool ignoredBefore;  // as a daemon may have started the program
  } cases[] = {
      {"SIGTERM twice", SIGTERM, SIGTERM, false},
      {"SIGINT twice", SIGINT, SIGINT, false},
      {"SIGUSR1 twice", SIGUSR1, SIGUSR1, false},
      {"SIGTERM twice, ignored by the parent", SIGTERM, SIGTERM, true},
      {"SIGTERM, then SIGINT", SIGTERM, SIGINT, false},
      {"SIGUSR1, then SIGTERM", SIGUSR1, SIGTERM, false},
      {"SIGINT, then SIGUSR1, ignored by the parent", SIGINT, SIGUSR1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, so its signal handling and its death leave the test
    // program alone. Only death by the second signal passes: exit code 3 means that signal was
    // survived, 4 that the loop ended without destroying the window. The mixed cases also show
    // which signal killed it: SIGTERM, then SIGINT must die of SIGINT.
    EXPECT_EXIT(
        {
          posix_test::reset(64, 48);
          if (c.ignoredBefore)
            for (int s : {SIGTERM, SIGINT, SIGUSR1}) signal(s, SIG_IGN);
          WNDCLASSA k = {};
          k.lpfnWndProc = hangingOnItsWayOut;
          k.lpszClassName = "Hanging.Class";
          RegisterClassA(&k);
          CreateWindowExA(0, "Hanging.Class", "", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, NULL, NULL,
                          NULL, NULL);
          secondSignal = c.second;
          int first = c.first;
          posix_test::at(10, [first] { raise(first); });
          posix_test::setTimeLimit(1000);
          MSG m;
          while (GetMessageA(&m, NULL, 0, 0)) DispatchMessageA(&m);
          _exit(4);  // the loop ended without WM_DESTROY
        },
        ::testing::KilledBySignal(c.second), "");
  }
}

TEST_F(WindowsTest, KillTimerAndDestroyWindowStopTimers) {
  HWND w = popup();
  SetTimer(w, 3, 10, NULL);
  // A timer is known by its window and id, so setting it again replaces it and the count stays at
  // 1.
  SetTimer(w, 3, 10, NULL);  // the same timer again, not a second one
  EXPECT_EQ(posix_test::activeTimers(), 1);
  EXPECT_TRUE(KillTimer(w, 3));
  EXPECT_FALSE(KillTimer(w, 3));
  // A new timer, so that DestroyWindow has one to remove; after KillTimer the count would be 0
  // anyway.
  SetTimer(w, 0, 10, NULL);
  DestroyWindow(w);
  EXPECT_EQ(posix_test::activeTimers(), 0);
  EXPECT_EQ(SetTimer((HWND)(intptr_t)99, 0, 10, NULL), 0u);
}

TEST_F(WindowsTest, NothingLeftToHappenEndsTheLoop) {
  popup();
  MSG m;
  // With no timer, input or scheduled event left, GetMessageA gives WM_QUIT instead of waiting for
  // ever. The check below shows that the time limit had no part in it.
  while (GetMessageA(&m, NULL, 0, 0)) {
  }
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_FALSE(posix_test::timedOut());
}

struct KeyCase {
  const char* name;
  unsigned vk;
  // Whether Alt is held during the press. It is separate from the message kind: F10 and Alt itself
  // are system keys with this false.
  bool alt;
  UINT message;
};

TEST_F(WindowsTest, KeysBecomeKeyOrSystemKeyMessages) {
  const KeyCase cases[] = {
      {"letter", 'A', false, WM_KEYDOWN},
      {"escape", VK_ESCAPE, false, WM_KEYDOWN},
      {"F1", VK_F1, false, WM_KEYDOWN},
      {"F10", VK_F10, false, WM_SYSKEYDOWN},
      {"Alt itself", VK_MENU, false, WM_SYSKEYDOWN},
      {"Alt+letter", 'X', true, WM_SYSKEYDOWN},
  };
  HWND w = popup();
  uint64_t t = 10;
  // One millisecond apart, so the messages come in table order and the i-th one belongs to the
  // i-th case.
  for (const KeyCase& c : cases) posix_test::keyDown(t++, c.vk, c.alt);
  posix_test::setTimeLimit(100);
  MSG m;
  size_t i = 0;
  while (GetMessageA(&m, NULL, 0, 0)) {
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) continue;
    // Fatal, because an extra key message would index past the table.
    ASSERT_LT(i, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, cases[i].message) << cases[i].name;
    EXPECT_EQ(m.wParam, cases[i].vk) << cases[i].name;
    // Bit 29 of lParam is the context code, set while Alt is down.
    EXPECT_EQ((m.lParam >> 29) & 1, cases[i].alt ? 1 : 0) << cases[i].name;
    EXPECT_EQ(m.lParam & 0xFFFF, 1) << "repeat count";
    ++i;
  }
  // Catches lost keys, which the checks inside the loop cannot see.
  EXPECT_EQ(i, sizeof cases / sizeof cases[0]);
}

TEST_F(WindowsTest, ButtonsAndMotionCarryClientCoordinates) {
  struct Case {
    int button;
    UINT down, up;
    WPARAM flag;
  } cases[] = {{1, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
               {2, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
               {3, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON}};
  popup();
  uint64_t t = 10;
  for (const Case& c : cases) {
    // Each button has its own place, such as (301, 199) for button 1, so mixed-up buttons or
    // swapped coordinates show.
    posix_test::buttonDown(t++, c.button, 300 + c.button, 200 - c.button);
    posix_test::buttonUp(t++, c.button, 300 + c.button, 200 - c.button);
  }
  // 65535 % 640 is 255, a column inside the screen; 479 is the bottom row.
  posix_test::mouseMove(t++, 65535 % 640, 479);
  posix_test::setTimeLimit(100);
  std::vector<MSG> got;
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0))
    if (m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONUP) got.push_back(m);
  // Three presses, three releases and one move. The pointer's jumps between the buttons' places
  // bring no move messages of their own.
  ASSERT_EQ(got.size(), 7u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[2 * i].message, cases[i].down);
    // Only the button's own bit is compared, as wParam can carry other key and button flags.
    EXPECT_EQ(got[2 * i].wParam & cases[i].flag, cases[i].flag);
    EXPECT_EQ(got[2 * i + 1].message, cases[i].up);
    EXPECT_EQ(LOWORD(got[2 * i].lParam), 300 + cases[i].button);
    EXPECT_EQ(HIWORD(got[2 * i].lParam), 200 - cases[i].button);
  }
  EXPECT_EQ(got[6].message, (UINT)WM_MOUSEMOVE);
  EXPECT_EQ(LOWORD(got[6].lParam), 65535 % 640);
  EXPECT_EQ(HIWORD(got[6].lParam), 479);
  POINT p = posix_test::cursorPos();
  EXPECT_EQ(p.x, 65535 % 640);
  EXPECT_EQ(p.y, 479);
}

TEST_F(WindowsTest, WaitingMovesMergeIntoTheNewest) {
  popup();
  posix_test::mouseMove(10, 1, 1);
  posix_test::mouseMove(10, 2, 2);
  posix_test::mouseMove(10, 3, 3);
  // The three moves at 10 ms are waiting together, so only the last is seen. This one comes after
  // that has been fetched and stays separate.
  posix_test::mouseMove(20, 4, 4);
  posix_test::setTimeLimit(100);
  std::vector<int> xs;
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0))
    if (m.message == WM_MOUSEMOVE) xs.push_back(LOWORD(m.lParam));
  std::vector<int> expected = {3, 4};
  EXPECT_EQ(xs, expected);
}

TEST_F(WindowsTest, CursorWarpIsAMoveAndHidingCounts) {
  HWND w = popup();
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  // The pointer starts in the middle of the 640 x 480 screen.
  EXPECT_EQ(p.x, 320);
  EXPECT_EQ(p.y, 240);
  // ShowCursor changes a counter that starts at 0, and the cursor shows while it is not negative.
  // Two hides therefore need two shows: at -1 it is still hidden.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_FALSE(posix_test::cursorVisible());
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_FALSE(posix_test::cursorVisible());
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_TRUE(posix_test::cursorVisible());

  EXPECT_TRUE(SetCursorPos(320, 240));  // no move
  EXPECT_TRUE(SetCursorPos(10, 20));
  posix_test::setTimeLimit(100);
  std::vector<LPARAM> moves;
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0))
    if (m.message == WM_MOUSEMOVE && m.hwnd == w) moves.push_back(m.lParam);
  // Only the second warp is reported, since the first went to where the pointer already was.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], MAKELPARAM(10, 20));
}

TEST_F(WindowsTest, TopmostPopupTakesTheInputAndChildrenDoNot) {
  HWND w = popup();
  EXPECT_EQ(posix_test::inputWindow(), w);
  HWND child =
      CreateWindowExA(0, "Test.Class", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, w, NULL, NULL, NULL);
  ASSERT_NE(child, (HWND)NULL);
  EXPECT_EQ(posix_test::inputWindow(), w);
  // Destroying the parent takes the child along, parent first.
  seen.clear();
  DestroyWindow(w);
  // WM_DESTROY for the parent, then for the child, and one WM_NCDESTROY for each.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].window, w);
  EXPECT_EQ(seen[0].message, (UINT)WM_DESTROY);
  EXPECT_EQ(seen[1].window, child);
  EXPECT_EQ(seen[1].message, (UINT)WM_DESTROY);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(posix_test::inputWindow(), (HWND)NULL);
}

// As on Windows, the popups a window owns go before it, its children after.
TEST_F(WindowsTest, DestroyingAnOwnerTakesItsOwnedPopupsAlongFirst) {
  HWND owner = popup();
  // The same argument makes owner the owner of this WS_POPUP window and the parent of the WS_CHILD
  // one below.
  HWND owned = CreateWindowExA(WS_EX_TOPMOST, "Test.Class", "", WS_POPUP | WS_VISIBLE, 640, 0, 100,
                               100, owner, NULL, NULL, NULL);
  HWND child = CreateWindowExA(0, "Test.Class", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, owner, NULL,
                               NULL, NULL);
  // Has no owner, so it must outlive the others.
  HWND unrelated = CreateWindowExA(0, "Test.Class", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, NULL,
                                   NULL, NULL, NULL);
  ASSERT_TRUE(owned && child && unrelated);
  seen.clear();
  DestroyWindow(owner);
  std::vector<HWND> destroyed;
  for (const Seen& s : seen)
    if (s.message == WM_DESTROY) destroyed.push_back(s.window);
  std::vector<HWND> expected = {owned, owner, child};
  EXPECT_EQ(destroyed, expected);
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_TRUE(IsWindow(unrelated));
}

TEST_F(WindowsTest, ShowWindowShowsOnceAndNoActivateLeavesTheInputWhereItIs) {
  HWND first = popup();
  ASSERT_EQ(posix_test::inputWindow(), first);
  auto hiddenPopup = [] {
    return CreateWindowExA(WS_EX_TOPMOST, "Test.Class", "", WS_POPUP, 0, 0, 64, 48, NULL, NULL,
                           NULL, NULL);
  };
  // Asks the display's own list of windows; a handle that is not in it counts as hidden.
  auto visible = [](HWND window) {
    for (const posix_test::WindowInfo& info : posix_test::windows())
      if (info.handle == window) return info.visible;
    return false;
  };
  HWND quiet = hiddenPopup();
  EXPECT_FALSE(visible(quiet));
  // ShowWindow returns whether the window was visible before, not whether the call worked.
  EXPECT_FALSE(ShowWindow(quiet, SW_SHOWNOACTIVATE)) << "it was hidden";
  EXPECT_TRUE(visible(quiet));
  // The quiet window is topmost and newer, yet the input stays with the first one.
  EXPECT_EQ(posix_test::inputWindow(), first);
  EXPECT_TRUE(ShowWindow(quiet, SW_SHOWNOACTIVATE)) << "it was visible";

  HWND loud = hiddenPopup();
  EXPECT_FALSE(ShowWindow(loud, SW_SHOW));
  EXPECT_EQ(posix_test::inputWindow(), loud);

  // Cleared first, so the error code checked below must come from this ShowWindow call.
  SetLastError(0);
  EXPECT_FALSE(ShowWindow((HWND)(uintptr_t)0x5151, SW_SHOW));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowsTest, APreviewFollowsItsHostAndEndsWithIt) {
  HWND host = posix_test::addForeignWindow(0, 0, 200, 150);
  HWND w = CreateWindowExA(0, "Test.Class", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 150, host, NULL,
                           NULL, NULL);
  ASSERT_NE(w, (HWND)NULL);
  posix_test::at(10, [host] { posix_test::resizeForeignWindow(host, 320, 240); });
  posix_test::at(15, [host] { posix_test::resizeForeignWindow(host, 320, 240); });
  // Runs between the resizes and the closing, and sees that the child has taken its host's new
  // size.
  posix_test::at(20, [w] {
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
  });
  posix_test::at(30, [host] { posix_test::closeForeignWindow(host); });
  EXPECT_EQ(runLoop(), 7);  // WM_DESTROY reached the window procedure
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(posix_test::now(), 30u);
  // The size at creation, then once the new one: the same size again is no news.
  std::vector<LPARAM> sizes;
  for (const Seen& s : seen)
    if (s.window == w && s.message == WM_SIZE) sizes.push_back(s.lParam);
  std::vector<LPARAM> expected = {MAKELPARAM(200, 150), MAKELPARAM(320, 240)};
  EXPECT_EQ(sizes, expected);
}

TEST_F(WindowsTest, FindWindowSeesTopLevelWindowsOfAClassOnly) {
  EXPECT_EQ(FindWindowA("Test.Class", NULL), (HWND)NULL);
  HWND host = posix_test::addForeignWindow(0, 0, 10, 10);
  HWND child = CreateWindowExA(0, "Test.Class", "", WS_CHILD, 0, 0, 5, 5, host, NULL, NULL, NULL);
  ASSERT_NE(child, (HWND)NULL);
  EXPECT_EQ(FindWindowA("Test.Class", NULL), (HWND)NULL) << "a child window does not count";
  HWND w = popup();
  EXPECT_EQ(FindWindowA("test.class", NULL), w);
  EXPECT_EQ(FindWindowA("Test.Class", "Title"), w);
  EXPECT_EQ(FindWindowA("Test.Class", "Other"), (HWND)NULL);
  // Gone before the next search, so only the foreign window of the same class can be found.
  DestroyWindow(w);
  // Another process's saver window.
  HWND other = posix_test::addForeignWindow(0, 0, 640, 480, "Test.Class");
  EXPECT_EQ(FindWindowA("Test.Class", NULL), other);
  HWND otherChild = posix_test::addForeignWindow(0, 0, 5, 5, "Child.Class", other);
  (void)otherChild;
  EXPECT_EQ(FindWindowA("Child.Class", NULL), (HWND)NULL);
}

TEST_F(WindowsTest, ForegroundWindowIsWhatTheDisplaySays) {
  // The headless display can stand in for a system with a foreground window;
  // the x11 display never names one (see the x11 tests).
  EXPECT_EQ(GetForegroundWindow(), (HWND)NULL);
  HWND other = posix_test::addForeignWindow(0, 0, 10, 10);
  posix_test::setForegroundWindow(other);
  EXPECT_EQ(GetForegroundWindow(), other);
}

TEST_F(WindowsTest, DefaultProcessingClosesOnAltF4ThroughTheSystemCommand) {
  HWND w = popup();
  posix_test::keyDown(10, VK_F4, true);
  EXPECT_EQ(runLoop(), 7);
  std::vector<UINT> all = messagesOf(w);
  // Fatal, because the tail is cut from five places before the end.
  ASSERT_GE(all.size(), 5u);
  // Only the tail counts, as creation and erase messages stand before it. All five come from one
  // key press: each default step leads to the next, down to the destruction.
  std::vector<UINT> tail(all.end() - 5, all.end());
  std::vector<UINT> expected = {WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY};
  EXPECT_EQ(tail, expected);
}

TEST_F(WindowsTest, DispatchIgnoresMessagesOfGoneWindows) {
  HWND w = popup();
  // Built by hand while the window exists, like a message fetched just before its window is
  // destroyed.
  MSG m = {w, WM_USER, 0, 0, 0, {0, 0}};
  DestroyWindow(w);
  // Drops the destruction's own messages, so any record left at the end would come from the
  // dispatch.
  seen.clear();
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_TRUE(seen.empty());
}

TEST(X11DisplayTest, WithoutAServerEveryWindowCreationFails) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because the setenv below may invalidate the pointer getenv returned. After that, saved
  // serves only to tell whether the variable was set.
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":65001", 1);
  posix_test::reset();
  posix_layer::setDisplay(posix_layer::newX11Display());
  WNDCLASSA c = {};
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = "NoServer";
  // Registering a class needs no server, so the failed creation below is not due to an unknown
  // class.
  ASSERT_NE(RegisterClassA(&c), 0);
  EXPECT_EQ(CreateWindowExA(WS_EX_TOPMOST, "NoServer", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                            NULL, NULL, NULL, NULL),
            (HWND)NULL);
  EXPECT_EQ(GetForegroundWindow(), (HWND)NULL);
  EXPECT_EQ(FindWindowA("NoServer", NULL), (HWND)NULL);
  EXPECT_EQ(GetDeviceCaps(GetDC(NULL), HORZRES), 0);
  MSG m;
  // Without a server the loop must end at once and not wait for messages that cannot come.
  EXPECT_EQ(GetMessageA(&m, NULL, 0, 0), FALSE);
  if (saved)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
  // Ends this test's use of the x11 display and its class, once DISPLAY is back as it was.
  posix_test::reset();
}

}  // namespace
