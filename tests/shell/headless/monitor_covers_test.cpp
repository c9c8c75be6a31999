// SPDX-License-Identifier: MIT
// The covers of the other monitors, on the headless display with a laid-out
// set of monitors: which monitors get one, input on them, a refused close,
// a change of monitors, and their end with the saver window.
#include "monitor_covers.h"

#include <ostream>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "password_gate.h"
#include "saver_mode.h"
#include "saver_window.h"

namespace {

const RECT primary = {0, 0, 1024, 768};
const RECT right = {1024, 0, 1664, 480};
const RECT left = {-640, 0, 0, 480};
const RECT above = {0, -300, 400, 0};

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// The covers alive now, in creation order.
std::vector<posix_test::WindowInfo> covers() {
  std::vector<posix_test::WindowInfo> out;
  for (const posix_test::WindowInfo& w : posix_test::windows())
    if (w.alive && w.className == coverClassName) out.push_back(w);
  return out;
}

RECT rectOf(const posix_test::WindowInfo& w) {
  return RECT{w.x, w.y, w.x + w.width, w.y + w.height};
}

// Whether the covers are exactly these rectangles, in this order, each a
// visible topmost popup owned by the saver window.
::testing::AssertionResult coversAre(const std::vector<RECT>& expected) {
  std::vector<posix_test::WindowInfo> found = covers();
  if (found.size() != expected.size())
    return ::testing::AssertionFailure() << found.size() << " covers, not " << expected.size();
  for (size_t i = 0; i < found.size(); ++i) {
    const posix_test::WindowInfo& w = found[i];
    if (!sameRect(rectOf(w), expected[i]))
      return ::testing::AssertionFailure() << "cover " << i << " is " << text(rectOf(w));
    if (w.style != (DWORD)(WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS) ||
        w.exStyle != (DWORD)WS_EX_TOPMOST || !w.visible)
      return ::testing::AssertionFailure() << "cover " << i << " is no visible topmost popup";
    if (w.parent != saverWindow)
      return ::testing::AssertionFailure() << "cover " << i << " is not owned by the saver window";
  }
  return ::testing::AssertionSuccess();
}

// Whether the window's background was filled black, all of it.
bool filledBlack(const posix_test::WindowInfo& w) {
  for (const posix_test::Fill& f : posix_test::fills())
    if (f.window == w.handle && f.rgb == 0 && sameRect(f.rect, RECT{0, 0, w.width, w.height}))
      return true;
  return false;
}

bool closePosted() {
  for (const MSG& m : posix_test::postedMessages())
    if (m.message == WM_CLOSE && m.hwnd == saverWindow && m.wParam == 0 && m.lParam == 0)
      return true;
  return false;
}

void dropPosted() {
  for (size_t n = posix_test::postedMessages().size(); n > 0; --n) {
    MSG m;
    GetMessageA(&m, NULL, 0, 0);
  }
}

class MonitorCoversTest : public HeadlessShellTest {
 protected:
  // The saver window in `mode` and, as the entry makes them, its covers.
  void open(SaverMode mode, const std::vector<RECT>& monitors) {
    posix_test::layOutMonitors(monitors);
    moduleInstance = GetModuleHandleA(NULL);
    saverMode = mode;
    parentWindow = mode == Preview ? posix_test::addForeignWindow(40, 30, 200, 150) : NULL;
    ASSERT_EQ(createSaverWindow(mode == Preview), windowCreated);
    coverOtherMonitors();
  }

