// SPDX-License-Identifier: MIT
// The saver window's procedure, message by message, in both modes.
#include <cstdlib>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "password_gate.h"
#include "raster_image.h"
#include "ripple_field.h"
#include "saver_mode.h"
#include "saver_window.h"

namespace {

// Calls the window procedure directly with one message at a time, so the state between two
// messages can be checked without a message loop. open() builds a new display and window for a
// mode, and the tests then read the program's globals, such as the frame image, the move count and
// the guard depth, next to what the display recorded. A close request is only posted, so it waits
// in the queue: closePosted() looks for it and dropPosted() removes it before the next step. Tests
// that loop over cases call open() once per case, which is what keeps the cases apart.
class WindowProcTest : public HeadlessShellTest {
 protected:
  // A new window in `mode`, as the entry creates it; previews live in a
  // 200x150 window of another program.
  HWND open(SaverMode mode) {
    // Comes first, as it clears the display that the host and the saver window are then added to.
    // The two counters are globals of the program and would otherwise carry over from the previous
    // case of the same test.
    posix_test::reset(1024, 768);
    mouseMoveCount = 0;
    guardDepth = 0;
    moduleInstance = GetModuleHandleA(NULL);
    saverMode = mode;
    host = posix_test::addForeignWindow(40, 30, 200, 150);
    parentWindow = mode == Preview ? host : NULL;
    EXPECT_EQ(createSaverWindow(mode == Preview), 0);
    return saverWindow;
  }

  // Checks the target and both parameters too, so a close meant for another window or carrying
  // data does not count.
  static bool closePosted() {
    for (const MSG& m : posix_test::postedMessages())
      if (m.message == WM_CLOSE && m.hwnd == saverWindow && m.wParam == 0 && m.lParam == 0)
        return true;
    return false;
  }

  // Takes the waiting posted messages out of the queue without running them.
  static void dropPosted() {
    // The number of messages is read once, before the loop, so GetMessageA is never called on an
    // empty queue, where it would wait for the next message.
    for (size_t n = posix_test::postedMessages().size(); n > 0; --n) {
      MSG m;
      GetMessageA(&m, NULL, 0, 0);
    }
  }

