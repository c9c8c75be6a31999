// SPDX-License-Identifier: MIT
// What the layer does for a display that cannot do something (a
// compositor's): the pointer it cannot move, other programs' windows it
// cannot see, a screen locker it does not have. The headless display plays
// such a display here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "posix_test.h"
#include "temporary_directory.h"
#include "windows_api.h"

namespace {

typedef std::pair<int, int> Place;
std::vector<Place> moves;
std::vector<Place> asked;

Place placeOf(POINT p) {
  return {p.x, p.y};
}

LRESULT CALLBACK movesProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEMOVE) moves.push_back({(short)LOWORD(lParam), (short)HIWORD(lParam)});
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

class DisplayAbilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset(640, 480);
    moves.clear();
    asked.clear();
    WNDCLASSA c = {};
    c.lpfnWndProc = movesProc;
    c.lpszClassName = "Abilities.Test";
    ASSERT_NE(RegisterClassA(&c), 0);
  }
  void TearDown() override { posix_test::reset(); }

  HWND popup() {
    return CreateWindowExA(WS_EX_TOPMOST, "Abilities.Test", "", WS_POPUP | WS_VISIBLE, 0, 0, 640,
                           480, NULL, NULL, NULL, NULL);
  }

  void runUntil(uint64_t ms) {
    posix_test::setTimeLimit(ms);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
  }

  void askCursor() {
    POINT p = {-1, -1};
    EXPECT_TRUE(GetCursorPos(&p));
    asked.push_back(placeOf(p));
  }
};

// Before the pointer is seen the middle of the screen is promised, and the
// first position seen is reported as it; SetCursorPos then moves what is
// reported, never the pointer itself.
TEST_F(DisplayAbilitiesTest, APointerThatCannotBeMovedIsReportedWhereSetCursorPosPutIt) {
  posix_test::likeACompositor(false, "xsecurelock");
  HWND w = popup();
  ASSERT_NE(w, (HWND)NULL);
  askCursor();
  posix_test::mouseMove(10, 100, 100);
  posix_test::mouseMove(20, 110, 100);
  posix_test::at(30, [&] {
    askCursor();
    EXPECT_TRUE(SetCursorPos(50, 60));
    askCursor();
  });
  posix_test::mouseMove(40, 120, 105);
  runUntil(100);
  EXPECT_EQ(placeOf(posix_test::cursorPos()), Place(120, 105)) << "the pointer itself was moved";
  EXPECT_EQ(asked, (std::vector<Place>{{320, 240}, {330, 240}, {50, 60}}));
  EXPECT_EQ(moves, (std::vector<Place>{{320, 240}, {330, 240}, {60, 65}}));
}

TEST_F(DisplayAbilitiesTest, APointerThatCanBeMovedIsMoved) {
  HWND w = popup();
  ASSERT_NE(w, (HWND)NULL);
  EXPECT_TRUE(SetCursorPos(50, 60));
  EXPECT_EQ(placeOf(posix_test::cursorPos()), Place(50, 60));
  askCursor();
  EXPECT_EQ(asked, (std::vector<Place>{{50, 60}}));
}

// Another program's window of our class is not looked for where windows
// cannot be seen: the display only says whether another saver shows.
TEST_F(DisplayAbilitiesTest, FindWindowAsksADisplayThatCannotSeeWindowsOnlyForAnotherSaver) {
  for (bool otherShows : {false, true}) {
    SCOPED_TRACE(otherShows ? "another saver shows" : "none shows");
    posix_test::reset(640, 480);
    HWND foreign = posix_test::addForeignWindow(0, 0, 640, 480, "MIREL.vrt");
    posix_test::setForegroundWindow(foreign);
    posix_test::likeACompositor(otherShows, "swaylock");
    HWND found = FindWindowA("MIREL.vrt", NULL);
    EXPECT_EQ(found != NULL, otherShows);
    EXPECT_NE(found, foreign) << "a window the display cannot see was named";
    EXPECT_EQ(GetForegroundWindow(), (HWND)NULL);
  }
}

// The display's own locker, from PATH, unless it has none: then only
// HAMON_LOCKER (or the session's screen locker, none here) gives the check
// a locker, and without one the stand-in is missing as a module with no
// locker is.
TEST_F(DisplayAbilitiesTest, ADisplayWithoutALockerOfItsOwnTakesNoneFromPath) {
  std::string bin = makeTemporaryDirectory("hamon-abilities");
  ASSERT_FALSE(bin.empty());
  ASSERT_EQ(symlink("/bin/true", (bin + "/swaylock").c_str()), 0);
  const char* oldPath = std::getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  const char* oldLocker = std::getenv("HAMON_LOCKER");
  std::string savedLocker = oldLocker ? oldLocker : "";
  setenv("PATH", bin.c_str(), 1);
  unsetenv("HAMON_LOCKER");
  const char* oldBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string savedBus = oldBus ? oldBus : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bin + "/no-bus").c_str(), 1);
  struct Case {
    const char* name;
    const char* locker;       // the display's
    const char* hamonLocker;  // null: unset
    bool loads;
  } cases[] = {
      {"its own on PATH", "swaylock", nullptr, true},
      {"none of its own", nullptr, nullptr, false},
      {"none of its own, HAMON_LOCKER", nullptr, "swaylock", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset(640, 480);
    posix_test::likeACompositor(false, c.locker);
    if (c.hamonLocker)
      setenv("HAMON_LOCKER", c.hamonLocker, 1);
    else
      unsetenv("HAMON_LOCKER");
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, MAX_PATH);
    HMODULE m = LoadLibraryA((std::string(system, length) + "\\PASSWORD.CPL").c_str());
    EXPECT_EQ(m != NULL, c.loads);
    if (m) FreeLibrary(m);
  }
  setenv("PATH", savedPath.c_str(), 1);
  if (oldLocker)
    setenv("HAMON_LOCKER", savedLocker.c_str(), 1);
  else
    unsetenv("HAMON_LOCKER");
  if (oldBus)
    setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::error_code ignored;
  std::filesystem::remove_all(bin, ignored);
}

}  // namespace