  HWND cover(size_t i) {
    std::vector<posix_test::WindowInfo> found = covers();
    return i < found.size() ? found[i].handle : NULL;
  }
};

struct Layout {
  const char* name;
  std::vector<RECT> monitors;
  std::vector<RECT> covered;
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class CoverLayoutTest : public MonitorCoversTest, public ::testing::WithParamInterface<Layout> {};

// A whole /s run: the covers exist while it runs, draw no frame, take the
// input from nobody and go with the saver window.
TEST_P(CoverLayoutTest, EveryMonitorButThePrimaryGetsACoverWhileTheSaverRuns) {
  posix_test::layOutMonitors(GetParam().monitors);
  bool checked = false;
  posix_test::at(100, [&] {
    checked = true;
    EXPECT_TRUE(coversAre(GetParam().covered));
    for (const posix_test::WindowInfo& w : covers())
      EXPECT_TRUE(filledBlack(w)) << "a cover is not black: " << text(rectOf(w));
    EXPECT_EQ(posix_test::inputWindow(), saverWindow) << "a cover took the input";
    std::vector<posix_test::WindowInfo> all = posix_test::windows();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].className, saverClassName);
    EXPECT_TRUE(sameRect(rectOf(all[0]), primary)) << "the saver window moved";
  });
  posix_test::keyDown(200, 'A');
  EXPECT_EQ(run("/s"), 0);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(posix_test::timedOut());
  EXPECT_TRUE(covers().empty()) << "a cover outlived the saver";
  for (const posix_test::Frame& f : posix_test::frames())
    ASSERT_EQ(f.window, saverWindow) << "a frame went to a cover";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CoverLayoutTest,
    ::testing::Values(Layout{"OneMonitor", {primary}, {}},
                      Layout{"SecondToTheRight", {primary, right}, {right}},
                      Layout{"SecondToTheLeft", {primary, left}, {left}},
                      Layout{"ThreeMonitors", {primary, left, above}, {left, above}},
                      // A monitor inside the saver window's (a copy of the
                      // primary, a smaller one at its corner) is covered by it.
                      Layout{"InsideThePrimary", {primary, primary, {0, 0, 640, 480}}, {}},
                      // The primary is found by its flag, not by being first
                      // in line or at the origin.
                      Layout{
                          "PrimaryLargerThanTheSaverWindow", {{0, 0, 1280, 1024}, right}, {right}}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST_F(MonitorCoversTest, APreviewMakesNoCoverAndAChangeOfMonitorsMakesNoneEither) {
  ASSERT_NO_FATAL_FAILURE(open(Preview, {primary, right}));
  EXPECT_TRUE(covers().empty());
  coverOtherMonitors();
  saverWindowProc(saverWindow, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  EXPECT_TRUE(covers().empty());
  EXPECT_EQ(posix_test::windows().size(), 1u);
}

TEST_F(MonitorCoversTest, KeysAndButtonsOnACoverAskTheSaverWindowToClose) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool closes;
  } cases[] = {
      {"key", WM_KEYDOWN, 'A', true},
      {"Alt", WM_SYSKEYDOWN, VK_MENU, true},
      {"left button", WM_LBUTTONDOWN, MK_LBUTTON, true},
      {"right button", WM_RBUTTONDOWN, MK_RBUTTON, true},
      // Sent to a cover by anyone: it stays, and the saver window decides.
      {"close", WM_CLOSE, 0, true},
      {"middle button", WM_MBUTTONDOWN, MK_MBUTTON, false},
      {"key up", WM_KEYUP, 'A', false},
      {"system command", WM_SYSCOMMAND, SC_CLOSE, false},
  };
  ASSERT_NO_FATAL_FAILURE(open(Saver, {primary, right}));
  HWND w = cover(0);
  ASSERT_NE(w, (HWND)NULL);
  for (const Case& c : cases) {
    dropPosted();
    LRESULT result = coverWindowProc(w, c.message, c.wParam, MAKELPARAM(30, 40));
    EXPECT_EQ(closePosted(), c.closes) << c.name;
    if (c.closes) {
      EXPECT_EQ(result, 0) << c.name;
    }
    EXPECT_TRUE(IsWindow(w)) << c.name;
  }
  EXPECT_TRUE(IsWindow(saverWindow));
}

struct CoverMove {
  const char* name;
  std::vector<RECT> monitors;
  POINT start;   // where the pointer was when the saver started
  POINT client;  // the seventh move, in the cover's client coordinates
  bool closes;
};

void PrintTo(const CoverMove& move, std::ostream* out) {
  *out << move.name;
}

class CoverMoveTest : public MonitorCoversTest, public ::testing::WithParamInterface<CoverMove> {};

// Six far moves on the cover, then the one that counts: judged on the
// screen, where the cover starts at its monitor's corner.
TEST_P(CoverMoveTest, TheSeventhMoveIsJudgedInScreenCoordinates) {
  const CoverMove& move = GetParam();
  ASSERT_NO_FATAL_FAILURE(open(Saver, move.monitors));
  // The headless pointer stays on its one screen; a real one may start anywhere.
  savedCursor = move.start;
  HWND w = cover(0);
  ASSERT_NE(w, (HWND)NULL);
  mouseMoveCount = 0;
  dropPosted();
  for (int i = 1; i <= 6; ++i) {
    coverWindowProc(w, WM_MOUSEMOVE, 0, MAKELPARAM(100 + 30 * i, 200 + 20 * i));
    ASSERT_FALSE(closePosted()) << "move " << i << " closed it";
  }
  coverWindowProc(w, WM_MOUSEMOVE, 0, MAKELPARAM(move.client.x, move.client.y));
  EXPECT_EQ(closePosted(), move.closes);
  EXPECT_EQ(mouseMoveCount, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, CoverMoveTest,
    ::testing::Values(
        // The same client coordinates as the start, far away on the screen.
        CoverMove{"RightFarOnTheScreen", {primary, right}, {512, 384}, {512, 30}, true},
        // Near the start on the screen, far in client coordinates.
        CoverMove{"RightNearOnOneAxis", {primary, right}, {1300, 200}, {276, 10}, false},
        CoverMove{"RightNearOnBothAxes", {primary, right}, {1300, 200}, {278, 202}, false},
        CoverMove{"LeftNearOnOneAxis", {primary, left}, {-300, 100}, {340, 400}, false},
        CoverMove{"LeftFar", {primary, left}, {-300, 100}, {10, 10}, true},
        // A monitor above: negative screen rows.
        CoverMove{"AboveNearOnOneAxis", {primary, above}, {200, -150}, {10, 152}, false},
        CoverMove{"AboveFar", {primary, above}, {200, -150}, {10, 10}, true}),
    [](const ::testing::TestParamInfo<CoverMove>& info) { return std::string(info.param.name); });

// One count for the saver window and every cover, as for one screen.
TEST_F(MonitorCoversTest, MovesOnTheSaverWindowAndTheCoversCountTogether) {
  for (bool coverLast : {true, false}) {
    SetUp();
    ASSERT_NO_FATAL_FAILURE(open(Saver, {primary, right, left}));
    mouseMoveCount = 0;
    dropPosted();
    HWND first = cover(0), second = cover(1);
    ASSERT_TRUE(first && second);
    for (int i = 1; i <= 2; ++i) {
      saverWindowProc(saverWindow, WM_MOUSEMOVE, 0, MAKELPARAM(10 * i, 10 * i));
      coverWindowProc(first, WM_MOUSEMOVE, 0, MAKELPARAM(10 * i, 10 * i));
      coverWindowProc(second, WM_MOUSEMOVE, 0, MAKELPARAM(10 * i, 10 * i));
    }
    ASSERT_FALSE(closePosted()) << "one of the first six closed it";
    if (coverLast)
      coverWindowProc(second, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    else
      saverWindowProc(saverWindow, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(closePosted()) << "the seventh, on the " << (coverLast ? "cover" : "saver window");
  }
}

// A refused close from a cover: the verifier is asked with the saver window,
// every cover stays, the pointer goes back and the next six moves count for
// nothing again; the verifier's yes then ends everything.
TEST_F(MonitorCoversTest, ARefusedCloseFromACoverLeavesEveryCoverUpAndStartsTheCountOver) {
  setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
  installVerifier({FALSE, TRUE});
  posix_test::layOutMonitors({primary, right, left});
  posix_test::at(50, [] { ASSERT_FALSE(covers().empty()); });
  // Clicks and moves go to the right monitor's cover, in its client coordinates.
  HWND target = NULL;
  posix_test::at(90, [&] { target = covers()[0].handle; });
  posix_test::at(100, [&] { posix_test::buttonDown(100, 1, 300, 300, target); });
  posix_test::at(150, [&] {
    EXPECT_EQ(verifierLog.parents.size(), 1u);
    EXPECT_TRUE(coversAre({right, left})) << "after the refusal";
    POINT at = posix_test::cursorPos();
    EXPECT_EQ(at.x, 512);
    EXPECT_EQ(at.y, 384);
    for (int i = 1; i <= 7; ++i)
      posix_test::mouseMove(150 + 20 * (uint64_t)i, 20 * i, 20 * i, target);
  });
  posix_test::setTimeLimit(2000);
  EXPECT_EQ(run("/s"), 0);
  EXPECT_FALSE(posix_test::timedOut());
  ASSERT_EQ(verifierLog.parents.size(), 2u);
  EXPECT_EQ(verifierLog.parents[0], verifierLog.parents[1]);
  EXPECT_EQ(verifierLog.parents[0], saverWindow) << "the verifier was not given the saver window";
  // The pointer's jump back is a move on the saver window, the first of the
  // six that count for nothing; the sixth on the cover is the seventh.
  EXPECT_EQ(posix_test::now(), 270u);
  EXPECT_TRUE(covers().empty());
}

TEST_F(MonitorCoversTest, AChangeOfMonitorsAddsMovesAndRemovesCovers) {
  ASSERT_NO_FATAL_FAILURE(open(Saver, {primary, right}));
  ASSERT_TRUE(coversAre({right}));
  HWND kept = cover(0);
  auto change = [](const std::vector<RECT>& monitors) {
    posix_test::layOutMonitors(monitors);
    saverWindowProc(saverWindow, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  };

  change({primary, right, left});
  EXPECT_TRUE(coversAre({right, left}));
  EXPECT_EQ(cover(0), kept) << "the cover of a monitor that stayed was made again";

  const RECT moved = {1024, 0, 1824, 600};
  change({primary, moved, left});
  EXPECT_TRUE(coversAre({left, moved}));
  EXPECT_FALSE(IsWindow(kept));

  change({primary});
  EXPECT_TRUE(coversAre({}));
  EXPECT_TRUE(IsWindow(saverWindow));

  change({primary, left});
  EXPECT_TRUE(coversAre({left}));
}

}  // namespace