  HWND host = NULL;
};

// The tests that hold in both modes, each run once per mode.
class WindowProcModeTest : public WindowProcTest,
                           public ::testing::WithParamInterface<SaverMode> {};

INSTANTIATE_TEST_SUITE_P(Modes, WindowProcModeTest, ::testing::Values(Preview, Saver),
                         [](const ::testing::TestParamInfo<SaverMode>& info) {
                           // Whatever is not Saver is named Preview, so a third mode in the list
                           // would need its own name: test names must be unique.
                           return std::string(info.param == Saver ? "Saver" : "Preview");
                         });

TEST_P(WindowProcModeTest, CreationStartsTheFrameClockAndHidesTheCursorOnlyForTheSaver) {
  SaverMode mode = GetParam();
  HWND w = open(mode);
  ASSERT_NE(w, (HWND)NULL);
  bool saver = mode == Saver;
  int width = saver ? 1024 : 200, height = saver ? 768 : 150;
  EXPECT_EQ(frameImage.width(), width);
  EXPECT_EQ(frameImage.height(), height);
  if (saver) {
    // 1024 pixels of 3 bytes each make 3072, already a multiple of 4, so the rows have no padding.
    EXPECT_EQ(frameImage.stride(), 3072);
  }
  EXPECT_EQ(posix_test::activeTimers(), 1);
  // The cursor is visible while its show count is 0 or more. The saver lowers it once, to -1; the
  // preview leaves it alone, since the cursor belongs to the user's desktop.
  EXPECT_EQ(posix_test::cursorShowCount(), saver ? -1 : 0);
  EXPECT_EQ(posix_test::cursorVisible(), !saver);
  if (saver) {
    // The centre of 1024x768, where the cursor stands after the reset. The mouse tests measure
    // their distances from this point.
    EXPECT_EQ(savedCursor.x, 512);
    EXPECT_EQ(savedCursor.y, 384);
  }
  std::vector<posix_test::WindowInfo> windows = posix_test::windows();
  ASSERT_EQ(windows.size(), 1u);
  const posix_test::WindowInfo& info = windows[0];
  EXPECT_EQ(info.className, "MIREL.vrt");
  EXPECT_EQ(info.title, "Screen Saver");
  EXPECT_EQ(info.x, 0);
  EXPECT_EQ(info.y, 0);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  DWORD common = WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  EXPECT_EQ(info.style, saver ? (DWORD)(WS_POPUP | common) : (DWORD)(WS_CHILD | common));
  EXPECT_EQ(info.exStyle, saver ? (DWORD)WS_EX_TOPMOST : 0u);
  EXPECT_EQ(info.parent, saver ? (HWND)NULL : host);
  // Only the saver takes the input; a preview leaves it with the program that hosts it.
  EXPECT_EQ(posix_test::inputWindow(), saver ? w : (HWND)NULL);
}

TEST_P(WindowProcModeTest, EveryTimerTickPresentsOneWholeFrame) {
  SaverMode mode = GetParam();
  HWND w = open(mode);
  for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(saverWindowProc(w, WM_TIMER, 0, 0), 0);
  std::vector<posix_test::Frame> frames = posix_test::frames();
  ASSERT_EQ(frames.size(), 5u);
  for (const posix_test::Frame& f : frames) {
    EXPECT_EQ(f.window, w);
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(f.width, frameImage.width());
    EXPECT_EQ(f.height, frameImage.height());
  }
  EXPECT_GT(posix_test::nonBlackPixels(w), 0) << "rings reached the window";
}

// Compares every third pixel in both directions, 342 by 256 points, and counts the differences, so
// that a failure gives one number instead of thousands of messages.
TEST_F(WindowProcTest, FirstFrameOnTheScreenIsTheImage) {
  HWND w = open(Saver);
  saverWindowProc(w, WM_TIMER, 0, 0);
  long differing = 0;
  for (int y = 0; y < 768; y += 3)
    for (int x = 0; x < 1024; x += 3) {
      const unsigned char* p = frameImage.rowPointer(y) + 3 * x;
      // The third byte of a pixel becomes the highest of the 24 bits and the first the lowest:
      // bytes 10 20 30 (hex) give 0x302010, the form pixel() returns.
      uint32_t rgb = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
      differing += posix_test::pixel(w, x, y) != rgb;
    }
  EXPECT_EQ(differing, 0);
}

TEST_P(WindowProcModeTest, EraseFillsTheClientRectangleBlack) {
  SaverMode mode = GetParam();
  HWND w = open(mode);
  // Creation may already have filled the window, so only the fills added after this point are
  // examined.
  size_t before = posix_test::fills().size();
  saverWindowProc(w, WM_ERASEBKGND, (WPARAM)GetDC(w), 0);
  // Its own fill, then the default processing's with the class brush.
  std::vector<posix_test::Fill> fills = posix_test::fills();
  ASSERT_EQ(fills.size(), before + 2);
  for (size_t i = before; i < fills.size(); ++i) {
    EXPECT_EQ(fills[i].window, w);
    EXPECT_EQ(fills[i].rgb, 0u);
    EXPECT_EQ(fills[i].rect.left, 0);
    EXPECT_EQ(fills[i].rect.right, frameImage.width());
    EXPECT_EQ(fills[i].rect.bottom, frameImage.height());
  }
}

TEST_P(WindowProcModeTest, KeysAndButtonsRequestACloseOnlyInTheSaver) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool closesSaver;
  } cases[] = {
      {"key", WM_KEYDOWN, 'A', true},
      {"escape", WM_KEYDOWN, VK_ESCAPE, true},
      {"Alt", WM_SYSKEYDOWN, VK_MENU, true},
      {"F10", WM_SYSKEYDOWN, VK_F10, true},
      {"left button", WM_LBUTTONDOWN, MK_LBUTTON, true},
      {"right button", WM_RBUTTONDOWN, MK_RBUTTON, true},
      {"middle button", WM_MBUTTONDOWN, MK_MBUTTON, false},
      {"key release", WM_KEYUP, 'A', false},
      {"left release", WM_LBUTTONUP, 0, false},
      {"wheel", WM_MOUSEWHEEL, (WPARAM)(120 << 16), false},
  };
  SaverMode mode = GetParam();
  HWND w = open(mode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LRESULT result = saverWindowProc(w, c.message, c.wParam, MAKELPARAM(5, 5));
    bool expected = c.closesSaver && mode == Saver;
    EXPECT_EQ(closePosted(), expected) << c.name << " in mode " << mode;
    // The return value is checked only for handled messages; the others get whatever the default
    // processing returns.
    if (expected) {
      EXPECT_EQ(result, 0) << c.name;
    }
    EXPECT_TRUE(IsWindow(w)) << "only a request: " << c.name;
    // A close left in the queue would make the next case look as if it had asked for one.
    dropPosted();
  }
}

