// SPDX-License-Identifier: MIT
// The monitor calls: the screen as the one monitor, or a test's layout.
#include <gtest/gtest.h>

#include <vector>

#include "posix_test.h"
#include "windows_api.h"

namespace {

// What one callback was handed. Under a clip, rect is only the part of the monitor inside it, so
// it can differ from the rcMonitor that GetMonitorInfoA gives for the same handle.
struct Seen {
  HMONITOR monitor;
  RECT rect;
};

// The data argument carries the address of the caller's vector. The rectangle is copied out, so
// nothing depends on the pointer after the callback returns, and TRUE asks for the next monitor.
BOOL CALLBACK collect(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data) {
  EXPECT_EQ(dc, (HDC)NULL);
  reinterpret_cast<std::vector<Seen>*>(data)->push_back({monitor, *rect});
  return TRUE;
}

BOOL CALLBACK stopAtFirst(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return FALSE;
}

// The callbacks run before EnumDisplayMonitors returns, so passing the address of a local vector
// is sound. A failed call is recorded but does not stop the test, which is why callers assert the
// size before indexing.
std::vector<Seen> enumerate(const RECT* clip = nullptr) {
  std::vector<Seen> seen;
  EXPECT_TRUE(EnumDisplayMonitors(NULL, clip, collect, reinterpret_cast<LPARAM>(&seen)));
  return seen;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult isRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
  // A mismatch carries the actual edges in its message, since a plain EXPECT_TRUE on a bool would
  // print only "false".
  if (sameRect(r, RECT{left, top, right, bottom})) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

class MonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override { posix_test::reset(640, 480); }
};

TEST_F(MonitorsTest, TheScreenIsTheOnePrimaryMonitor) {
  std::vector<Seen> seen = enumerate();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(isRect(seen[0].rect, 0, 0, 640, 480));
  MONITORINFO info;
  // Has to be set before the call: GetMonitorInfoA reads it to learn which structure it was given,
  // and BadArgumentsFail shows wrong sizes refused.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(seen[0].monitor, &info));
  EXPECT_TRUE(isRect(info.rcMonitor, 0, 0, 640, 480));
  EXPECT_TRUE(isRect(info.rcWork, 0, 0, 640, 480));
  EXPECT_EQ(info.dwFlags, (DWORD)MONITORINFOF_PRIMARY);
}

TEST_F(MonitorsTest, ALaidOutMonitorSetComesInOrderWithThePrimaryFirstUntilReset) {
  // Order follows the list and not the position: the monitor at -300 lies left of the primary yet
  // comes second. Negative edges are valid, as the primary's corner is the origin.
  posix_test::layOutMonitors({{0, 0, 640, 480}, {-300, 0, 0, 200}, {640, -100, 1000, 380}});
  std::vector<Seen> seen = enumerate();
  ASSERT_EQ(seen.size(), 3u);
  const RECT expected[] = {{0, 0, 640, 480}, {-300, 0, 0, 200}, {640, -100, 1000, 380}};
  for (size_t i = 0; i < seen.size(); ++i) {
    MONITORINFO info;
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(seen[i].monitor, &info)) << i;
    EXPECT_TRUE(sameRect(seen[i].rect, expected[i])) << i;
    EXPECT_TRUE(sameRect(info.rcMonitor, expected[i])) << i;
    EXPECT_EQ(info.dwFlags, i == 0 ? (DWORD)MONITORINFOF_PRIMARY : 0u) << i;
  }

  posix_test::reset(320, 240);
  seen = enumerate();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(isRect(seen[0].rect, 0, 0, 320, 240));
}

TEST_F(MonitorsTest, AClipLeavesOutWhatIsOutsideAndCutsTheRest) {
  posix_test::layOutMonitors({{0, 0, 640, 480}, {-300, 0, 0, 200}, {640, 0, 1000, 380}});
  // The clip spans x -100 to 700 and y 100 to 150, touching all three monitors. The second, x -300
  // to 0, is cut to -100 to 0; the third, x 640 to 1000, to 640 to 700.
  RECT clip = {-100, 100, 700, 150};
  std::vector<Seen> seen = enumerate(&clip);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(isRect(seen[0].rect, 0, 100, 640, 150));
  EXPECT_TRUE(isRect(seen[1].rect, -100, 100, 0, 150));
  EXPECT_TRUE(isRect(seen[2].rect, 640, 100, 700, 150));

  // Lies wholly inside the second monitor, so the other two get no callback and the rectangle
  // reported is the clip itself.
  RECT left = {-250, 10, -10, 20};
  seen = enumerate(&left);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(isRect(seen[0].rect, -250, 10, -10, 20));
  MONITORINFO info;
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(seen[0].monitor, &info));
  EXPECT_TRUE(isRect(info.rcMonitor, -300, 0, 0, 200)) << "the clip changes the monitor";
}

TEST_F(MonitorsTest, ACallbackThatAnswersFalseEndsTheEnumeration) {
  posix_test::layOutMonitors({{0, 0, 640, 480}, {640, 0, 1000, 380}});
  std::vector<HMONITOR> seen;
  // Two monitors are laid out because with one the count would be 1 even if FALSE were ignored.
  // The call's own result is left unchecked.
  EnumDisplayMonitors(NULL, NULL, stopAtFirst, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(MonitorsTest, BadArgumentsFail) {
  posix_test::layOutMonitors({{0, 0, 640, 480}, {640, 0, 1000, 380}});
  std::vector<Seen> seen = enumerate();
  ASSERT_EQ(seen.size(), 2u);
  // The handle cases use NULL and the last handle's value plus one. The last size is 4 bytes over
  // MONITORINFO, which is also short of the larger MONITORINFOEXA.
  struct Case {
    const char* name;
    HMONITOR monitor;
    DWORD size;
  } cases[] = {
      {"no monitor", NULL, sizeof(MONITORINFO)},
      {"past the last monitor", (HMONITOR)((uintptr_t)seen[1].monitor + 1), sizeof(MONITORINFO)},
      {"size 0", seen[0].monitor, 0},
      {"size too large", seen[0].monitor, sizeof(MONITORINFO) + 4},
  };
  for (const Case& c : cases) {
    MONITORINFO info = {};
    info.cbSize = c.size;
    SetLastError(0);
    EXPECT_FALSE(GetMonitorInfoA(c.monitor, &info)) << c.name;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << c.name;
  }
  EXPECT_FALSE(GetMonitorInfoA(seen[0].monitor, NULL));

  std::vector<Seen> none;
  // A real device context for the screen, so the refusal is about being given one at all and not
  // about a bad handle.
  HDC screen = GetDC(NULL);
  EXPECT_FALSE(EnumDisplayMonitors(screen, NULL, collect, reinterpret_cast<LPARAM>(&none)))
      << "a device context to clip to is not provided";
  ReleaseDC(NULL, screen);
  EXPECT_FALSE(EnumDisplayMonitors(NULL, NULL, NULL, 0));
  // The refused call must fail before its first callback, not after reporting some monitors.
  EXPECT_TRUE(none.empty());
}

}  // namespace