// closesAt counts from 0, so 6 stands for the seventh move, the earliest that can close the saver.
struct MoveCase {
  const char* name;
  SaverMode mode;
  std::vector<POINT> moves;  // client coordinates; the cursor was saved at (512, 384)
  int closesAt;              // index of the move that posts the close, or -1
};

std::vector<POINT> repeat(POINT p, int n) {
  return std::vector<POINT>((size_t)n, p);
}
std::vector<POINT> operator+(std::vector<POINT> a, const std::vector<POINT>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The count and the distance are separate conditions. Six moves that stay on the saved point still
// count, so a seventh only 4 away on both axes closes; 3 away on either axis does not.
TEST_F(WindowProcTest, TheMouseRuleNeedsSevenMovesFarOnBothAxes) {
  std::vector<POINT> sweepX, sweepY;
  for (int i = 0; i < 40; ++i) {
    sweepX.push_back({i * 25, 384 + (i % 7) - 3});
    sweepY.push_back({512 + (i % 7) - 3, i * 19});
  }
  // The expected results fit a distance made positive first and cut to 16 bits afterwards. 508 -
  // 512 gives 4, which is far. Client x -20 arrives as 65516, and 65004 becomes -532, not far.
  // 40000 - 512 is 39488, which becomes -26048, while 33000 - 512 is 32488 and still fits.
  const MoveCase cases[] = {
      {"seventh far move closes", Saver, repeat({0, 0}, 8), 6},
      {"six far moves do not", Saver, repeat({1000, 700}, 6), -1},
      {"horizontal sweep within 3 rows", Saver, sweepX, -1},
      {"vertical sweep within 3 columns", Saver, sweepY, -1},
      {"four off on both axes", Saver, repeat({512, 384}, 6) + repeat({516, 388}, 1), 6},
      {"four off to the upper left", Saver, repeat({512, 384}, 6) + repeat({508, 380}, 1), 6},
      {"three off on one axis", Saver, repeat({512, 384}, 6) + repeat({0, 387}, 1), -1},
      // The words of lParam are unsigned and the differences 16-bit signed: a
      // negative client x (a monitor left of the window) is 65516 - 512 away,
      // which is negative as a 16-bit value and so never far.
      {"negative client x", Saver, repeat({-20, 0}, 10), -1},
      {"negative client y", Saver, repeat({0, -20}, 10), -1},
      {"a difference past 32767 wraps negative", Saver, repeat({40000, 0}, 10), -1},
      {"a difference just below 32768 is far", Saver, repeat({33000, 0}, 7), 6},
      {"preview ignores moves", Preview, repeat({0, 0}, 20), -1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = open(c.mode);
    int closedAt = -1;
    // Stops at the first close, so closedAt is the earliest move that posted one and not merely
    // the last one seen.
    for (size_t i = 0; i < c.moves.size() && closedAt < 0; ++i) {
      saverWindowProc(w, WM_MOUSEMOVE, 0, MAKELPARAM(c.moves[i].x, c.moves[i].y));
      if (closePosted()) closedAt = (int)i;
    }
    EXPECT_EQ(closedAt, c.closesAt) << c.name;
  }
}

// A registry with some other value but not the password setting is refused with a message, while
// an empty registry closes quietly. The preview gets that same incomplete registry and still
// closes, which shows that it does not ask.
TEST_F(WindowProcTest, CloseAsksTheGateOnlyInTheSaver) {
  struct Case {
    const char* name;
    SaverMode mode;
    const char* valueLine;  // null: a fresh system
    bool destroyed;
    size_t boxes;
  } cases[] = {
      {"preview closes without asking", Preview, "\"Other\"=dword:00000001", true, 0},
      {"saver on a fresh system", Saver, nullptr, true, 0},
      {"saver with password off", Saver, "\"ScreenSaveUsePassword\"=dword:00000000", true, 0},
      {"saver with the setting missing", Saver, "\"Other\"=dword:00000001", false, 1},
  };
  for (const Case& c : cases) {
    // The registry is set before open(), so these cases depend on the display reset inside open()
    // leaving it as it is.
    if (c.valueLine)
      setPasswordValue(c.valueLine);
    else
      setRegistry("");
    HWND w = open(c.mode);
    // A count other than 0 and a cursor away from the centre, so that the checks after a refusal
    // can tell a real reset from values that never changed.
    mouseMoveCount = 5;
    SetCursorPos(10, 20);
    EXPECT_EQ(saverWindowProc(w, WM_CLOSE, 0, 0), 0) << c.name;
    EXPECT_EQ(!IsWindow(w), c.destroyed) << c.name;
    EXPECT_EQ(posix_test::messageBoxes().size(), c.boxes) << c.name;
    if (!c.destroyed) {
      POINT p = posix_test::cursorPos();
      EXPECT_EQ(p.x, 512) << "cursor put back: " << c.name;
      EXPECT_EQ(p.y, 384) << c.name;
      EXPECT_EQ(mouseMoveCount, 0) << c.name;
      // Back to 0 after the refusal; a depth left raised would carry over into later messages.
      EXPECT_EQ(guardDepth, 0);
    }
  }
}

TEST_F(WindowProcTest, AfterARefusedCloseTheNextSixMovesAreIgnoredAgain) {
  setPasswordValue("\"Other\"=dword:00000001");
  HWND w = open(Saver);
  for (int i = 0; i < 7; ++i) saverWindowProc(w, WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
  ASSERT_TRUE(closePosted());
  // Removes the first request, so that closePosted() below reports only requests made after the
  // refusal.
  dropPosted();
  saverWindowProc(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(IsWindow(w));
  for (int i = 0; i < 6; ++i) {
    saverWindowProc(w, WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
    EXPECT_FALSE(closePosted()) << "move " << i + 1 << " after the refusal";
  }
  saverWindowProc(w, WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
  EXPECT_TRUE(closePosted());
}

// The default processing would turn SC_CLOSE into a WM_CLOSE. Returning 0 without passing the
// command on leaves the window standing and the queue empty.
TEST_P(WindowProcModeTest, SystemCommandsAreSwallowed) {
  SaverMode mode = GetParam();
  HWND w = open(mode);
  for (WPARAM command : {(WPARAM)SC_CLOSE, (WPARAM)SC_SCREENSAVE}) {
    EXPECT_EQ(saverWindowProc(w, WM_SYSCOMMAND, command, 0), 0);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_TRUE(posix_test::postedMessages().empty());
  }
}

TEST_P(WindowProcModeTest, DestroyStopsTheClockShowsTheCursorAndQuits) {
  SaverMode mode = GetParam();
  HWND w = open(mode);
  DestroyWindow(w);
  EXPECT_EQ(posix_test::activeTimers(), 0);
  // Shown again in both modes: back to 0 in the saver, one above it in a preview.
  EXPECT_EQ(posix_test::cursorShowCount(), mode == Saver ? 0 : 1);
  EXPECT_TRUE(posix_test::cursorVisible());
  EXPECT_EQ(frameImage.height(), 0);
  EXPECT_EQ(frameImage.rowPointer(0), nullptr);
  MSG m;
  // GetMessageA returns FALSE only for WM_QUIT, which is what ends the program's loop; wParam 0
  // becomes the exit code.
  EXPECT_EQ(GetMessageA(&m, NULL, 0, 0), FALSE);
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 0u);
}

// Counts bytes, not pixels, and stops at three times the width, so padding at the end of a row is
// left out.
long nonBlackImageBytes() {
  long n = 0;
  for (int y = 0; y < frameImage.height(); ++y) {
    const unsigned char* row = frameImage.rowPointer(y);
    for (int x = 0; x < 3 * frameImage.width(); ++x) n += row[x] != 0;
  }
  return n;
}

// A slot whose radius has reached INACTIVE_RADIUS holds no ring, so only the smaller radii are
// counted.
int livingRings() {
  int n = 0;
  for (int32_t r : RippleField::radius) n += r < RippleField::INACTIVE_RADIUS;
  return n;
}

TEST_P(WindowProcModeTest, ANewSizeStartsTheFieldAndTheImageOverAtThatSize) {
  SaverMode mode = GetParam();
  HWND w = open(mode);
  int width = frameImage.width(), height = frameImage.height();
  for (int i = 0; i < 5; ++i) saverWindowProc(w, WM_TIMER, 0, 0);
  ASSERT_EQ(livingRings(), 5);
  // The random state serves as a witness: placing the emitter draws from it, so an unchanged value
  // means that nothing started over.
  uint32_t random = rippleRandomState;

  // The size it already has (as Windows reports it after creation), and a
  // minimised window: nothing starts over.
  saverWindowProc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  saverWindowProc(w, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(livingRings(), 5);
  EXPECT_EQ(rippleRandomState, random);
  EXPECT_EQ(frameImage.width(), width);
  EXPECT_EQ(screenWidth, width);

  // A real change, narrower and then wider than before.
  const int sizes[][2] = {{120, 90}, {1280, 1024}};
  for (const auto& size : sizes) {
    saverWindowProc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size[0], size[1]));
    EXPECT_EQ(screenWidth, size[0]);
    EXPECT_EQ(screenHeight, size[1]);
    EXPECT_EQ(frameImage.width(), size[0]);
    EXPECT_EQ(frameImage.height(), size[1]);
    EXPECT_EQ(livingRings(), 0) << "the field starts over";
    EXPECT_NE(rippleRandomState, random) << "the emitter jumped to a new place";
    EXPECT_LT(RippleField::emitterX, size[0]);
    EXPECT_LT(RippleField::emitterY, size[1]);
    // Takes the new state as the reference, so the second size has to move the emitter again and
    // cannot pass on the first change.
    random = rippleRandomState;
    saverWindowProc(w, WM_TIMER, 0, 0);
    std::vector<posix_test::Frame> frames = posix_test::frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().width, size[0]);
    EXPECT_EQ(frames.back().height, size[1]);
    EXPECT_GT(nonBlackImageBytes(), 0) << "the first ring at the new size is drawn";
  }
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
}

TEST_F(WindowProcTest, OtherMessagesGetDefaultProcessing) {
  HWND w = open(Saver);
  EXPECT_EQ(saverWindowProc(w, WM_USER + 7, 1, 2), 0);
  // The default processing answers WM_NCCREATE with TRUE, so this shows that its result is passed
  // back and not replaced by 0.
  EXPECT_EQ(saverWindowProc(w, WM_NCCREATE, 0, 0), TRUE);
  EXPECT_TRUE(IsWindow(w));
}

TEST_F(WindowProcTest, WithoutAnImageTheWindowStillRuns) {
  HWND w = open(Saver);
  frameImage.destroy();  // as when create failed
  EXPECT_EQ(saverWindowProc(w, WM_TIMER, 0, 0), 0);
  EXPECT_TRUE(posix_test::frames().empty()) << "nothing can be copied from no pixels";
  EXPECT_TRUE(IsWindow(w));
}

}  // namespace
